// featureDb's files for the simulated camera, as an EPICS site loads them: the template, the
// autosave request and the screen are valid and agree, each feature of the camera is served,
// and every link names a parameter the driver makes, of the type its device support needs.

#include <set>

#include <gtest/gtest.h>

#include <asynDriver.h>
#include <asynPortDriver.h>

#include "PvSim.h"
#include "khostPort.h"
#include "featureFilesCheck.h"
#include "korvane.h"
#include "korvaneFeatureFiles.h"
#include "korvaneFeatureSnapshot.h"

namespace {

// A waveform is left out because it serves both directions; the DTYP check below tells them apart
// by the _RBV ending of its name.
bool isInput(const std::string &type)
{
    return type == "ai" || type == "bi" || type == "longin" || type == "mbbi" || type == "stringin";
}

TEST(SiteFeatureFiles, TheSimulatedCamerasFilesAreValidAndEveryLinkReachesTheDriver)
{
    std::string error;
    // The camera goes into the simulator before the port is configured with its id. Each test
    // takes an id and a port name of its own, because a port stays registered for the life of the
    // process.
    ASSERT_EQ(pvsim::addCamera(7101, "127.0.0.71", "sensor=Bayer width=640 height=480", &error), 0) << error;
    korvaneConfig("SITEFEATURES", "7101", 0, 0, 0, 0, 0);
    asynPortDriver *driver = findAsynPortDriver("SITEFEATURES");
    // This has to be an ASSERT, since driver is dereferenced for every record below.
    ASSERT_NE(driver, nullptr);
    std::vector<pvapi::FeatureInfo> features;
    ASSERT_EQ(korvaneFeatureSnapshot("SITEFEATURES", &features, &error), 0) << error;
    // The floor keeps the later comparison honest: zero records for zero features would also be
    // equal.
    ASSERT_GT(features.size(), 20u);

    const KVFeatureOwners owners = kvFeaturesTheDriverWrites();
    KVFeatureFiles files = kvFeatureFilesMake(features, "port SITEFEATURES", owners);
    std::vector<DbRecord> records;
    // An empty string means no problem. The call also fills records with the parsed template,
    // which the rest of the test walks.
    EXPECT_EQ(featureFilesProblems(files.templateText, files.requestText, files.displayText, &records), "");
    EXPECT_EQ(files.records.size(), features.size()) << "every feature is served";

    // Kinds of feature the simulated camera has, each reaching the records that fit it.
    std::set<pvapi::FeatureType> types;
    for (const pvapi::FeatureInfo &f : features)
        types.insert(f.type);
    // The set drops repeats, so its size is the number of distinct feature types met.
    EXPECT_EQ(types.size(), 6u) << "a feature of each type";
    std::set<std::string> recordTypes;
    for (const DbRecord &r : records)
        recordTypes.insert(r.type);
    for (const char *t : {"longout", "longin", "ao", "ai", "bo", "bi", "mbbo", "mbbi", "stringout", "stringin",
                          "waveform"})
        EXPECT_TRUE(recordTypes.count(t)) << "no " << t << " record for the simulated camera";

    // The map points into features, so that vector must not be changed while byName is in use.
    std::map<std::string, const pvapi::FeatureInfo *> byName;
    for (const pvapi::FeatureInfo &f : features)
        byName[f.name] = &f;
    // Field prefixes of the sixteen states in order: index 0 gives ZRST, index 2 gives TWST and
    // index 15 gives FFST.
    static const char *const states[] = {"ZR", "ON", "TW", "TH", "FR", "FV", "SX", "SV",
                                         "EI", "NI", "TE", "EL", "TV", "TT", "FT", "FF"};
    for (const DbRecord &r : records) {
        SCOPED_TRACE(r.where());
        std::string drv = r.drvInfo();
        int index = -1;
        // The drvInfo is looked up in the live port, so a link that names no parameter stops the
        // test here with its record in the trace.
        ASSERT_EQ(khost::portFindParam("SITEFEATURES", drv.c_str(), &index, &error), asynSuccess) << error;
        asynParamType type;
        ASSERT_EQ(driver->getParamType(index, &type), asynSuccess);
        const std::string dtyp = r.fields.at("DTYP");
        // The parameter's asyn type decides which DTYP is right. For octet parameters the
        // direction counts too: a stringin, or a name ending in _RBV, must read, and anything else
        // must write. The length test keeps substr from starting before the name.
        if (type == asynParamInt32)
            EXPECT_EQ(dtyp, "asynInt32");
        else if (type == asynParamFloat64)
            EXPECT_EQ(dtyp, "asynFloat64");
        else if (type == asynParamOctet)
            EXPECT_EQ(dtyp, isInput(r.type) || (r.name.size() > 4 && r.name.substr(r.name.size() - 4) == "_RBV")
                                ? "asynOctetRead"
                                : "asynOctetWrite");
        else
            ADD_FAILURE() << drv << " has asyn type " << type;
        // States are the camera's entries, in its order.
        if (r.type == "mbbo" || r.type == "mbbi") {
            // Drops the three characters of "GC_" to get back the feature's name. A drvInfo
            // beginning with "GCS_" would leave a leading underscore and fail the lookup on the
            // next line.
            std::string name = drv.substr(3);
            ASSERT_TRUE(byName.count(name)) << name;
            const std::vector<std::string> &entries = byName[name]->entries;
            // States past the last entry must be absent, not merely empty. With three entries,
            // ZRST, ONST and TWST hold them in order, and THST to FFST must all give "(none)".
            for (size_t i = 0; i < 16; i++) {
                std::string st = std::string(states[i]) + "ST";
                EXPECT_EQ(r.fields.count(st) ? r.fields.at(st) : "(none)", i < entries.size() ? entries[i] : "(none)");
            }
        }
    }
}

// Every setting record writes: the camera takes its own value back through the record's
// parameter; a feature the driver writes itself has no such record, and its parameter
// refuses the write.
TEST(SiteFeatureFiles, EverySettingRecordOfTheSimulatedCameraWritesAndNoneBypassesTheDriver)
{
    std::string error;
    ASSERT_EQ(pvsim::addCamera(7102, "127.0.0.72", "sensor=Bayer width=640 height=480", &error), 0) << error;
    korvaneConfig("SITEWRITES", "7102", 0, 0, 0, 0, 0);
    std::vector<pvapi::FeatureInfo> features;
    ASSERT_EQ(korvaneFeatureSnapshot("SITEWRITES", &features, &error), 0) << error;
    const KVFeatureOwners owners = kvFeaturesTheDriverWrites();
    KVFeatureFiles files = kvFeatureFilesMake(features, "port SITEWRITES", owners);
    std::vector<DbRecord> records;
    // Stops at the first sign of a bad template, as the loop below relies on the DTYP and link of
    // each record.
    ASSERT_EQ(featureFilesProblems(files.templateText, files.requestText, files.displayText, &records), "");
    int written = 0;
    for (const DbRecord &r : records) {
        const std::string dtyp = r.fields.at("DTYP"), drv = r.drvInfo();
        // A record counts as a setting if its device support is asynOctetWrite, or if its name
        // does not end in _RBV.
        bool writes = dtyp == "asynOctetWrite" || (r.name.size() > 4 && r.name.substr(r.name.size() - 4) != "_RBV");
        // A record with ONAM "Run" belongs to a command, and writing to it would set off the
        // action instead of storing a value.
        if (!writes || (r.fields.count("ONAM") && r.fields.at("ONAM") == "Run"))
            continue; // commands act
        SCOPED_TRACE(r.where());
        std::string message;
        // The value just read is the one written back, so it is a value the camera already holds,
        // and no record changes the state that a later one meets. DTYP picks the asyn interface
        // for both calls.
        if (dtyp == "asynFloat64") {
            epicsFloat64 v = 0;
            ASSERT_EQ(khost::portReadFloat64("SITEWRITES", drv.c_str(), &v, &message), asynSuccess) << message;
            EXPECT_EQ(khost::portWriteFloat64("SITEWRITES", drv.c_str(), v, &message), asynSuccess) << message;
        } else if (dtyp == "asynInt32") {
            epicsInt32 v = 0;
            ASSERT_EQ(khost::portReadInt32("SITEWRITES", drv.c_str(), &v, &message), asynSuccess) << message;
            EXPECT_EQ(khost::portWriteInt32("SITEWRITES", drv.c_str(), v, &message), asynSuccess) << message;
        } else {
            std::string v;
            ASSERT_EQ(khost::portReadOctet("SITEWRITES", drv.c_str(), &v, &message), asynSuccess) << message;
            EXPECT_EQ(khost::portWriteOctet("SITEWRITES", drv.c_str(), v.c_str(), &message), asynSuccess) << message;
        }
        written++;
    }
    // Without a floor, a filter that skipped every record would let the test pass.
    EXPECT_GT(written, 20);
    int refused = 0;
    // This pass starts from the features and not the records, since a feature owned by the driver
    // has no setting record to find it by.
    for (const pvapi::FeatureInfo &f : features) {
        auto owner = owners.find(f.name);
        if (owner == owners.end() || f.type == pvapi::FeatureType::Command)
            continue;
        SCOPED_TRACE(f.name);
        // An enumeration is tried by its text through the "GCS_" parameter, the others as an
        // integer through "GC_".
        std::string drv = (f.type == pvapi::FeatureType::Enumeration ? "GCS_" : "GC_") + f.name, message, v;
        if (f.type == pvapi::FeatureType::Enumeration) {
            // Writing back the current value rules out a refusal for a bad value: if the write
            // fails, it is because the driver owns the feature.
            ASSERT_EQ(khost::portReadOctet("SITEWRITES", drv.c_str(), &v, &message), asynSuccess) << message;
            EXPECT_NE(khost::portWriteOctet("SITEWRITES", drv.c_str(), v.c_str(), &message), asynSuccess);
        } else {
            epicsInt32 i = 0;
            ASSERT_EQ(khost::portReadInt32("SITEWRITES", drv.c_str(), &i, &message), asynSuccess) << message;
            EXPECT_NE(khost::portWriteInt32("SITEWRITES", drv.c_str(), i, &message), asynSuccess);
        }
        // message is now what the refused write left, and it has to contain the text the owners
        // map gives for this feature.
        EXPECT_NE(message.find(owner->second), std::string::npos) << "the refusal names " << owner->second << ": "
                                                                 << message;
        refused++;
    }
    EXPECT_GE(refused, 7) << "the geometry and the pixel format";
}

} // namespace
