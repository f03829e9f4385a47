/*
 * Turns an array of any supported type and colour layout into 8-bit grey or interleaved RGB, and
 * that into a JPEG. The layout is worked out and checked first, and the conversion relies on those
 * checks for its sizes and bit depth. Samples are then scaled to 8 bits, after demosaicing for
 * Bayer and before interleaving for planar RGB. The functions keep no state between calls;
 * failures come back as false with a message.
 */
#include "liveViewImage.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <type_traits>

#include <NDAttributeList.h>
#include <PvApi.h>
#include <turbojpeg.h>

namespace kplugins {

namespace {

// Returns false so that callers can report and leave in one statement; a null error drops the
// text.
bool fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return false;
}

int sampleBits(NDDataType_t type)
{
    switch (type) {
    case NDInt8: case NDUInt8: return 8;
    case NDInt16: case NDUInt16: return 16;
    case NDInt32: case NDUInt32: case NDFloat32: return 32;
    case NDInt64: case NDUInt64: case NDFloat64: return 64;
    }
    // Reached for a value outside the enum; arrayLayout() takes 0 as an unknown type and stops
    // there.
    return 0;
}

// True only when the attribute exists and could be read as a 32-bit integer; use *value only then.
bool intAttribute(NDArray *array, const char *name, epicsInt32 *value)
{
    NDAttribute *attr = array->pAttributeList ? array->pAttributeList->find(name) : nullptr;
    return attr && attr->getValue(NDAttrInt32, value) == 0;
}

// Integer samples to 8 bits: the top 8 of the significant bits, over-range clipped.
template <class T>
void scaleInteger(const T *src, size_t n, int bits, uint8_t *dst)
{
    // Negative when fewer than 8 bits are significant; the samples are then shifted up instead.
    // With 12 bits the shift is 4, so 2048 becomes 128; with 1 bit it is -7, so 1 becomes 128.
    const int shift = bits - 8;
    for (size_t i = 0; i < n; i++) {
        T v = src[i];
        if (std::is_signed<T>::value && v < 0) {
            dst[i] = 0;
            continue;
        }
        unsigned long long u = static_cast<unsigned long long>(v);
        u = shift >= 0 ? u >> shift : u << -shift;
        // A sample above its stated depth would otherwise wrap: 5000 in a 12-bit image gives 312,
        // which must show as 255 and not as 56.
        dst[i] = u > 255 ? 255 : static_cast<uint8_t>(u);
    }
}

// Stretches the finite range of the image to 0..255. NaN and infinities are left out of the range,
// since one of them would spoil the scale for every pixel, and show black.
template <class T>
void scaleFloat(const T *src, size_t n, uint8_t *dst)
{
    T lo = std::numeric_limits<T>::max(), hi = std::numeric_limits<T>::lowest();
    for (size_t i = 0; i < n; i++) {
        if (std::isfinite(src[i])) {
            lo = std::min(lo, src[i]);
            hi = std::max(hi, src[i]);
        }
    }
    // A flat image, or one without a finite sample, has no range; 1.0 avoids dividing by zero, and
    // such an image comes out black.
    const double span = hi > lo ? static_cast<double>(hi) - lo : 1.0;
    for (size_t i = 0; i < n; i++) {
        double v = std::isfinite(src[i]) ? (src[i] - lo) / span * 255.0 : 0.0;
        // Adding 0.5 rounds to nearest: in an image from 0 to 10, 5 gives 127.5 and is stored as
        // 128. The top value reaches 255.5, which the clamp brings back to 255.
        dst[i] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v + 0.5)));
    }
}

void scale(const void *src, NDDataType_t type, size_t n, int bits, uint8_t *dst)
{
    switch (type) {
    case NDInt8: scaleInteger(static_cast<const epicsInt8 *>(src), n, bits, dst); break;
    case NDUInt8:
        // Full 8-bit samples need no shift or clipping, so they are copied whole.
        if (bits == 8)
            memcpy(dst, src, n);
        else
            scaleInteger(static_cast<const epicsUInt8 *>(src), n, bits, dst);
        break;
    case NDInt16: scaleInteger(static_cast<const epicsInt16 *>(src), n, bits, dst); break;
    case NDUInt16: scaleInteger(static_cast<const epicsUInt16 *>(src), n, bits, dst); break;
    case NDInt32: scaleInteger(static_cast<const epicsInt32 *>(src), n, bits, dst); break;
    case NDUInt32: scaleInteger(static_cast<const epicsUInt32 *>(src), n, bits, dst); break;
    case NDInt64: scaleInteger(static_cast<const int64_t *>(src), n, bits, dst); break;
    case NDUInt64: scaleInteger(static_cast<const uint64_t *>(src), n, bits, dst); break;
    case NDFloat32: scaleFloat(static_cast<const float *>(src), n, dst); break;
    case NDFloat64: scaleFloat(static_cast<const double *>(src), n, dst); break;
    }
}

// A Bayer mosaic into interleaved RGB samples of its own type, by the PvAPI demosaic.
bool demosaic(NDArray *array, const ArrayLayout &l, std::vector<uint8_t> *rgb, std::string *error)
{
    const size_t sampleSize = array->dataType == NDUInt8 ? 1 : 2;
    if (array->dataType != NDUInt8 && array->dataType != NDUInt16)
        return fail(error, std::string("a Bayer array of ") + dataTypeName(array->dataType) +
                               " samples cannot be demosaiced");
    tPvFrame frame;
    memset(&frame, 0, sizeof frame);
    frame.ImageBuffer = array->pData;
    frame.ImageBufferSize = static_cast<unsigned long>(l.width * l.height * sampleSize);
    frame.ImageSize = frame.ImageBufferSize;
    frame.Width = static_cast<tPvUint32>(l.width);
    frame.Height = static_cast<tPvUint32>(l.height);
    frame.Format = sampleSize == 1 ? ePvFmtBayer8 : ePvFmtBayer16;
    frame.BitDepth = static_cast<tPvUint32>(l.bits);
    frame.BayerPattern = static_cast<tPvBayerPattern>(l.bayerPattern);
    rgb->resize(l.width * l.height * 3 * sampleSize);
    uint8_t *base = rgb->data();
    // The three pointers start one sample apart and the pixel padding of 2 steps over the other
    // two colours, so the output is R, G, B, R, G, B with no gap between rows.
    tPvErr err = PvUtilityColorInterpolate(&frame, base, base + sampleSize, base + 2 * sampleSize, 2, 0);
    if (err != ePvErrSuccess)
        return fail(error, "the Bayer array could not be demosaiced (error " + std::to_string(err) + ")");
    return true;
}

} // namespace

// On false, *l may be partly filled and must not be used. On true, width and height are nonzero,
// bits is from 1 to the sample size, and the array holds all the samples the layout implies.
bool arrayLayout(NDArray *array, ArrayLayout *l, std::string *error)
{
    const int typeBits = sampleBits(array->dataType);
    if (!typeBits)
        return fail(error, "unknown data type " + std::to_string(static_cast<int>(array->dataType)));
    epicsInt32 value;
    if (intAttribute(array, "ColorMode", &value)) {
        l->colorMode = static_cast<NDColorMode_t>(value);
    } else if (array->ndims == 2) {
        l->colorMode = NDColorModeMono;
    } else {
        int i = 0;
        // Without the attribute, the first dimension of size 3 is taken as the colour: 3 x 640 x
        // 480 is RGB1, 640 x 3 x 480 is RGB2, 640 x 480 x 3 is RGB3. This needs the three enum
        // values to be consecutive.
        while (i < 3 && !(array->ndims == 3 && array->dims[i].size == 3))
            i++;
        if (i == 3)
            return fail(error, "an array of " + std::to_string(array->ndims) + " dimensions is not an image");
        l->colorMode = static_cast<NDColorMode_t>(NDColorModeRGB1 + i);
    }
    l->bayerPattern = intAttribute(array, "BayerPattern", &value) && value >= 0 && value <= 3 ? value : 0;
    const bool isFloat = array->dataType == NDFloat32 || array->dataType == NDFloat64;
    const bool rgb = l->colorMode >= NDColorModeRGB1 && l->colorMode <= NDColorModeRGB3;
    // The driver counts an RGB pixel's bits (24 for 8 per colour); a sample has a third.
    int bits = array->bitsPerElement;
    // Divided only when the count cannot fit one sample: 36 in 16-bit samples gives 12, while 12
    // is taken as already per colour.
    if (rgb && bits > typeBits && bits % 3 == 0)
        bits /= 3;
    l->bits = !isFloat && bits > 0 && bits <= typeBits ? bits : typeBits;
    switch (l->colorMode) {
    case NDColorModeMono:
    case NDColorModeBayer:
        if (array->ndims != 2)
            return fail(error, std::string(colorModeName(l->colorMode)) + " array of " +
                                   std::to_string(array->ndims) + " dimensions");
        l->width = array->dims[0].size;
        l->height = array->dims[1].size;
        break;
    case NDColorModeRGB1:
    case NDColorModeRGB2:
    case NDColorModeRGB3: {
        const int c = l->colorMode - NDColorModeRGB1;
        if (array->ndims != 3 || array->dims[c].size != 3)
            return fail(error, std::string(colorModeName(l->colorMode)) + " array without 3 colours in dimension " +
                                   std::to_string(c));
        // Width and height are the two dimensions left beside the colour one, in order: 1 and 2
        // for RGB1, 0 and 2 for RGB2, 0 and 1 for RGB3.
        const int xd = c == 0 ? 1 : 0, yd = c == 2 ? 1 : 2;
        l->width = array->dims[xd].size;
        l->height = array->dims[yd].size;
        break;
    }
    default:
        return fail(error, std::string("colour mode ") + colorModeName(l->colorMode) + " is not shown");
    }
    if (l->width == 0 || l->height == 0)
        return fail(error, "an empty image");
    const size_t samples = l->width * l->height * (array->ndims == 3 ? 3 : 1);
    // Compared in samples: 614400 bytes of 16-bit data hold 307200, just enough for 640 x 480
    // mono. The scan below and the conversions read the data without further checks.
    if (!array->pData || samples > array->dataSize / (typeBits / 8))
        return fail(error, "the array holds fewer bytes than its dimensions need");
    // 16-bit RGB said to hold 8 bits a colour (24 a pixel, whatever the depth): the reported
    // depth cannot be right, so the image's own largest value tells it.
    if (rgb && array->dataType == NDUInt16 && l->bits <= 8) {
        const epicsUInt16 *v = static_cast<const epicsUInt16 *>(array->pData);
        epicsUInt16 top = 0;
        for (size_t i = 0; i < samples; i++)
            top = std::max(top, v[i]);
        // Finds the bit length of the largest value, from 8 to 16: 1000 gives 10, so it is later
        // shifted by 2 and shows as 250.
        int b = 8;
        while (b < 16 && (top >> b) != 0)
            b++;
        l->bits = b;
    }
    return true;
}

// On false the image may already have its size and a blank buffer, so callers must not show it.
bool toDisplay(NDArray *array, DisplayImage *image, std::string *error)
{
    ArrayLayout l;
    if (!arrayLayout(array, &l, error))
        return false;
    const size_t pixels = l.width * l.height;
    image->width = l.width;
    image->height = l.height;
    if (l.colorMode == NDColorModeMono) {
        image->channels = 1;
        image->pixels.resize(pixels);
        scale(array->pData, array->dataType, pixels, l.bits, image->pixels.data());
        return true;
    }
    image->channels = 3;
    image->pixels.resize(pixels * 3);
    uint8_t *out = image->pixels.data();
    if (l.colorMode == NDColorModeBayer) {
        std::vector<uint8_t> rgb;
        if (!demosaic(array, l, &rgb, error))
            return false;
        // Demosaicing keeps the sample type, so the array's own type and depth still apply, now to
        // three samples a pixel.
        scale(rgb.data(), array->dataType, pixels * 3, l.bits, out);
        return true;
    }
    if (l.colorMode == NDColorModeRGB1) { // already interleaved
        scale(array->pData, array->dataType, pixels * 3, l.bits, out);
        return true;
    }
    // RGB2 (rows of colour planes) and RGB3 (whole colour planes): scaled, then interleaved.
    std::vector<uint8_t> planar(pixels * 3);
    scale(array->pData, array->dataType, pixels * 3, l.bits, planar.data());
    const size_t w = l.width, h = l.height;
    for (size_t y = 0; y < h; y++) {
        for (int c = 0; c < 3; c++) {
            // Finds the row of colour c in the planar buffer. For a 4 x 2 image with y = 1 and c =
            // 1, it starts at 16 in RGB2 and at 12 in RGB3; either way it is written from 13 on,
            // every third byte.
            const uint8_t *src = l.colorMode == NDColorModeRGB2 ? &planar[(y * 3 + c) * w] : &planar[(c * h + y) * w];
            uint8_t *dst = out + y * w * 3 + c;
            for (size_t x = 0; x < w; x++)
                dst[x * 3] = src[x];
        }
    }
    return true;
}

bool encodeJpeg(const DisplayImage &image, int quality, std::string *jpeg, std::string *error)
{
    // Checked before the casts to int below; 65500 is libjpeg's own limit on a side.
    if (image.width > static_cast<size_t>(std::numeric_limits<int>::max() / 3) ||
        image.height > static_cast<size_t>(std::numeric_limits<int>::max()) || image.width > 65500 ||
        image.height > 65500)
        return fail(error, "the image is too large for JPEG (at most 65500 x 65500 pixels)");
    tjhandle handle = tjInitCompress();
    if (!handle)
        return fail(error, "libjpeg-turbo could not be started");
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    const bool grey = image.channels == 1;
    // The null buffer makes the library allocate the output. Pitch 0 means rows without padding,
    // as toDisplay() lays them out. Colour is stored at half resolution both ways (4:2:0), and the
    // fast DCT trades some accuracy for speed.
    int rc = tjCompress2(handle, image.pixels.data(), static_cast<int>(image.width), 0, static_cast<int>(image.height),
                         grey ? TJPF_GRAY : TJPF_RGB, &buffer, &size, grey ? TJSAMP_GRAY : TJSAMP_420, quality,
                         TJFLAG_FASTDCT);
    bool ok = rc == 0;
    if (ok)
        jpeg->assign(reinterpret_cast<const char *>(buffer), size);
    else
        fail(error, std::string("JPEG encoding failed: ") + tjGetErrorStr2(handle));
    // Freed on both paths, and only after the bytes are copied and the error text, which belongs
    // to the handle, is read.
    tjFree(buffer);
    tjDestroy(handle);
    return ok;
}

} // namespace kplugins
