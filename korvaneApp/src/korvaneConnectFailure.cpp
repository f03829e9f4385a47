/* Why a connection attempt failed, in the terms of the camera: which of the
 * attributes the connection reads the open camera lacks or refuses. */
#include <string>

#include "korvaneConnectFailure.h"

namespace {

enum class Kind { Uint32, Float32, Enum, String };

struct NeededAttribute {
    const char *name;
    Kind kind;
};

/* What the connection reads: the sensor facts, then the settings readback. */
const NeededAttribute neededAttributes[] = {
    {"SensorType", Kind::Enum},
    {"SensorBits", Kind::Uint32},
    {"SensorWidth", Kind::Uint32},
    {"SensorHeight", Kind::Uint32},
    {"TimeStampFrequency", Kind::Uint32},
    {"DeviceIPAddress", Kind::String},
    {"TotalBytesPerFrame", Kind::Uint32},
    {"PixelFormat", Kind::Enum},
    {"RegionX", Kind::Uint32},
    {"RegionY", Kind::Uint32},
    {"Width", Kind::Uint32},
    {"Height", Kind::Uint32},
    {"AcquisitionFrameCount", Kind::Uint32},
    {"AcquisitionMode", Kind::Enum},
    {"FrameStartTriggerMode", Kind::Enum},
    {"ExposureValue", Kind::Uint32},
    {"FrameRate", Kind::Float32},
    {"GainValue", Kind::Uint32},
};

tPvErr readAttribute(tPvHandle handle, const NeededAttribute &attribute)
{
    char text[64];
    tPvUint32 unsignedValue;
    tPvFloat32 floatValue;
    switch (attribute.kind) {
    case Kind::Uint32: return PvAttrUint32Get(handle, attribute.name, &unsignedValue);
    case Kind::Float32: return PvAttrFloat32Get(handle, attribute.name, &floatValue);
    case Kind::Enum: return PvAttrEnumGet(handle, attribute.name, text, sizeof(text), NULL);
    case Kind::String: return PvAttrStringGet(handle, attribute.name, text, sizeof(text), NULL);
    }
    return ePvErrBadParameter;
}

void append(std::string &list, const std::string &item)
{
    list += list.empty() ? item : ", " + item;
}

} // namespace

std::string kvUnreadableAttributes(tPvHandle handle)
{
    if (handle == NULL)
        return "";
    std::string missing, failed;
    int numFailed = 0;
    tPvErr lastStatus = ePvErrSuccess;
    bool allSame = true;
    for (const NeededAttribute &attribute : neededAttributes) {
        tPvErr status = readAttribute(handle, attribute);
        allSame = allSame && (numFailed == 0 || status == lastStatus);
        if (status != ePvErrSuccess) {
            numFailed++;
            lastStatus = status;
        }
        if (status == ePvErrNotFound)
            append(missing, attribute.name);
        else if (status != ePvErrSuccess)
            append(failed, std::string(attribute.name) + " (status " + std::to_string(status) + ")");
    }
    /* a camera gone from the network answers every read alike */
    const int numNeeded = sizeof(neededAttributes) / sizeof(neededAttributes[0]);
    if (numFailed == numNeeded && allSame && lastStatus != ePvErrNotFound)
        return ": no attribute can be read (status " + std::to_string(lastStatus) + ")";
    std::string why;
    if (!missing.empty())
        why = ": it lacks " + missing;
    if (!failed.empty())
        why += (why.empty() ? ": reading " : "; reading ") + failed + " failed";
    return why;
}
