#include "mu/kernels/normals.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "mu/aligned_memory.h"

namespace mu::kernels::avx {

#include "mu/kernels/avx/simd.inc"

namespace {

// x, y, z, 0 of one point; the masked lane reads nothing past the point.
inline __m128 LoadPoint(const float3* p) {
    return _mm_maskload_ps(&p->x, _mm_setr_epi32(-1, -1, -1, 0));
}

// Sums k and k + 4 share a vector, so the transpose within halves gives x, y and z
// with points 0-3 low and 4-7 high, the order Interleave3 takes.
inline void LoadSums(const float* s, int32_t, V& x, V& y, V& z) {
    V w = _mm256_setr_m128(_mm_load_ps(s + 12), _mm_load_ps(s + 28));
    x = _mm256_setr_m128(_mm_load_ps(s), _mm_load_ps(s + 16));
    y = _mm256_setr_m128(_mm_load_ps(s + 4), _mm_load_ps(s + 20));
    z = _mm256_setr_m128(_mm_load_ps(s + 8), _mm_load_ps(s + 24));
    Transpose4(x, y, z, w);
}

inline void StoreSums(float* o, int32_t, V x, V y, V z) {
    V a, b, c;
    Interleave3(x, y, z, a, b, c);
    Store(o, a);
    Store(o + 8, b);
    Store(o + 16, c);
}

}  // namespace

#include "mu/kernels/generic/normals.inc"

}  // namespace mu::kernels::avx
