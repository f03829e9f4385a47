// The fast path: border rows and columns through the reference (a few
// pixels per row), interior runs through the selected row kernel.
#include <atomic>
#include <cstdint>

#include "colorInterpolate.h"
#include "colorInterpolateKernels.h"

namespace pvcolor {

namespace {

Kernel bestKernel()
{
    return avx2Supported() ? Kernel::Avx2 : Kernel::Portable;
}

std::atomic<int> &selectedKernel()
{
    static std::atomic<int> kernel{static_cast<int>(bestKernel())};
    return kernel;
}

void *elementAt(void *plane, std::size_t offset, bool sixteenBit)
{
    return static_cast<std::uint8_t *>(plane) + offset * (sixteenBit ? 2 : 1);
}

const void *rowOf(const Job &job, std::size_t y)
{
    return static_cast<const std::uint8_t *>(job.raw) + y * job.width * (job.sixteenBit ? 2 : 1);
}

}  // namespace

bool kernelAvailable(Kernel kernel)
{
    return kernel != Kernel::Avx2 || avx2Supported();
}

Kernel activeKernel()
{
    return static_cast<Kernel>(selectedKernel().load(std::memory_order_relaxed));
}

bool setKernel(Kernel kernel)
{
    if (!kernelAvailable(kernel))
        return false;
    selectedKernel().store(static_cast<int>(kernel), std::memory_order_relaxed);
    return true;
}

const char *kernelName(Kernel kernel)
{
    switch (kernel) {
    case Kernel::Reference:
        return "reference";
    case Kernel::Portable:
        return "portable";
    case Kernel::Avx2:
        return "avx2";
    }
    return "unknown";
}

void interpolateFastRows(const Job &job, std::size_t y0, std::size_t y1, Kernel kernel)
{
    if (y1 > job.height)
        y1 = job.height;
    if (kernel == Kernel::Reference || job.width < 3 || job.height < 3) {
        interpolateReferenceRows(job, y0, y1);
        return;
    }
    const Lattice red = latticeOf(job.pattern, 0);
    const std::size_t element = job.sixteenBit ? 2 : 1;
    auto *p0 = static_cast<std::uint8_t *>(job.plane[0]);
    const bool interleaved = job.pixelStride == 3 &&
                             static_cast<std::uint8_t *>(job.plane[1]) == p0 + element &&
                             static_cast<std::uint8_t *>(job.plane[2]) == p0 + 2 * element;
    void (*rowKernel)(const RowTask &) =
        kernel == Kernel::Avx2 ? (job.sixteenBit ? interiorRowAvx2_16 : interiorRowAvx2_8)
                               : (job.sixteenBit ? interiorRowPortable16 : interiorRowPortable8);

    for (std::size_t y = y0; y < y1; ++y) {
        if (y == 0 || y + 1 == job.height) {
            interpolateReferenceRows(job, y, y + 1);
            continue;
        }
        RowTask t;
        t.above = rowOf(job, y - 1);
        t.row = rowOf(job, y);
        t.below = rowOf(job, y + 1);
        t.width = job.width;
        t.redRow = (y & 1) == red.y;
        t.siteParity = t.redRow ? red.x : 1 - red.x;
        for (int c = 0; c < 3; ++c)
            t.out[c] = elementAt(job.plane[c], y * job.lineStride, job.sixteenBit);
        t.pixelStride = job.pixelStride;
        t.interleaved = interleaved;
        rowKernel(t);
        interpolateReferencePixel(job, 0, y);
        interpolateReferencePixel(job, job.width - 1, y);
    }
}

}  // namespace pvcolor
