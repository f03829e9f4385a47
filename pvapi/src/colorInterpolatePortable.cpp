// Portable interior-row kernel: the reference formulas without per-pixel
// border checks, in a form compilers vectorise for the baseline target.
#include <cstdint>

#include "colorInterpolateKernels.h"

// GCC's -O2 vectorises only loops that need no epilogue; this one does.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
#endif

namespace pvcolor {

namespace {

// Computes a block of pixels into local arrays (which nothing else can
// alias, so the compiler vectorises the arithmetic with a parity select),
// then stores them with the layout's stride.
template <typename T, bool Contiguous>
void interiorRow(const RowTask &t)
{
    constexpr std::size_t kBlock = 256;
    const T *__restrict a = static_cast<const T *>(t.above);
    const T *__restrict c = static_cast<const T *>(t.row);
    const T *__restrict b = static_cast<const T *>(t.below);
    T *own = static_cast<T *>(t.out[t.redRow ? 0 : 2]);
    T *green = static_cast<T *>(t.out[1]);
    T *other = static_cast<T *>(t.out[t.redRow ? 2 : 0]);
    const std::size_t ps = Contiguous ? 1 : t.pixelStride;
    const std::size_t end = t.width - 1;  // first x not written
    T bOwn[kBlock], bGreen[kBlock], bOther[kBlock];
    for (std::size_t x0 = 1; x0 < end; x0 += kBlock) {
        const std::size_t n = end - x0 < kBlock ? end - x0 : kBlock;
        const unsigned siteOfFirst = (x0 & 1) == t.siteParity ? 1u : 0u;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t x = x0 + i;
            const std::uint32_t l = c[x - 1], r = c[x + 1], u = a[x], d = b[x], here = c[x];
            const std::uint32_t vl = (std::uint32_t(a[x - 1]) + b[x - 1]) >> 1;
            const std::uint32_t vr = (std::uint32_t(a[x + 1]) + b[x + 1]) >> 1;
            // All ones at a site, else zero: a select without branches.
            const std::uint32_t site = 0u - static_cast<std::uint32_t>((i & 1) ^ siteOfFirst);
            const std::uint32_t h = (l + r) >> 1, g4 = (l + r + u + d) >> 2;
            const std::uint32_t diag = (vl + vr) >> 1, v = (u + d) >> 1;
            bOwn[i] = static_cast<T>((here & site) | (h & ~site));
            bGreen[i] = static_cast<T>((g4 & site) | (here & ~site));
            bOther[i] = static_cast<T>((diag & site) | (v & ~site));
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t o = (x0 + i) * ps;
            own[o] = bOwn[i];
            green[o] = bGreen[i];
            other[o] = bOther[i];
        }
    }
}

template <typename T>
void dispatch(const RowTask &t)
{
    if (t.width < 3)
        return;
    if (t.pixelStride == 1)
        interiorRow<T, true>(t);
    else
        interiorRow<T, false>(t);
}

template <typename T>
void borderRow(const BorderRowTask &t)
{
    for (int c = 0; c < 3; ++c) {
        const T *src = static_cast<const T *>(t.source[c]);
        T *out = static_cast<T *>(t.out[c]);
        const std::size_t last = t.lastColumn[c];
        for (std::size_t x = 0; x < t.width; ++x) {
            std::size_t k = t.parity[c] + (x & ~std::size_t(1));
            out[x * t.pixelStride] = src[k > last ? last : k];
        }
    }
}

}  // namespace

void borderRowPortable8(const BorderRowTask &task) { borderRow<std::uint8_t>(task); }
void borderRowPortable16(const BorderRowTask &task) { borderRow<std::uint16_t>(task); }

void interiorRowPortable8(const RowTask &task) { dispatch<std::uint8_t>(task); }
void interiorRowPortable16(const RowTask &task) { dispatch<std::uint16_t>(task); }

}  // namespace pvcolor
