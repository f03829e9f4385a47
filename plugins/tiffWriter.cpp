/*
 * Turns one NDArray into an uncompressed TIFF, either under a path or on a descriptor the caller
 * supplies. formatOf first settles the layout, sample format and element size, so an array that
 * cannot be written is refused before encode runs. encode then drives libtiff through the sink
 * callbacks and feeds it rows from writeStrips. Two records explain a failure: the FileSink keeps
 * the first errno, and a thread-local string collects libtiff's own text. For a path, the data
 * goes to a partial file that publish renames only after encode has closed it without error.
 */
#include "tiffWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include <tiffio.h>

#include <epicsTime.h>

#include "arrayText.h"

namespace kplugins {

namespace {

// Strides count elements, not bytes; writeStrips multiplies by the element size. cStride is 0 for
// a one-channel image.
struct Layout {
    NDColorMode_t colorMode;
    size_t width, height, samples;
    // Element strides of x, y and colour within pData.
    size_t xStride, yStride, cStride;
};

// Returns false so that a caller can set the message and leave in one statement; error may be
// null.
bool fail(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return false;
}

// The attribute wins over the shape. Its value is cast unchecked, so a mode that is not handled is
// turned away by the default case in layoutOf.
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
        // The first dimension of size 3 is taken as colour, so {3, 3, 100} counts as RGB1. The
        // addition relies on the RGB1, RGB2 and RGB3 constants being consecutive.
        for (int i = 0; i < 3; i++) {
            if (array->dims[i].size == 3) {
                *mode = static_cast<NDColorMode_t>(NDColorModeRGB1 + i);
                return true;
            }
        }
    }
    return false;
}

// Fills *l and checks it against the array. The attribute may contradict the real shape, so the
// dimensions are tested again for the chosen mode.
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
        // Index of the colour dimension: 0, 1 or 2 for RGB1, RGB2 or RGB3.
        int c = l->colorMode - NDColorModeRGB1;
        if (array->ndims != 3 || d[c].size != 3)
            return fail(error, "colour mode " + std::to_string(l->colorMode) +
                                   " needs 3 dimensions with 3 colours in dimension " +
                                   std::to_string(c));
        // x and y are the two remaining dimensions in order. RGB2 {640, 3, 480} has c=1, x=0, y=2
        // and strides 1, 640, 1920, which gives xStride 1, cStride 640 and yStride 1920.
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
    // Width and height are cast to uint32_t for their tags in encode; a larger value would be cut
    // short there.
    if (l->width > 0xffffffffu || l->height > 0xffffffffu)
        return fail(error, "array is too large for TIFF");
    // writeStrips follows the strides without bounds checks of its own, so dimensions that claim
    // more than the buffer holds must be stopped here.
    size_t need = imageBytes(array);
    if (!array->pData || need > array->dataSize)
        return fail(error, "array dimensions need " + std::to_string(need) +
                               " bytes but the array holds " + std::to_string(array->dataSize));
    return true;
}

// False for a type outside the list, and *format is then left unset.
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

// EPICS seconds count from 1990 and POSIX seconds from 1970, hence the offset. The result has the
// fixed "YYYY:MM:DD HH:MM:SS" form of the TIFF tag, or is empty when the conversion fails, and
// encode then leaves the tag out.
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

// Joins several messages of one call with "; ", each cut to 255 characters. On a thread with no
// encode in progress the message is discarded.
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
    // The handlers belong to the whole process, so this also affects other users of libtiff in it:
    // their errors arrive at tiffHandler and warnings are silenced.
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(tiffHandler);
        TIFFSetWarningHandler(nullptr);
    });
}

// The file under libtiff, through our own I/O so that a failed write keeps its errno.
struct FileSink {
    // -1 once sinkClose has run, which tells encode whether the descriptor is still its to close.
    int fd = -1;
    int error = 0; // errno of the first failed write, seek or close
};

tmsize_t sinkRead(thandle_t h, void *buffer, tmsize_t size)
{
    FileSink *sink = static_cast<FileSink *>(h);
    ssize_t n;
    do
        n = read(sink->fd, buffer, static_cast<size_t>(size));
    while (n < 0 && errno == EINTR);
    return n;
}

// Continues after short writes and signals, so libtiff sees either the full size or -1.
tmsize_t sinkWrite(thandle_t h, void *buffer, tmsize_t size)
{
    FileSink *sink = static_cast<FileSink *>(h);
    const char *p = static_cast<const char *>(buffer);
    tmsize_t left = size;
    while (left > 0) {
        ssize_t n = write(sink->fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // Only the first error is kept, since later ones may just follow from it. A write that
            // returns 0 sets no errno, so ENOSPC is reported for it.
            if (!sink->error)
                sink->error = n < 0 ? errno : ENOSPC;
            return -1;
        }
        p += n;
        left -= n;
    }
    return size;
}

toff_t sinkSeek(thandle_t h, toff_t offset, int whence)
{
    FileSink *sink = static_cast<FileSink *>(h);
    off_t at = lseek(sink->fd, static_cast<off_t>(offset), whence);
    if (at < 0 && !sink->error)
        sink->error = errno;
    // A failed lseek gives -1, which becomes the all-ones toff_t that libtiff recognises as an
    // error.
    return static_cast<toff_t>(at);
}

int sinkClose(thandle_t h)
{
    FileSink *sink = static_cast<FileSink *>(h);
    // A network file system may report a failed write only here.
    int rc = close(sink->fd);
    if (rc != 0 && !sink->error)
        sink->error = errno;
    // Cleared even when close fails: the number may already belong to another file, so it must not
    // be closed twice.
    sink->fd = -1;
    return rc;
}

toff_t sinkSize(thandle_t h)
{
    struct stat st;
    return fstat(static_cast<FileSink *>(h)->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
}

// 0 tells libtiff that the file cannot be mapped, so it uses the read callback instead.
int sinkMap(thandle_t, void **, toff_t *)
{
    return 0;
}

void sinkUnmap(thandle_t, void *, toff_t)
{
}

// Why the file could not be written: the system's reason when a call failed, else libtiff's.
std::string reasonOf(const FileSink &sink, const std::string &tiffText)
{
    if (sink.error)
        return strerror(sink.error);
    return tiffText.empty() ? "libtiff gave no reason" : tiffText;
}

// Sends the rows top to bottom. On failure *error receives only the position, which encode puts
// into the full message.
bool writeStrips(TIFF *tif, NDArray *array, const Layout &l, int elementBytes, std::string *error)
{
    const unsigned char *base = static_cast<const unsigned char *>(array->pData);
    size_t rowElements = l.width * l.samples;
    std::vector<unsigned char> row(rowElements * elementBytes);
    for (size_t y = 0; y < l.height; y++) {
        const unsigned char *src;
        // Grey rows and RGB1 rows already lie in TIFF order and are passed straight from the array
        // without a copy.
        if (l.samples == 1 || (l.cStride == 1 && l.xStride == 3)) {
            src = base + y * l.yStride * elementBytes;
        } else {
            // RGB2 and RGB3 store colours apart; TIFF wants them side by side.
            unsigned char *dst = row.data();
            for (size_t x = 0; x < l.width; x++) {
                for (size_t c = 0; c < 3; c++) {
                    // For RGB3 {4, 2, 3} the strides are x 1, y 4, c 8, so colour 2 of the pixel
                    // at x=1, y=1 is element 4 + 1 + 16 = 21 of 24.
                    size_t e = y * l.yStride + x * l.xStride + c * l.cStride;
                    memcpy(dst, base + e * elementBytes, elementBytes);
                    dst += elementBytes;
                }
            }
            src = row.data();
        }
        if (TIFFWriteScanline(tif, const_cast<unsigned char *>(src), static_cast<uint32_t>(y), 0) < 0)
            return fail(error, "at row " + std::to_string(y));
    }
    return true;
}

} // namespace

namespace {

struct Format {
    Layout layout;
    uint16_t sampleFormat;
    int elementBytes;
};

// Touches no file, so both public functions can call it before any output exists.
bool formatOf(NDArray *array, Format *f, std::string *error)
{
    if (!layoutOf(array, &f->layout, error))
        return false;
    NDArrayInfo_t info;
    if (!sampleFormatOf(array->dataType, &f->sampleFormat) || array->getInfo(&info) != 0)
        return fail(error, "data type " + std::to_string(array->dataType) + " is not written as TIFF");
    f->elementBytes = info.bytesPerElement;
    return true;
}

// Writes the file to fd and closes it. The messages name the file as name.
bool encode(NDArray *array, const Format &f, int fd, const std::string &name, std::string *error)
{
    installHandlers();
    std::string tiffText;
    tiffMessage = &tiffText;
    // Clears the pointer on every return path. Being declared after tiffText, it is destroyed
    // first, so the handler is not left with a dangling string.
    struct Reset {
        ~Reset() { tiffMessage = nullptr; }
    } reset;

    FileSink sink;
    sink.fd = fd;
    TIFF *tif = TIFFClientOpen(name.c_str(), "w", &sink, sinkRead, sinkWrite, sinkSeek, sinkClose, sinkSize,
                               sinkMap, sinkUnmap);
    if (!tif) {
        std::string reason = reasonOf(sink, tiffText);
        // Skipped if libtiff has already closed the file through sinkClose.
        if (sink.fd >= 0)
            close(sink.fd);
        return fail(error, "cannot write " + name + ": " + reason);
    }

    const Layout &l = f.layout;
    int bitsPerSample = f.elementBytes * 8;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(l.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(l.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bitsPerSample));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(l.samples));
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, f.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The default strip size is worked out from the row size, so width, bits, samples and planar
    // layout must be set before this.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // 12 bits in 16-bit samples give (1 << 12) - 1 = 4095. The limit of 16 keeps the value within
    // the tag's 16 bits; deeper data gets no tag.
    if (l.samples == 1 && f.sampleFormat != SAMPLEFORMAT_IEEEFP && array->bitsPerElement > 0 &&
        array->bitsPerElement < bitsPerSample && array->bitsPerElement < 16)
        TIFFSetField(tif, TIFFTAG_MAXSAMPLEVALUE,
                     static_cast<uint16_t>((1u << array->bitsPerElement) - 1));
    std::string description = describe(array, l.colorMode);
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    std::string dateTime = dateTimeOf(array->epicsTS);
    if (!dateTime.empty())
        TIFFSetField(tif, TIFFTAG_DATETIME, dateTime.c_str());
    TIFFSetField(tif, TIFFTAG_SOFTWARE, "korvane tiffSave");

    std::string where;
    bool ok = writeStrips(tif, array, l, f.elementBytes, &where);
    // Buffered rows and the directory go out here; a full disk often shows up only now.
    if (ok && !TIFFFlush(tif))
        ok = false;
    // Needed after a failure too, because it frees tif and closes fd. It returns nothing, so an
    // error in its last writes or in the close shows only in sink.error.
    TIFFClose(tif);
    if (ok && sink.error)
        ok = false; // the close failed
    // Reads, for example, "cannot write a.tif.part at row 7: No space left on device".
    if (!ok)
        return fail(error, "cannot write " + name + (where.empty() ? "" : " " + where) + ": " +
                               reasonOf(sink, tiffText));
    return true;
}

// Moves the finished file to its name unless something is there already, which is kept.
bool publish(const std::string &partial, const std::string &path, std::string *error)
{
    // The check for an existing file and the move are one atomic step, so a file created at the
    // last moment is not overwritten.
    if (renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // The file system cannot rename without replacing: a second name, then drop the first.
        if (link(partial.c_str(), path.c_str()) == 0) {
            // link also fails with EEXIST when the name is taken, so the fallback replaces nothing
            // either. For a moment the file has both names.
            unlink(partial.c_str());
            return true;
        }
        // Takes the errno of link, so that the EEXIST test below serves both ways of publishing.
        err = errno;
    }
    if (err == EEXIST)
        return fail(error, path + " exists already and is kept; not written");
    return fail(error, "cannot rename " + partial + " to " + path + ": " + strerror(err));
}

} // namespace

bool writeTiff(NDArray *array, const std::string &path, std::string *error)
{
    Format f;
    if (!formatOf(array, &f, error))
        return false;
    // Kept beside the final name, so the rename normally stays within one file system. A leftover
    // partial file makes the open below fail.
    const std::string partial = path + ".part";
    // Never an existing file, nor through a link planted at the name.
    int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(error, "cannot create " + partial + ": " + strerror(errno));
    // From here the partial file is ours, and removed on any failure.
    bool ok = encode(array, f, fd, partial, error) && publish(partial, path, error);
    if (!ok)
        unlink(partial.c_str());
    return ok;
}

// Needs a seekable descriptor, as libtiff positions its writes through sinkSeek. After a failure,
// bytes already written stay in the caller's file.
bool writeTiffToDescriptor(NDArray *array, int fd, const std::string &name, std::string *error)
{
    Format f;
    if (!formatOf(array, &f, error)) {
        // encode, which otherwise closes fd, is not reached on this path.
        close(fd);
        return false;
    }
    return encode(array, f, fd, name, error);
}

} // namespace kplugins
