// The translator's part for packed pixel formats: frames of them reach the
// host unpacked, so their size is the 16-bit one, and the packing preference
// moves the camera between a format and its packed twin.
#include "gigeFeatures.h"
#include "gigePackedFormats.h"

namespace pvgige {

tPvErr FeatureTranslator::packedFrameBytes(tPvUint32 *value, bool *packed)
{
    *packed = false;
    if (kindOf("PixelFormat") != Kind::Enumeration)
        return ePvErrSuccess;
    std::string current;
    if (tPvErr e = readEnum("PixelFormat", &current))
        return e;
    if (!packedFormatByGenicam(current))
        return ePvErrSuccess;
    int64_t width = 0, height = 0;
    if (tPvErr e = readInt("Width", &width))
        return e;
    if (tPvErr e = readInt("Height", &height))
        return e;
    std::size_t bytes = 0;
    if (width < 0 || height < 0 || !hostFrameBytes(uint32_t(width), uint32_t(height), &bytes))
        return ePvErrOutOfRange;
    *value = bytes > UINT32_MAX ? UINT32_MAX : tPvUint32(bytes);
    *packed = true;
    return ePvErrSuccess;
}

tPvErr FeatureTranslator::preferPacked(bool packed)
{
    preferPacked_ = packed;
    if (kindOf("PixelFormat") != Kind::Enumeration)
        return ePvErrSuccess;
    std::string current;
    if (tPvErr e = readEnum("PixelFormat", &current))
        return e;
    std::vector<std::string> offered;
    if (tPvErr e = availableEntries("PixelFormat", &offered))
        return e;
    const std::string twin = twinFor(current, packed, offered);
    return twin.empty() ? ePvErrSuccess : writeEnum("PixelFormat", twin);
}

} // namespace pvgige
