// AVX2 interior-row kernels, chosen at run time by a CPU check; the rest of
// the library is built for baseline x86-64 (or any other target, where this
// file only says "not available").
//
// The bilinear sums are formed without widening: floor((a + b) / 2) is
// avg(a, b) - ((a ^ b) & 1), where avg rounds up, and the four-term green
// average floor((l + r + u + d) / 4) is floor((h + v + c) / 2) with h and v
// the two floored pair averages and c = ((l ^ r) & (u ^ d) & 1) the carry
// both pairs dropped. The diagonal average of pair averages is formed in
// complements, where avg's rounding up is the floor: ~avg(~a, ~b) is
// floor((a + b) / 2). 16-bit rows whose samples all stay below 2^14 need
// none of this: their sums fit the lane, and they are plain sums and
// shifts. Every value is exactly the integer formula's.
#include "colorInterpolateKernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PVCOLOR_HAVE_AVX2 1
#endif

#ifdef PVCOLOR_HAVE_AVX2

#include <immintrin.h>

#include <cstdint>

#define PVCOLOR_AVX2 __attribute__((target("avx2")))

namespace pvcolor {

namespace {

// Lane operations for 8- and 16-bit elements.
struct Ops8 {
    using T = std::uint8_t;
    static constexpr std::size_t kLanes = 32;
    static constexpr bool kPlainSums = false;
    PVCOLOR_AVX2 static __m256i one() { return _mm256_set1_epi8(1); }
    PVCOLOR_AVX2 static __m256i avgUp(__m256i a, __m256i b) { return _mm256_avg_epu8(a, b); }
    PVCOLOR_AVX2 static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi8(a, b); }
    // All bits set in the lanes of pixels x0 + i with (x0 + i) odd, x0 odd.
    PVCOLOR_AVX2 static __m256i oddLanesOfOddStart() { return _mm256_set1_epi16(0x00ff); }
};

struct Ops16 {
    using T = std::uint16_t;
    static constexpr std::size_t kLanes = 16;
    static constexpr bool kPlainSums = false;
    PVCOLOR_AVX2 static __m256i one() { return _mm256_set1_epi16(1); }
    PVCOLOR_AVX2 static __m256i avgUp(__m256i a, __m256i b) { return _mm256_avg_epu16(a, b); }
    PVCOLOR_AVX2 static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
    PVCOLOR_AVX2 static __m256i oddLanesOfOddStart() { return _mm256_set1_epi32(0x0000ffff); }
};

// 16-bit rows whose samples are all below 2^14 (cameras of up to 14 bits):
// a sum of four samples fits the lane, so the averages are plain sums and
// shifts, with no correction for a dropped half.
struct Ops16PlainSums : Ops16 {
    static constexpr bool kPlainSums = true;
};

PVCOLOR_AVX2 inline __m256i load(const void *p)
{
    return _mm256_loadu_si256(static_cast<const __m256i *>(p));
}

PVCOLOR_AVX2 inline void store(void *p, __m256i v)
{
    _mm256_storeu_si256(static_cast<__m256i *>(p), v);
}

// Interleaving three 16-byte planes into 48 bytes (three elements per pixel)
// in each 128-bit lane: 16 is 1 modulo 3, so for a given byte position p of
// a 16-byte output block, the three blocks hold three different channels
// there. One pshufb per channel can therefore place each of its elements at
// its position in whichever block it belongs to, and each block is the three
// shuffled channels blended by position. Element sizes 1 and 2 (8 = 2 mod 3
// works the same way).
struct InterleaveMasks {
    alignas(32) std::uint8_t shuffle[3][32];   // per channel
    alignas(32) std::uint8_t take[3][2][32];   // per block: take green, take blue

    constexpr explicit InterleaveMasks(unsigned element) : shuffle{}, take{}
    {
        const unsigned perBlock = 16 / element;  // elements in a 16-byte block
        for (unsigned ch = 0; ch < 3; ++ch)
            for (unsigned j = 0; j < 16; ++j) {
                const unsigned p = j / element, part = j % element;
                // The block in which position p holds channel ch.
                unsigned k = 0;
                while ((k * perBlock + p) % 3 != ch)
                    ++k;
                const unsigned pixel = (k * perBlock + p) / 3;
                shuffle[ch][j] = shuffle[ch][j + 16] = static_cast<std::uint8_t>(pixel * element + part);
            }
        for (unsigned k = 0; k < 3; ++k)
            for (unsigned j = 0; j < 16; ++j) {
                const unsigned channel = (k * perBlock + j / element) % 3;
                take[k][0][j] = take[k][0][j + 16] = channel == 1 ? 0xff : 0;
                take[k][1][j] = take[k][1][j + 16] = channel == 2 ? 0xff : 0;
            }
    }
};

constexpr InterleaveMasks kMasks8(1);
constexpr InterleaveMasks kMasks16(2);

PVCOLOR_AVX2 inline __m256i constant(const std::uint8_t *p)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(p));
}

// Stores three blended 16-byte block pairs (lane 0 of each: bytes 0, 16,
// 32; lane 1: 48, 64, 80) as 96 consecutive bytes.
PVCOLOR_AVX2 inline void storeBlocks(void *dst, __m256i o0, __m256i o1, __m256i o2)
{
    auto *out = static_cast<std::uint8_t *>(dst);
    store(out, _mm256_permute2x128_si256(o0, o1, 0x20));
    store(out + 32, _mm256_permute2x128_si256(o2, o0, 0x30));
    store(out + 64, _mm256_permute2x128_si256(o1, o2, 0x31));
}

// Writes the pixels held by r, g, b (lane 0: the first half, lane 1: the
// second) as 96 interleaved bytes. With 16-bit elements, position p of
// block k holds colour (2k + p) % 3, the same in both lanes, so immediate
// word blends replace the byte-mask ones (a few per cent of a 16-bit row).
template <typename T>
PVCOLOR_AVX2 inline void storeInterleaved(T *dst, __m256i r, __m256i g, __m256i b, const InterleaveMasks &m)
{
    const __m256i rs = _mm256_shuffle_epi8(r, constant(m.shuffle[0]));
    const __m256i gs = _mm256_shuffle_epi8(g, constant(m.shuffle[1]));
    const __m256i bs = _mm256_shuffle_epi8(b, constant(m.shuffle[2]));
    if constexpr (sizeof(T) == 2) {
        // Green positions of blocks 0, 1, 2: 1 4 7, 2 5, 0 3 6; blue: 2 5, 0 3 6, 1 4 7.
        storeBlocks(dst, _mm256_blend_epi16(_mm256_blend_epi16(rs, gs, 0x92), bs, 0x24),
                    _mm256_blend_epi16(_mm256_blend_epi16(rs, gs, 0x24), bs, 0x49),
                    _mm256_blend_epi16(_mm256_blend_epi16(rs, gs, 0x49), bs, 0x92));
    } else {
        __m256i o[3];
        for (int k = 0; k < 3; ++k)
            o[k] = _mm256_blendv_epi8(_mm256_blendv_epi8(rs, gs, constant(m.take[k][0])), bs,
                                      constant(m.take[k][1]));
        storeBlocks(dst, o[0], o[1], o[2]);
    }
}

// The scalar formulas, for the pixels after the last full vector.
template <typename T>
inline void tailPixel(const T *a, const T *c, const T *b, std::size_t x, bool isSite, T *own, T *green,
                      T *other)
{
    if (isSite) {
        *own = c[x];
        *green = static_cast<T>((std::uint32_t(c[x - 1]) + c[x + 1] + a[x] + b[x]) >> 2);
        const std::uint32_t l = (std::uint32_t(a[x - 1]) + b[x - 1]) >> 1;
        const std::uint32_t r = (std::uint32_t(a[x + 1]) + b[x + 1]) >> 1;
        *other = static_cast<T>((l + r) >> 1);
    } else {
        *own = static_cast<T>((std::uint32_t(c[x - 1]) + c[x + 1]) >> 1);
        *green = c[x];
        *other = static_cast<T>((std::uint32_t(a[x]) + b[x]) >> 1);
    }
}

// The three output colours of pixels x .. x + L - 1 of an interior row, and
// the three raw rows loaded at x.
struct Pixels {
    __m256i own, green, other;
    __m256i above, row, below;
};

// A site (red or blue) keeps its sample and takes the four-neighbour green
// and the diagonal other colour; any other pixel, its green sample and the
// horizontal and vertical pair averages. The sites are the lanes of
// siteMask, or for 16-bit lanes known in advance the words of SiteWords
// (0x55 even lanes, 0xaa odd: immediate blends, a few per cent of a row).
template <int SiteWords = 0>
PVCOLOR_AVX2 inline Pixels sitePixels(__m256i h, __m256i v, __m256i g4, __m256i diag, __m256i above, __m256i row,
                                      __m256i below, __m256i siteMask)
{
    Pixels p;
    if constexpr (SiteWords != 0) {
        p.own = _mm256_blend_epi16(h, row, SiteWords);
        p.green = _mm256_blend_epi16(row, g4, SiteWords);
        p.other = _mm256_blend_epi16(v, diag, SiteWords);
    } else {
        p.own = _mm256_blendv_epi8(h, row, siteMask);
        p.green = _mm256_blendv_epi8(row, g4, siteMask);
        p.other = _mm256_blendv_epi8(v, diag, siteMask);
    }
    p.above = above;
    p.row = row;
    p.below = below;
    return p;
}

// siteMask marks the lanes of red (or blue) sites (see sitePixels).
template <typename Ops, int SiteWords = 0>
PVCOLOR_AVX2 inline Pixels interiorPixels(const typename Ops::T *a, const typename Ops::T *c,
                                          const typename Ops::T *b, std::size_t x, __m256i siteMask)
{
    const __m256i one = Ops::one();
    const __m256i al = load(a + x - 1), ac = load(a + x), ar = load(a + x + 1);
    const __m256i bl = load(b + x - 1), bc = load(b + x), br = load(b + x + 1);
    const __m256i cl = load(c + x - 1), cc = load(c + x), cr = load(c + x + 1);

    if constexpr (Ops::kPlainSums) {
        const __m256i sv = _mm256_add_epi16(ac, bc), sh = _mm256_add_epi16(cl, cr);
        const __m256i v = _mm256_srli_epi16(sv, 1), h = _mm256_srli_epi16(sh, 1);
        const __m256i g4 = _mm256_srli_epi16(_mm256_add_epi16(sv, sh), 2);
        const __m256i vl = _mm256_srli_epi16(_mm256_add_epi16(al, bl), 1);
        const __m256i vr = _mm256_srli_epi16(_mm256_add_epi16(ar, br), 1);
        const __m256i diag = _mm256_srli_epi16(_mm256_add_epi16(vl, vr), 1);
        return sitePixels<SiteWords>(h, v, g4, diag, ac, cc, bc, siteMask);
    }

    // The diagonal average in complements: ~avg(~x, ~y) is the floored
    // average, so the nested floors need one complement per input and one
    // at the end instead of a correction per average.
    const __m256i ones = _mm256_set1_epi8(-1);
    const __m256i nvl = Ops::avgUp(_mm256_xor_si256(al, ones), _mm256_xor_si256(bl, ones));
    const __m256i nvr = Ops::avgUp(_mm256_xor_si256(ar, ones), _mm256_xor_si256(br, ones));
    const __m256i diag = _mm256_xor_si256(Ops::avgUp(nvl, nvr), ones);
    const __m256i xv = _mm256_xor_si256(ac, bc);
    const __m256i v = Ops::sub(Ops::avgUp(ac, bc), _mm256_and_si256(xv, one));
    const __m256i xh = _mm256_xor_si256(cl, cr);
    const __m256i h = Ops::sub(Ops::avgUp(cl, cr), _mm256_and_si256(xh, one));
    // Round (h + v) / 2 up only where both pairs dropped a half.
    const __m256i carry = _mm256_and_si256(xh, xv);
    const __m256i g4 =
        Ops::sub(Ops::avgUp(h, v), _mm256_and_si256(_mm256_andnot_si256(carry, _mm256_xor_si256(h, v)), one));
    return sitePixels<SiteWords>(h, v, g4, diag, ac, cc, bc, siteMask);
}

template <typename Ops, bool Interleaved>
PVCOLOR_AVX2 inline void storePixels(const Pixels &p, std::size_t x, bool redRow, typename Ops::T *own,
                                     typename Ops::T *green, typename Ops::T *other, typename Ops::T *rgb,
                                     const InterleaveMasks &masks)
{
    if (Interleaved) {
        if (redRow)
            storeInterleaved(rgb + 3 * x, p.own, p.green, p.other, masks);
        else
            storeInterleaved(rgb + 3 * x, p.other, p.green, p.own, masks);
    } else {
        store(own + x, p.own);
        store(green + x, p.green);
        store(other + x, p.other);
    }
}

// The samples of column x that a row's plain-sum check looks at: the row
// below's, or all three rows'.
template <typename T>
inline unsigned columnSamples(const T *a, const T *c, const T *b, std::size_t x, bool allRows)
{
    return allRows ? unsigned(a[x]) | c[x] | b[x] : unsigned(b[x]);
}

// The samples a vector loaded at x, ORed into any: the row below's, or all
// three rows'.
PVCOLOR_AVX2 inline __m256i sampled(__m256i any, const Pixels &p, bool allRows)
{
    any = _mm256_or_si256(any, p.below);
    return allRows ? _mm256_or_si256(any, _mm256_or_si256(p.above, p.row)) : any;
}

// The first x from `from` on where base + x * pixelBytes is a multiple of
// align (a power of two up to 64); pixelBytes is 1, 2, 3 or 6, so x is below
// from + align / (pixelBytes & -pixelBytes). From itself where no x is, for
// an odd base with even pixelBytes.
inline std::size_t alignedFrom(const void *base, std::size_t pixelBytes, std::size_t align, std::size_t from)
{
    const std::size_t g = pixelBytes & (~pixelBytes + 1);  // its power of two: 1 or 2
    const std::size_t odd = pixelBytes / g, m = align / g;
    const std::size_t b = reinterpret_cast<std::uintptr_t>(base) % align;
    if (b % g != 0)
        return from;
    // x * odd = (align - b) / g modulo m, and 3 * 43 is 1 modulo 64 (so
    // also modulo 32, 16, ...).
    const std::size_t inverse = odd == 3 ? 43 : 1;
    const std::size_t x0 = ((align - b) % align) / g * inverse % m;
    return from + (x0 + m - from % m) % m;
}

// One vector of a row at x, its samples ORed into any with plain sums.
template <typename Ops, bool Interleaved, int SiteWords = 0>
PVCOLOR_AVX2 inline __m256i middleVector(const RowTask &t, std::size_t x, __m256i sites, const InterleaveMasks &masks,
                                         __m256i any)
{
    using T = typename Ops::T;
    const Pixels p = interiorPixels<Ops, SiteWords>(static_cast<const T *>(t.above), static_cast<const T *>(t.row),
                                                    static_cast<const T *>(t.below), x, sites);
    storePixels<Ops, Interleaved>(p, x, t.redRow, static_cast<T *>(t.out[t.redRow ? 0 : 2]),
                                  static_cast<T *>(t.out[1]), static_cast<T *>(t.out[t.redRow ? 2 : 0]),
                                  static_cast<T *>(t.out[0]), masks);
    return Ops::kPlainSums ? sampled(any, p, t.checkAllRows) : any;
}

// The middle vectors from x (reading up to c[x + L] < width each), in pairs
// with each plane's two stores together, then one at a time; returns the
// first x not written.
template <typename Ops, bool Interleaved, int SiteWords = 0>
PVCOLOR_AVX2 inline std::size_t middleRun(const RowTask &t, std::size_t x, __m256i sites, const InterleaveMasks &masks,
                                          __m256i &any)
{
    using T = typename Ops::T;
    constexpr std::size_t L = Ops::kLanes;
    const T *a = static_cast<const T *>(t.above);
    const T *c = static_cast<const T *>(t.row);
    const T *b = static_cast<const T *>(t.below);
    T *own = static_cast<T *>(t.out[t.redRow ? 0 : 2]);
    T *green = static_cast<T *>(t.out[1]);
    T *other = static_cast<T *>(t.out[t.redRow ? 2 : 0]);
    T *rgb = static_cast<T *>(t.out[0]);
    const std::size_t end = t.width - 1;
    for (; x + 2 * L <= end; x += 2 * L) {
        const Pixels p0 = interiorPixels<Ops, SiteWords>(a, c, b, x, sites);
        const Pixels p1 = interiorPixels<Ops, SiteWords>(a, c, b, x + L, sites);
        if (Ops::kPlainSums)
            any = sampled(sampled(any, p0, t.checkAllRows), p1, t.checkAllRows);
        if (Interleaved) {
            storePixels<Ops, Interleaved>(p0, x, t.redRow, own, green, other, rgb, masks);
            storePixels<Ops, Interleaved>(p1, x + L, t.redRow, own, green, other, rgb, masks);
        } else {
            store(own + x, p0.own);
            store(own + x + L, p1.own);
            store(green + x, p0.green);
            store(green + x + L, p1.green);
            store(other + x, p0.other);
            store(other + x + L, p1.other);
        }
    }
    for (; x + L <= end; x += L)
        any = middleVector<Ops, Interleaved, SiteWords>(t, x, sites, masks, any);
    return x;
}

template <typename Ops, bool Interleaved>
PVCOLOR_AVX2 void interiorRow(const RowTask &t, const InterleaveMasks &masks)
{
    using T = typename Ops::T;
    constexpr std::size_t L = Ops::kLanes;
    const T *a = static_cast<const T *>(t.above);
    const T *c = static_cast<const T *>(t.row);
    const T *b = static_cast<const T *>(t.below);
    const bool redRow = t.redRow;
    T *own = static_cast<T *>(t.out[redRow ? 0 : 2]);
    T *green = static_cast<T *>(t.out[1]);
    T *other = static_cast<T *>(t.out[redRow ? 2 : 0]);
    T *rgb = static_cast<T *>(t.out[0]);
    const std::size_t end = t.width - 1;  // first x not written
    const __m256i ones = _mm256_set1_epi8(-1);
    // Lanes of odd pixels for a vector that starts at an odd x.
    const __m256i odd = Ops::oddLanesOfOddStart();
    const __m256i oddStartSites = t.siteParity == 1 ? odd : _mm256_xor_si256(odd, ones);
    const __m256i evenStartSites = _mm256_xor_si256(oddStartSites, ones);

    if (end < L + 1) {
        // No vector fits between the border columns (the formulas here are
        // exact whatever the samples).
        const std::size_t ps = Interleaved ? 3 : 1;
        for (std::size_t x = 1; x < end; ++x)
            tailPixel(a, c, b, x, (x & 1) == t.siteParity, own + x * ps, green + x * ps, other + x * ps);
        if (Ops::kPlainSums && t.rowsBelow14Bits) {
            unsigned any = 0;
            for (std::size_t x = 0; x < t.width; ++x)
                any |= columnSamples(a, c, b, x, t.checkAllRows);
            *t.rowsBelow14Bits = (any & 0xc000u) == 0;
        }
        return;
    }
    // With plain sums, every sample the row reads is looked at on the way.
    __m256i any = _mm256_setzero_si256();

    // The first vector; with plain sums also column 0, which only it reads
    // (at x - 1).
    const std::size_t firstX = 1;
    {
        const Pixels p = interiorPixels<Ops>(a, c, b, firstX, oddStartSites);
        if (Ops::kPlainSums)
            any = _mm256_or_si256(sampled(any, p, t.checkAllRows),
                                  _mm256_set1_epi16(static_cast<short>(columnSamples(a, c, b, 0, t.checkAllRows))));
        storePixels<Ops, Interleaved>(p, firstX, redRow, own, green, other, rgb, masks);
    }
    // The middle vectors. On rows long enough for it to pay, they start
    // where the stores are aligned: 32 bytes (a store) for interleaved
    // output, 64 (a line, two stores) for planes, after a vector filling any
    // gap (over pixels already written, with the same values). Split stores
    // cost a row about a fifth of its time, and planar stores alternating
    // between the planes more than a tenth, so vectors go in pairs with each
    // plane's two stores together.
    std::size_t x = firstX + L;
    if (end - firstX >= 8 * L)
        x = alignedFrom(Interleaved ? static_cast<void *>(rgb) : static_cast<void *>(own),
                        (Interleaved ? 3 : 1) * sizeof(T), Interleaved ? 32 : 64, firstX + 1);
    // A middle vector at x reads up to c[x + L], which must be < width.
    if (x <= end) {
        const __m256i sites = (x & 1) ? oddStartSites : evenStartSites;
        if (x > firstX + L)
            any = middleVector<Ops, Interleaved>(t, x - L, sites, masks, any);
        if constexpr (sizeof(T) == 2)
            x = (x & 1) == t.siteParity ? middleRun<Ops, Interleaved, 0x55>(t, x, sites, masks, any)
                                        : middleRun<Ops, Interleaved, 0xaa>(t, x, sites, masks, any);
        else
            x = middleRun<Ops, Interleaved>(t, x, sites, masks, any);
    }
    // Column width - 1, read at x + 1 only.
    const std::size_t w = t.width - 1;
    if (Ops::kPlainSums && t.rowsBelow14Bits)
        any = _mm256_or_si256(any, _mm256_set1_epi16(static_cast<short>(columnSamples(a, c, b, w, t.checkAllRows))));
    // The last vector ends at the last interior pixel, again over pixels
    // already written; none where the middle ended there.
    if (x != end) {
        const std::size_t lastX = end - L;
        const Pixels p = interiorPixels<Ops>(a, c, b, lastX, (lastX & 1) ? oddStartSites : evenStartSites);
        if (Ops::kPlainSums)
            any = sampled(any, p, t.checkAllRows);
        storePixels<Ops, Interleaved>(p, lastX, redRow, own, green, other, rgb, masks);
    }
    if (Ops::kPlainSums && t.rowsBelow14Bits)
        *t.rowsBelow14Bits = _mm256_testz_si256(any, _mm256_set1_epi16(static_cast<short>(0xc000)));
}

// A border row: each colour's samples doubled, pixels 2k and 2k + 1 from
// column parity + 2k. pshufb picks within 128-bit lanes, and a lane holds an
// even number of pixels, so the pairs never straddle lanes.
template <typename Ops, bool Interleaved>
PVCOLOR_AVX2 void borderRowVector(const BorderRowTask &t, const InterleaveMasks &masks)
{
    using T = typename Ops::T;
    constexpr std::size_t L = Ops::kLanes;
    alignas(32) std::uint8_t pick[2][32];
    for (unsigned p = 0; p < 2; ++p)
        for (unsigned j = 0; j < 32; ++j) {
            const unsigned element = (j % 16) / sizeof(T);
            const unsigned sourceElement = (element & ~1u) + p;
            pick[p][j] = static_cast<std::uint8_t>(sourceElement * sizeof(T) + j % sizeof(T));
        }
    const T *src[3];
    __m256i mask[3];
    for (int k = 0; k < 3; ++k) {
        src[k] = static_cast<const T *>(t.source[k]);
        mask[k] = _mm256_load_si256(reinterpret_cast<const __m256i *>(pick[t.parity[k] & 1]));
    }
    T *out[3] = {static_cast<T *>(t.out[0]), static_cast<T *>(t.out[1]), static_cast<T *>(t.out[2])};
    std::size_t x = 0;
    for (; x + L <= t.width; x += L) {
        const __m256i r = _mm256_shuffle_epi8(load(src[0] + x), mask[0]);
        const __m256i g = _mm256_shuffle_epi8(load(src[1] + x), mask[1]);
        const __m256i bl = _mm256_shuffle_epi8(load(src[2] + x), mask[2]);
        if (Interleaved) {
            storeInterleaved(out[0] + 3 * x, r, g, bl, masks);
        } else {
            store(out[0] + x, r);
            store(out[1] + x, g);
            store(out[2] + x, bl);
        }
    }
    const std::size_t ps = Interleaved ? 3 : 1;
    for (; x < t.width; ++x)
        for (int k = 0; k < 3; ++k) {
            const std::size_t s = t.parity[k] + (x & ~std::size_t(1));
            out[k][x * ps] = src[k][s > t.lastColumn[k] ? t.lastColumn[k] : s];
        }
}

template <typename Ops>
void run(const RowTask &t, const InterleaveMasks &masks, void (*portable)(const RowTask &))
{
    if (t.width < 3)
        return;
    if (t.interleaved)
        interiorRow<Ops, true>(t, masks);
    else if (t.pixelStride == 1)
        interiorRow<Ops, false>(t, masks);
    else
        portable(t);
}

template <typename Ops>
void runBorder(const BorderRowTask &t, const InterleaveMasks &masks, void (*portable)(const BorderRowTask &))
{
    if (t.interleaved)
        borderRowVector<Ops, true>(t, masks);
    else if (t.pixelStride == 1)
        borderRowVector<Ops, false>(t, masks);
    else
        portable(t);
}

}  // namespace

bool avx2Supported()
{
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

void interiorRowAvx2_8(const RowTask &task) { run<Ops8>(task, kMasks8, interiorRowPortable8); }
void interiorRowAvx2_16(const RowTask &task)
{
    if (task.plainSums)
        run<Ops16PlainSums>(task, kMasks16, interiorRowPortable16);
    else
        run<Ops16>(task, kMasks16, interiorRowPortable16);
}
void borderRowAvx2_8(const BorderRowTask &task) { runBorder<Ops8>(task, kMasks8, borderRowPortable8); }
void borderRowAvx2_16(const BorderRowTask &task) { runBorder<Ops16>(task, kMasks16, borderRowPortable16); }

}  // namespace pvcolor

#else  // no AVX2 kernels in this build

namespace pvcolor {

bool avx2Supported() { return false; }
void interiorRowAvx2_8(const RowTask &task) { interiorRowPortable8(task); }
void interiorRowAvx2_16(const RowTask &task) { interiorRowPortable16(task); }
void borderRowAvx2_8(const BorderRowTask &task) { borderRowPortable8(task); }
void borderRowAvx2_16(const BorderRowTask &task) { borderRowPortable16(task); }

}  // namespace pvcolor

#endif
