/*
 * Cross-checks a generated template, request file and screen, and supplies a list of features that
 * are hard to turn into such files. The template is parsed into records and indexed by name;
 * request lines and screen PVs are then looked up in that index. Problems are gathered as lines of
 * text and checking goes on after each, so an empty result means that none was found.
 */
#include "featureFilesCheck.h"

#include <map>
#include <set>

#include "xmlCheck.h"

using pvapi::FeatureInfo;
using pvapi::FeatureType;

namespace {

bool isOutputType(const std::string &type)
{
    return type == "longout" || type == "ao" || type == "bo" || type == "mbbo" || type == "stringout";
}

bool isReadback(const DbRecord &r)
{
    // The size test demands at least one character before the suffix.
    return r.name.size() > 4 && r.name.compare(r.name.size() - 4, 4, "_RBV") == 0;
}

/* A waveform writes when its device support does. */
bool writes(const DbRecord &r)
{
    if (r.type == "waveform")
        return r.fields.count("DTYP") && r.fields.at("DTYP") == "asynOctetWrite";
    return isOutputType(r.type);
}

} // namespace

std::vector<std::string> displayPvs(const std::string &displayText, std::string *error)
{
    std::vector<std::string> out;
    std::unique_ptr<XmlElement> root = parseXml(displayText, error);
    if (!root)
        return out;
    // A wrong root sets the error but the PV names are still collected, whereas text that does not
    // parse gives an empty list.
    if (root->name != "display")
        *error = "the root element is <" + root->name + ">, not <display>";
    for (const XmlElement *pv : root->findAll("pv_name"))
        out.push_back(pv->text);
    return out;
}

std::string featureFilesProblems(const std::string &templateText, const std::string &requestText,
                                 const std::string &displayText, std::vector<DbRecord> *recordsOut)
{
    std::string out, error;
    std::vector<DbRecord> records = parseDatabaseText(templateText, "template", &error);
    if (!error.empty())
        out += error + "\n";
    if (records.empty())
        out += "no records in the template\n";
    // The index points into records, so that vector must not grow or be reordered while the index
    // is in use. Of two records with one name the first stays in the index and the second is
    // reported.
    std::map<std::string, const DbRecord *> byName;
    const std::string prefix = "$(P)$(R)";
    for (const DbRecord &r : records) {
        out += featureRecordProblems(r);
        if (!byName.emplace(r.name, &r).second)
            out += r.where() + ": defined twice\n";
        // The limit counts what follows the macros, any _RBV included: $(P)$(R)Gain_RBV uses 8 of
        // the 40 characters.
        if (r.name.rfind(prefix, 0) != 0)
            out += r.where() + ": not under $(P)$(R)\n";
        else if (r.name.size() - prefix.size() > 40)
            out += r.where() + ": more than 40 characters after $(P)$(R)\n";
        bool readback = isReadback(r);
        // Equal values are wrong both ways: true and true is an ao called Gain_RBV, false and
        // false is an ai called plain Gain.
        if (writes(r) == readback)
            out += r.where() + ": " + (readback ? "an _RBV record writes" : "an input without _RBV") + "\n";
        if (readback && (!r.fields.count("SCAN") || r.fields.at("SCAN") != "I/O Intr"))
            out += r.where() + ": a readback not on I/O Intr\n";
    }
    // A second pass, because a readback may stand after its setting in the template and is found
    // only once the index is complete.
    for (const DbRecord &r : records) {
        if (!writes(r))
            continue;
        // A setting without a readback is accepted, as a command has none; where there is one,
        // both must address the same driver parameter.
        auto rbv = byName.find(r.name + "_RBV");
        if (rbv != byName.end() && rbv->second->drvInfo() != r.drvInfo())
            out += r.where() + ": drvInfo " + r.drvInfo() + ", its _RBV " + rbv->second->drvInfo() + "\n";
        if (rbv != byName.end() && (!r.infos.count("asyn:READBACK") || r.infos.at("asyn:READBACK") != "1"))
            out += r.where() + ": no info(asyn:READBACK, \"1\")\n";
    }
    size_t lineNo = 0, start = 0;
    while (start < requestText.size()) {
        size_t end = requestText.find('\n', start);
        std::string line = requestText.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A last line without a newline ends the loop by moving start to the end of the text.
        // Blank and comment lines are counted too, so the reported number matches the file.
        start = end == std::string::npos ? requestText.size() : end + 1;
        lineNo++;
        if (line.empty() || line[0] == '#')
            continue;
        auto r = byName.find(line);
        if (r == byName.end())
            out += "request line " + std::to_string(lineNo) + ": " + line + " is not a record of the template\n";
        else if (!writes(*r->second))
            out += "request line " + std::to_string(lineNo) + ": " + line + " is not a setting\n";
    }
    std::vector<std::string> pvs = displayPvs(displayText, &error);
    if (!error.empty())
        out += "screen: " + error + "\n";
    if (pvs.empty())
        out += "screen: no PVs\n";
    for (const std::string &pv : pvs)
        if (!byName.count(pv))
            out += "screen: PV " + pv + " is not a record of the template\n";
    // The records are handed over even when problems were found.
    if (recordsOut)
        *recordsOut = records;
    return out;
}

FeatureInfo feature(const std::string &name, FeatureType type, unsigned access, std::vector<std::string> category)
{
    FeatureInfo f;
    f.name = name;
    f.type = type;
    f.access = access;
    f.category = std::move(category);
    return f;
}

// Each feature is awkward in its own way, and featureDbTests.cpp expects exact totals, so adding
// or changing one here changes the counts there. Every call of feature() starts a new object, so
// no range or text carries over from the feature before.
std::vector<FeatureInfo> awkwardFeatures()
{
    const unsigned rw = pvapi::FeatureReadable | pvapi::FeatureWritable, ro = pvapi::FeatureReadable;
    std::vector<FeatureInfo> list;
    FeatureInfo f = feature("Gain", FeatureType::Integer, rw, {"AnalogControl"});
    f.intMinimum = 0;
    f.intMaximum = 32;
    f.unit = "dB";
    f.displayName = "Gain";
    // Quotes and backslashes have a meaning inside a quoted database string and must be escaped
    // there.
    f.description = "Gain applied to the \"analog\" signal, in decibels; see C:\\docs\\gain.txt for the table";
    list.push_back(f);

    f = feature("DeviceTemperature", FeatureType::Float, ro, {"DeviceControl"});
    f.floatMinimum = -40;
    f.floatMaximum = 125;
    f.unit = "degrees Celsius (sensor board)";
    f.description = "Temperature\nof the\tsensor board";
    list.push_back(f);

    // The ampersand and angle brackets are markup in the screen's XML unless escaped.
    f = feature("Gamma", FeatureType::Float, rw, {"AnalogControl", "LUT & <Gamma>"});
    f.floatMinimum = 0.25;
    f.floatMaximum = 4;
    list.push_back(f);

    f = feature("ReverseX", FeatureType::Boolean, rw, {"ImageFormatControl"});
    f.displayName = "Reverse X";
    list.push_back(f);

    f = feature("BalanceRatioSelector", FeatureType::Enumeration, rw, {"AnalogControl"});
    f.entries = {"Red", "Green", "Blue"};
    list.push_back(f);

    f = feature("LineSource", FeatureType::Enumeration, rw, {"DigitalIOControl"});
    // Twenty entries are more than the sixteen states an mbbo record can hold.
    for (int i = 0; i < 20; i++)
        f.entries.push_back("Source" + std::to_string(i));
    f.description = "An enumeration of twenty entries";
    list.push_back(f);

    f = feature("PixelFormatLongNames", FeatureType::Enumeration, rw, {"ImageFormatControl"});
    f.entries = {"Mono8", "BayerRG12PackedWithAVeryLongNameIndeed_1234567890"};
    list.push_back(f);

    f = feature("DeviceUserID", FeatureType::String, rw, {"DeviceControl"});
    f.description = "A name the user gives the device <up to 16 characters> & kept";
    list.push_back(f);

    f = feature("AcquisitionStart", FeatureType::Command, pvapi::FeatureWritable, {"AcquisitionControl"});
    list.push_back(f);

    f = feature("SequencerConfigurationModeWithAVeryLongName_A", FeatureType::Integer, rw,
                {"SequencerControl", "Sequencer Set"});
    f.intMinimum = 0;
    // This is 2^32 - 1, beyond the 2147483647 that a signed 32-bit record value can reach.
    f.intMaximum = 4294967295LL;
    list.push_back(f);

    // Differs from the feature before only in its 45th and last character, so cutting both names
    // at 40 would make them the same record.
    f = feature("SequencerConfigurationModeWithAVeryLongName_B", FeatureType::Integer, rw,
                {"SequencerControl", "Sequencer Set"});
    list.push_back(f);

    f = feature("Odd Name-\"quoted\"\\", FeatureType::Integer, ro);
    f.description = "Neither a plain name nor a category";
    list.push_back(f);
    return list;
}
