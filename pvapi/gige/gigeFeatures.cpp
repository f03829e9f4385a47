/*
 * Translates PvAPI attribute names and values to a camera's GenICam features and back, through
 * aravis. Apart from PixelFormat, the getters and setters first try a feature of the same name,
 * then a mapped or derived one, and end with ePvErrNotFound, or ePvErrWrongType if the name exists
 * with an unfit type. Mapped trigger features depend on a selector in the camera, so
 * selectFrameStart runs before they are touched. Failures pass through status, which keeps a lost
 * link in linkStatus_ for code that calls hasEntry and gets no status from it.
 */
#include "gigeFeatures.h"
#include "gigePixelFormats.h"
#include "gigePackedFormats.h"
#include "gvcpProbe.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace pvgige {

namespace {

enum class As { Int, Float };

struct Candidate {
    const char *feature;
    As as;
    bool trigger; // needs TriggerSelector = FrameStart
};

// The candidates are in order of preference, as presentCandidate takes the first that fits: a
// camera with both GainRaw and Gain is served by GainRaw, and ExposureTimeRaw is used where
// neither of the two float forms is there.
struct UintMapping {
    const char *name;
    std::vector<Candidate> candidates;
};

// PvAPI unsigned attributes and the standard features that carry them.
const UintMapping uintMappings[] = {
    {"BinningX", {{"BinningHorizontal", As::Int, false}}},
    {"BinningY", {{"BinningVertical", As::Int, false}}},
    {"RegionX", {{"OffsetX", As::Int, false}}},
    {"RegionY", {{"OffsetY", As::Int, false}}},
    {"TotalBytesPerFrame", {{"PayloadSize", As::Int, false}}},
    {"ExposureValue",
     {{"ExposureTime", As::Float, false}, {"ExposureTimeAbs", As::Float, false}, {"ExposureTimeRaw", As::Int, false}}},
    {"GainValue", {{"GainRaw", As::Int, false}, {"Gain", As::Float, false}}},
    {"FrameStartTriggerDelay",
     {{"TriggerDelay", As::Float, true}, {"TriggerDelayAbs", As::Float, true}, {"TriggerDelayRaw", As::Int, true}}},
    {"StreamBytesPerSecond", {{"DeviceLinkThroughputLimit", As::Int, false}}},
    {"PacketSize", {{"GevSCPSPacketSize", As::Int, false}}},
    {"TimeStampFrequency", {{"GevTimestampTickFrequency", As::Int, false}}},
    {"SyncInLevels", {{"LineStatusAll", As::Int, false}}},
    {"SyncOutGpoLevels", {{"UserOutputValueAll", As::Int, false}}},
};

const std::vector<Candidate> *uintCandidates(const std::string &name)
{
    for (const auto &m : uintMappings)
        if (name == m.name)
            return &m.candidates;
    return nullptr;
}

struct SymbolPair {
    const char *pv;
    const char *genicam;
};

// A symbol missing here is refused by setEnum, so LevelHigh and LevelLow need their rows although
// both sides are equal.
const SymbolPair activationSymbols[] = {{"EdgeRising", "RisingEdge"},
                                        {"EdgeFalling", "FallingEdge"},
                                        {"EdgeAny", "AnyEdge"},
                                        {"LevelHigh", "LevelHigh"},
                                        {"LevelLow", "LevelLow"}};

// With null symbols count must be 0, since getEnum and setEnum loop over count entries without
// testing the pointer.
struct EnumMapping {
    const char *name;
    const char *feature;
    const SymbolPair *symbols; // null: the same symbols
    size_t count;
};

// The 5 is the number of rows in activationSymbols and has to change with it.
const EnumMapping enumMappings[] = {
    {"FrameStartTriggerEvent", "TriggerActivation", activationSymbols, 5},
    {"FrameStartTriggerOverlap", "TriggerOverlap", nullptr, 0},
};

const EnumMapping *enumMapping(const std::string &name)
{
    for (const auto &m : enumMappings)
        if (name == m.name)
            return &m;
    return nullptr;
}

// Bootstrap registers every GigE Vision device has.
constexpr uint64_t tickFrequencyHigh = 0x093c, tickFrequencyLow = 0x0940, timestampControl = 0x0944;

// Keeps a 64-bit value from wrapping: -5 gives 0 and 4294967296 gives 4294967295.
tPvUint32 clampToUint32(int64_t v)
{
    if (v < 0)
        return 0;
    if (v > int64_t(UINT32_MAX))
        return UINT32_MAX;
    return tPvUint32(v);
}

// NaN, infinities and negative values give 0; the upper test comes before llround so that the cast
// cannot wrap. Halves go away from zero: 2.5 gives 3.
tPvUint32 roundToUint32(double v)
{
    if (!std::isfinite(v) || v <= 0)
        return 0;
    if (v >= double(UINT32_MAX))
        return UINT32_MAX;
    return tPvUint32(std::llround(v));
}

// The first of the standard features carrying an unsigned attribute that this
// camera has with the expected type; null where it has none or the name has no mapping.
const Candidate *presentCandidate(FeatureTranslator &features, const std::string &name)
{
    // A feature of the right name but the other type is passed over: where ExposureTime is an
    // integer, ExposureTimeAbs is tried next.
    if (const auto *candidates = uintCandidates(name))
        for (const Candidate &c : *candidates)
            if (features.kindOf(c.feature) == (c.as == As::Int ? FeatureTranslator::Kind::Integer
                                                                : FeatureTranslator::Kind::Float))
                return &c;
    return nullptr;
}

bool typeIs(ArvGcNode *node, std::initializer_list<const char *> names)
{
    const char *type = G_OBJECT_TYPE_NAME(node);
    for (const char *n : names)
        if (std::strcmp(type, n) == 0)
            return true;
    return false;
}

} // namespace

FeatureTranslator::Kind FeatureTranslator::kindOf(const char *feature)
{
    return kindOfNode(arv_device_get_feature(device_, feature));
}

// Enumeration, boolean and command are settled by their own types first. Class names come next
// because a converter or swissknife can implement both the integer and the float interface, and
// the name tells which is meant. The interface tests at the end catch classes not named here,
// float before integer.
FeatureTranslator::Kind FeatureTranslator::kindOfNode(ArvGcNode *node)
{
    if (!node)
        return Kind::Missing;
    if (ARV_IS_GC_ENUMERATION(node))
        return Kind::Enumeration;
    if (ARV_IS_GC_BOOLEAN(node))
        return Kind::Boolean;
    if (ARV_IS_GC_COMMAND(node))
        return Kind::Command;
    if (typeIs(node, {"ArvGcFloatNode", "ArvGcFloatRegNode", "ArvGcConverterNode", "ArvGcSwissKnifeNode"}))
        return Kind::Float;
    if (typeIs(node, {"ArvGcIntegerNode", "ArvGcIntRegNode", "ArvGcMaskedIntRegNode", "ArvGcIntConverterNode",
                      "ArvGcIntSwissKnifeNode", "ArvGcStructEntryNode", "ArvGcIndexNode"}))
        return Kind::Integer;
    if (typeIs(node, {"ArvGcStringNode", "ArvGcStringRegNode"}))
        return Kind::String;
    if (ARV_IS_GC_FLOAT(node))
        return Kind::Float;
    if (ARV_IS_GC_INTEGER(node))
        return Kind::Integer;
    if (ARV_IS_GC_STRING(node))
        return Kind::String;
    return Kind::Other;
}

// Leaves the error with the caller. The domain is tested before the code, as a code has a meaning
// within its own domain alone. A code without a case gives ePvErrInternalFault.
tPvErr statusOfError(const GError *error, bool *link)
{
    *link = false;
    if (!error)
        return ePvErrSuccess;
    tPvErr e = ePvErrInternalFault;
    if (error->domain == ARV_DEVICE_ERROR) {
        switch (error->code) {
        case ARV_DEVICE_ERROR_FEATURE_NOT_FOUND: e = ePvErrNotFound; break;
        case ARV_DEVICE_ERROR_WRONG_FEATURE: e = ePvErrWrongType; break;
        case ARV_DEVICE_ERROR_NOT_CONNECTED:
        case ARV_DEVICE_ERROR_TIMEOUT:
        case ARV_DEVICE_ERROR_TRANSFER_ERROR:
            e = ePvErrUnplugged;
            *link = true;
            break;
        case ARV_DEVICE_ERROR_NOT_CONTROLLER:
        case ARV_DEVICE_ERROR_PROTOCOL_ERROR_ACCESS_DENIED:
        case ARV_DEVICE_ERROR_PROTOCOL_ERROR_WRITE_PROTECT: e = ePvErrAccessDenied; break;
        case ARV_DEVICE_ERROR_PROTOCOL_ERROR_INVALID_PARAMETER: e = ePvErrOutOfRange; break;
        default: break;
        }
    } else if (error->domain == ARV_GC_ERROR) {
        switch (error->code) {
        case ARV_GC_ERROR_OUT_OF_RANGE:
        case ARV_GC_ERROR_ENUM_ENTRY_NOT_FOUND: e = ePvErrOutOfRange; break;
        case ARV_GC_ERROR_NODE_NOT_FOUND: e = ePvErrNotFound; break;
        case ARV_GC_ERROR_READ_ONLY: e = ePvErrAccessDenied; break;
        default: break;
        }
    }
    return e;
}

// Takes ownership of the error. linkStatus_ is set on a lost link and not cleared here by a later
// success, so a caller can test it after a helper that drops its status.
tPvErr FeatureTranslator::status(GError *error)
{
    bool link = false;
    tPvErr e = statusOfError(error, &link);
    if (link)
        linkStatus_ = ePvErrUnplugged;
    if (error)
        g_error_free(error);
    return e;
}

tPvErr FeatureTranslator::readInt(const char *feature, int64_t *value)
{
    GError *error = nullptr;
    gint64 v = arv_device_get_integer_feature_value(device_, feature, &error);
    tPvErr e = status(error);
    if (e == ePvErrSuccess)
        *value = v;
    return e;
}

tPvErr FeatureTranslator::writeInt(const char *feature, int64_t value)
{
    GError *error = nullptr;
    arv_device_set_integer_feature_value(device_, feature, value, &error);
    return status(error);
}

tPvErr FeatureTranslator::readFloat(const char *feature, double *value)
{
    GError *error = nullptr;
    double v = arv_device_get_float_feature_value(device_, feature, &error);
    tPvErr e = status(error);
    if (e == ePvErrSuccess)
        *value = v;
    return e;
}

tPvErr FeatureTranslator::writeFloat(const char *feature, double value)
{
    if (!std::isfinite(value))
        return ePvErrOutOfRange;
    GError *error = nullptr;
    arv_device_set_float_feature_value(device_, feature, value, &error);
    return status(error);
}

// Reads through the string call, which serves enumerations and plain strings alike; getString
// relies on that.
tPvErr FeatureTranslator::readEnum(const char *feature, std::string *symbol)
{
    GError *error = nullptr;
    const char *s = arv_device_get_string_feature_value(device_, feature, &error);
    tPvErr e = status(error);
    if (e == ePvErrSuccess)
        *symbol = s ? s : "";
    return e;
}

// hasEntry is also false when the entries could not be read, so linkStatus_ is tested to tell a
// lost link from an entry that is not offered.
tPvErr FeatureTranslator::writeEnum(const char *feature, const std::string &symbol)
{
    // An entry the camera does not offer now is refused before it reaches
    // the camera (aravis would write an arbitrary value for it).
    if (!hasEntry(feature, symbol))
        return linkStatus_ ? linkStatus_ : ePvErrOutOfRange;
    GError *error = nullptr;
    arv_device_set_string_feature_value(device_, feature, symbol.c_str(), &error);
    return status(error);
}

tPvErr FeatureTranslator::readBool(const char *feature, bool *value)
{
    GError *error = nullptr;
    gboolean v = arv_device_get_boolean_feature_value(device_, feature, &error);
    tPvErr e = status(error);
    if (e == ePvErrSuccess)
        *value = v;
    return e;
}

tPvErr FeatureTranslator::writeBool(const char *feature, bool value)
{
    GError *error = nullptr;
    arv_device_set_boolean_feature_value(device_, feature, value, &error);
    return status(error);
}

tPvErr FeatureTranslator::execute(const char *feature)
{
    GError *error = nullptr;
    arv_device_execute_command(device_, feature, &error);
    return status(error);
}

// aravis hands over the array but keeps the strings, so these are copied and g_free is used on the
// array alone. A null array leaves the list empty.
tPvErr FeatureTranslator::availableEntries(const char *feature, std::vector<std::string> *entries)
{
    GError *error = nullptr;
    guint n = 0;
    const char **values = arv_device_dup_available_enumeration_feature_values_as_strings(device_, feature, &n, &error);
    tPvErr e = status(error);
    entries->clear();
    for (guint i = 0; values && i < n; i++)
        entries->emplace_back(values[i]);
    g_free(values);
    return e;
}

// The status is dropped: a failed read looks like an absent entry, and a lost link shows in
// linkStatus_. The entries are read at each call because other settings can change which are
// available.
bool FeatureTranslator::hasEntry(const char *feature, const std::string &entry)
{
    std::vector<std::string> entries;
    availableEntries(feature, &entries);
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

// A camera without the selector has nothing to choose, which counts as success. The present value
// is read first to avoid a needless write. The selector is left at FrameStart and not put back.
tPvErr FeatureTranslator::selectFrameStart()
{
    if (kindOf("TriggerSelector") != Kind::Enumeration)
        return ePvErrSuccess;
    std::string current;
    if (tPvErr e = readEnum("TriggerSelector", &current))
        return e;
    if (current == "FrameStart")
        return ePvErrSuccess;
    return writeEnum("TriggerSelector", "FrameStart");
}

// --- unsigned ----------------------------------------------------------------

tPvErr FeatureTranslator::getUint32(const std::string &name, tPvUint32 *value)
{
    Kind own = kindOf(name.c_str());
    if (own == Kind::Integer) {
        int64_t v = 0;
        tPvErr e = readInt(name.c_str(), &v);
        if (e == ePvErrSuccess)
            *value = clampToUint32(v);
        return e;
    }
    if (name == "SensorBits")
        return sensorBits(value);
    bool packed = false;
    // Tried before PayloadSize from the table. An error or packed set to true ends the call; with
    // packed false the normal lookup goes on.
    if (name == "TotalBytesPerFrame" && own == Kind::Missing)
        if (tPvErr e = packedFrameBytes(value, &packed); e || packed)
            return e;
    if (const Candidate *c = presentCandidate(*this, name)) {
        if (c->trigger)
            if (tPvErr e = selectFrameStart())
                return e;
        if (c->as == As::Int) {
            int64_t v = 0;
            tPvErr e = readInt(c->feature, &v);
            if (e == ePvErrSuccess)
                *value = clampToUint32(v);
            return e;
        }
        double v = 0;
        tPvErr e = readFloat(c->feature, &v);
        if (e == ePvErrSuccess)
            *value = roundToUint32(v);
        return e;
    }
    // Reached where no integer GevTimestampTickFrequency exists, so the two halves are read from
    // the bootstrap registers. The low half is read only after the high one succeeded, which keeps
    // error null for that call.
    if (name == "TimeStampFrequency") {
        guint32 high = 0, low = 0;
        GError *error = nullptr;
        if (arv_device_read_register(device_, tickFrequencyHigh, &high, &error))
            arv_device_read_register(device_, tickFrequencyLow, &low, &error);
        if (tPvErr e = status(error))
            return e;
        // The shift binds tighter than the or. A high half of 1 and a low half of 0 make
        // 4294967296, which is returned as 4294967295.
        uint64_t f = uint64_t(high) << 32 | low;
        *value = f > UINT32_MAX ? UINT32_MAX : tPvUint32(f);
        return ePvErrSuccess;
    }
    if (name == "PacketSize" && ARV_IS_GV_DEVICE(device_)) {
        GError *error = nullptr;
        guint size = arv_gv_device_get_packet_size(ARV_GV_DEVICE(device_), &error);
        tPvErr e = status(error);
        if (e == ePvErrSuccess)
            *value = size;
        return e;
    }
    return own == Kind::Missing ? ePvErrNotFound : ePvErrWrongType;
}

// Tries the plain write first and goes further only on ePvErrOutOfRange. Take OffsetX 100 with
// Width 640 and a largest offset of 0: span is 640 + 0, so Width is written as 640 - 100 = 540,
// and then the second write of OffsetX can succeed.
tPvErr FeatureTranslator::setOffset(const char *offset, const char *size, int64_t value)
{
    tPvErr e = writeInt(offset, value);
    if (e != ePvErrOutOfRange)
        return e;
    // The standard caps an offset at the sensor size less the current
    // width: shrink the region first, as the driver sets the size next.
    int64_t width = 0, minOffset = 0, maxOffset = 0;
    if (tPvErr r = readInt(size, &width))
        return r;
    GError *error = nullptr;
    arv_device_get_integer_feature_bounds(device_, offset, &minOffset, &maxOffset, &error);
    if (status(error) != ePvErrSuccess)
        return ePvErrOutOfRange;
    int64_t span = width + maxOffset;
    // A value equal to span would leave a size of 0, so it is refused before the region is
    // changed.
    if (value < minOffset || value >= span)
        return ePvErrOutOfRange;
    // The size goes first, as the offset's maximum grows only once the region is smaller. A size
    // the camera refuses, for instance because of its increment, ends the call with the offset
    // unwritten.
    if (tPvErr r = writeInt(size, span - value))
        return r == ePvErrOutOfRange ? ePvErrOutOfRange : r;
    return writeInt(offset, value);
}

tPvErr FeatureTranslator::setUint32(const std::string &name, tPvUint32 value)
{
    Kind own = kindOf(name.c_str());
    // Any 32-bit unsigned value fits in int64_t, and also exactly in the double used for float
    // candidates below.
    if (own == Kind::Integer)
        return writeInt(name.c_str(), int64_t(value));
    if (const Candidate *c = presentCandidate(*this, name)) {
        if (c->trigger)
            if (tPvErr e = selectFrameStart())
                return e;
        if (name == "RegionX")
            return setOffset("OffsetX", "Width", value);
        if (name == "RegionY")
            return setOffset("OffsetY", "Height", value);
        if (c->as == As::Int)
            return writeInt(c->feature, int64_t(value));
        return writeFloat(c->feature, double(value));
    }
    // Derived from the camera, never written.
    if (name == "TimeStampFrequency" || name == "SensorBits")
        return ePvErrAccessDenied;
    return own == Kind::Missing ? ePvErrNotFound : ePvErrWrongType;
}

// Gives the largest depth among the offered formats, so a camera with 8-bit and 12-bit ones
// reports 12. Formats that formatByGenicam does not know are skipped, and 8 is the result if none
// is known.
tPvErr FeatureTranslator::sensorBits(tPvUint32 *value)
{
    std::vector<std::string> formats;
    if (tPvErr e = availableEntries("PixelFormat", &formats))
        return e;
    unsigned bits = 0;
    for (const std::string &format : formats)
        if (const PixelFormatInfo *f = formatByGenicam(format))
            bits = std::max(bits, f->bits);
    *value = bits ? bits : 8;
    return ePvErrSuccess;
}

// --- float -------------------------------------------------------------------

tPvErr FeatureTranslator::floatFeature(const std::string &name, const char **feature)
{
    // *feature may point into name's own buffer, so it is valid only while the caller's string
    // lives. For FrameRate the first float feature of the two standard names is taken.
    Kind own = kindOf(name.c_str());
    *feature = nullptr;
    if (own == Kind::Float)
        *feature = name.c_str();
    else if (name == "FrameRate")
        for (const char *f : {"AcquisitionFrameRate", "AcquisitionFrameRateAbs"})
            if (!*feature && kindOf(f) == Kind::Float)
                *feature = f;
    if (!*feature)
        return own == Kind::Missing ? ePvErrNotFound : ePvErrWrongType;
    return ePvErrSuccess;
}

tPvErr FeatureTranslator::getFloat32(const std::string &name, tPvFloat32 *value)
{
    const char *feature = nullptr;
    if (tPvErr e = floatFeature(name, &feature))
        return e;
    double v = 0;
    tPvErr e = readFloat(feature, &v);
    if (e == ePvErrSuccess)
        *value = tPvFloat32(v);
    return e;
}

tPvErr FeatureTranslator::setFloat32(const std::string &name, tPvFloat32 value)
{
    const char *feature = nullptr;
    if (tPvErr e = floatFeature(name, &feature))
        return e;
    // The standard makes the rate writable only while this switch is on, so it is turned on before
    // the rate is written.
    if (name == "FrameRate" && kindOf("AcquisitionFrameRateEnable") == Kind::Boolean)
        if (tPvErr e = writeBool("AcquisitionFrameRateEnable", true))
            return e;
    return writeFloat(feature, double(value));
}

// --- enumerations ------------------------------------------------------------

tPvErr FeatureTranslator::getPixelFormat(std::string *symbol)
{
    std::string current;
    if (tPvErr e = readEnum("PixelFormat", &current))
        return e;
    // A format without a PvAPI symbol is returned under its GenICam name, which setPixelFormat
    // accepts back while the camera offers it.
    const PixelFormatInfo *f = formatByGenicam(current);
    *symbol = f ? f->pvSymbol : current;
    return ePvErrSuccess;
}

tPvErr FeatureTranslator::setPixelFormat(const std::string &symbol)
{
    // A name the camera offers as it stands is written directly. Otherwise the candidates for the
    // PvAPI symbol, a list made with the current format as an input, are tried in order and the
    // first one offered is written.
    if (hasEntry("PixelFormat", symbol))
        return writeEnum("PixelFormat", symbol);
    std::string current;
    if (tPvErr e = readEnum("PixelFormat", &current))
        return e;
    for (const std::string &candidate : withPackedForms(genicamCandidates(symbol, current), preferPacked_))
        if (hasEntry("PixelFormat", candidate))
            return writeEnum("PixelFormat", candidate);
    return linkStatus_ ? linkStatus_ : ePvErrOutOfRange;
}

std::string FeatureTranslator::lineForSyncIn(int line)
{
    // SyncIn1 is the first input line: Line1, or Line0 on cameras that count from 0.
    bool fromZero = hasEntry("TriggerSource", "Line0");
    // SyncIn3 becomes Line2 on a camera that offers Line0, else Line3.
    return "Line" + std::to_string(fromZero ? line - 1 : line);
}

tPvErr FeatureTranslator::getTriggerMode(std::string *symbol)
{
    if (kindOf("TriggerMode") != Kind::Enumeration)
        return ePvErrNotFound;
    // TriggerMode and TriggerSource hold a value per selected trigger, so the selector comes
    // before both.
    if (tPvErr e = selectFrameStart())
        return e;
    std::string mode;
    if (tPvErr e = readEnum("TriggerMode", &mode))
        return e;
    // Anything but On counts as untriggered. The rate switch then separates FixedRate from
    // Freerun, and a camera without the switch reports Freerun.
    if (mode != "On") {
        bool fixed = false;
        if (kindOf("AcquisitionFrameRateEnable") == Kind::Boolean)
            if (tPvErr e = readBool("AcquisitionFrameRateEnable", &fixed))
                return e;
        *symbol = fixed ? "FixedRate" : "Freerun";
        return ePvErrSuccess;
    }
    std::string source;
    if (kindOf("TriggerSource") == Kind::Enumeration)
        if (tPvErr e = readEnum("TriggerSource", &source))
            return e;
    if (source == "Software") {
        *symbol = "Software";
        return ePvErrSuccess;
    }
    // Uses the same mapping as setTriggerMode, so a line set as SyncIn2 reads back as SyncIn2.
    // With Line0 offered, source Line1 is SyncIn2.
    for (int line = 1; line <= 4; line++)
        if (source == lineForSyncIn(line)) {
            *symbol = "SyncIn" + std::to_string(line);
            return ePvErrSuccess;
        }
    *symbol = source; // a source PvAPI has no name for
    return ePvErrSuccess;
}

tPvErr FeatureTranslator::setTriggerMode(const std::string &symbol)
{
    if (kindOf("TriggerMode") != Kind::Enumeration)
        return ePvErrNotFound;
    // The symbol is checked in full before the first write, so a bad one such as SyncIn5 leaves
    // the camera unchanged. source stays empty for the two untriggered modes.
    std::string source;
    if (symbol == "Software")
        source = "Software";
    else if (symbol.size() == 7 && symbol.compare(0, 6, "SyncIn") == 0 && symbol[6] >= '1' && symbol[6] <= '4')
        source = lineForSyncIn(symbol[6] - '0');
    else if (symbol != "Freerun" && symbol != "FixedRate")
        return ePvErrOutOfRange;
    if (tPvErr e = selectFrameStart())
        return e;
    if (source.empty()) {
        if (kindOf("AcquisitionFrameRateEnable") == Kind::Boolean)
            if (tPvErr e = writeBool("AcquisitionFrameRateEnable", symbol == "FixedRate"))
                return e;
        return writeEnum("TriggerMode", "Off");
    }
    // The source first, so that the camera never triggers on the old one.
    if (kindOf("TriggerSource") != Kind::Enumeration)
        return ePvErrOutOfRange;
    if (tPvErr e = writeEnum("TriggerSource", source))
        return e;
    return writeEnum("TriggerMode", "On");
}

// Judges by the names of the offered formats. RGB and BGR formats count as colour and also give
// Bayer; a camera with none of these is Mono. compare clips at the end of a short name, so no
// length test is needed.
tPvErr FeatureTranslator::sensorType(std::string *symbol)
{
    std::vector<std::string> formats;
    if (tPvErr e = availableEntries("PixelFormat", &formats))
        return e;
    bool bayer = false, colour = false;
    for (const std::string &format : formats) {
        bayer = bayer || format.compare(0, 5, "Bayer") == 0;
        colour = colour || format.compare(0, 3, "RGB") == 0 || format.compare(0, 3, "BGR") == 0;
    }
    *symbol = bayer || colour ? "Bayer" : "Mono";
    return ePvErrSuccess;
}

tPvErr FeatureTranslator::getEnum(const std::string &name, std::string *symbol)
{
    // Comes before the own-name test: PixelFormat is itself an enumeration on the camera, and
    // would otherwise be returned without translation to the PvAPI symbol.
    if (name == "PixelFormat")
        return getPixelFormat(symbol);
    Kind own = kindOf(name.c_str());
    if (own == Kind::Enumeration)
        return readEnum(name.c_str(), symbol);
    if (own == Kind::Boolean) {
        bool v = false;
        tPvErr e = readBool(name.c_str(), &v);
        if (e == ePvErrSuccess)
            *symbol = v ? "On" : "Off";
        return e;
    }
    if (name == "FrameStartTriggerMode")
        return getTriggerMode(symbol);
    if (name == "SensorType")
        return sensorType(symbol);
    if (const EnumMapping *m = enumMapping(name)) {
        if (kindOf(m->feature) == Kind::Enumeration) {
            if (tPvErr e = selectFrameStart())
                return e;
            std::string s;
            if (tPvErr e = readEnum(m->feature, &s))
                return e;
            *symbol = s;
            // RisingEdge becomes EdgeRising; a symbol not in the table, or a mapping without one,
            // passes through unchanged.
            for (size_t i = 0; i < m->count; i++)
                if (s == m->symbols[i].genicam)
                    *symbol = m->symbols[i].pv;
            return ePvErrSuccess;
        }
    }
    return own == Kind::Missing ? ePvErrNotFound : ePvErrWrongType;
}

tPvErr FeatureTranslator::setEnum(const std::string &name, const std::string &symbol)
{
    if (name == "PixelFormat")
        return setPixelFormat(symbol);
    Kind own = kindOf(name.c_str());
    if (own == Kind::Enumeration)
        return writeEnum(name.c_str(), symbol);
    if (own == Kind::Boolean) {
        if (symbol != "On" && symbol != "Off")
            return ePvErrOutOfRange;
        return writeBool(name.c_str(), symbol == "On");
    }
    if (name == "FrameStartTriggerMode")
        return setTriggerMode(symbol);
    if (name == "SensorType")
        return ePvErrAccessDenied;
    if (const EnumMapping *m = enumMapping(name)) {
        if (kindOf(m->feature) == Kind::Enumeration) {
            std::string s = symbol;
            // Without a table the symbol goes on as it is and writeEnum checks it. With one, it
            // must match the PvAPI side: EdgeAny becomes AnyEdge, while AnyEdge itself is refused
            // before the selector is touched.
            bool known = m->symbols == nullptr;
            for (size_t i = 0; i < m->count; i++)
                if (symbol == m->symbols[i].pv) {
                    s = m->symbols[i].genicam;
                    known = true;
                }
            if (!known)
                return ePvErrOutOfRange;
            if (tPvErr e = selectFrameStart())
                return e;
            return writeEnum(m->feature, s);
        }
    }
    return own == Kind::Missing ? ePvErrNotFound : ePvErrWrongType;
}

// --- strings and commands --------------------------------------------------------

tPvErr FeatureTranslator::getString(const std::string &name, std::string *text)
{
    Kind own = kindOf(name.c_str());
    if (own == Kind::String)
        return readEnum(name.c_str(), text);
    // Answered from ipAddress_ without asking the camera.
    if (name == "DeviceIPAddress") {
        *text = ipText(ipAddress_);
        return ePvErrSuccess;
    }
    return own == Kind::Missing ? ePvErrNotFound : ePvErrWrongType;
}

tPvErr FeatureTranslator::runCommand(const std::string &name)
{
    Kind own = kindOf(name.c_str());
    if (own == Kind::Command)
        return execute(name.c_str());
    // An abort falls back on the ordinary stop where the camera has no AcquisitionAbort command.
    if (name == "AcquisitionAbort" && kindOf("AcquisitionStop") == Kind::Command)
        return execute("AcquisitionStop");
    // TriggerSoftware fires the selected trigger, so FrameStart is selected first.
    if (name == "FrameStartTriggerSoftware" && kindOf("TriggerSoftware") == Kind::Command) {
        if (tPvErr e = selectFrameStart())
            return e;
        return execute("TriggerSoftware");
    }
    if (name == "TimeStampReset") {
        // The first of these commands the camera has is used; a camera with neither is reset
        // through the bootstrap register, and status reports a failed write.
        for (const char *f : {"GevTimestampControlReset", "TimestampReset"})
            if (kindOf(f) == Kind::Command)
                return execute(f);
        GError *error = nullptr;
        arv_device_write_register(device_, timestampControl, 1, &error);
        return status(error);
    }
    return own == Kind::Missing ? ePvErrNotFound : ePvErrWrongType;
}

} // namespace pvgige
