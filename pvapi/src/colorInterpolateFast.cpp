// The fast path: interior runs through the selected row kernel, the first
// and last rows through a border-row kernel of the same kind, and the two
// border pixels of each interior row copied from a plan made once per call.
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

namespace {

// Where each colour's border samples come from, worked out once per call:
// its lattice and the last column and row of the lattice's parity.
struct BorderPlan {
    Lattice lattice[3];
    std::size_t lastX[3];
    std::size_t lastY[3];
};

BorderPlan borderPlan(const Job &job)
{
    BorderPlan p;
    for (int c = 0; c < 3; ++c) {
        p.lattice[c] = latticeOf(job.pattern, c);
        // Widths and heights here are at least 3, so every parity occurs.
        const std::size_t lastX = job.width - 1, lastY = job.height - 1;
        p.lastX[c] = (lastX & 1) == p.lattice[c].x ? lastX : lastX - 1;
        p.lastY[c] = (lastY & 1) == p.lattice[c].y ? lastY : lastY - 1;
    }
    return p;
}

// Row y of a colour's lattice that pixel row y copies (rows 2j and 2j + 1
// share one), kept inside the image.
std::size_t pairedRow(const BorderPlan &p, int c, std::size_t y)
{
    const std::size_t k = p.lattice[c].y + (y & ~std::size_t(1));
    return k > p.lastY[c] ? p.lastY[c] : k;
}

template <typename T>
void borderColumns(const Job &job, const BorderPlan &p, std::size_t y)
{
    const T *raw = static_cast<const T *>(job.raw);
    const std::size_t line = y * job.lineStride, right = (job.width - 1) * job.pixelStride;
    for (int c = 0; c < 3; ++c) {
        const T *source = raw + pairedRow(p, c, y) * job.width;
        T *out = static_cast<T *>(job.plane[c]) + line;
        out[0] = source[p.lattice[c].x];
        out[right] = source[p.lastX[c]];
    }
}

}  // namespace

void interpolateFastRows(const Job &job, std::size_t y0, std::size_t y1, Kernel kernel, RowPart part)
{
    if (y1 > job.height)
        y1 = job.height;
    if (kernel == Kernel::Reference || job.width < 3 || job.height < 3) {
        interpolateReferenceRows(job, y0, y1);
        return;
    }
    const Lattice red = latticeOf(job.pattern, 0);
    const BorderPlan plan = borderPlan(job);
    const std::size_t element = job.sixteenBit ? 2 : 1;
    auto *p0 = static_cast<std::uint8_t *>(job.plane[0]);
    const bool interleaved = job.pixelStride == 3 &&
                             static_cast<std::uint8_t *>(job.plane[1]) == p0 + element &&
                             static_cast<std::uint8_t *>(job.plane[2]) == p0 + 2 * element;
    const bool avx2 = kernel == Kernel::Avx2;
    void (*rowKernel)(const RowTask &) =
        avx2 ? (job.sixteenBit ? interiorRowAvx2_16 : interiorRowAvx2_8)
             : (job.sixteenBit ? interiorRowPortable16 : interiorRowPortable8);
    void (*borderKernel)(const BorderRowTask &) =
        avx2 ? (job.sixteenBit ? borderRowAvx2_16 : borderRowAvx2_8)
             : (job.sixteenBit ? borderRowPortable16 : borderRowPortable8);
    void (*columns)(const Job &, const BorderPlan &, std::size_t) =
        job.sixteenBit ? borderColumns<std::uint16_t> : borderColumns<std::uint8_t>;

    const bool borders = part == RowPart::Whole;
    // 16 bits on AVX2: plain sums while the rows allow them (see RowTask).
    // The first interior row of the block checks its three rows, each later
    // one the row below, so every row is read in the conversion only. The
    // first row that does not qualify is converted again, and the rest of
    // the block uses the corrected averages.
    bool plainSums = avx2 && job.sixteenBit;
    bool firstInterior = true;
    for (std::size_t y = y0; y < y1; ++y) {
        if (y == 0 || y + 1 == job.height) {
            if (!borders)
                continue;
            BorderRowTask t;
            for (int c = 0; c < 3; ++c) {
                const std::size_t row = y == 0 ? plan.lattice[c].y : plan.lastY[c];
                t.source[c] = rowOf(job, row);
                t.parity[c] = plan.lattice[c].x;
                t.lastColumn[c] = plan.lastX[c];
                t.out[c] = elementAt(job.plane[c], y * job.lineStride, job.sixteenBit);
            }
            t.width = job.width;
            t.pixelStride = job.pixelStride;
            t.interleaved = interleaved;
            borderKernel(t);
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
        bool rowsBelow14Bits = false;
        if (plainSums) {
            t.plainSums = true;
            t.checkAllRows = firstInterior;
            t.rowsBelow14Bits = &rowsBelow14Bits;
        }
        firstInterior = false;
        rowKernel(t);
        if (plainSums && !rowsBelow14Bits) {
            plainSums = false;
            t.plainSums = false;
            t.rowsBelow14Bits = nullptr;
            rowKernel(t);
        }
        if (borders)
            columns(job, plan, y);
    }
}

}  // namespace pvcolor
