#include "mu/kernels/normals.h"

#include <immintrin.h>

#include <cstdint>

#include "mu/aligned_memory.h"

namespace mu::kernels::avx512 {

namespace {

constexpr int32_t kLanes = 16;
constexpr int kCurrent = _MM_FROUND_CUR_DIRECTION;
constexpr __mmask8 kXyz = 0x7;

// x, y, z, 0 of one point; the masked lane reads nothing past the point.
inline __m128 LoadPoint(const float3* p) {
    return _mm_maskz_loadu_ps(kXyz, p);
}

// Face normal of one triangle in lanes x, y, z (lane w is 0), added to the sums of
// corners 0, 1 and 2 in that order. With d = e1 * e2.yzx - e1.yzx * e2, lane by lane,
// d.yzx is (e1y*e2z - e1z*e2y, e1z*e2x - e1x*e2z, e1x*e2y - e1y*e2x); the first
// product is fused into the difference, the second rounded.
inline void AddFaceNormal(const float3* points, const int32_t* corner, float* sums) {
    const int32_t i0 = corner[0], i1 = corner[1], i2 = corner[2];
    const __m128 p0 = LoadPoint(points + i0);
    const __m128 e1 = _mm_sub_ps(LoadPoint(points + i1), p0);
    const __m128 e2 = _mm_sub_ps(LoadPoint(points + i2), p0);
    const __m128 e1r = _mm_shuffle_ps(e1, e1, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 e2r = _mm_shuffle_ps(e2, e2, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 d = _mm_mask_fmsub_ps(e1, 0xF, e2r, _mm_mul_ps(e1r, e2));
    const __m128 n = _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 0, 2, 1));
    float* s0 = sums + 4 * static_cast<size_t>(i0);
    _mm_store_ps(s0, _mm_add_ps(_mm_load_ps(s0), n));
    float* s1 = sums + 4 * static_cast<size_t>(i1);
    _mm_store_ps(s1, _mm_add_ps(_mm_load_ps(s1), n));
    float* s2 = sums + 4 * static_cast<size_t>(i2);
    _mm_store_ps(s2, _mm_add_ps(_mm_load_ps(s2), n));
}

// Whole groups: fused squared length and Newton bracket, 14-bit estimate.
inline void Renormalize(__m512& x, __m512& y, __m512& z) {
    const __m512 q = _mm512_fmadd_ps(z, z, _mm512_fmadd_ps(x, x, _mm512_mul_ps(y, y)));
    const __m512 len = _mm512_sqrt_ps(q);
    const __m512 r0 = _mm512_rcp14_ps(len);
    const __m512 r = _mm512_mul_ps(r0, _mm512_fnmadd_ps(len, r0, _mm512_set1_ps(2.0f)));
    x = _mm512_mul_ps(x, r);
    y = _mm512_mul_ps(y, r);
    z = _mm512_mul_ps(z, r);
}

// The last points, one at a time in lane 0: the same fused steps around the 12-bit
// estimate.
inline void RenormalizeOne(__m128& x, __m128& y, __m128& z) {
    const __m128 q =
        _mm_fmadd_round_ss(z, z, _mm_fmadd_round_ss(x, x, _mm_mul_ss(y, y), kCurrent), kCurrent);
    const __m128 len = _mm_sqrt_ss(q);
    const __m128 r0 = _mm_rcp_ss(len);
    const __m128 r = _mm_mul_ss(r0, _mm_fnmadd_round_ss(len, r0, _mm_set_ss(2.0f), kCurrent));
    x = _mm_mul_ss(x, r);
    y = _mm_mul_ss(y, r);
    z = _mm_mul_ss(z, r);
}

// 4 x 4 transpose within each 128-bit quarter.
inline void Transpose4(__m512& r0, __m512& r1, __m512& r2, __m512& r3) {
    const __m512 t0 = _mm512_unpacklo_ps(r0, r1), t1 = _mm512_unpacklo_ps(r2, r3);
    const __m512 t2 = _mm512_unpackhi_ps(r0, r1), t3 = _mm512_unpackhi_ps(r2, r3);
    r0 = _mm512_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    r1 = _mm512_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    r2 = _mm512_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3 = _mm512_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Lanes of (v_k, v_k+1) that make floats 16k .. 16k + 15 of the triples of 16
// points held as x, y, z, w in v0..v3.
alignas(64) constexpr int32_t kPack[3][16] = {
    {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20},
    {5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25},
    {10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28, 29, 30},
};

inline __m512 Pack(__m512 lo, __m512 hi, int k) {
    return _mm512_permutex2var_ps(lo, _mm512_load_si512(kPack[k]), hi);
}

}  // namespace

void ComputeNormals(float3* dst, const float3* points, const int32_t* indices, int32_t triangles,
                    int32_t point_count) {
    if (point_count <= 0)
        return;
    // One 16-byte sum (x, y, z, 0) per point, so a corner is one vector addition.
    const size_t bytes = 16 * static_cast<size_t>(point_count);
    auto* sums = static_cast<float*>(mu::AllocateAligned(bytes, 64));
    if (sums == nullptr)
        return;
    __builtin_memset(sums, 0, bytes);
    for (int32_t t = 0; t < triangles; ++t)
        AddFaceNormal(points, indices + 3 * static_cast<size_t>(t), sums);

    // Groups of 16 points: four vectors of four (x, y, z, 0) sums are transposed
    // within their quarters into x, y and z, and back, then packed into triples.
    float* out = reinterpret_cast<float*>(dst);
    const int32_t groups = point_count & ~(kLanes - 1);
    for (int32_t v = 0; v < groups; v += kLanes) {
        const float* s = sums + 4 * static_cast<size_t>(v);
        __m512 x = _mm512_load_ps(s), y = _mm512_load_ps(s + 16);
        __m512 z = _mm512_load_ps(s + 32), w = _mm512_load_ps(s + 48);
        Transpose4(x, y, z, w);
        Renormalize(x, y, z);
        Transpose4(x, y, z, w);
        float* o = out + 3 * static_cast<size_t>(v);
        _mm512_storeu_ps(o, Pack(x, y, 0));
        _mm512_storeu_ps(o + 16, Pack(y, z, 1));
        _mm512_storeu_ps(o + 32, Pack(z, w, 2));
    }
    for (int32_t v = groups; v < point_count; ++v) {
        const float* s = sums + 4 * static_cast<size_t>(v);
        __m128 x = _mm_load_ss(s), y = _mm_load_ss(s + 1), z = _mm_load_ss(s + 2);
        RenormalizeOne(x, y, z);
        float* o = out + 3 * static_cast<size_t>(v);
        _mm_store_ss(o, x);
        _mm_store_ss(o + 1, y);
        _mm_store_ss(o + 2, z);
    }
    mu::FreeAligned(sums);
}

}  // namespace mu::kernels::avx512
