// featureDb's generator on hand-made feature lists: the records each kind of feature gets,
// record names, text cut and escaped, and files that parse and agree.

#include <algorithm>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "featureFilesCheck.h"
#include "korvaneFeatureFiles.h"
#include "xmlCheck.h"

using pvapi::FeatureInfo;
using pvapi::FeatureType;

namespace {

// Access masks for the hand-made features. A plain 0 in the cases below means neither bit is set,
// a feature that can be neither read nor written at the moment.
const unsigned R = pvapi::FeatureReadable, W = pvapi::FeatureWritable, RW = R | W;

// Linear search for the first record of that name; names are known to be unique once
// featureFilesProblems has passed. The pointer aims into the caller's vector, so it holds only
// while that vector lives and is not changed.
const DbRecord *find(const std::vector<DbRecord> &records, const std::string &name)
{
    for (const DbRecord &r : records)
        if (r.name == name)
            return &r;
    return nullptr;
}

// Turns a missing record or field into a text instead of failing on it. A null from find then
// shows as "(no record)" in the failed comparison, and a test can demand that a field is absent by
// expecting "(none)".
std::string field(const DbRecord *r, const std::string &name)
{
    if (!r)
        return "(no record)";
    auto it = r->fields.find(name);
    return it == r->fields.end() ? "(none)" : it->second;
}

// The PV names the request file asks for, in file order: blank lines and # comments are dropped,
// everything else is kept as written.
std::vector<std::string> requestLines(const KVFeatureFiles &files)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < files.requestText.size()) {
        size_t end = files.requestText.find('\n', start);
        std::string line = files.requestText.substr(start, end - start);
        if (!line.empty() && line[0] != '#')
            out.push_back(line);
        start = end + 1;
    }
    return out;
}

// Gives the feature count entries named E0, E1, ... and each filled up with x to the wanted
// length, since the length of an entry decides which record type fits. The feature is taken by
// value, so the caller's copy stays without entries.
FeatureInfo withEntries(FeatureInfo f, int count, size_t length = 6)
{
    for (int i = 0; i < count; i++) {
        std::string e = "E" + std::to_string(i);
        // With length 6, entry 10 becomes E10xxx; with 26, entry 0 is E0 and 24 x. The max keeps a
        // name longer than length whole, so numbers are not cut off and entries stay distinct.
        e.resize(std::max(length, e.size()), 'x');
        f.entries.push_back(e);
    }
    return f;
}

// One feature and what the generator must make of it. An empty type means that record must not
// exist, which the loop reads from the first character of the text. Output and readback share one
// drvInfo, as both links name the same driver parameter.
struct KindCase {
    const char *what;
    FeatureInfo feature;
    const char *outputType, *inputType; // "" for none
    const char *dtypOut, *dtypIn;
    const char *drvInfo;
    bool setting;                      // a line of the request file
};

// Runs the generator on one feature at a time, so that the number of records, the request lines
// and the PVs of the screen can be compared exactly and not just searched for the expected ones.
TEST(FeatureFiles, EachKindOfFeatureGetsTheRecordsThatFitIt)
{
    FeatureInfo writeOnly = feature("WriteOnlyInt", FeatureType::Integer, W);
    // The enumerations sit on both sides of the limits of mbbo and mbbi, which hold 16 states of
    // at most 25 characters. With 17 entries, or an entry of 26, the feature moves to string
    // records and a GCS_ link, which works by entry name; an entry of 40 no longer fits a
    // stringout either and needs a waveform. An enumeration without entries has no states to fill
    // and takes the string way too.
    const KindCase cases[] = {
        {"integer", feature("Width", FeatureType::Integer, RW), "longout", "longin", "asynInt32", "asynInt32",
         "GC_Width", true},
        {"float", feature("Gamma", FeatureType::Float, RW), "ao", "ai", "asynFloat64", "asynFloat64", "GC_Gamma", true},
        {"read-only float", feature("DeviceTemperature", FeatureType::Float, R), "", "ai", "", "asynFloat64",
         "GC_DeviceTemperature", false},
        {"boolean", feature("ReverseX", FeatureType::Boolean, RW), "bo", "bi", "asynInt32", "asynInt32", "GC_ReverseX",
         true},
        {"enumeration of 16", withEntries(feature("LineMode", FeatureType::Enumeration, RW), 16), "mbbo", "mbbi",
         "asynInt32", "asynInt32", "GC_LineMode", true},
        {"enumeration of 17", withEntries(feature("LineSource", FeatureType::Enumeration, RW), 17), "stringout",
         "stringin", "asynOctetWrite", "asynOctetRead", "GCS_LineSource", true},
        {"entry of 26 characters", withEntries(feature("Mode26", FeatureType::Enumeration, RW), 2, 26), "stringout",
         "stringin", "asynOctetWrite", "asynOctetRead", "GCS_Mode26", true},
        {"entry of 25 characters", withEntries(feature("Mode25", FeatureType::Enumeration, RW), 2, 25), "mbbo", "mbbi",
         "asynInt32", "asynInt32", "GC_Mode25", true},
        {"entry of 40 characters", withEntries(feature("Mode40", FeatureType::Enumeration, RW), 2, 40), "waveform",
         "waveform", "asynOctetWrite", "asynOctetRead", "GCS_Mode40", true},
        {"enumeration without entries", feature("Empty", FeatureType::Enumeration, RW), "stringout", "stringin",
         "asynOctetWrite", "asynOctetRead", "GCS_Empty", true},
        {"read-only enumeration", withEntries(feature("SensorType", FeatureType::Enumeration, R), 2), "", "mbbi", "",
         "asynInt32", "GC_SensorType", false},
        {"string", feature("DeviceUserID", FeatureType::String, RW), "waveform", "waveform", "asynOctetWrite",
         "asynOctetRead", "GC_DeviceUserID", true},
        {"read-only string", feature("DeviceVersion", FeatureType::String, R), "", "waveform", "", "asynOctetRead",
         "GC_DeviceVersion", false},
        {"command", feature("AcquisitionStart", FeatureType::Command, W), "bo", "", "asynInt32", "", "GC_AcquisitionStart",
         false},
        {"command not available now", feature("UserSetLoad", FeatureType::Command, 0), "bo", "", "asynInt32", "",
         "GC_UserSetLoad", false},
        {"write-only integer", writeOnly, "longout", "", "asynInt32", "", "GC_WriteOnlyInt", true},
        {"integer not available now", feature("Hidden", FeatureType::Integer, 0), "longout", "longin", "asynInt32",
         "asynInt32", "GC_Hidden", true},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.what);
        KVFeatureFiles files = kvFeatureFilesMake({c.feature}, "port T");
        std::vector<DbRecord> records;
        // Does two jobs: it checks that the three texts are valid and agree, and fills records
        // with the parsed template, which the checks below rely on.
        EXPECT_EQ(featureFilesProblems(files.templateText, files.requestText, files.displayText, &records), "");
        std::string out = "$(P)$(R)GC_" + c.feature.name, in = out + "_RBV";
        const DbRecord *o = find(records, out), *i = find(records, in);
        // With one feature in the list, any additional record is a mistake, even one with a name
        // that the look-ups here would not find.
        EXPECT_EQ(records.size(), (*c.outputType ? 1u : 0u) + (*c.inputType ? 1u : 0u));
        if (*c.outputType) {
            // Needed before the pointer is used. A failed ASSERT leaves the whole test, so the
            // cases after this one are then not run.
            ASSERT_NE(o, nullptr);
            EXPECT_EQ(o->type, c.outputType);
            EXPECT_EQ(field(o, "DTYP"), c.dtypOut);
            EXPECT_EQ(o->drvInfo(), c.drvInfo);
            // The tag makes an output follow the values the driver reports, so it belongs only
            // where there is something to read back: not on a command and not on a write-only
            // integer.
            EXPECT_EQ(o->infos.count("asyn:READBACK"), *c.inputType ? 1u : 0u);
            // Settings alone are saved and restored. A command is an output too but must not carry
            // this tag, or restoring saved values could write to it.
            EXPECT_EQ(o->infos.count("autosaveFields"), c.setting ? 1u : 0u);
        } else {
            EXPECT_EQ(o, nullptr);
        }
        if (*c.inputType) {
            ASSERT_NE(i, nullptr);
            EXPECT_EQ(i->type, c.inputType);
            EXPECT_EQ(field(i, "DTYP"), c.dtypIn);
            EXPECT_EQ(i->drvInfo(), c.drvInfo);
        } else {
            EXPECT_EQ(i, nullptr);
        }
        // The request file has to agree with the autosaveFields tags above: the output of a
        // setting, never its readback, and nothing at all for commands and read-only features.
        EXPECT_EQ(requestLines(files), c.setting ? std::vector<std::string>{out} : std::vector<std::string>{});
        std::string error;
        // The error text needs no check here, because a screen that is not well formed has already
        // been reported by featureFilesProblems.
        std::vector<std::string> pvs = displayPvs(files.displayText, &error);
        // Compared as sets, so a PV may stand in more than one widget, but none may be missing or
        // extra.
        std::set<std::string> expected;
        if (*c.outputType)
            expected.insert(out);
        if (*c.inputType)
            expected.insert(in);
        EXPECT_EQ(std::set<std::string>(pvs.begin(), pvs.end()), expected);
    }
}

// Puts features with chosen ranges, units and entries into one template and reads the resulting
// fields back from the parsed records, so escaping and number formatting are tested on the way.
TEST(FeatureFiles, RangesUnitsStatesAndPrecisionComeFromTheFeature)
{
    FeatureInfo width = feature("Width", FeatureType::Integer, RW);
    width.intMinimum = 16;
    width.intMaximum = 4096;
    width.unit = "px";
    FeatureInfo wide = feature("Counter", FeatureType::Integer, RW);
    wide.intMinimum = 0;
    // This is 2 to the power 32, less 1, beyond what a signed 32-bit record can hold. The upper
    // drive limit expected below is therefore the largest Int32, 2147483647, and not a wrapped or
    // negative number.
    wide.intMaximum = 4294967295LL;
    FeatureInfo exposure = feature("ExposureTime", FeatureType::Float, RW);
    exposure.floatMinimum = 10;
    // Expected as the plain digits 60000000 in DRVH, not in exponent form.
    exposure.floatMaximum = 6e7;
    exposure.unit = "us";
    FeatureInfo ratio = feature("BalanceRatio", FeatureType::Float, RW);
    // The whole range is narrower than 0.1, so a PREC of 1 as for the exposure would show just 0.0
    // or 0.1. Four decimals are expected on both the output and its readback.
    ratio.floatMinimum = 0.001;
    ratio.floatMaximum = 0.1;
    FeatureInfo open = feature("Offset", FeatureType::Float, RW);
    open.floatMinimum = -std::numeric_limits<double>::infinity();
    open.floatMaximum = std::numeric_limits<double>::infinity();
    FeatureInfo huge = feature("Scale", FeatureType::Float, RW);
    // The largest finite doubles are a case apart from the infinities of Offset: a test for finite
    // numbers alone would let them through as limits.
    huge.floatMinimum = -std::numeric_limits<double>::max();
    huge.floatMaximum = std::numeric_limits<double>::max();
    FeatureInfo selector = feature("GainSelector", FeatureType::Enumeration, RW);
    // The quotes in the third entry must be escaped in the template and come back unchanged from
    // the parser, as the check of TWST below shows.
    selector.entries = {"All", "Red", "Green \"G\"", "Blue"};
    FeatureInfo flag = feature("ReverseY", FeatureType::Boolean, RW);
    FeatureInfo run = feature("TriggerSoftware", FeatureType::Command, W);

    KVFeatureFiles files = kvFeatureFilesMake({width, wide, exposure, ratio, open, huge, selector, flag, run}, "port T");
    std::vector<DbRecord> records;
    ASSERT_EQ(featureFilesProblems(files.templateText, files.requestText, files.displayText, &records), "");

    const DbRecord *w = find(records, "$(P)$(R)GC_Width"), *wr = find(records, "$(P)$(R)GC_Width_RBV");
    EXPECT_EQ(field(w, "DRVL"), "16");
    EXPECT_EQ(field(w, "DRVH"), "4096");
    EXPECT_EQ(field(w, "EGU"), "px");
    EXPECT_EQ(field(wr, "HOPR"), "4096");
    // An input record has display limits but no drive limits, so the range may appear on the
    // readback only as HOPR and LOPR; a DRVH there would be an unknown field.
    EXPECT_EQ(field(wr, "DRVH"), "(none)");
    EXPECT_EQ(field(wr, "SCAN"), "I/O Intr");
    // The Int32 parameter reaches the 32-bit part of a wider range.
    EXPECT_EQ(field(find(records, "$(P)$(R)GC_Counter"), "DRVH"), "2147483647");

    const DbRecord *e = find(records, "$(P)$(R)GC_ExposureTime");
    EXPECT_EQ(field(e, "DRVH"), "60000000");
    EXPECT_EQ(field(e, "EGU"), "us");
    EXPECT_EQ(field(e, "PREC"), "1");
    EXPECT_EQ(field(find(records, "$(P)$(R)GC_BalanceRatio"), "PREC"), "4");
    EXPECT_EQ(field(find(records, "$(P)$(R)GC_BalanceRatio_RBV"), "PREC"), "4");
    EXPECT_EQ(field(find(records, "$(P)$(R)GC_Offset"), "DRVL"), "(none)") << "no limits from an open range";
    EXPECT_EQ(field(find(records, "$(P)$(R)GC_Scale"), "HOPR"), "(none)") << "nor from the largest doubles";
    EXPECT_EQ(field(find(records, "$(P)$(R)GC_Scale"), "PREC"), "3");

    // State fields are named by position: ZR, ON, TW, TH, FR and so on. Four entries take the
    // values 0 to 3, so Blue is THST with THVL 3, and FRST must not exist. Output and readback
    // need the same states or they would show different texts for one value.
    for (const char *name : {"$(P)$(R)GC_GainSelector", "$(P)$(R)GC_GainSelector_RBV"}) {
        const DbRecord *s = find(records, name);
        EXPECT_EQ(field(s, "ZRST"), "All");
        EXPECT_EQ(field(s, "TWST"), "Green \"G\"");
        EXPECT_EQ(field(s, "THST"), "Blue");
        EXPECT_EQ(field(s, "THVL"), "3");
        EXPECT_EQ(field(s, "FRST"), "(none)");
    }
    EXPECT_EQ(field(find(records, "$(P)$(R)GC_ReverseY"), "ONAM"), "On");
    const DbRecord *t = find(records, "$(P)$(R)GC_TriggerSoftware");
    EXPECT_EQ(field(t, "ZNAM"), "Done");
    EXPECT_EQ(field(t, "ONAM"), "Run");
    EXPECT_EQ(field(t, "PINI"), "(none)") << "a command never runs at start-up";
    // An ordinary setting does process at start-up, through a macro that defaults to YES, so
    // whoever loads the template can turn this off.
    EXPECT_EQ(field(w, "PINI"), "$(PINI=YES)");
}

// Checks the naming rule by itself first and then in the files. The limit to keep is 40 characters
// after the prefix, counted with the _RBV of the readback.
TEST(FeatureFiles, LongNamesGetShortUniqueStableRecordNamesAndKeepTheirDrvInfo)
{
    // For 33 characters the sum is 3 for GC_, 33 for the name and 4 for _RBV, exactly 40. One
    // character more makes 41, so n34 must be shortened although it differs from n33 only at its
    // end.
    const std::string n33(33, 'A'), n34 = std::string(33, 'A') + "B";
    // This name and the next differ only in their last character, so simply cutting them off would
    // give both the same record name.
    const std::string longA = "SequencerConfigurationModeWithAVeryLongName_A";
    const std::string longB = "SequencerConfigurationModeWithAVeryLongName_B";
    // The checks below use positions in this list. The order matters as well: the name that has to
    // be cleaned comes before the plain one it would collide with, so handing out names first
    // come, first served would fail.
    std::vector<std::string> names = {"Gain", n33, n34, longA, longB, "Foo", "Foo_RBV", "Odd Name-1", "Odd_Name_1"};
    std::vector<std::string> records = kvFeatureRecordNames(names);
    ASSERT_EQ(records.size(), names.size());
    EXPECT_EQ(records[0], "GC_Gain");
    EXPECT_EQ(records[1], "GC_" + n33) << "the longest name kept whole: its _RBV makes 40";
    EXPECT_EQ(records[5], "GC_Foo");
    // An rfind from position 0 that returns 0 means "starts with". The plain name is taken by the
    // readback of Foo, so something must follow the last underscore.
    EXPECT_EQ(records[6].rfind("GC_Foo_RBV_", 0), 0u) << records[6] << ": GC_Foo_RBV is Foo's readback";
    EXPECT_EQ(records[8], "GC_Odd_Name_1");
    // Holds outputs and readbacks together, so an output that equals the readback of another
    // feature is caught, not only two equal outputs.
    std::set<std::string> all;
    for (size_t i = 0; i < records.size(); i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_LE(records[i].size() + 4, 40u);
        EXPECT_TRUE(all.insert(records[i]).second) << records[i];
        // The readback name is inserted for each feature, whether or not it would get one, so
        // names stay unique when a feature's access changes.
        EXPECT_TRUE(all.insert(records[i] + "_RBV").second) << records[i] << "_RBV";
        EXPECT_EQ(records[i].find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"),
                  std::string::npos);
    }
    // Shortened names keep their start and do not depend on the rest of the list.
    EXPECT_EQ(records[3].rfind("GC_SequencerConfiguration", 0), 0u) << records[3];
    // Alone in a list, or at another place in it as in the next check, a feature must get the name
    // it had among the nine. Otherwise a camera that gains one feature would rename the PVs of
    // others.
    EXPECT_EQ(kvFeatureRecordNames({longB})[0], records[4]);
    EXPECT_EQ(kvFeatureRecordNames({"Other", longA, "More"})[1], records[3]);
    EXPECT_NE(records[7], "GC_Odd_Name_1") << "a cleaned name does not take a plain one";

    // In the files: the record name is short, the link names the feature in full.
    FeatureInfo f = feature(longA, FeatureType::Integer, RW);
    KVFeatureFiles files = kvFeatureFilesMake({f}, "port T");
    std::vector<DbRecord> parsed;
    ASSERT_EQ(featureFilesProblems(files.templateText, files.requestText, files.displayText, &parsed), "");
    ASSERT_EQ(parsed.size(), 2u);
    // The template lists the output before its readback, so index 0 is the output and 1 the
    // readback.
    EXPECT_EQ(parsed[0].name, "$(P)$(R)" + records[3]);
    EXPECT_EQ(parsed[0].drvInfo(), "GC_" + longA);
    EXPECT_EQ(parsed[1].drvInfo(), "GC_" + longA);
}

// Follows one description at a time into the DESC of both records. EPICS holds 40 characters
// there; the expected texts are the parsed values, with the escapes of the template already
// undone.
TEST(FeatureFiles, DescriptionsAreCutAtAWordAndEscaped)
{
    // The cut goes back to the last whole word that fits: "Controls the exposure time in" is 29
    // characters, and "microseconds" would make it 42. A single long word has no such place and is
    // cut at 40. The limit counts bytes: the German text has 30 up to "Grad", then a space and
    // five letters of two bytes, 41 in all, so a cut at 40 would split the last letter.
    struct Case {
        // The desc of the last case is the word field() uses for a missing field: without
        // description and display name no DESC is written, not an empty one. A space put between $
        // and its bracket keeps a text from being read as a macro, while $5 needs no change.
        const char *what, *description, *displayName, *desc;
    } cases[] = {
        {"short", "Gain of the sensor", "", "Gain of the sensor"},
        {"cut at a word", "Controls the exposure time in microseconds when ExposureMode is Timed", "",
         "Controls the exposure time in"},
        {"quotes and backslashes", "Reads \"C:\\path\" back", "", "Reads \"C:\\path\" back"},
        {"lines and tabs", "Temperature\nof the\t\tboard  ", "", "Temperature of the board"},
        {"one long word", "Abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", "",
         "Abcdefghijklmnopqrstuvwxyzabcdefghijklmn"},
        {"not UTF-8", "Bad \xff byte", "", "Bad ? byte"},
        {"a character is not split", "Temperatur des Sensors in Grad \xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4\xc3\xa4", "",
         "Temperatur des Sensors in Grad"},
        {"the display name when no description", "", "Reverse X", "Reverse X"},
        {"no macro for dbLoadRecords to expand", "Costs $(MONEY) or ${X}, $5", "", "Costs $ (MONEY) or $ {X}, $5"},
        {"nothing", "", "", "(none)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Readable and writable, so there are always two records to compare.
        FeatureInfo f = feature("F", FeatureType::Integer, RW);
        f.description = c.description;
        f.displayName = c.displayName;
        KVFeatureFiles files = kvFeatureFilesMake({f}, "port T");
        std::vector<DbRecord> records;
        ASSERT_EQ(featureFilesProblems(files.templateText, files.requestText, files.displayText, &records), "");
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(field(&records[0], "DESC"), c.desc);
        EXPECT_EQ(field(&records[1], "DESC"), c.desc);
    }
}

// Reads the generated screen as an XML tree and checks its structure. The port name is chosen to
// hurt: it holds characters that must be escaped in XML text, and a double hyphen, which may not
// stand inside an XML comment.
TEST(FeatureFiles, TheScreenHasATabPerTopCategoryAndAHeadingPerSubCategory)
{
    KVFeatureFiles files = kvFeatureFilesMake(awkwardFeatures(), "port T & <\"x\"> --");
    std::vector<DbRecord> records;
    ASSERT_EQ(featureFilesProblems(files.templateText, files.requestText, files.displayText, &records), "");
    std::string error;
    // Owns the whole tree. The element pointers collected below point into it, so it has to live
    // to the end of the test.
    std::unique_ptr<XmlElement> root = parseXml(files.displayText, &error);
    ASSERT_TRUE(root) << error;
    std::vector<const XmlElement *> tabs = root->findAll("tab");
    std::vector<std::string> titles;
    for (const XmlElement *t : tabs)
        titles.push_back(t->child("name") ? t->child("name")->text : "?");
    // Compares the order of the tabs as well as their titles.
    EXPECT_EQ(titles, (std::vector<std::string>{"AnalogControl", "DeviceControl", "ImageFormatControl",
                                                "DigitalIOControl", "AcquisitionControl", "SequencerControl",
                                                "Other"}));
    EXPECT_EQ(files.tabs, 7);
    std::vector<std::string> texts;
    for (const XmlElement *t : root->findAll("text"))
        texts.push_back(t->text);
    auto has = [&](const std::string &s) { return std::find(texts.begin(), texts.end(), s) != texts.end(); };
    EXPECT_TRUE(has("LUT & <Gamma>")) << "the sub-category's heading";
    EXPECT_TRUE(has("AnalogControl")) << "the heading of the features after the sub-category";
    EXPECT_TRUE(has("Sequencer Set"));
    EXPECT_TRUE(has("Reverse X")) << "a label is the display name";
    EXPECT_TRUE(has("Gamma")) << "or the name";
    EXPECT_TRUE(has("Run")) << "the command's button";

    // The big enumeration's combo offers its entries by name.
    int combos = 0;
    // Picks out the widget that writes the enumeration; its readback has another PV name and is
    // passed over.
    for (const XmlElement *w : root->findAll("widget")) {
        const XmlElement *pv = w->child("pv_name");
        if (!pv || pv->text != "$(P)$(R)GC_LineSource")
            continue;
        EXPECT_EQ(w->attributes.at("type"), "combo");
        // An ASSERT, since the next line goes through the pointer.
        ASSERT_NE(w->child("items"), nullptr);
        EXPECT_EQ(w->child("items")->children.size(), 20u);
        // The record behind this enumeration is a string without states, so the combo cannot take
        // its items from the PV and must bring all 20 itself.
        EXPECT_EQ(w->child("items_from_pv")->text, "false");
        combos++;
    }
    // Without this count the checks in the loop would pass unnoticed if no widget matched.
    EXPECT_EQ(combos, 1);
}

// Adds three features that must be left out to the awkward ones, then compares the counts and a
// second run on the same list.
TEST(FeatureFiles, TheSummaryCountsEachKindAndTheSameListGivesTheSameFiles)
{
    std::vector<FeatureInfo> list = awkwardFeatures();
    list.push_back(list[0]);                                 // named twice
    list.push_back(feature("", FeatureType::Integer, RW)); // no name
    list.push_back(feature("A$(B)", FeatureType::Integer, RW)); // would be expanded in its link
    KVFeatureFiles files = kvFeatureFilesMake(list, "port T");
    EXPECT_EQ(files.summary(), "12 features: 4 integer, 2 float, 1 boolean, 3 enumeration (2 by entry name), "
                               "1 string, 1 command; 2 read-only; 3 left out (no name, named twice, or a name with a macro)");
    // Twelve features would make 24 records in pairs; the 2 read-only ones have no output and the
    // command has no readback, which leaves 21. Of the 12, all but those three are settings, so 9.
    EXPECT_EQ(files.recordCount(), 21);
    EXPECT_EQ(files.settingCount(), 9);
    KVFeatureFiles again = kvFeatureFilesMake(list, "port T");
    EXPECT_EQ(again.templateText, files.templateText);
    EXPECT_EQ(again.requestText, files.requestText);
    EXPECT_EQ(again.displayText, files.displayText);
}

// The third argument maps a feature to the driver parameter that writes it. Such a feature loses
// its output and its request line, so that no second record sets the same thing. A command has no
// readback, so nothing at all is left of AcquisitionStart, yet the summary still counts it.
TEST(FeatureFiles, FeaturesTheDriverWritesItselfGetOnlyTheirReadback)
{
    FeatureInfo width = feature("Width", FeatureType::Integer, RW, {"ImageFormatControl"});
    FeatureInfo start = feature("AcquisitionStart", FeatureType::Command, W, {"AcquisitionControl"});
    FeatureInfo gamma = feature("Gamma", FeatureType::Float, RW, {"AnalogControl"});
    KVFeatureFiles files =
        kvFeatureFilesMake({width, start, gamma}, "port T", {{"Width", "SIZE_X"}, {"AcquisitionStart", "ACQUIRE"}});
    std::vector<DbRecord> records;
    ASSERT_EQ(featureFilesProblems(files.templateText, files.requestText, files.displayText, &records), "");
    std::vector<std::string> names;
    for (const DbRecord &r : records)
        names.push_back(r.name);
    // Compared as a list, so the order of the input features and output before readback are fixed
    // too.
    EXPECT_EQ(names, (std::vector<std::string>{"$(P)$(R)GC_Width_RBV", "$(P)$(R)GC_Gamma", "$(P)$(R)GC_Gamma_RBV"}));
    EXPECT_EQ(requestLines(files), std::vector<std::string>{"$(P)$(R)GC_Gamma"});
    // The template says in a comment why Width has no output, naming the parameter to use instead.
    EXPECT_NE(files.templateText.find("# Width: integer, read/write, in ImageFormatControl\n"
                                      "#   written only through the driver's SIZE_X"),
              std::string::npos);
    EXPECT_EQ(files.tabs, 2) << "no tab for the acquisition commands alone";
    EXPECT_EQ(files.summary(), "3 features: 1 integer, 1 float, 1 command; 0 read-only, 2 written through the "
                               "driver's own parameters");
}

TEST(FeatureFilesCheck, FindsFaultsInFilesThatLookRight)
{
    // The checker itself, on small faulty files.
    const std::string good = "record(longout, \"$(P)$(R)GC_A\")\n{\n    field(DTYP, \"asynInt32\")\n"
                             "    field(OUT, \"@asyn($(PORT),$(ADDR=0),$(TIMEOUT=1))GC_A\")\n}\n";
    // The smallest screen that names the one record of the good template.
    const std::string bob = "<display><widget><pv_name>$(P)$(R)GC_A</pv_name></widget></display>";
    // The unchanged files must pass first; only then does a fault found below come from the change
    // a case makes.
    EXPECT_EQ(featureFilesProblems(good, "$(P)$(R)GC_A\n", bob), "");
    // Several cases drop the last two characters of the good template, the closing brace and its
    // newline, add one faulty field and close the record again. The others bring a record, request
    // or screen of their own.
    struct Case {
        const char *what;
        std::string tmpl, req, bob, fault;
    } cases[] = {
        {"field of another type", good.substr(0, good.size() - 2) + "    field(ZNAM, \"x\")\n}\n", "", bob,
         "longout has no field ZNAM"},
        {"DESC too long", good.substr(0, good.size() - 2) + "    field(DESC, \"" + std::string(41, 'x') + "\")\n}\n",
         "", bob, "longer than 40"},
        {"a macro in DESC", good.substr(0, good.size() - 2) + "    field(DESC, \"pay $(X)\")\n}\n", "", bob,
         "a macro in a text"},
        {"bad menu choice", good.substr(0, good.size() - 2) + "    field(PINI, \"$(PINI=MAYBE)\")\n}\n", "", bob,
         "not a choice of the menu"},
        {"bad link", "record(longin, \"$(P)$(R)GC_A_RBV\")\n{\n    field(DTYP, \"asynInt32\")\n"
                     "    field(INP, \"@asyn($(PORT),$(ADDR=0))GC_A\")\n    field(SCAN, \"I/O Intr\")\n}\n",
         "", "<display><pv_name>$(P)$(R)GC_A_RBV</pv_name></display>", "not PORT,ADDR,TIMEOUT"},
        {"wrong DTYP", "record(ai, \"$(P)$(R)GC_A_RBV\")\n{\n    field(DTYP, \"asynInt32\")\n"
                       "    field(INP, \"@asyn($(PORT),0,1)GC_A\")\n    field(SCAN, \"I/O Intr\")\n}\n",
         "", "<display><pv_name>$(P)$(R)GC_A_RBV</pv_name></display>", "does not fit ai"},
        {"string over two lines", "record(longout, \"$(P)$(R)GC_A\")\n{\n    field(DESC, \"a\nb\")\n}\n", "", bob,
         "spans lines"},
        {"request names no record", good, "$(P)$(R)GC_B\n", bob, "GC_B is not a record"},
        {"screen PV not in the template", good, "", "<display><pv_name>$(P)$(R)GC_B</pv_name></display>",
         "PV $(P)$(R)GC_B is not a record"},
        {"screen not well formed", good, "", "<display><pv_name>$(P)$(R)GC_A</pv_name>", "not closed"},
        {"unescaped ampersand", good, "", "<display><pv_name>a & b</pv_name></display>", "entity"},
        {"bad comment", good, "", "<display><!-- a -- b --></display>", "-- inside a comment"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string problems = featureFilesProblems(c.tmpl, c.req, c.bob);
        // Looks for the expected message among all that are reported, because one mistake may lead
        // to others, such as a screen PV whose record is missing.
        EXPECT_NE(problems.find(c.fault), std::string::npos) << problems;
    }
}

} // namespace
