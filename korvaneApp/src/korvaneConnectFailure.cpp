/* Why a connection attempt failed, in the terms of the camera: which of the
 * attributes the connection reads (the table's) the open camera lacks or
 * refuses. */
#include <string>

#include "korvaneConnectFailure.h"
#include "korvaneParams.h"

namespace {

using NeededAttribute = KVParamTable::NeededAttribute;

// Picks the PvAPI getter by the attribute's kind and hands back its status alone; the value read
// is dropped, since the caller asks just whether the read works.
tPvErr readAttribute(tPvHandle handle, const NeededAttribute &attribute)
{
    char text[64];
    tPvUint32 unsignedValue;
    tPvFloat32 floatValue;
    switch (attribute.kind) {
    case KVAttrKind::Uint32: return PvAttrUint32Get(handle, attribute.name, &unsignedValue);
    case KVAttrKind::Float32: return PvAttrFloat32Get(handle, attribute.name, &floatValue);
    case KVAttrKind::Enum: return PvAttrEnumGet(handle, attribute.name, text, sizeof(text), NULL);
    case KVAttrKind::String: return PvAttrStringGet(handle, attribute.name, text, sizeof(text), NULL);
    default: break;
    }
    // A kind with no getter above ends here, so kvUnreadableAttributes lists it as a failed read
    // and not as an attribute the camera lacks.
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
    const std::vector<NeededAttribute> &needed = KVParamTable::neededToConnect();
    for (const NeededAttribute &attribute : needed) {
        tPvErr status = readAttribute(handle, attribute);
        // Must run before lastStatus is updated: it compares this status with that of the previous
        // failure. The first failure has nothing to be compared with, hence the numFailed test.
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
    if (numFailed == static_cast<int>(needed.size()) && allSame && lastStatus != ePvErrNotFound)
        return ": no attribute can be read (status " + std::to_string(lastStatus) + ")";
    std::string why;
    // Both parts can appear together: with A not found and B refused with status N the text is ":
    // it lacks A; reading B (status N) failed". The second part opens with a colon when it stands
    // alone.
    if (!missing.empty())
        why = ": it lacks " + missing;
    if (!failed.empty())
        why += (why.empty() ? ": reading " : "; reading ") + failed + " failed";
    return why;
}
