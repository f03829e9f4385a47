/* What the live view shows of an array: 8-bit grey or RGB, and its JPEG. */
#ifndef KORVANE_LIVE_VIEW_IMAGE_H
#define KORVANE_LIVE_VIEW_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <NDArray.h>

#include "arrayText.h"

namespace kplugins {

struct DisplayImage {
    size_t width = 0, height = 0;
    int channels = 0;            /* 1 grey, 3 RGB interleaved */
    std::vector<uint8_t> pixels; /* width * height * channels, rows top to bottom */
};

/* How an array reads: its colour mode (the "ColorMode" attribute, else from its shape), its
 * size and the significant bits of its samples. */
struct ArrayLayout {
    NDColorMode_t colorMode = NDColorModeMono;
    size_t width = 0, height = 0;
    int bits = 0; /* significant bits of a sample: from bitsPerElement when set (a third of it for RGB), else the sample's */
    int bayerPattern = 0;
};
bool arrayLayout(NDArray *array, ArrayLayout *layout, std::string *error);

/* Integer samples are scaled to 8 bits by their significant bits (a 12-bit image in 16-bit
 * samples by 4 bits; negative values show black); float samples from the image's own
 * minimum to maximum (and 16-bit RGB said to have 8 bits a colour by the bit length of its
 * largest value). Mono shows grey; Bayer arrays are demosaiced (8 and 16-bit); RGB1,
 * RGB2 and RGB3 become RGB. false with *error set for anything else. */
bool toDisplay(NDArray *array, DisplayImage *image, std::string *error);

/* A baseline JPEG of the image; false with *error set when libjpeg-turbo refuses it. */
bool encodeJpeg(const DisplayImage &image, int quality, std::string *jpeg, std::string *error);


} // namespace kplugins

#endif
