#include "mu/kernels/normals.h"

#include <immintrin.h>

#include <cstdint>

#include "mu/aligned_memory.h"

namespace mu::kernels::avx {

namespace {

constexpr int32_t kLanes = 8;

// x, y, z, 0 of one point; the masked lane reads nothing past the point.
inline __m128 LoadPoint(const float3* p) {
    return _mm_maskload_ps(&p->x, _mm_setr_epi32(-1, -1, -1, 0));
}

// Face normal of one triangle in lanes x, y, z (lane w is 0), added to the sums of
// corners 0, 1 and 2 in that order. With d = e1 * e2.yzx - e1.yzx * e2, lane by lane
// (both products rounded), d.yzx is (e1y*e2z - e1z*e2y, e1z*e2x - e1x*e2z,
// e1x*e2y - e1y*e2x).
inline void AddFaceNormal(const float3* points, const int32_t* corner, float* sums) {
    const int32_t i0 = corner[0], i1 = corner[1], i2 = corner[2];
    const __m128 p0 = LoadPoint(points + i0);
    const __m128 e1 = _mm_sub_ps(LoadPoint(points + i1), p0);
    const __m128 e2 = _mm_sub_ps(LoadPoint(points + i2), p0);
    const __m128 e1r = _mm_shuffle_ps(e1, e1, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 e2r = _mm_shuffle_ps(e2, e2, _MM_SHUFFLE(3, 0, 2, 1));
    const __m128 d = _mm_sub_ps(_mm_mul_ps(e1, e2r), _mm_mul_ps(e1r, e2));
    const __m128 n = _mm_shuffle_ps(d, d, _MM_SHUFFLE(3, 0, 2, 1));
    float* s0 = sums + 4 * static_cast<size_t>(i0);
    _mm_store_ps(s0, _mm_add_ps(_mm_load_ps(s0), n));
    float* s1 = sums + 4 * static_cast<size_t>(i1);
    _mm_store_ps(s1, _mm_add_ps(_mm_load_ps(s1), n));
    float* s2 = sums + 4 * static_cast<size_t>(i2);
    _mm_store_ps(s2, _mm_add_ps(_mm_load_ps(s2), n));
}

// Scales (x, y, z) lane by lane to unit length: 12-bit reciprocal estimate of the
// correctly rounded length, refined by one Newton step from a rounded product.
inline void Renormalize(__m256& x, __m256& y, __m256& z) {
    const __m256 q =
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(x, x), _mm256_mul_ps(y, y)), _mm256_mul_ps(z, z));
    const __m256 len = _mm256_sqrt_ps(q);
    const __m256 r0 = _mm256_rcp_ps(len);
    const __m256 r = _mm256_mul_ps(r0, _mm256_sub_ps(_mm256_set1_ps(2.0f), _mm256_mul_ps(len, r0)));
    x = _mm256_mul_ps(x, r);
    y = _mm256_mul_ps(y, r);
    z = _mm256_mul_ps(z, r);
}
inline void Renormalize(__m128& x, __m128& y, __m128& z) {
    const __m128 q = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
    const __m128 len = _mm_sqrt_ps(q);
    const __m128 r0 = _mm_rcp_ps(len);
    const __m128 r = _mm_mul_ps(r0, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(len, r0)));
    x = _mm_mul_ps(x, r);
    y = _mm_mul_ps(y, r);
    z = _mm_mul_ps(z, r);
}

// 4 x 4 transpose within each 128-bit half.
inline void Transpose4(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    r1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    r2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
}

// Eight x, y, z lanes back to 24 interleaved floats in r0..r2: each 128-bit half is
// interleaved as four triples (low halves points 0-3, high halves points 4-7), then
// the halves are put in memory order.
inline void Interleave3(__m256 x, __m256 y, __m256 z, __m256& r0, __m256& r1, __m256& r2) {
    const __m256 tx = _mm256_shuffle_ps(x, x, _MM_SHUFFLE(1, 2, 3, 0));
    const __m256 ty = _mm256_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1));
    const __m256 tz = _mm256_shuffle_ps(z, z, _MM_SHUFFLE(3, 0, 1, 2));
    const __m256 v0 = _mm256_blend_ps(_mm256_blend_ps(tx, ty, 0x22), tz, 0x44);
    const __m256 v1 = _mm256_blend_ps(_mm256_blend_ps(ty, tz, 0x22), tx, 0x44);
    const __m256 v2 = _mm256_blend_ps(_mm256_blend_ps(tz, tx, 0x22), ty, 0x44);
    r0 = _mm256_permute2f128_ps(v0, v1, 0x20);
    r1 = _mm256_permute2f128_ps(v2, v0, 0x30);
    r2 = _mm256_permute2f128_ps(v1, v2, 0x31);
}

}  // namespace

void ComputeNormals(float3* dst, const float3* points, const int32_t* indices, int32_t triangles,
                    int32_t point_count) {
    if (point_count <= 0)
        return;
    // One 16-byte sum (x, y, z, 0) per point, so a corner is one vector addition.
    const size_t bytes = 16 * static_cast<size_t>(point_count);
    auto* sums = static_cast<float*>(mu::AllocateAligned(bytes, 32));
    if (sums == nullptr)
        return;
    __builtin_memset(sums, 0, bytes);
    for (int32_t t = 0; t < triangles; ++t)
        AddFaceNormal(points, indices + 3 * static_cast<size_t>(t), sums);

    // Groups of 8 points: sums k and k + 4 share a vector, so the transpose within
    // halves gives x, y and z with points 0-3 low and 4-7 high.
    float* out = reinterpret_cast<float*>(dst);
    const int32_t groups = point_count & ~(kLanes - 1);
    for (int32_t v = 0; v < groups; v += kLanes) {
        const float* s = sums + 4 * static_cast<size_t>(v);
        __m256 x = _mm256_setr_m128(_mm_load_ps(s), _mm_load_ps(s + 16));
        __m256 y = _mm256_setr_m128(_mm_load_ps(s + 4), _mm_load_ps(s + 20));
        __m256 z = _mm256_setr_m128(_mm_load_ps(s + 8), _mm_load_ps(s + 24));
        __m256 w = _mm256_setr_m128(_mm_load_ps(s + 12), _mm_load_ps(s + 28));
        Transpose4(x, y, z, w);
        Renormalize(x, y, z);
        __m256 r0, r1, r2;
        Interleave3(x, y, z, r0, r1, r2);
        float* o = out + 3 * static_cast<size_t>(v);
        _mm256_storeu_ps(o, r0);
        _mm256_storeu_ps(o + 8, r1);
        _mm256_storeu_ps(o + 16, r2);
    }
    for (int32_t v = groups; v < point_count; ++v) {
        const float* s = sums + 4 * static_cast<size_t>(v);
        __m128 x = _mm_load_ss(s), y = _mm_load_ss(s + 1), z = _mm_load_ss(s + 2);
        Renormalize(x, y, z);
        float* o = out + 3 * static_cast<size_t>(v);
        _mm_store_ss(o, x);
        _mm_store_ss(o + 1, y);
        _mm_store_ss(o + 2, z);
    }
    mu::FreeAligned(sums);
}

}  // namespace mu::kernels::avx
