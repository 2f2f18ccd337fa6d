#include "mu/kernels/tangents.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

namespace mu::kernels::avx {

#include "mu/kernels/avx/simd.inc"

namespace {

constexpr bool kFusedTailSums = false;

// One component of kLanes elements picked through an index per lane.
inline V Pick(const float* base, int stride, const int32_t* idx, int corner) {
    return _mm256_setr_ps(base[stride * idx[corner]], base[stride * idx[3 + corner]],
                          base[stride * idx[6 + corner]], base[stride * idx[9 + corner]],
                          base[stride * idx[12 + corner]], base[stride * idx[15 + corner]],
                          base[stride * idx[18 + corner]], base[stride * idx[21 + corner]]);
}

// 4x4 transposes within each 128-bit half give points (k, k + 4) in o_k; the halves
// are then paired up so that out[k] holds points 2k and 2k + 1, each as (x, y, z, w).
inline void StoreFrames(float4* dst, V3 t, V w, int32_t n) {
    V o0 = t.x, o1 = t.y, o2 = t.z, o3 = w;
    Transpose4(o0, o1, o2, o3);
    const V out[4] = {_mm256_permute2f128_ps(o0, o1, 0x20), _mm256_permute2f128_ps(o2, o3, 0x20),
                      _mm256_permute2f128_ps(o0, o1, 0x31), _mm256_permute2f128_ps(o2, o3, 0x31)};
    float* d = &dst->x;
    if (n == kLanes) {
        for (int k = 0; k < kLanes / 2; ++k) Store(d + 8 * k, out[k]);
        return;
    }
    for (int32_t k = 0; k < n; ++k) {
        const V pair = out[k / 2];
        _mm_store_ps(d + 4 * k,
                     k % 2 ? _mm256_extractf128_ps(pair, 1) : _mm256_castps256_ps128(pair));
    }
}

}  // namespace

#include "mu/kernels/generic/tangents.inc"

}  // namespace mu::kernels::avx
