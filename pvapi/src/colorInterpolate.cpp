// PvUtilityColorInterpolate and its threaded form: checks the request, then
// hands it to the fast path. A refused request writes nothing.
#include "colorInterpolate.h"
#include "PvColorThreads.h"

#include <cstdint>
#include <limits>

namespace pvcolor {

namespace {

// On overflow the wrapped low bits still land in *out, so a caller must test the returned flag
// before using the value.
bool mulOverflows(std::size_t a, std::size_t b, std::size_t *out)
{
    return __builtin_mul_overflow(a, b, out);
}

bool addOverflows(std::size_t a, std::size_t b, std::size_t *out)
{
    return __builtin_add_overflow(a, b, out);
}

bool misaligned(const void *p, std::size_t alignment)
{
    return reinterpret_cast<std::uintptr_t>(p) % alignment != 0;
}

}  // namespace

// Works on a local Job and copies it out only just before a success return, which is how a refusal
// leaves *job as it was.
tPvErr prepareJob(const tPvFrame *frame, void *red, void *green, void *blue,
                  unsigned long pixelGap, unsigned long lineGap, Job *job)
{
    if (!frame || !job || !red || !green || !blue)
        return ePvErrBadParameter;
    if (frame->Format != ePvFmtBayer8 && frame->Format != ePvFmtBayer16)
        return ePvErrBadParameter;

    Job j;
    j.sixteenBit = frame->Format == ePvFmtBayer16;
    const std::size_t element = j.sixteenBit ? 2 : 1;
    j.width = frame->Width & 0xffffffffUL;  // tPvUint32 carries 32 bits
    j.height = frame->Height & 0xffffffffUL;
    j.raw = frame->ImageBuffer;
    // Any other value is read as the camera's default cell, RGGB.
    const unsigned long pattern = static_cast<unsigned long>(frame->BayerPattern);
    // The cast to unsigned long turns a negative enum value into a huge one, so this single
    // comparison catches both ends of the range.
    j.pattern = pattern > 3 ? 0 : static_cast<unsigned>(pattern);
    j.plane[0] = red;
    j.plane[1] = green;
    j.plane[2] = blue;

    // Must come before the checks below: an empty frame may have a null ImageBuffer, and height -
    // 1 or width - 1 would wrap around at zero. lineStride stays 0 in such a job.
    if (j.width == 0 || j.height == 0) {
        *job = j;
        return ePvErrSuccess;
    }
    if (!j.raw)
        return ePvErrBadParameter;
    if (j.sixteenBit && (misaligned(j.raw, 2) || misaligned(red, 2) ||
                         misaligned(green, 2) || misaligned(blue, 2)))
        return ePvErrBadParameter;

    std::size_t pixels = 0, bytes = 0;
    // The || order matters, as each step uses the previous product only once it is known not to
    // have wrapped. A 640 x 480 Bayer16 frame needs 307200 elements, so 614400 bytes.
    if (mulOverflows(j.width, j.height, &pixels) || mulOverflows(pixels, element, &bytes) ||
        bytes > frame->ImageBufferSize)
        return ePvErrBufferTooSmall;

    // The last written element must be addressable, in elements and in bytes.
    std::size_t lineStride = 0, lastOffset = 0, lastX = 0, lastBytes = 0;
    // The first test keeps pixelGap + 1 from wrapping to 0. With width 4, height 3, pixelGap 2 and
    // lineGap 0, lineStride is 12 and the last element sits at 2 * 12 + 3 * 3 = 33, byte 66 for
    // 16-bit output. The sizes of the colour buffers are not known here, so the caller must
    // provide that much room.
    if (pixelGap >= std::numeric_limits<std::size_t>::max() ||
        mulOverflows(j.width, pixelGap + 1, &lineStride) ||
        addOverflows(lineStride, lineGap, &lineStride) ||
        mulOverflows(j.height - 1, lineStride, &lastOffset) ||
        mulOverflows(j.width - 1, pixelGap + 1, &lastX) ||
        addOverflows(lastOffset, lastX, &lastOffset) ||
        mulOverflows(lastOffset, element, &lastBytes) ||
        lastBytes > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        return ePvErrBadParameter;
    j.pixelStride = pixelGap + 1;
    j.lineStride = lineStride;
    *job = j;
    return ePvErrSuccess;
}

}  // namespace pvcolor

namespace {

// Capping comes before the narrowing cast, since a 64-bit count such as 2^32 would otherwise
// become 0, the automatic choice. A real 0 passes through as kAutoThreads.
unsigned threadRequest(unsigned long threads)
{
    return threads > 64 ? 64u : static_cast<unsigned>(threads);
}

}  // namespace

extern "C" tPvErr PvUtilityColorInterpolateThreads(const tPvFrame *pFrame, void *BufferRed,
                                                   void *BufferGreen, void *BufferBlue,
                                                   unsigned long PixelPadding,
                                                   unsigned long LinePadding, unsigned long Threads)
{
    pvcolor::Job job;
    const tPvErr status = pvcolor::prepareJob(pFrame, BufferRed, BufferGreen, BufferBlue,
                                              PixelPadding, LinePadding, &job);
    if (status != ePvErrSuccess)
        return status;
    // prepareJob also reports success for empty images, so they are stopped here and
    // interpolateFast only gets jobs with at least one pixel.
    if (job.width == 0 || job.height == 0)
        return ePvErrSuccess;
    pvcolor::interpolateFast(job, threadRequest(Threads));
    return ePvErrSuccess;
}

extern "C" tPvErr PvUtilityColorInterpolate(const tPvFrame *pFrame, void *BufferRed,
                                            void *BufferGreen, void *BufferBlue,
                                            unsigned long PixelPadding,
                                            unsigned long LinePadding)
{
    return PvUtilityColorInterpolateThreads(pFrame, BufferRed, BufferGreen, BufferBlue, PixelPadding,
                                            LinePadding, 1);
}

extern "C" unsigned long PvUtilityColorThreadsFor(const tPvFrame *pFrame, unsigned long Threads)
{
    if (!pFrame)
        return 1;
    // Only the size is filled in, masked as in prepareJob so both see the same dimensions; format
    // and buffers are not checked.
    pvcolor::Job job;
    job.width = pFrame->Width & 0xffffffffUL;
    job.height = pFrame->Height & 0xffffffffUL;
    return pvcolor::threadsFor(job, threadRequest(Threads));
}
