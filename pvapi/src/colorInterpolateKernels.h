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
};

void interiorRowPortable8(const RowTask &task);
void interiorRowPortable16(const RowTask &task);

// False when this build or CPU has no AVX2; the functions must not be called then.
bool avx2Supported();
void interiorRowAvx2_8(const RowTask &task);
void interiorRowAvx2_16(const RowTask &task);

}  // namespace pvcolor

#endif
