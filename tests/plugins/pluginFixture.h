// A small areaDetector port that delivers arrays the test builds, as a camera driver does,
// and helpers to build arrays and read TIFF files back.
#ifndef PLUGIN_FIXTURE_H
#define PLUGIN_FIXTURE_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <ADDriver.h>
#include <NDArray.h>

class TestArrayDriver : public ADDriver {
public:
    explicit TestArrayDriver(const char *portName, int maxBuffers = 0);
    /* As a driver's frame thread: plug-ins first (without the lock), then the array becomes
     * the port's last array, taking over the caller's reference. */
    void deliver(NDArray *array);
    void setInt(const char *drvInfo, int value);
};

/* Pixel value at (x, y, colour c) of an image; wraps to the type's range. */
using PixelFunction = std::function<uint32_t(size_t x, size_t y, size_t c)>;

/* An array from pool of colour mode mode ("ColorMode" attribute set), width x height, of
 * type UInt8 or UInt16, filled from f in the layout the mode prescribes. */
NDArray *makeImage(NDArrayPool *pool, NDColorMode_t mode, NDDataType_t type, size_t width,
                   size_t height, const PixelFunction &f);

struct TiffImage {
    bool ok = false;
    std::string error;
    uint32_t width = 0, height = 0;
    uint16_t bitsPerSample = 0, samples = 0, photometric = 0, planar = 0, sampleFormat = 0;
    uint16_t maxSampleValue = 0;
    bool hasMaxSampleValue = false;
    std::string description, dateTime;
    std::vector<uint32_t> pixels; /* (y * width + x) * samples + c */
};

TiffImage readTiff(const std::string &path);

/* The names in a directory, sorted, without "." and "..". */
std::vector<std::string> listDirectory(const std::string &path);

/* A fresh directory NAME-XXXXXX under the test temp dir, removed with everything in it at
 * destruction (symbolic links are removed, not followed). */
class TempDir {
public:
    explicit TempDir(const char *name = "kvplugins");
    ~TempDir();
    const std::string &path() const { return path_; }
    std::vector<std::string> files() const { return listDirectory(path_); }

private:
    std::string path_;
};

#endif
