#include "tiffWriter.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include <tiffio.h>

#include <epicsTime.h>

#include "arrayText.h"

namespace kplugins {

namespace {

struct Layout {
    NDColorMode_t colorMode;
    size_t width, height, samples;
    // Element strides of x, y and colour within pData.
    size_t xStride, yStride, cStride;
};

bool fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return false;
}

bool colorModeOf(NDArray *array, NDColorMode_t *mode)
{
    NDAttribute *attr = array->pAttributeList ? array->pAttributeList->find("ColorMode") : nullptr;
    epicsInt32 value;
    if (attr && attr->getValue(NDAttrInt32, &value) == 0) {
        *mode = static_cast<NDColorMode_t>(value);
        return true;
    }
    if (array->ndims == 2) {
        *mode = NDColorModeMono;
        return true;
    }
    if (array->ndims == 3) {
        for (int i = 0; i < 3; i++) {
            if (array->dims[i].size == 3) {
                *mode = static_cast<NDColorMode_t>(NDColorModeRGB1 + i);
                return true;
            }
        }
    }
    return false;
}

bool layoutOf(NDArray *array, Layout *l, std::string *error)
{
    if (!colorModeOf(array, &l->colorMode))
        return fail(error, "array has no colour mode and an unknown shape");
    const NDDimension_t *d = array->dims;
    switch (l->colorMode) {
    case NDColorModeMono:
    case NDColorModeBayer:
        if (array->ndims != 2)
            return fail(error, "a mono or Bayer array needs 2 dimensions, not " +
                                   std::to_string(array->ndims));
        l->width = d[0].size;
        l->height = d[1].size;
        l->samples = 1;
        l->xStride = 1;
        l->yStride = l->width;
        l->cStride = 0;
        break;
    case NDColorModeRGB1:
    case NDColorModeRGB2:
    case NDColorModeRGB3: {
        int c = l->colorMode - NDColorModeRGB1;
        if (array->ndims != 3 || d[c].size != 3)
            return fail(error, "colour mode " + std::to_string(l->colorMode) +
                                   " needs 3 dimensions with 3 colours in dimension " +
                                   std::to_string(c));
        int x = c == 0 ? 1 : 0;
        int y = c == 2 ? 1 : 2;
        size_t stride[3];
        stride[0] = 1;
        stride[1] = d[0].size;
        stride[2] = d[0].size * d[1].size;
        l->width = d[x].size;
        l->height = d[y].size;
        l->samples = 3;
        l->xStride = stride[x];
        l->yStride = stride[y];
        l->cStride = stride[c];
        break;
    }
    default:
        return fail(error, "colour mode " + std::to_string(l->colorMode) + " is not written as TIFF");
    }
    if (l->width == 0 || l->height == 0)
        return fail(error, "array is empty");
    if (l->width > 0xffffffffu || l->height > 0xffffffffu)
        return fail(error, "array is too large for TIFF");
    size_t need = imageBytes(array);
    if (!array->pData || need > array->dataSize)
        return fail(error, "array dimensions need " + std::to_string(need) +
                               " bytes but the array holds " + std::to_string(array->dataSize));
    return true;
}

bool sampleFormatOf(NDDataType_t type, uint16_t *format)
{
    switch (type) {
    case NDInt8: case NDInt16: case NDInt32: case NDInt64:
        *format = SAMPLEFORMAT_INT;
        return true;
    case NDUInt8: case NDUInt16: case NDUInt32: case NDUInt64:
        *format = SAMPLEFORMAT_UINT;
        return true;
    case NDFloat32: case NDFloat64:
        *format = SAMPLEFORMAT_IEEEFP;
        return true;
    }
    return false;
}

std::string describe(NDArray *array, NDColorMode_t mode)
{
    return identityLines(array) + "colorMode=" + std::to_string(static_cast<int>(mode)) +
           "\nbitsPerElement=" + std::to_string(array->bitsPerElement) + "\n" +
           dimensionLines(array) + attributeLines(array);
}

std::string dateTimeOf(const epicsTimeStamp &ts)
{
    time_t posix = static_cast<time_t>(ts.secPastEpoch) + POSIX_TIME_AT_EPICS_EPOCH;
    struct tm local;
    char text[32] = "";
    if (localtime_r(&posix, &local))
        strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
    return text;
}

// libtiff reports through process-wide handlers; collect the text of the call in progress.
thread_local std::string *tiffMessage = nullptr;

void tiffHandler(const char *module, const char *fmt, va_list args)
{
    if (!tiffMessage)
        return;
    char text[256];
    vsnprintf(text, sizeof text, fmt, args);
    if (!tiffMessage->empty())
        *tiffMessage += "; ";
    *tiffMessage += text;
}

void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(tiffHandler);
        TIFFSetWarningHandler(nullptr);
    });
}

bool writeStrips(TIFF *tif, NDArray *array, const Layout &l, int elementBytes, std::string *error)
{
    const unsigned char *base = static_cast<const unsigned char *>(array->pData);
    size_t rowElements = l.width * l.samples;
    std::vector<unsigned char> row(rowElements * elementBytes);
    for (size_t y = 0; y < l.height; y++) {
        const unsigned char *src;
        if (l.samples == 1 || (l.cStride == 1 && l.xStride == 3)) {
            src = base + y * l.yStride * elementBytes;
        } else {
            // RGB2 and RGB3 store colours apart; TIFF wants them side by side.
            unsigned char *dst = row.data();
            for (size_t x = 0; x < l.width; x++) {
                for (size_t c = 0; c < 3; c++) {
                    size_t e = y * l.yStride + x * l.xStride + c * l.cStride;
                    memcpy(dst, base + e * elementBytes, elementBytes);
                    dst += elementBytes;
                }
            }
            src = row.data();
        }
        if (TIFFWriteScanline(tif, const_cast<unsigned char *>(src), static_cast<uint32_t>(y), 0) < 0)
            return fail(error, "writing row " + std::to_string(y) + " failed");
    }
    return true;
}

} // namespace

bool writeTiff(NDArray *array, const std::string &path, std::string *error)
{
    Layout l;
    if (!layoutOf(array, &l, error))
        return false;
    uint16_t sampleFormat;
    NDArrayInfo_t info;
    if (!sampleFormatOf(array->dataType, &sampleFormat) || array->getInfo(&info) != 0)
        return fail(error, "data type " + std::to_string(array->dataType) + " is not written as TIFF");

    installHandlers();
    std::string tiffText;
    tiffMessage = &tiffText;
    struct Reset {
        ~Reset() { tiffMessage = nullptr; }
    } reset;

    std::string partial = path + ".part";
    TIFF *tif = TIFFOpen(partial.c_str(), "w");
    if (!tif)
        return fail(error, "cannot create " + partial + ": " +
                               (tiffText.empty() ? strerror(errno) : tiffText));

    int elementBytes = info.bytesPerElement;
    int bitsPerSample = elementBytes * 8;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(l.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(l.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bitsPerSample));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(l.samples));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sampleFormat);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    if (l.samples == 1 && sampleFormat != SAMPLEFORMAT_IEEEFP && array->bitsPerElement > 0 &&
        array->bitsPerElement < bitsPerSample && array->bitsPerElement < 16)
        TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE,
                     static_cast<uint16_t>((1u << array->bitsPerElement) - 1));
    std::string description = describe(array, l.colorMode);
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    std::string dateTime = dateTimeOf(array->epicsTS);
    if (!dateTime.empty())
        TIFFSetField(tif, TIFFTAG_DATETIME, dateTime.c_str());
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "korvane tiffSave");

    bool ok = writeStrips(tif, array, l, elementBytes, error);
    // TIFFClose flushes; a full disk shows up only here.
    if (ok && !TIFFFlush(tif))
        ok = fail(error, "cannot write " + partial + (tiffText.empty() ? "" : ": " + tiffText));
    TIFFClose(tif);
    if (ok && rename(partial.c_str(), path.c_str()) != 0)
        ok = fail(error, "cannot rename " + partial + " to " + path + ": " + strerror(errno));
    if (!ok)
        unlink(partial.c_str());
    return ok;
}

} // namespace kplugins
