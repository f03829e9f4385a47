/*
 * Supplies both ends of a plug-in test: makeImage fills a pool array whose pixels follow a
 * formula, deliver hands it to whatever is registered on the port, and readTiff turns a saved file
 * back into numbers to compare with that formula. An array has one reference from makeImage, which
 * deliver passes to the port. TempDir holds the output and clears it through removeTree, which
 * walks the tree with listDirectory.
 */
#include "pluginFixture.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <tiffio.h>

TestArrayDriver::TestArrayDriver(const char *portName, int maxBuffers)
    : ADDriver(portName, 1, 0, maxBuffers, 0, 0, 0, 0, 1, 0, 0)
{
}

void TestArrayDriver::deliver(NDArray *array)
{
    doCallbacksGenericPointer(array, NDArrayData, 0);
    lock();
    // The slot is empty until the first delivery. Afterwards the port holds exactly one array, so
    // the caller must not release what it delivered.
    if (pArrays[0])
        pArrays[0]->release();
    pArrays[0] = array;
    unlock();
}

void TestArrayDriver::setInt(const char *drvInfo, int value)
{
    int index;
    lock();
    // A name the port does not have changes nothing and is not reported.
    if (findParam(drvInfo, &index) == asynSuccess) {
        setIntegerParam(index, value);
        callParamCallbacks();
    }
    unlock();
}

NDArray *makeImage(NDArrayPool *pool, NDColorMode_t mode, NDDataType_t type, size_t width,
                   size_t height, const PixelFunction &f)
{
    size_t dims[3];
    int ndims = 3;
    // Element strides for y * ys + x * xs + c * cs. With width 6 and height 4, the point x 2, y 1,
    // c 1 is element 25 in RGB1, 26 in RGB2 and 32 in RGB3.
    size_t xs = 1, ys = width, cs = 0;
    switch (mode) {
    case NDColorModeRGB1:
        dims[0] = 3; dims[1] = width; dims[2] = height;
        cs = 1; xs = 3; ys = 3 * width;
        break;
    case NDColorModeRGB2:
        dims[0] = width; dims[1] = 3; dims[2] = height;
        xs = 1; cs = width; ys = 3 * width;
        break;
    case NDColorModeRGB3:
        dims[0] = width; dims[1] = height; dims[2] = 3;
        xs = 1; ys = width; cs = width * height;
        break;
    // Every other mode, Bayer included, is laid out as one two-dimensional plane.
    default:
        dims[0] = width; dims[1] = height;
        ndims = 2;
        break;
    }
    size_t colours = ndims == 3 ? 3 : 1;
    NDArray *a = pool->alloc(ndims, dims, type, 0, nullptr);
    if (!a)
        return nullptr;
    for (size_t y = 0; y < height; y++)
        for (size_t x = 0; x < width; x++)
            for (size_t c = 0; c < colours; c++) {
                size_t e = y * ys + x * xs + c * cs;
                uint32_t v = f(x, y, c);
                // Any type but UInt16 is written as single bytes, where 300 is stored as 44.
                if (type == NDUInt16)
                    static_cast<uint16_t *>(a->pData)[e] = static_cast<uint16_t>(v);
                else
                    static_cast<uint8_t *>(a->pData)[e] = static_cast<uint8_t>(v);
            }
    epicsInt32 cm = mode;
    a->pAttributeList->add("ColorMode", "Color Mode", NDAttrInt32, &cm);
    return a;
}

TiffImage readTiff(const std::string &path)
{
    TiffImage img;
    TIFF *tif = TIFFOpen(path.c_str(), "r");
    if (!tif) {
        img.error = "cannot open " + path;
        return img;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &img.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &img.height);
    // The defaulted calls fill in the standard's value for an absent tag; the plain ones leave the
    // member's initial value.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &img.bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &img.samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &img.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &img.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &img.sampleFormat);
    img.hasMaxSampleValue = TIFFGetField(tif, TIFFTAG_MAXSAMPLEVALUE, &img.maxSampleValue) == 1;
    // libtiff owns the text, so it is copied before TIFFClose.
    char *text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text)
        img.description = text;
    text = nullptr;
    if (TIFFGetField(tif, TIFFTAG_DATETIME, &text) && text)
        img.dateTime = text;
    tmsize_t lineBytes = TIFFScanlineSize(tif);
    std::vector<unsigned char> line(static_cast<size_t>(lineBytes));
    size_t perRow = static_cast<size_t>(img.width) * img.samples;
    for (uint32_t y = 0; y < img.height; y++) {
        // Rows read before a failure stay in pixels, so callers must check ok first.
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) {
            img.error = "cannot read row " + std::to_string(y);
            TIFFClose(tif);
            return img;
        }
        for (size_t i = 0; i < perRow; i++)
            img.pixels.push_back(img.bitsPerSample == 16 ? reinterpret_cast<uint16_t *>(line.data())[i]
                                                         : line[i]);
    }
    TIFFClose(tif);
    img.ok = true;
    return img;
}

std::vector<std::string> listDirectory(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    // A directory that cannot be opened looks the same as an empty one.
    if (!d)
        return names;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    // readdir gives no fixed order, and tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

void removeTree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // The list is complete and the directory closed before anything is deleted; rmdir then
        // needs it empty.
        for (const std::string &name : listDirectory(path))
            removeTree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

} // namespace

TempDir::TempDir(const char *name)
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + name + "-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer.
    char *made = mkdtemp(&tmpl[0]);
    path_ = made ? made : "";
}

TempDir::~TempDir()
{
    if (!path_.empty())
        removeTree(path_);
}
