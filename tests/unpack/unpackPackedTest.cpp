/*
 * Checks the unpacking of 10 and 12 bit samples in four packed layouts, each step resting on the
 * one before. Hand-written bytes pin down the reference unpacker, and samples packed by this
 * file's own pack confirm it at more lengths. The reference then gives the expected values for
 * every available kernel, while the dispatching call is compared with packed samples directly.
 * Random data comes from fixed seeds, so a failure can be repeated.
 */
#include "unpackPacked.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using pvunpack::Kernel;
using pvunpack::Layout;

// The loops over layouts run through this table, so a new layout is covered by them only once it
// is listed here.
const Layout kLayouts[] = {Layout::Lsb10, Layout::Lsb12, Layout::Msb10Pairs, Layout::Msb12Pairs};

std::string name(Layout l)
{
    switch (l) {
    case Layout::Lsb10: return "10p";
    case Layout::Lsb12: return "12p";
    case Layout::Msb10Pairs: return "10Packed";
    case Layout::Msb12Pairs: return "12Packed";
    }
    return "?";
}

// A refused size is recorded as a test failure, but the helper still returns, with b at 0 unless
// the call changed it.
std::size_t bytesFor(Layout l, std::size_t samples)
{
    std::size_t b = 0;
    EXPECT_TRUE(pvunpack::packedBytes(l, samples, &b));
    return b;
}

// Packs samples as a camera does, written from the formats' definitions
// independently of the code under test.
std::vector<std::uint8_t> pack(Layout l, const std::vector<std::uint16_t> &samples)
{
    std::vector<std::uint8_t> out(bytesFor(l, samples.size()), 0);
    for (std::size_t i = 0; i < samples.size(); i++) {
        const unsigned v = samples[i];
        if (l == Layout::Lsb10 || l == Layout::Lsb12) {
            const unsigned bits = l == Layout::Lsb10 ? 10 : 12;
            // Bit k of sample i goes to bit i * bits + k of the stream, lowest first. With 12
            // bits, bit 0 of sample 1 is stream bit 12: byte 1, bit 4.
            for (unsigned k = 0; k < bits; k++)
                if (v >> k & 1)
                    out[(i * bits + k) / 8] |= std::uint8_t(1u << ((i * bits + k) % 8));
        } else {
            // The outer bytes hold the high 8 bits of the two samples and the middle byte both
            // remainders. For 12 bits, 0x123 and 0x654 give 0x12, 0x43, 0x65.
            const unsigned low = l == Layout::Msb10Pairs ? 2 : 4;
            // A lone last sample writes only bytes 0 and 1 of its group, which matters because the
            // buffer has no third byte for it.
            std::uint8_t *pair = &out[(i / 2) * 3];
            pair[i % 2 == 0 ? 0 : 2] = std::uint8_t(v >> low);
            pair[1] |= std::uint8_t((v & ((1u << low) - 1)) << (i % 2 == 0 ? 0 : 4));
        }
    }
    return out;
}

std::vector<std::uint16_t> randomSamples(std::size_t n, unsigned bits, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint16_t> v(n);
    for (auto &s : v)
        s = std::uint16_t(rng() & ((1u << bits) - 1));
    return v;
}

// All eight bits are random, so the bits that pack leaves at zero in the middle byte of 10Packed
// get set too, and a kernel must ignore them as the reference does.
std::vector<std::uint8_t> randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto &b : v)
        b = std::uint8_t(rng());
    return v;
}

TEST(UnpackPacked, HandPackedBytesGiveTheirSamples)
{
    struct Case {
        Layout layout;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint16_t> samples;
    };
    // In the 10Packed case, 0xff << 2 plus the low two bits of 0x21 gives 0x3fd, and 0x80 << 2
    // plus bits 4 and 5 of 0x21, which are 2, gives 0x202.
    const Case cases[] = {
        {Layout::Lsb12, {0x21, 0x43, 0x65}, {0x321, 0x654}},
        {Layout::Msb12Pairs, {0x12, 0x43, 0x65}, {0x123, 0x654}},
        {Layout::Msb10Pairs, {0xff, 0x21, 0x80}, {0x3fd, 0x202}},
        {Layout::Lsb10, {0xff, 0x03, 0x00, 0x00, 0xff}, {0x3ff, 0, 0, 0x3fc}},
        {Layout::Lsb10, {0x00, 0xfc, 0x0f, 0x00, 0x00}, {0x000, 0x3ff, 0, 0}},
        {Layout::Lsb12, {0xff, 0x0f}, {0xfff}},        // a lone last sample
        {Layout::Msb12Pairs, {0xab, 0x0c}, {0xabc}},
    };
    for (const Case &c : cases) {
        std::vector<std::uint16_t> got(c.samples.size());
        pvunpack::unpackReference(c.layout, c.bytes.data(), got.data(), got.size());
        EXPECT_EQ(got, c.samples) << name(c.layout);
        EXPECT_EQ(bytesFor(c.layout, c.samples.size()), c.bytes.size()) << name(c.layout);
    }
}

TEST(UnpackPacked, ReferenceReadsBackWhatWasPacked)
{
    for (Layout l : kLayouts)
        for (std::size_t n : {1u, 2u, 3u, 4u, 5u, 7u, 33u, 1001u}) {
            // Masking to the layout's sample bits is what makes the round trip exact; a higher bit
            // would be lost in packing.
            const auto samples = randomSamples(n, pvunpack::sampleBits(l), unsigned(n) * 7 + unsigned(l));
            const auto bytes = pack(l, samples);
            std::vector<std::uint16_t> got(n);
            pvunpack::unpackReference(l, bytes.data(), got.data(), n);
            EXPECT_EQ(got, samples) << name(l) << " " << n << " samples";
        }
}

TEST(UnpackPacked, SizesAndBits)
{
    // Sizes round up to whole bytes: three 12 bit samples are 36 bits, so 5 bytes. In 10Packed a
    // full pair takes 3 bytes and the lone sample 2, and five samples in 10p are 50 bits, so 7
    // bytes.
    EXPECT_EQ(bytesFor(Layout::Lsb12, 3), 5u);
    EXPECT_EQ(bytesFor(Layout::Msb10Pairs, 3), 5u);
    EXPECT_EQ(bytesFor(Layout::Lsb10, 5), 7u);
    EXPECT_EQ(bytesFor(Layout::Lsb10, 2048u * 2048u), 2048u * 2048u * 10 / 8);
    std::size_t b = 0;
    // This many samples times 12 bits does not fit in size_t; the call must report that instead of
    // giving a wrapped size.
    EXPECT_FALSE(pvunpack::packedBytes(Layout::Lsb12, SIZE_MAX / 4, &b));
    // The two differ for 10Packed, where 3 bytes carry 2 samples: 12 bits are sent for 10 that
    // count.
    EXPECT_EQ(pvunpack::sampleBits(Layout::Msb10Pairs), 10u);
    EXPECT_EQ(pvunpack::wireBits(Layout::Msb10Pairs), 12u);
}

// Sample counts around every kernel's step (groups of 2 and 4, blocks of 16,
// its over-reading loads), frames of odd widths, and a large one.
std::vector<std::size_t> sampleCounts()
{
    // Starts at 0, so the empty frame is tested as well.
    std::vector<std::size_t> n;
    for (std::size_t i = 0; i <= 80; i++)
        n.push_back(i);
    for (std::size_t i : {95u, 96u, 97u, 127u, 128u, 129u, 1001u * 3u, 641u * 479u, 1024u * 1023u + 1u})
        n.push_back(i);
    return n;
}

TEST(UnpackPacked, EveryKernelGivesTheReferenceValues)
{
    // Larger than any 12 bit value, so a sample written past the end cannot pass for the guard.
    const std::uint16_t guard = 0xbeef;
    for (Kernel k : {Kernel::Portable, Kernel::Avx2}) {
        if (!pvunpack::kernelAvailable(k)) {
            std::printf("kernel %s not available on this machine\n", pvunpack::kernelName(k));
            continue;
        }
        for (Layout l : kLayouts)
            for (std::size_t n : sampleCounts()) {
                const std::size_t bytes = bytesFor(l, n);
                // Exactly the packed size, so that a read past it is an ASAN report.
                const auto src = randomBytes(bytes, unsigned(n) ^ (unsigned(l) << 20));
                std::vector<std::uint16_t> want(n);
                pvunpack::unpackReference(l, src.data(), want.data(), n);

                std::vector<std::uint16_t> apart(n + 8, guard);
                pvunpack::unpackWith(k, l, src.data(), apart.data(), n);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), apart.begin()))
                    << pvunpack::kernelName(k) << " " << name(l) << " " << n << " samples, apart";
                for (std::size_t i = n; i < n + 8; i++)
                    ASSERT_EQ(apart[i], guard) << "written past the frame: " << name(l) << " " << n;

                // In place, the output is wider than the input: with 12 bits, writing sample 1 to
                // bytes 2 and 3 covers byte 3, where sample 2 begins. A kernel has to read or
                // order its work so that no packed byte is lost.
                std::vector<std::uint16_t> inPlace(n + 8, guard);
                // For n = 0 the vector's data pointer may be null, which memcpy does not allow
                // even for zero bytes.
                if (bytes)
                    std::memcpy(inPlace.data(), src.data(), bytes);
                pvunpack::unpackWith(k, l, inPlace.data(), inPlace.data(), n);
                ASSERT_TRUE(std::equal(want.begin(), want.end(), inPlace.begin()))
                    << pvunpack::kernelName(k) << " " << name(l) << " " << n << " samples, in place";
                for (std::size_t i = n; i < n + 8; i++)
                    ASSERT_EQ(inPlace[i], guard) << "written past the frame in place: " << name(l) << " " << n;
            }
    }
}

TEST(UnpackPacked, DispatchUsesTheBestKernelAndGivesTheSameValues)
{
    // Compares two truth values: the best kernel must be Avx2 exactly when it is available.
    EXPECT_EQ(pvunpack::bestKernel() == Kernel::Avx2, pvunpack::kernelAvailable(Kernel::Avx2));
    for (Layout l : kLayouts) {
        // 1551 is odd, so the pair layouts end with a lone sample.
        const std::size_t n = 517 * 3;
        const auto samples = randomSamples(n, pvunpack::sampleBits(l), 99);
        const auto bytes = pack(l, samples);
        std::vector<std::uint16_t> got(n);
        pvunpack::unpack(l, bytes.data(), got.data(), n);
        EXPECT_EQ(got, samples) << name(l);
    }
}

}  // namespace
