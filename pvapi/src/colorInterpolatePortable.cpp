// Portable interior-row kernel: the reference formulas without per-pixel
// border checks, two pixels (a sample site and a non-site) per step.
#include <cstdint>

#include "colorInterpolateKernels.h"

namespace pvcolor {

namespace {

template <typename T>
struct Rows {
    const T *a;  // above
    const T *c;  // this row
    const T *b;  // below
};

// Site: the pixel holds this row's own colour (red on red rows, blue on blue
// rows); green is interpolated and the other colour comes from the diagonals.
template <typename T>
inline void site(const Rows<T> &r, std::size_t x, T *own, T *green, T *other)
{
    const std::uint32_t l = r.c[x - 1], rt = r.c[x + 1], u = r.a[x], d = r.b[x];
    *own = r.c[x];
    *green = static_cast<T>((l + rt + u + d) >> 2);
    const std::uint32_t left = (std::uint32_t(r.a[x - 1]) + r.b[x - 1]) >> 1;
    const std::uint32_t right = (std::uint32_t(r.a[x + 1]) + r.b[x + 1]) >> 1;
    *other = static_cast<T>((left + right) >> 1);
}

// Non-site: a green sample between two of the row's own colour, with the
// other colour above and below.
template <typename T>
inline void between(const Rows<T> &r, std::size_t x, T *own, T *green, T *other)
{
    *own = static_cast<T>((std::uint32_t(r.c[x - 1]) + r.c[x + 1]) >> 1);
    *green = r.c[x];
    *other = static_cast<T>((std::uint32_t(r.a[x]) + r.b[x]) >> 1);
}

template <typename T, bool Contiguous>
void interiorRow(const RowTask &t)
{
    const Rows<T> r{static_cast<const T *>(t.above), static_cast<const T *>(t.row),
                    static_cast<const T *>(t.below)};
    T *own = static_cast<T *>(t.out[t.redRow ? 0 : 2]);
    T *green = static_cast<T *>(t.out[1]);
    T *other = static_cast<T *>(t.out[t.redRow ? 2 : 0]);
    const std::size_t ps = Contiguous ? 1 : t.pixelStride;
    const std::size_t end = t.width - 1;  // first x not written
    const bool oddIsSite = t.siteParity == 1;
    std::size_t x = 1;
    for (; x + 1 < end; x += 2) {
        const std::size_t o0 = x * ps, o1 = o0 + ps;
        if (oddIsSite) {
            site(r, x, own + o0, green + o0, other + o0);
            between(r, x + 1, own + o1, green + o1, other + o1);
        } else {
            between(r, x, own + o0, green + o0, other + o0);
            site(r, x + 1, own + o1, green + o1, other + o1);
        }
    }
    if (x < end) {
        const std::size_t o = x * ps;
        if (oddIsSite)
            site(r, x, own + o, green + o, other + o);
        else
            between(r, x, own + o, green + o, other + o);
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

}  // namespace

void interiorRowPortable8(const RowTask &task) { dispatch<std::uint8_t>(task); }
void interiorRowPortable16(const RowTask &task) { dispatch<std::uint16_t>(task); }

}  // namespace pvcolor
