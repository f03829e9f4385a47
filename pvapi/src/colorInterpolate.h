// Bayer demosaicing behind PvUtilityColorInterpolate and
// PvUtilityColorInterpolateThreads: the scalar reference, the fast kernels
// and the row-splitting thread pool. Internal to PvAPI;
// tests and benchmarks include it to compare the paths.
//
// Values (all paths give exactly the same):
//  - interior pixels: bilinear, integer sums truncated by shifts;
//  - border rows and columns copy the nearest sample of the colour's lattice,
//    pairing pixels two by two; for odd sizes the unpaired last pixel takes
//    the last sample of that parity;
//  - height 1: every pixel of every colour is 0;
//  - width 1: a colour with no sample in column 0 is 0; the others follow
//    the column rule;
//  - width or height 0: nothing to write, success.
// Refused, writing nothing: a null frame or colour buffer, a format other
// than Bayer8 / Bayer16 (ePvErrBadParameter); an ImageBuffer null or smaller
// than Width x Height elements by ImageBufferSize (ePvErrBufferTooSmall for
// the size); 16-bit buffers not 2-byte aligned, and gaps so large that the
// last position cannot be addressed (ePvErrBadParameter). BayerPattern
// values above 3 are read as RGGB.
#ifndef PVAPI_COLOR_INTERPOLATE_H
#define PVAPI_COLOR_INTERPOLATE_H

#include <cstddef>
#include <cstdint>

#include "PvApi.h"

namespace pvcolor {

// A validated conversion request. Strides are in elements.
struct Job {
    const void *raw = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    unsigned pattern = 0;  // 0..3, ePvBayerRGGB..ePvBayerBGGR
    bool sixteenBit = false;
    void *plane[3] = {nullptr, nullptr, nullptr};  // red, green, blue
    std::size_t pixelStride = 1;
    std::size_t lineStride = 0;
};

// Checks the frame and the buffers. On success fills *job; a job with a zero
// width or height has nothing to write. On failure *job is untouched.
tPvErr prepareJob(const tPvFrame *frame, void *red, void *green, void *blue,
                  unsigned long pixelGap, unsigned long lineGap, Job *job);

// Where each colour's samples sit: columns of parity x, rows of parity y.
struct Lattice {
    unsigned x;
    unsigned y;
};
// colour: 0 red, 1 green, 2 blue.
Lattice latticeOf(unsigned pattern, int colour);

// The plain per-pixel implementation, kept as the definition of the values.
void interpolateReference(const Job &job);
// Reference rows [y0, y1) only.
void interpolateReferenceRows(const Job &job, std::size_t y0, std::size_t y1);

enum class Kernel { Reference, Portable, Avx2 };

// The kernel the fast path uses; by default the best one this CPU runs.
Kernel activeKernel();
// Selects a kernel (tests, benchmarks). Returns false, changing nothing, for
// a kernel this build or CPU cannot run.
bool setKernel(Kernel kernel);
bool kernelAvailable(Kernel kernel);
const char *kernelName(Kernel kernel);

// A thread count that asks for the automatic choice.
constexpr unsigned kAutoThreads = 0;
// The threads a conversion of job asked for `requested` would use now: the
// request capped at 64, or for kAutoThreads one thread below a megapixel and
// otherwise the cores this process may run on shared among the frames being
// converted at the same time, one thread when that leaves less than two,
// at most eight.
unsigned threadsFor(const Job &job, unsigned requested);

// The fast path over the whole image, split over threadsFor(job, threads)
// threads (the caller among them; see colorInterpolatePool.cpp).
void interpolateFast(const Job &job, unsigned threads);
// What of each row the fast path writes: everything, or (for benchmarks
// that cost the borders) only the interior pixels of interior rows.
enum class RowPart { Whole, InteriorOnly };

// The fast path over rows [y0, y1) on the calling thread.
void interpolateFastRows(const Job &job, std::size_t y0, std::size_t y1,
                         Kernel kernel, RowPart part = RowPart::Whole);

}  // namespace pvcolor

#endif
