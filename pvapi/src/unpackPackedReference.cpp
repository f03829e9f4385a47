// The reference unpacking: every sample read bit by bit from the layout's
// definition, with no grouping, so that the kernels have something
// independent to be compared with.
#include "unpackPacked.h"

namespace pvunpack {

namespace {

unsigned bitAt(const std::uint8_t *bytes, std::size_t bit)
{
    return (bytes[bit / 8] >> (bit % 8)) & 1u;
}

// Bits [from, from + count) of the little-endian stream, lowest first.
unsigned streamBits(const std::uint8_t *bytes, std::size_t from, unsigned count)
{
    unsigned v = 0;
    for (unsigned k = 0; k < count; k++)
        v |= bitAt(bytes, from + k) << k;
    return v;
}

// Pairs in three bytes: high bits in bytes 0 and 2, low bits of the first
// sample in bits 0.., of the second in bits 4.. of byte 1.
unsigned pairSample(const std::uint8_t *bytes, std::size_t i, unsigned lowBits)
{
    const std::uint8_t *pair = bytes + (i / 2) * 3;
    const unsigned high = i % 2 == 0 ? pair[0] : pair[2];
    const unsigned lowShift = i % 2 == 0 ? 0 : 4;
    const unsigned low = (pair[1] >> lowShift) & ((1u << lowBits) - 1);
    return (high << lowBits) | low;
}

}  // namespace

void unpackReference(Layout layout, const void *src, std::uint16_t *dst, std::size_t samples)
{
    const auto *bytes = static_cast<const std::uint8_t *>(src);
    for (std::size_t i = 0; i < samples; i++) {
        unsigned v = 0;
        switch (layout) {
        case Layout::Lsb10: v = streamBits(bytes, i * 10, 10); break;
        case Layout::Lsb12: v = streamBits(bytes, i * 12, 12); break;
        case Layout::Msb10Pairs: v = pairSample(bytes, i, 2); break;
        case Layout::Msb12Pairs: v = pairSample(bytes, i, 4); break;
        }
        dst[i] = static_cast<std::uint16_t>(v);
    }
}

}  // namespace pvunpack
