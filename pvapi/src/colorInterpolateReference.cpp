// Scalar reference demosaicing: one pixel at a time, straight from the rules.
// Slow on purpose; the fast kernels are checked against it.
#include "colorInterpolate.h"

namespace pvcolor {

Lattice latticeOf(unsigned pattern, int colour)
{
    // Red site of each pattern's 2 x 2 cell at the origin.
    static const Lattice red[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    const Lattice r = red[pattern & 3];
    switch (colour) {
    case 0:
        return r;
    case 2:
        return {1 - r.x, 1 - r.y};
    default:
        // Green's border lattice: even columns, on the rows whose green sits
        // there (the blue rows when red is on even columns).
        return {0, r.x == 1 ? r.y : 1 - r.y};
    }
}

namespace {

template <typename T>
struct Image {
    const T *raw;
    std::size_t w;
    std::size_t h;

    unsigned at(std::size_t x, std::size_t y) const { return raw[y * w + x]; }
};

// Last index below n with the given parity; n when there is none.
std::size_t lastOfParity(std::size_t n, unsigned parity)
{
    if (n == 0)
        return n;
    const std::size_t last = n - 1;
    if ((last & 1) == parity)
        return last;
    return last == 0 ? n : last - 1;
}

// Nearest lattice index for position i paired two by two: parity + 2 * (i / 2),
// kept inside the image for odd sizes.
std::size_t pairedIndex(std::size_t i, unsigned parity, std::size_t last)
{
    const std::size_t k = parity + 2 * (i / 2);
    return k > last ? last : k;
}

template <typename T>
unsigned borderValue(const Image<T> &img, Lattice lat, std::size_t x, std::size_t y)
{
    const std::size_t lastX = lastOfParity(img.w, lat.x);
    const std::size_t lastY = lastOfParity(img.h, lat.y);
    if (lastX == img.w || lastY == img.h)
        return 0;  // no sample of this colour in the image
    if (y == 0)
        return img.at(pairedIndex(x, lat.x, lastX), lat.y);
    if (y == img.h - 1)
        return img.at(pairedIndex(x, lat.x, lastX), lastY);
    const std::size_t row = pairedIndex(y, lat.y, lastY);
    return img.at(x == 0 ? lat.x : lastX, row);
}

template <typename T>
unsigned interiorValue(const Image<T> &img, unsigned pattern, int colour,
                       std::size_t x, std::size_t y)
{
    const Lattice red = latticeOf(pattern, 0);
    const unsigned px = x & 1, py = y & 1;
    const bool onRedRow = py == red.y;
    const bool onRedColumn = px == red.x;
    const std::uint32_t left = img.at(x - 1, y), right = img.at(x + 1, y);
    const std::uint32_t up = img.at(x, y - 1), down = img.at(x, y + 1);
    if (colour == 1) {
        if (onRedRow != onRedColumn)
            return img.at(x, y);  // a green site
        return (left + right + up + down) >> 2;
    }
    // Red and blue are mirror images: blue rows/columns are the non-red ones.
    const bool onRow = colour == 0 ? onRedRow : !onRedRow;
    const bool onColumn = colour == 0 ? onRedColumn : !onRedColumn;
    if (onRow && onColumn)
        return img.at(x, y);
    if (onRow)
        return (left + right) >> 1;
    if (onColumn)
        return (up + down) >> 1;
    const std::uint32_t ul = img.at(x - 1, y - 1), ll = img.at(x - 1, y + 1);
    const std::uint32_t ur = img.at(x + 1, y - 1), lr = img.at(x + 1, y + 1);
    return (((ul + ll) >> 1) + ((ur + lr) >> 1)) >> 1;
}

template <typename T>
void pixel(const Job &job, const Image<T> &img, std::size_t x, std::size_t y)
{
    const std::size_t offset = y * job.lineStride + x * job.pixelStride;
    const bool border = x == 0 || y == 0 || x + 1 == img.w || y + 1 == img.h;
    for (int c = 0; c < 3; ++c) {
        unsigned v = 0;
        if (img.h > 1)
            v = border ? borderValue(img, latticeOf(job.pattern, c), x, y)
                       : interiorValue(img, job.pattern, c, x, y);
        static_cast<T *>(job.plane[c])[offset] = static_cast<T>(v);
    }
}

template <typename T>
void rows(const Job &job, std::size_t y0, std::size_t y1)
{
    const Image<T> img{static_cast<const T *>(job.raw), job.width, job.height};
    for (std::size_t y = y0; y < y1 && y < img.h; ++y)
        for (std::size_t x = 0; x < img.w; ++x)
            pixel(job, img, x, y);
}

}  // namespace

void interpolateReferenceRows(const Job &job, std::size_t y0, std::size_t y1)
{
    if (job.sixteenBit)
        rows<std::uint16_t>(job, y0, y1);
    else
        rows<std::uint8_t>(job, y0, y1);
}

void interpolateReference(const Job &job)
{
    interpolateReferenceRows(job, 0, job.height);
}

}  // namespace pvcolor
