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
// its lattice and the last column and row of the lattice's parity, and for
// the border columns of interior rows, the offsets from a row's first raw
// sample to the samples its pixels 0 and width - 1 copy, by row parity.
struct BorderPlan {
    Lattice lattice[3];
    std::size_t lastX[3];
    std::size_t lastY[3];
    std::ptrdiff_t left[2][3];
    std::ptrdiff_t right[2][3];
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
        // Rows 2j and 2j + 1 copy lattice row 2j + lattice.y. For an interior
        // row that is at most height - 1 and of the lattice's parity, so it
        // never needs the clamp to lastY the border rows have.
        for (unsigned q = 0; q < 2; ++q) {
            const std::ptrdiff_t row = (std::ptrdiff_t(p.lattice[c].y) - std::ptrdiff_t(q)) *
                                       static_cast<std::ptrdiff_t>(job.width);
            p.left[q][c] = row + std::ptrdiff_t(p.lattice[c].x);
            p.right[q][c] = row + std::ptrdiff_t(p.lastX[c]);
        }
    }
    return p;
}

// Pixels 0 and width - 1 of interior row y. All six samples are read before
// anything is stored: a byte store may alias anything, and stores between
// the reads made the compiler fetch the plan again after each one (a row's
// border columns cost about twice as much).
template <typename T>
void borderColumns(const Job &job, const BorderPlan &p, std::size_t y)
{
    const T *row = static_cast<const T *>(job.raw) + y * job.width;
    const unsigned q = y & 1;
    const T l0 = row[p.left[q][0]], l1 = row[p.left[q][1]], l2 = row[p.left[q][2]];
    const T r0 = row[p.right[q][0]], r1 = row[p.right[q][1]], r2 = row[p.right[q][2]];
    const std::size_t line = y * job.lineStride, right = (job.width - 1) * job.pixelStride;
    T *o0 = static_cast<T *>(job.plane[0]) + line;
    T *o1 = static_cast<T *>(job.plane[1]) + line;
    T *o2 = static_cast<T *>(job.plane[2]) + line;
    o0[0] = l0;
    o1[0] = l1;
    o2[0] = l2;
    o0[right] = r0;
    o1[right] = r1;
    o2[right] = r2;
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
