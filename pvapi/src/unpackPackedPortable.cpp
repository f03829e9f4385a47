// The portable kernel and the dispatch. Samples are produced from the last
// to the first: sample i is written at bytes [2i, 2i + 2), never below the
// bytes any earlier sample is read from, so unpacking in place is safe.
#include "unpackPacked.h"

#include <cstring>

namespace pvunpack {

namespace {

// The store goes through a byte pointer and memcpy, so it asks nothing of dst's alignment, and the
// sample lands in host byte order.
inline void put(std::uint16_t *dst, std::size_t i, unsigned v)
{
    const auto s = static_cast<std::uint16_t>(v);
    std::memcpy(reinterpret_cast<unsigned char *>(dst) + 2 * i, &s, 2);
}

// Sample i alone; reads only the bytes that hold its bits.
inline unsigned sample(Layout layout, const std::uint8_t *src, std::size_t i)
{
    switch (layout) {
    case Layout::Lsb10: {
        // A sample starts at bit offset 0, 2, 4 or 6 of its byte, so its ten bits never reach past
        // the second byte. Sample 3 starts at bit 30: byte 3 shifted right by 6 gives two bits and
        // byte 4 the other eight.
        const std::size_t bit = i * 10;
        const std::uint8_t *b = src + bit / 8;
        return ((b[0] | (unsigned(b[1]) << 8)) >> (bit % 8)) & 0x3ffu;
    }
    case Layout::Lsb12: {
        const std::uint8_t *b = src + (i / 2) * 3;
        // Bytes 0x21 0x43 0x65 give 0x321 and 0x654. The even sample leaves b[2] alone, so a
        // trailing odd sample needs only two bytes of its group.
        return i % 2 == 0 ? (b[0] | ((b[1] & 0x0fu) << 8)) : ((b[1] >> 4) | (unsigned(b[2]) << 4));
    }
    case Layout::Msb10Pairs: {
        const std::uint8_t *b = src + (i / 2) * 3;
        // Bits 2, 3, 6 and 7 of the middle byte carry no sample data here and are masked away.
        return i % 2 == 0 ? ((unsigned(b[0]) << 2) | (b[1] & 0x03u)) : ((unsigned(b[2]) << 2) | ((b[1] >> 4) & 0x03u));
    }
    case Layout::Msb12Pairs: {
        const std::uint8_t *b = src + (i / 2) * 3;
        return i % 2 == 0 ? ((unsigned(b[0]) << 4) | (b[1] & 0x0fu)) : ((unsigned(b[2]) << 4) | (b[1] >> 4));
    }
    }
    return 0;
}

// Whole groups (4 samples in 5 bytes, or 2 in 3), read before any is written.
void groupsLsb10(const std::uint8_t *src, std::uint16_t *dst, std::size_t firstGroup, std::size_t endGroup)
{
    // Testing before decrementing lets the count reach group 0 without the unsigned index
    // wrapping.
    for (std::size_t g = endGroup; g-- > firstGroup;) {
        const std::uint8_t *b = src + g * 5;
        // All five bytes must be in locals first: unpacking in place, group 0 writes bytes 0 to 7,
        // over its own source bytes 0 to 4.
        const unsigned b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4];
        put(dst, 4 * g + 3, (b3 >> 6) | (b4 << 2));
        put(dst, 4 * g + 2, (b2 >> 4) | ((b3 & 0x3fu) << 4));
        put(dst, 4 * g + 1, (b1 >> 2) | ((b2 & 0x0fu) << 6));
        put(dst, 4 * g, b0 | ((b1 & 0x03u) << 8));
    }
}

void groupsPairs(Layout layout, const std::uint8_t *src, std::uint16_t *dst, std::size_t firstGroup,
                 std::size_t endGroup)
{
    for (std::size_t g = endGroup; g-- > firstGroup;) {
        const std::uint8_t *b = src + g * 3;
        const unsigned b0 = b[0], b1 = b[1], b2 = b[2];
        unsigned s0 = 0, s1 = 0;
        switch (layout) {
        case Layout::Lsb12: s0 = b0 | ((b1 & 0x0fu) << 8); s1 = (b1 >> 4) | (b2 << 4); break;
        case Layout::Msb10Pairs: s0 = (b0 << 2) | (b1 & 0x03u); s1 = (b2 << 2) | ((b1 >> 4) & 0x03u); break;
        // This is Msb12Pairs; unpackPortable sends Lsb10 to groupsLsb10 instead.
        default: s0 = (b0 << 4) | (b1 & 0x0fu); s1 = (b2 << 4) | (b1 >> 4); break;
        }
        put(dst, 2 * g + 1, s1);
        put(dst, 2 * g, s0);
    }
}

}  // namespace

// Msb10Pairs counts as 12 here because a pair fills three bytes, although sampleBits gives it 10.
unsigned wireBits(Layout layout) { return layout == Layout::Lsb10 ? 10 : 12; }

unsigned sampleBits(Layout layout) { return layout == Layout::Lsb10 || layout == Layout::Msb10Pairs ? 10 : 12; }

bool packedBytes(Layout layout, std::size_t samples, std::size_t *bytes)
{
    std::size_t bits = 0;
    // Both the product and the rounding up by 7 are checked, and *bytes is left untouched on
    // failure. Five Lsb10 samples are 50 bits, so 7 bytes.
    if (__builtin_mul_overflow(samples, std::size_t(wireBits(layout)), &bits) || bits > SIZE_MAX - 7)
        return false;
    *bytes = (bits + 7) / 8;
    return true;
}

void unpackPortable(Layout layout, const std::uint8_t *src, std::uint16_t *dst, std::size_t first,
                    std::size_t last)
{
    if (first >= last)
        return;
    const std::size_t per = layout == Layout::Lsb10 ? 4 : 2;
    // The start rounds up and the end rounds down to whole groups. For samples 3 to 13 of Lsb10
    // (first 3, last 14), groups 1 and 2 cover 4 to 11, leaving 12 and 13 as tail and 3 as head.
    std::size_t firstGroup = (first + per - 1) / per, endGroup = last / per;
    // Without this branch a range inside one group would go wrong: first 5, last 7 gives endGroup
    // 1, and the tail loop would run down to sample 4, below the range.
    if (firstGroup >= endGroup) {
        for (std::size_t i = last; i-- > first;)
            put(dst, i, sample(layout, src, i));
        return;
    }
    // Tail, then groups, then head keeps the whole run descending, which unpacking in place
    // depends on.
    for (std::size_t i = last; i-- > endGroup * per;)
        put(dst, i, sample(layout, src, i));
    if (layout == Layout::Lsb10)
        groupsLsb10(src, dst, firstGroup, endGroup);
    else
        groupsPairs(layout, src, dst, firstGroup, endGroup);
    for (std::size_t i = firstGroup * per; i-- > first;)
        put(dst, i, sample(layout, src, i));
}

bool kernelAvailable(Kernel kernel) { return kernel != Kernel::Avx2 || avx2Supported(); }

const char *kernelName(Kernel kernel) { return kernel == Kernel::Avx2 ? "avx2" : "portable"; }

Kernel bestKernel() { return avx2Supported() ? Kernel::Avx2 : Kernel::Portable; }

void unpackWith(Kernel kernel, Layout layout, const void *src, std::uint16_t *dst, std::size_t samples)
{
    const auto *bytes = static_cast<const std::uint8_t *>(src);
    // Asking for Avx2 on a machine without it falls back to the portable kernel, with the same
    // arguments.
    if (kernel == Kernel::Avx2 && avx2Supported())
        unpackAvx2(layout, bytes, dst, samples);
    else
        unpackPortable(layout, bytes, dst, 0, samples);
}

void unpack(Layout layout, const void *src, std::uint16_t *dst, std::size_t samples)
{
    // The choice is made once, on the first call, and C++ makes that initialization safe between
    // threads.
    static const Kernel best = bestKernel();
    unpackWith(best, layout, src, dst, samples);
}

}  // namespace pvunpack
