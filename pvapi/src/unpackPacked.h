// Packed 10- and 12-bit samples, as GigE Vision cameras send them, unpacked
// into 16-bit samples (the value itself, not scaled). Two families:
//  - the "p" formats (Mono10p, Mono12p, Bayer..10p/12p): one little-endian
//    bit stream, sample i in bits [i * b, i * b + b);
//  - the "Packed" formats (Mono10Packed, Mono12Packed, Bayer..Packed): pairs
//    in three bytes, the high bits of each sample in bytes 0 and 2, the low
//    bits of both in byte 1 (the first's in its low nibble).
// Packing runs on across lines: a frame of N samples takes ceil(N * b / 8)
// bytes, b being 10 for the 10p formats and 12 for all the others.
#ifndef PVAPI_UNPACK_PACKED_H
#define PVAPI_UNPACK_PACKED_H

#include <cstddef>
#include <cstdint>

namespace pvunpack {

enum class Layout {
    Lsb10,        // Mono10p and the Bayer 10p formats
    Lsb12,        // Mono12p and the Bayer 12p formats
    Msb10Pairs,   // Mono10Packed, Bayer..10Packed (12 bits on the wire per sample)
    Msb12Pairs,   // Mono12Packed, Bayer..12Packed
};

// Bits one sample takes on the wire.
unsigned wireBits(Layout layout);
// Significant bits of an unpacked sample.
unsigned sampleBits(Layout layout);
// Bytes a frame of this many samples takes packed; false on overflow.
bool packedBytes(Layout layout, std::size_t samples, std::size_t *bytes);

// Writes `samples` 16-bit samples to dst from the packedBytes() bytes at src.
// dst may be src itself (unpacked in place, the buffer holding 2 * samples
// bytes) or a buffer that does not overlap src; the kernels run from the end
// so that in place no sample is overwritten before it is read.
void unpack(Layout layout, const void *src, std::uint16_t *dst, std::size_t samples);

// The kernels behind unpack(), for tests and benchmarks.
enum class Kernel { Portable, Avx2 };
// False when this build or CPU has no AVX2.
bool kernelAvailable(Kernel kernel);
const char *kernelName(Kernel kernel);
// The kernel unpack() uses: AVX2 where the CPU has it.
Kernel bestKernel();
// Runs one kernel; one that is not available runs the portable one.
void unpackWith(Kernel kernel, Layout layout, const void *src, std::uint16_t *dst, std::size_t samples);

// Straightforward bit-by-bit reading, the values the kernels must give.
// dst must not overlap src.
void unpackReference(Layout layout, const void *src, std::uint16_t *dst, std::size_t samples);

// The kernels' parts; samples [first, last) of the frame.
void unpackPortable(Layout layout, const std::uint8_t *src, std::uint16_t *dst, std::size_t first,
                    std::size_t last);
bool avx2Supported();
void unpackAvx2(Layout layout, const std::uint8_t *src, std::uint16_t *dst, std::size_t samples);

}  // namespace pvunpack

#endif
