// Interior-row kernels of the fast demosaicing path. Each writes pixels
// 1 .. width - 2 of one row whose neighbours above and below exist; borders
// are the caller's.
#ifndef PVAPI_COLOR_INTERPOLATE_KERNELS_H
#define PVAPI_COLOR_INTERPOLATE_KERNELS_H

#include <cstddef>

namespace pvcolor {

struct RowTask {
    const void *above = nullptr;  // raw rows y - 1, y, y + 1
    const void *row = nullptr;
    const void *below = nullptr;
    std::size_t width = 0;
    unsigned siteParity = 0;  // x parity of this row's red (or blue) samples
    bool redRow = false;      // the row holds red samples (else blue)
    void *out[3] = {nullptr, nullptr, nullptr};  // pixel 0 of this line, per colour
    std::size_t pixelStride = 1;
    // out[1] and out[2] follow out[0] by one and two elements, stride 3.
    bool interleaved = false;
    // 16 bits, AVX2 only: sum instead of averaging with corrections, exact
    // while every sample of the three rows is below 2^14 (cameras of up to 14
    // bits). The kernel then checks the row below (with checkAllRows, all
    // three rows) on the way and stores in *rowsBelow14Bits whether they
    // held such samples only; where not, this row's output is wrong and must
    // be converted again without plainSums.
    bool plainSums = false;
    bool checkAllRows = false;
    bool *rowsBelow14Bits = nullptr;
};

// One border row (the first or the last): each colour copies the samples of
// one raw row, pixels 2k and 2k + 1 taking column parity + 2k (the last pixel
// of an odd width taking lastColumn). Writes pixels 0 .. width - 1.
struct BorderRowTask {
    const void *source[3] = {nullptr, nullptr, nullptr};  // raw row per colour
    unsigned parity[3] = {0, 0, 0};
    std::size_t lastColumn[3] = {0, 0, 0};
    std::size_t width = 0;
    void *out[3] = {nullptr, nullptr, nullptr};  // pixel 0 of this line, per colour
    std::size_t pixelStride = 1;
    bool interleaved = false;  // as in RowTask
};

void interiorRowPortable8(const RowTask &task);
void interiorRowPortable16(const RowTask &task);
void borderRowPortable8(const BorderRowTask &task);
void borderRowPortable16(const BorderRowTask &task);

// False when this build or CPU has no AVX2; the functions must not be called then.
bool avx2Supported();
void interiorRowAvx2_8(const RowTask &task);
void interiorRowAvx2_16(const RowTask &task);
void borderRowAvx2_8(const BorderRowTask &task);
void borderRowAvx2_16(const BorderRowTask &task);

}  // namespace pvcolor

#endif
