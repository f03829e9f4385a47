// The EPICS site files agree with the driver: every database link names a parameter the
// driver creates, state lists are the symbol tables, the dbd names the exported registrar,
// and the Makefile builds every driver source.

#include <algorithm>
#include <cstring>
#include <set>

#include <gtest/gtest.h>

#include <asynPortDriver.h>

#include "korvane.h"
#include "korvaneParams.h"
#include "siteFiles.h"

namespace {

// Paths below are formed by appending text that begins with a slash, so the macro has to expand to
// a directory without a trailing one.
const std::string top = KORVANE_SOURCE_DIR;

// Reads the database directory afresh on each call and returns the records by value. The checks
// are non-fatal, so a caller carries on with whatever was read, but an empty result is already a
// failure here and a loop over no records cannot pass unnoticed.
std::vector<DbRecord> allRecords()
{
    const std::string db = top + "/korvaneApp/Db";
    std::string errors;
    std::vector<DbRecord> all = recordsIn(db, {".template", ".db"}, &errors);
    EXPECT_EQ(errors, "");
    EXPECT_FALSE(all.empty()) << "no records in " << db;
    return all;
}

// A type not listed counts as an output, and is then expected to have an OUT field and, for
// strings, asynOctetWrite. A new kind of input record in the database must be added here first.
bool isInput(const std::string &type)
{
    return type == "ai" || type == "bi" || type == "longin" || type == "mbbi" || type == "stringin";
}

// The driver's parameters as its constructor creates them (name -> asyn type), from the
// rows of its settings table.
std::map<std::string, std::string> driverParams()
{
    static const std::map<asynParamType, std::string> typeNames = {
        {asynParamInt32, "asynParamInt32"}, {asynParamFloat64, "asynParamFloat64"},
        {asynParamOctet, "asynParamOctet"}};
    std::map<std::string, std::string> out;
    for (size_t i = 0; i < KVParamTable::numCreated(); i++) {
        const KVParamRow &row = KVParamTable::rows[i];
        auto name = typeNames.find(row.type);
        // The map is keyed by drvInfo, so two rows with the same string collapse into one entry.
        // The size comparison with NUM_KV_PARAMS is what brings that to light. A type absent from
        // typeNames is recorded as "?".
        out[row.drvInfo] = name == typeNames.end() ? "?" : name->second;
    }
    return out;
}

// The driver is created once, before the first test of the suite, and shared through the static
// pointer. The plain TEST cases further down only read files and need no port.
class SiteCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A real driver, so the base classes' parameters are the ones it has. No camera
        // answers; the port and its parameters exist all the same.
        korvaneConfig("SITECHECK", "1", 0, 0, 0, 0, 0);
        driver = findAsynPortDriver("SITECHECK");
    }
    static asynPortDriver *driver;
};
asynPortDriver *SiteCheck::driver = nullptr;

TEST_F(SiteCheck, EveryAsynLinkNamesAParameterOfTheDriverWithTheRightInterface)
{
    ASSERT_NE(driver, nullptr);
    int links = 0;
    for (const DbRecord &r : allRecords()) {
        std::string drv = r.drvInfo();
        auto dtyp = r.fields.find("DTYP");
        if (drv.empty()) {
            // rfind with position 0 can match only at the start, so this is a prefix test:
            // "asynInt32" gives 0, while "Soft Channel" gives npos. A record without a driver link
            // passes if it has no DTYP or one of another kind.
            EXPECT_TRUE(dtyp == r.fields.end() || dtyp->second.rfind("asyn", 0) != 0)
                << r.where() << ": asyn device support without an @asyn link";
            continue;
        }
        links++;
        int index;
        // This has to be fatal, because index is uninitialised and only a successful lookup makes
        // it usable in the next call.
        ASSERT_EQ(driver->findParam(drv.c_str(), &index), asynSuccess) << r.where() << ": no parameter " << drv;
        asynParamType type;
        ASSERT_EQ(driver->getParamType(index, &type), asynSuccess);
        // Stops the test before dtyp is dereferenced below.
        ASSERT_NE(dtyp, r.fields.end()) << r.where() << ": no DTYP";
        // The set stays empty for any other parameter type, so such a link fails whatever its
        // DTYP. Only strings depend on direction: a stringin needs asynOctetRead, whereas integers
        // and floats use one name both ways.
        std::set<std::string> fits;
        if (type == asynParamInt32)
            fits = {"asynInt32"};
        else if (type == asynParamFloat64)
            fits = {"asynFloat64"};
        else if (type == asynParamOctet)
            fits = {isInput(r.type) ? "asynOctetRead" : "asynOctetWrite"};
        EXPECT_TRUE(fits.count(dtyp->second)) << r.where() << ": DTYP " << dtyp->second << " for " << drv;
        if (isInput(r.type))
            EXPECT_EQ(r.fields.count("INP"), 1u) << r.where();
        else
            EXPECT_EQ(r.fields.count("OUT"), 1u) << r.where();
    }
    EXPECT_GT(links, 0);
}

TEST_F(SiteCheck, EveryDriverParameterHasRecordsAndEverySettingItsReadback)
{
    std::map<std::string, std::string> params = driverParams();
    ASSERT_EQ(params.size(), static_cast<size_t>(NUM_KV_PARAMS)) << "rows the driver creates in its settings table";
    // byName holds pointers into this vector, so it must outlive the map and must not be changed
    // once the map is being filled.
    std::vector<DbRecord> records = allRecords();
    std::map<std::string, const DbRecord *> byName;
    std::map<std::string, int> outputs, inputs;
    for (const DbRecord &r : records) {
        EXPECT_EQ(r.name.rfind("$(P)$(R)", 0), 0u) << r.where() << ": not under $(P)$(R)";
        // emplace leaves the first entry in place and returns false in second when the name is
        // already there, which is how a duplicate shows up.
        EXPECT_TRUE(byName.emplace(r.name, &r).second) << r.where() << ": defined twice";
        std::string drv = r.drvInfo();
        if (drv.empty())
            continue;
        (isInput(r.type) ? inputs : outputs)[drv]++;
        if (isInput(r.type)) {
            // A missing SCAN is compared as an empty string, so it fails instead of being skipped.
            EXPECT_EQ(r.fields.count("SCAN") ? r.fields.at("SCAN") : "", "I/O Intr") << r.where();
            EXPECT_GE(r.name.size(), 4u);
            EXPECT_EQ(r.name.substr(r.name.size() - 4), "_RBV") << r.where() << ": readbacks end in _RBV";
        }
    }
    // Commands act and have no readback; everything else the driver reports back.
    std::set<std::string> commands;
    for (size_t i = 0; i < KVParamTable::numCreated(); i++)
        if (KVParamTable::rows[i].direction == KVDirection::command)
            commands.insert(KVParamTable::rows[i].drvInfo);
    // The set is spelled out so that changing a row's direction in the table, which would exempt
    // it from the readback checks below, also requires a change here.
    EXPECT_EQ(commands, (std::set<std::string>{"KV_READ_STATISTICS", "KV_RESET_TIMER", "KV_TRIGGER_SOFTWARE"}));
    for (const auto &p : params) {
        // operator[] inserts a zero for a parameter that no record names, so the sum is 0 and the
        // check fails.
        EXPECT_GT(inputs[p.first] + outputs[p.first], 0) << "no record for " << p.first;
        if (!commands.count(p.first)) {
            EXPECT_GT(inputs[p.first], 0) << "no readback record for " << p.first;
        }
    }
    // A second pass is needed because a setting may come before its readback in the files, and
    // byName is complete only after the first loop.
    for (const DbRecord &r : records) {
        std::string drv = r.drvInfo();
        if (drv.empty() || isInput(r.type) || commands.count(drv))
            continue;
        auto rbv = byName.find(r.name + "_RBV");
        ASSERT_NE(rbv, byName.end()) << r.where() << ": setting without " << r.name << "_RBV";
        EXPECT_EQ(rbv->second->drvInfo(), drv) << rbv->second->where();
        // Both records must have PREC, but the two values are not compared.
        if (r.type == "ao") {
            EXPECT_TRUE(r.fields.count("PREC") && rbv->second->fields.count("PREC")) << r.where();
        }
    }
}

TEST_F(SiteCheck, StateListsAreTheSymbolTablesInOrder)
{
    std::string settings = readFile(top + "/korvaneApp/src/korvaneSettings.cpp");
    std::string header = readFile(top + "/korvaneApp/src/korvane.h");
    // Takes the list by value, so the caller's names are untouched. A name that lacks the prefix
    // is returned unchanged.
    auto withoutPrefix = [](std::vector<std::string> names, const std::string &prefix) {
        for (std::string &n : names)
            if (n.rfind(prefix, 0) == 0)
                n = n.substr(prefix.size());
        return names;
    };
    std::map<std::string, std::vector<std::string>> tables = {
        {"TRIGGER_MODE", stringTable(settings, "KVTriggerStartModes")},
        {"KV_TRIGGER_EVENT", stringTable(settings, "KVTriggerEventModes")},
        {"KV_TRIGGER_OVERLAP", stringTable(settings, "KVTriggerOverlapModes")},
        {"KV_SYNC_OUT_1_MODE", stringTable(settings, "KVSyncOutModes")},
        {"KV_SYNC_OUT_2_MODE", stringTable(settings, "KVSyncOutModes")},
        {"KV_SYNC_OUT_3_MODE", stringTable(settings, "KVSyncOutModes")},
        {"KV_STROBE_1_MODE", stringTable(settings, "KVStrobeModes")},
        {"KV_BAYER_CONVERT", withoutPrefix(enumNames(header, "KVBayerConvert_t"), "KVBayerConvert")},
        {"KV_TIMESTAMP_TYPE", withoutPrefix(enumNames(header, "KVTimestampType_t"), "KVTimestampType")},
    };
    // An empty table would turn the comparison below into a mere check that no states are defined,
    // so it stops the test here.
    for (const auto &t : tables)
        ASSERT_FALSE(t.second.empty()) << "symbol table for " << t.first << " not found in the sources";
    // The field prefixes of an mbbi or mbbo record in state order. Index 2, for example, gives
    // TWST for the state's name and TWVL for its value, expected to be "2".
    static const char *const prefixes[] = {"ZR", "ON", "TW", "TH", "FR", "FV", "SX", "SV",
                                           "EI", "NI", "TE", "EL", "TV", "TT", "FT", "FF"};
    int checked = 0;
    for (const DbRecord &r : allRecords()) {
        if (r.type != "mbbo" && r.type != "mbbi")
            continue;
        auto t = tables.find(r.drvInfo());
        // A new mbbo or mbbi record needs an entry in tables, or the test stops here.
        ASSERT_NE(t, tables.end()) << r.where() << ": no symbol table known for " << r.drvInfo();
        const std::vector<std::string> &symbols = t->second;
        ASSERT_LE(symbols.size(), 16u);
        // Runs through all 16 states, not just the known symbols. With three symbols, states 0 to
        // 2 are compared and THST to FFST must be absent.
        for (size_t i = 0; i < 16; i++) {
            std::string st = std::string(prefixes[i]) + "ST", vl = std::string(prefixes[i]) + "VL";
            if (i < symbols.size()) {
                EXPECT_EQ(r.fields.count(st) ? r.fields.at(st) : "(missing)", symbols[i]) << r.where() << " " << st;
                EXPECT_EQ(r.fields.count(vl) ? r.fields.at(vl) : "(missing)", std::to_string(i)) << r.where() << " " << vl;
            } else {
                EXPECT_EQ(r.fields.count(st), 0u) << r.where() << ": extra state " << st;
            }
        }
        checked++;
    }
    // Each table is served by a setting and its readback.
    EXPECT_EQ(checked, 2 * static_cast<int>(tables.size()));
}

TEST(SiteFiles, BinaryStatesAreTheEnumerationNames)
{
    std::string header = readFile(top + "/korvaneApp/src/korvane.h");
    std::vector<std::string> names = enumNames(header, "KVSettingsMaster_t");
    ASSERT_EQ(names.size(), 2u) << "KVSettingsMaster_t not found in korvane.h";
    int checked = 0;
    for (const DbRecord &r : allRecords()) {
        if ((r.type != "bo" && r.type != "bi") || r.drvInfo() != "KV_SETTINGS_MASTER")
            continue;
        // ZNAM is the name of state 0 and ONAM that of state 1, so the enumeration must list its
        // names in that order. The size check above makes both indexes valid.
        EXPECT_EQ(r.fields.count("ZNAM") ? r.fields.at("ZNAM") : "(missing)",
                  names[0].substr(strlen("KVSettingsMaster"))) << r.where();
        EXPECT_EQ(r.fields.count("ONAM") ? r.fields.at("ONAM") : "(missing)",
                  names[1].substr(strlen("KVSettingsMaster"))) << r.where();
        checked++;
    }
    EXPECT_EQ(checked, 2) << "a setting and its readback";
}

TEST(SiteFiles, DbdNamesTheRegistrarsTheDriverExports)
{
    std::vector<std::string> exported;
    for (const std::string &f : filesIn(top + "/korvaneApp/src", ".cpp")) {
        std::vector<std::string> here =
            allMatches(readFile(top + "/korvaneApp/src/" + f), R"(epicsExportRegistrar\(\s*(\w+)\s*\))");
        exported.insert(exported.end(), here.begin(), here.end());
    }
    // Without this, two empty lists would compare equal.
    ASSERT_FALSE(exported.empty());
    std::vector<std::string> named =
        allMatches(readFile(top + "/korvaneApp/src/korvaneSupport.dbd"), R"(registrar\(\s*(\w+)\s*\))");
    // Order in the sources and the dbd does not matter, so both lists are sorted. Repeats are
    // kept, so a registrar named twice on one side only is a mismatch.
    std::sort(exported.begin(), exported.end());
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, exported);
}

TEST(SiteFiles, MakefileBuildsEveryDriverSourceAndInstallsItsFiles)
{
    std::string makefile = readFile(top + "/korvaneApp/src/Makefile");
    ASSERT_FALSE(makefile.empty());
    // The pattern takes one file name after each +=, so every source needs its own korvane_SRCS
    // line.
    std::vector<std::string> listed = allMatches(makefile, R"(korvane_SRCS\s*\+=\s*(\S+))");
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> sources;
    for (const std::string &f : filesIn(top + "/korvaneApp/src", ".cpp"))
        if (f.rfind("korvane", 0) == 0)
            sources.push_back(f);
    // Only listed is sorted here, so the comparison depends on filesIn giving names in sorted
    // order. It works both ways: an unlisted korvane source fails, and so does a listed file that
    // does not exist.
    EXPECT_EQ(listed, sources) << "korvane_SRCS in korvaneApp/src/Makefile";
    // These are literal searches, so the spacing around += in the Makefile matters.
    EXPECT_NE(makefile.find("DBD += korvaneSupport.dbd"), std::string::npos);
    EXPECT_NE(makefile.find("INC += korvane.h"), std::string::npos);
    std::string db = readFile(top + "/korvaneApp/Db/Makefile");
    for (const std::string &name : filesIn(top + "/korvaneApp/Db", ".template"))
        EXPECT_NE(db.find("DB += " + name), std::string::npos) << name << " is not installed";
}

} // namespace
