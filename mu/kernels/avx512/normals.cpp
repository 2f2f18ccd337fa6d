#include "mu/kernels/normals.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "mu/aligned_memory.h"

namespace mu::kernels::avx512 {

#include "mu/kernels/avx512/simd.inc"

namespace {

// x, y, z, 0 of one point; the masked lane reads nothing past the point.
inline __m128 LoadPoint(const float3* p) {
    return _mm_maskz_loadu_ps(0x7, p);
}

// Four vectors of four (x, y, z, 0) sums of n points, transposed within their
// quarters into x, y and z.
inline void LoadSums(const float* s, int32_t n, V& x, V& y, V& z) {
    V w = LoadPart(s + 48, 4 * n - 48);
    x = LoadPart(s, 4 * n);
    y = LoadPart(s + 16, 4 * n - 16);
    z = LoadPart(s + 32, 4 * n - 32);
    Transpose4(x, y, z, w);
}

// Lanes of (v_k, v_k+1) that make floats 16k .. 16k + 15 of the triples of 16
// points held as x, y, z, w in v0..v3.
alignas(64) constexpr int32_t kPack[3][16] = {
    {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20},
    {5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25},
    {10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30},
};

// Transposed back (the w lanes of the sums are zeros), then packed into triples.
inline void StoreSums(float* o, int32_t n, V x, V y, V z) {
    V w = Zero();
    Transpose4(x, y, z, w);
    const V v[4] = {x, y, z, w};
    for (int k = 0; k < 3; ++k)
        StorePart(o + 16 * k, _mm512_permutex2var_ps(v[k], _mm512_load_si512(kPack[k]), v[k + 1]),
                  3 * n - 16 * k);
}

}  // namespace

#include "mu/kernels/generic/normals.inc"

}  // namespace mu::kernels::avx512
