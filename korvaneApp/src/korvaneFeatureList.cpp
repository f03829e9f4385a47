/* korvaneFeatureList.cpp: the connected camera's features for people and
 * tools: the featureList shell command and korvaneFeatureSnapshot. Both run
 * on the IOC shell's thread; they take the driver lock while they list the
 * camera's features; featureList reads their values and prints without it. */
#include <fnmatch.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <epicsExport.h>
#include <epicsStdio.h>
#include <iocsh.h>
#include <asynPortDriver.h>

#include "korvane.h"
#include "korvaneFeatures.h"

#ifdef KORVANE_HAS_FEATURES

using pvapi::FeatureInfo;
using pvapi::FeatureType;

namespace {

/* Entries shown of a long enumeration; the rest are counted. */
const size_t shownEntries = 8;
/* Name column at most this wide; longer names push their line out. */
const size_t nameColumn = 32;

/* A glob when it has glob characters, otherwise a part of the name; both
 * ignore case. */
bool nameMatches(const std::string &name, const char *pattern)
{
    // The shell passes a null pointer for an argument left out, so plain "featureList PORT" comes
    // here and lists every feature.
    if (pattern == nullptr || *pattern == '\0')
        return true;
    // A glob has to match the whole name, while plain text may match anywhere in it: "gain" finds
    // ExposureGainMode, "gain*" does not.
    if (strpbrk(pattern, "*?[") != nullptr)
        return fnmatch(pattern, name.c_str(), FNM_CASEFOLD) == 0;
    // Lowered copies stand in for a search that ignores case; the caller's name and pattern stay
    // as they are.
    std::string n = name, p = pattern;
    std::transform(n.begin(), n.end(), n.begin(), ::tolower);
    std::transform(p.begin(), p.end(), p.begin(), ::tolower);
    return n.find(p) != std::string::npos;
}

const char *accessText(unsigned access)
{
    const bool r = (access & pvapi::FeatureReadable) != 0, w = (access & pvapi::FeatureWritable) != 0;
    return r && w ? "RW" : r ? "R" : w ? "W" : "-";
}

// The camera's order is kept and only the tail is folded: 11 entries give the first 8, then ", ...
// 3 more". An empty list gives "{}".
std::string entriesText(const std::vector<std::string> &entries)
{
    std::string text = "{";
    const size_t n = std::min(entries.size(), shownEntries);
    for (size_t i = 0; i < n; i++)
        text += (i ? ", " : "") + entries[i];
    if (entries.size() > n)
        text += ", ... " + std::to_string(entries.size() - n) + " more";
    return text + "}";
}

/* The current value as the line shows it. */
std::string valueText(tPvHandle camera, const FeatureInfo &info)
{
    // Tested before the access flags, so that a command shows as one whether or not it counts as
    // readable; the switch below has no case for it.
    if (info.type == FeatureType::Command)
        return "(command)";
    // No read is tried here, and an enumeration that cannot be read is shown without its entries
    // too.
    if (!(info.access & pvapi::FeatureReadable))
        return "(not readable)";
    const char *name = info.name.c_str();
    const std::string unit = info.unit.empty() ? "" : " " + info.unit;
    char text[64];
    tPvErr status = ePvErrSuccess;
    std::string value;
    switch (info.type) {
    case FeatureType::Integer: {
        std::int64_t v = 0;
        // Each case formats its value before the status is looked at. The variable starts at zero,
        // so a failed read still formats something defined, and the check after the switch throws
        // it away.
        status = pvapi::PvFeatureIntegerGet(camera, name, &v);
        epicsSnprintf(text, sizeof text, "%lld", static_cast<long long>(v));
        value = text + unit;
        break;
    }
    case FeatureType::Float: {
        double v = 0;
        status = pvapi::PvFeatureFloatGet(camera, name, &v);
        epicsSnprintf(text, sizeof text, "%g", v);
        value = text + unit;
        break;
    }
    case FeatureType::Boolean: {
        bool v = false;
        status = pvapi::PvFeatureBooleanGet(camera, name, &v);
        value = v ? "true" : "false";
        break;
    }
    case FeatureType::String:
        status = pvapi::PvFeatureStringGet(camera, name, &value);
        value = "\"" + value + "\"";
        break;
    case FeatureType::Enumeration:
        status = pvapi::PvFeatureEnumGet(camera, name, &value);
        // The current entry comes first, then the choices, as in "Mono8 {Mono8, Mono16}".
        value += " " + entriesText(info.entries);
        break;
    default:
        break;
    }
    // An error replaces the whole value, unit and entries included, and stays on this feature's
    // line: the other features are still listed.
    if (status != ePvErrSuccess) {
        epicsSnprintf(text, sizeof text, "(not read: PvAPI error %d)", static_cast<int>(status));
        return text;
    }
    return value;
}

// Finds the driver behind a port name. On null, *error holds a complete message that already
// starts with the command's name, so callers must not add it again.
korvane *korvaneOf(const char *command, const char *portName, std::string *error)
{
    if (portName == nullptr || *portName == '\0') {
        *error = std::string(command) + ": no port name given";
        return nullptr;
    }
    asynPortDriver *port = findAsynPortDriver(portName);
    if (port == nullptr) {
        *error = std::string(command) + ": no port named " + portName;
        return nullptr;
    }
    // The lookup finds asynPortDriver ports of other drivers too; the cast gives null for those
    // instead of a wrongly typed pointer.
    korvane *driver = dynamic_cast<korvane *>(port);
    if (driver == nullptr)
        *error = std::string(command) + ": port " + portName + " is not a korvane port";
    return driver;
}

} // namespace

// Copies the list out under the lock, so the caller's vector does not change with the driver's. On
// failure it returns -1 and leaves *features untouched.
int korvane::featureSnapshot(std::vector<FeatureInfo> *features, std::string *error)
{
    std::string why;
    lock();
    const bool listed = listFeaturesNow(&why);
    if (listed)
        *features = features_->features();
    unlock();
    if (!listed)
        *error = std::string("port ") + portName + ": " + why;
    return listed ? 0 : -1;
}

// Works in three steps: copy list and handle under the lock, read the values of matching features
// without it, then lay out the columns once the widest name is known. *text is written only on
// success.
int korvane::featureListText(const char *pattern, std::string *text, std::string *error)
{
    struct Line {
        std::string name, type, access, value;
    };
    std::vector<Line> lines;
    std::vector<FeatureInfo> features;
    std::string why;
    lock();
    /* Access and entries follow other settings: shown as they are now. A
     * list that fails here leaves the earlier one. */
    if (features_->listed() && PvHandle != NULL && !connectionOpBusy_)
        features_->list(PvHandle);
    const bool listed = listFeaturesNow(&why);
    if (listed)
        features = features_->features();
    // Taken under the same lock as the list, so that handle, camera number and features belong
    // together once the lock is released.
    const tPvHandle camera = PvHandle;
    const unsigned long cameraNumber = uniqueId;
    unlock();
    if (!listed) {
        *error = std::string("port ") + portName + ": " + why;
        return -1;
    }
    /* The values without the driver lock, as the report reads the stream:
     * hundreds of reads hold up no frame. A camera closed meanwhile
     * answers with an error, shown as such. */
    for (const FeatureInfo &info : features)
        if (nameMatches(info.name, pattern))
            lines.push_back({info.name, pvapi::featureTypeName(info.type), accessText(info.access),
                             valueText(camera, info)});
    // Counted before the pattern applies, so the last line can say "3 of 118". A pattern that
    // matches nothing gives "0 of 118" and still returns 0.
    const size_t total = features.size();
    // The column fits the longest name shown, up to nameColumn: names of 5 and 12 characters give
    // 12, one of 40 gives 32.
    size_t width = 0;
    for (const Line &line : lines)
        width = std::max(width, std::min(line.name.size(), nameColumn));
    text->clear();
    for (const Line &line : lines) {
        char head[64];
        epicsSnprintf(head, sizeof head, "  %-11s %-2s  ", line.type.c_str(), line.access.c_str());
        std::string name = line.name;
        // Also keeps the unsigned subtraction from wrapping when a name is longer than the column.
        if (name.size() < width)
            name.append(width - name.size(), ' ');
        *text += name + head + line.value + "\n";
    }
    char tail[96];
    epicsSnprintf(tail, sizeof tail, "%zu of %zu features of camera %lu\n", lines.size(), total, cameraNumber);
    *text += tail;
    return 0;
}

// Has the signature of KVFeatureSnapshotFunc, so it can be handed to kvFeatureDb as its snapshot.
int korvaneFeatureSnapshot(const char *portName, std::vector<FeatureInfo> *features, std::string *error)
{
    std::string why;
    korvane *driver = korvaneOf("korvaneFeatureSnapshot", portName, &why);
    if (driver == nullptr) {
        *error = why;
        return -1;
    }
    return driver->featureSnapshot(features, error);
}

static void featureList(const char *portName, const char *pattern)
{
    std::string error, text;
    korvane *driver = korvaneOf("featureList", portName, &error);
    // The second call runs only with a driver found. Its errors start with "port ...", so the
    // command's name is added for them alone; korvaneOf has already put it in its own.
    if (driver == nullptr || driver->featureListText(pattern, &text, &error) != 0) {
        if (driver != nullptr)
            error = "featureList: " + error;
        epicsStdoutPrintf("%s\n", error.c_str());
        return;
    }
    // Printed through "%s" because names, units and values come from the camera and may contain a
    // percent sign.
    epicsStdoutPrintf("%s", text.c_str());
}

#else /* this PvAPI lists no features */

// Both methods are defined in this branch too, so callers link with either PvAPI and get an error
// text instead.
int korvane::featureSnapshot(std::vector<pvapi::FeatureInfo> *, std::string *error)
{
    *error = "this PvAPI lists no camera features";
    return -1;
}

int korvane::featureListText(const char *, std::string *, std::string *error)
{
    *error = "this PvAPI lists no camera features";
    return -1;
}

static void featureList(const char *portName, const char *)
{
    epicsStdoutPrintf("featureList: port %s: this PvAPI lists no camera features\n",
                      portName != nullptr ? portName : "");
}

#endif

// iocshRegister keeps the pointer to the definition, which points on to these arguments, so all of
// them are static and outlive the call.
static const iocshArg featureListArg0 = {"port", iocshArgString};
static const iocshArg featureListArg1 = {"pattern (glob or part of the name)", iocshArgString};
static const iocshArg *const featureListArgs[] = {&featureListArg0, &featureListArg1};
static const iocshFuncDef featureListDef = {
    "featureList", 2, featureListArgs,
    "Lists the connected camera's features: name, type, access (R, W, RW), current value\n"
    "and, for enumerations, their entries. PATTERN: a glob (*, ?, [...]) or a part of the\n"
    "name, either ignoring case. GC_<name> makes a feature a parameter.\n"};

static void featureListCall(const iocshArgBuf *args)
{
    featureList(args[0].sval, args[1].sval);
}

static void korvaneFeatureRegister(void)
{
    iocshRegister(&featureListDef, featureListCall);
}

// The registrar runs at IOC start only if a loaded dbd file names it with
// registrar(korvaneFeatureRegister); a renamed function needs the new name there as well.
epicsExportRegistrar(korvaneFeatureRegister);
