// Packed 10/12-bit pixel formats: on the wire a camera sends them packed;
// the host gets them as PvAPI's 16-bit formats with their true bit depth,
// unpacked in the frame's own buffer when the frame completes.
#ifndef PVGIGE_PACKED_FORMATS_H
#define PVGIGE_PACKED_FORMATS_H

#include "gigePixelFormats.h"
#include "unpackPacked.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pvgige {

struct PackedFormatInfo {
    PixelFormatInfo info;   // as the host sees frames of it (Mono16 or Bayer16)
    pvunpack::Layout layout;
    const char *unpacked;   // the same samples unpacked on the wire (Mono12 for Mono12p)
};

const PackedFormatInfo *packedFormatByValue(uint32_t value);
const PackedFormatInfo *packedFormatByGenicam(const std::string &symbol);

// The GenICam entries to try for a PvAPI symbol, given the unpacked ones:
// each packed form goes just before its unpacked twin when packing is
// preferred, after every unpacked entry otherwise (so that a camera offering
// only packed forms still streams).
std::vector<std::string> withPackedForms(const std::vector<std::string> &unpacked, bool preferPacked);

// The entry to change to when the preference changes: the twin (packed or
// unpacked) of `current` that `offered` holds; empty when there is none.
std::string twinFor(const std::string &current, bool preferPacked, const std::vector<std::string> &offered);

// Bytes a PvAPI frame of this packed format takes on the host.
bool hostFrameBytes(uint32_t width, uint32_t height, std::size_t *bytes);

// A completed frame in a packed format, unpacked where it lies. `received`
// is what aravis filled. ePvErrBufferTooSmall when the frame's buffer cannot
// hold the 16-bit samples, ePvErrDataMissing when fewer bytes came than the
// format needs; *imageSize is then 0.
tPvErr unpackFrame(const PackedFormatInfo &format, void *buffer, std::size_t capacity, std::size_t received,
                   uint32_t width, uint32_t height, unsigned long *imageSize);

} // namespace pvgige

#endif
