#include "mu/kernels/tangents.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

namespace mu::kernels::avx512 {

#include "mu/kernels/avx512/simd.inc"

namespace {

// The last triangles add each product into its sum fused.
constexpr bool kFusedTailSums = true;

// One component of kLanes elements gathered through the index of one corner of each
// of 16 triangles (48 indices, split into corners as triples are into components).
inline V Pick(const float* base, int stride, const int32_t* idx, int corner) {
    const __m512i m0 = _mm512_loadu_si512(idx), m1 = _mm512_loadu_si512(idx + 16),
                  m2 = _mm512_loadu_si512(idx + 32);
    const __m512i i =
        _mm512_permutex2var_epi32(_mm512_permutex2var_epi32(m0, Index(kGather[corner][0]), m1),
                                  Index(kGather[corner][1]), m2);
    // The masked form with a zeroed source: GCC's unmasked form warns about its
    // undefined source vector.
    return _mm512_mask_i32gather_ps(Zero(), 0xFFFF,
                                    _mm512_mullo_epi32(i, _mm512_set1_epi32(stride)), base, 4);
}

// 4x4 transposes within each 128-bit lane give points (r, 4 + r, 8 + r, 12 + r) in
// o_r; two rounds of 128-bit lane shuffles put them in order. Lanes past n store
// nothing.
inline void StoreFrames(float4* dst, V3 t, V w, int32_t n) {
    V o0 = t.x, o1 = t.y, o2 = t.z, o3 = w;
    Transpose4(o0, o1, o2, o3);
    const V u0 = _mm512_shuffle_f32x4(o0, o1, _MM_SHUFFLE(1, 0, 1, 0));  // 0 4 1 5
    const V u1 = _mm512_shuffle_f32x4(o2, o3, _MM_SHUFFLE(1, 0, 1, 0));  // 2 6 3 7
    const V u2 = _mm512_shuffle_f32x4(o0, o1, _MM_SHUFFLE(3, 2, 3, 2));  // 8 12 9 13
    const V u3 = _mm512_shuffle_f32x4(o2, o3, _MM_SHUFFLE(3, 2, 3, 2));  // 10 14 11 15
    const V out[4] = {_mm512_shuffle_f32x4(u0, u1, _MM_SHUFFLE(2, 0, 2, 0)),
                      _mm512_shuffle_f32x4(u0, u1, _MM_SHUFFLE(3, 1, 3, 1)),
                      _mm512_shuffle_f32x4(u2, u3, _MM_SHUFFLE(2, 0, 2, 0)),
                      _mm512_shuffle_f32x4(u2, u3, _MM_SHUFFLE(3, 1, 3, 1))};
    for (int k = 0; k < 4; ++k) StorePart(&dst->x + 16 * k, out[k], 4 * n - 16 * k);
}

}  // namespace

#include "mu/kernels/generic/tangents.inc"

}  // namespace mu::kernels::avx512
