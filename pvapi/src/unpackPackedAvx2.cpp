// The AVX2 kernel, chosen at run time by a CPU check; the rest of the library
// is built for baseline x86-64 (elsewhere this file only says "not available").
// Each 128-bit lane takes the bytes of 8 samples (12 or 10), a byte shuffle
// puts the two bytes holding each sample into its 16-bit lane, and shifts
// and masks (a multiply as the per-lane shift of the 10p formats) leave the
// value. 16 samples a step, from the last block to the first, so that in
// place no sample is overwritten before it is read: block i's samples are
// written at [32i, 32i + 32) bytes, above every byte blocks below it read.
#include "unpackPacked.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PVUNPACK_HAVE_AVX2 1
#endif

#ifdef PVUNPACK_HAVE_AVX2

#include <immintrin.h>

#define PVUNPACK_AVX2 __attribute__((target("avx2")))

namespace pvunpack {

namespace {

// Two 16-byte loads, the second laneBytes on; the block takes 2 * laneBytes.
PVUNPACK_AVX2 inline __m256i loadLanes(const std::uint8_t *p, std::size_t laneBytes)
{
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + laneBytes));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

PVUNPACK_AVX2 inline __m256i laneShuffle(const signed char (&bytes)[16])
{
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
    return _mm256_broadcastsi128_si256(s);
}

// Sample pairs (b0 b1 b2): even samples from bytes (0, 1), odd from (1, 2).
const signed char kLsb12[16] = {0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11};
// Pairs whose high bits sit in bytes 0 and 2: the high byte low, byte 1 above it.
const signed char kMsbPairs[16] = {0, 1, 2, 1, 3, 4, 5, 4, 6, 7, 8, 7, 9, 10, 11, 10};
// Groups of 4 in 5 bytes: sample m of a group from bytes (m, m + 1).
const signed char kLsb10[16] = {0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9};

struct Lsb12Step {
    static constexpr std::size_t laneBytes = 12;
    __m256i shuffle, mask;
    PVUNPACK_AVX2 Lsb12Step() : shuffle(laneShuffle(kLsb12)), mask(_mm256_set1_epi16(0x0fff)) {}
    PVUNPACK_AVX2 __m256i operator()(__m256i raw) const
    {
        const __m256i w = _mm256_shuffle_epi8(raw, shuffle);
        return _mm256_blend_epi16(_mm256_and_si256(w, mask), _mm256_srli_epi16(w, 4), 0xaa);
    }
};

template <int LowBits>
struct MsbPairsStep {
    static constexpr std::size_t laneBytes = 12;
    __m256i shuffle, highByte, lowMask;
    PVUNPACK_AVX2 MsbPairsStep()
        : shuffle(laneShuffle(kMsbPairs)), highByte(_mm256_set1_epi16(0x00ff)),
          lowMask(_mm256_set1_epi16((1 << LowBits) - 1))
    {
    }
    PVUNPACK_AVX2 __m256i operator()(__m256i raw) const
    {
        const __m256i w = _mm256_shuffle_epi8(raw, shuffle);
        const __m256i high = _mm256_slli_epi16(_mm256_and_si256(w, highByte), LowBits);
        // Byte 1 sits in each lane's upper byte: the even sample's low bits at 8.., the odd's at 12..
        const __m256i low = _mm256_blend_epi16(_mm256_srli_epi16(w, 8), _mm256_srli_epi16(w, 12), 0xaa);
        return _mm256_or_si256(high, _mm256_and_si256(low, lowMask));
    }
};

struct Lsb10Step {
    static constexpr std::size_t laneBytes = 10;
    __m256i shuffle, scale;
    PVUNPACK_AVX2 Lsb10Step()
        : shuffle(laneShuffle(kLsb10)), scale(_mm256_setr_epi16(64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1))
    {
    }
    PVUNPACK_AVX2 __m256i operator()(__m256i raw) const
    {
        // Sample m of a group starts at bit 2m of its two bytes: shifted up
        // by 6 - 2m its ten bits fill bits 6..15, the bits above fall off.
        const __m256i w = _mm256_shuffle_epi8(raw, shuffle);
        return _mm256_srli_epi16(_mm256_mullo_epi16(w, scale), 6);
    }
};

template <class Step>
PVUNPACK_AVX2 void run(Layout layout, const std::uint8_t *src, std::uint16_t *dst, std::size_t samples)
{
    constexpr std::size_t blockBytes = 2 * Step::laneBytes;
    std::size_t bytes = 0;
    packedBytes(layout, samples, &bytes);
    // A block's second load reads 16 bytes from laneBytes on; none past the frame.
    std::size_t blocks = samples / 16;
    const std::size_t reach = Step::laneBytes + 16;
    const std::size_t readable = bytes >= reach ? (bytes - reach) / blockBytes + 1 : 0;
    if (blocks > readable)
        blocks = readable;
    unpackPortable(layout, src, dst, blocks * 16, samples);
    const Step step;
    for (std::size_t b = blocks; b-- > 0;) {
        const __m256i v = step(loadLanes(src + b * blockBytes, Step::laneBytes));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + b * 16), v);
    }
}

}  // namespace

bool avx2Supported()
{
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

void unpackAvx2(Layout layout, const std::uint8_t *src, std::uint16_t *dst, std::size_t samples)
{
    switch (layout) {
    case Layout::Lsb10: run<Lsb10Step>(layout, src, dst, samples); break;
    case Layout::Lsb12: run<Lsb12Step>(layout, src, dst, samples); break;
    case Layout::Msb10Pairs: run<MsbPairsStep<2>>(layout, src, dst, samples); break;
    case Layout::Msb12Pairs: run<MsbPairsStep<4>>(layout, src, dst, samples); break;
    }
}

}  // namespace pvunpack

#else

namespace pvunpack {

bool avx2Supported() { return false; }
void unpackAvx2(Layout layout, const std::uint8_t *src, std::uint16_t *dst, std::size_t samples)
{
    unpackPortable(layout, src, dst, 0, samples);
}

}  // namespace pvunpack

#endif
