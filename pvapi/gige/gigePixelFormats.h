// GigE Vision pixel formats as PvAPI sees them: the GenICam symbol, the
// wire value, the PvAPI frame format, significant bits and Bayer phase.
#ifndef PVGIGE_PIXEL_FORMATS_H
#define PVGIGE_PIXEL_FORMATS_H

#include "PvApi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pvgige {

struct PixelFormatInfo {
    const char *genicam;    // GenICam PixelFormat entry
    uint32_t value;         // PFNC value on the wire
    tPvImageFormat format;  // PvAPI frame format
    const char *pvSymbol;   // PvAPI PixelFormat symbol
    unsigned bits;          // significant bits per sample
    tPvBayerPattern bayer;  // Bayer formats only
};

// Null when PvAPI has no form for it.
const PixelFormatInfo *formatByValue(uint32_t value);
const PixelFormatInfo *formatByGenicam(const std::string &symbol);
// GenICam entries that carry this PvAPI symbol, best first; empty when the
// symbol is not a PvAPI one. A Bayer phase already in use comes first.
std::vector<std::string> genicamCandidates(const std::string &pvSymbol, const std::string &current);

} // namespace pvgige

#endif
