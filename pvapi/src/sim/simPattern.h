// Image content of the simulated cameras.
#ifndef PVSIM_SIM_PATTERN_H
#define PVSIM_SIM_PATTERN_H

#include "PvApi.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace pvsim {

struct Pattern {
    // Ramp: (x + y + n) mod 2^bits for frame n. Xy10: (10 y + x) mod 2^bits.
    // Flat: one value everywhere. FlatRgb: a value per colour (per Bayer
    // site on mosaics). Scene: colour bars, a gradient and a moving disc.
    enum Kind { Ramp, Xy10, Flat, FlatRgb, Scene } kind = Ramp;
    uint32_t value[3] = {0, 0, 0};
    bool operator==(const Pattern &o) const
    {
        return kind == o.kind && value[0] == o.value[0] && value[1] == o.value[1] && value[2] == o.value[2];
    }
};

struct ImageShape {
    uint32_t width = 0;
    uint32_t height = 0;
    tPvImageFormat format = ePvFmtMono8;
    uint32_t sensorBits = 8;
    uint32_t bayer = ePvBayerRGGB; // values above 3 are laid out as RGGB
    Pattern pattern;
    bool operator==(const ImageShape &o) const
    {
        return width == o.width && height == o.height && format == o.format && sensorBits == o.sensorBits &&
               bayer == o.bayer && pattern == o.pattern;
    }
};

bool formatFromSymbol(const std::string &symbol, tPvImageFormat *format);
// Bytes per pixel of a format; 0 for formats the camera cannot send.
unsigned bytesPerPixel(tPvImageFormat format);
// Significant bits per value: the sensor's for 16-bit formats, else 8.
uint32_t bitDepthFor(tPvImageFormat format, uint32_t sensorBits);
uint64_t imageBytes(const ImageShape &shape);

struct PixelLayout;

// Renders frames; keeps the scene's still background for the last geometry.
class PatternRenderer {
public:
    // buffer holds at least imageBytes(shape) bytes; it need not be aligned.
    void render(const ImageShape &shape, uint32_t frameNumber, void *buffer);

private:
    void cacheScene(const ImageShape &shape, const PixelLayout &layout);

    std::mutex mutex_; // guards the cache; taken only around it
    ImageShape cachedShape_;
    std::vector<uint8_t> rows_;      // the background's distinct rows
    std::vector<uint32_t> rowOf_;    // per image row, which of rows_ it is
    std::vector<uint8_t> discRows_;  // the disc's colour along an even and an odd row
};

// The scene of frame n computed pixel by pixel, with no cache: what
// PatternRenderer's scene must equal byte for byte.
void renderSceneDirect(const ImageShape &shape, uint32_t frameNumber, void *buffer);

} // namespace pvsim

#endif
