#include "mu/kernels/normals.h"

#include <immintrin.h>

#include <cstdint>

#include "mu/aligned_memory.h"

namespace mu::kernels::sse41 {

namespace {

constexpr int32_t kLanes = 4;

// x, y, z, 0 of one point, without touching the 4 bytes that follow it.
inline __m128 LoadPoint(const float3* p) {
    const __m128 xy = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
    return _mm_movelh_ps(xy, _mm_load_ss(&p->z));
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
inline void Renormalize(__m128& x, __m128& y, __m128& z) {
    const __m128 q = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
    const __m128 len = _mm_sqrt_ps(q);
    const __m128 r0 = _mm_rcp_ps(len);
    const __m128 r = _mm_mul_ps(r0, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(len, r0)));
    x = _mm_mul_ps(x, r);
    y = _mm_mul_ps(y, r);
    z = _mm_mul_ps(z, r);
}

// Four x, y, z vectors back to interleaved triples: x0 y0 z0 x1, y1 z1 x2 y2, z2 x3 y3 z3.
inline void Interleave3(__m128 x, __m128 y, __m128 z, __m128& v0, __m128& v1, __m128& v2) {
    const __m128 tx = _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 2, 3, 0));  // x0 x3 x2 x1
    const __m128 ty = _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1));  // y1 y0 y3 y2
    const __m128 tz = _mm_shuffle_ps(z, z, _MM_SHUFFLE(3, 0, 1, 2));  // z2 z1 z0 z3
    v0 = _mm_blend_ps(_mm_blend_ps(tx, ty, 0x2), tz, 0x4);
    v1 = _mm_blend_ps(_mm_blend_ps(ty, tz, 0x2), tx, 0x4);
    v2 = _mm_blend_ps(_mm_blend_ps(tz, tx, 0x2), ty, 0x4);
}

}  // namespace

void ComputeNormals(float3* dst, const float3* points, const int32_t* indices, int32_t triangles,
                    int32_t point_count) {
    if (point_count <= 0)
        return;
    // One 16-byte sum (x, y, z, 0) per point, so a corner is one vector addition.
    const size_t bytes = 16 * static_cast<size_t>(point_count);
    auto* sums = static_cast<float*>(mu::AllocateAligned(bytes, 16));
    if (sums == nullptr)
        return;
    __builtin_memset(sums, 0, bytes);
    for (int32_t t = 0; t < triangles; ++t)
        AddFaceNormal(points, indices + 3 * static_cast<size_t>(t), sums);

    float* out = reinterpret_cast<float*>(dst);
    const int32_t groups = point_count & ~(kLanes - 1);
    for (int32_t v = 0; v < groups; v += kLanes) {
        const float* s = sums + 4 * static_cast<size_t>(v);
        __m128 x = _mm_load_ps(s), y = _mm_load_ps(s + 4), z = _mm_load_ps(s + 8);
        __m128 w = _mm_load_ps(s + 12);
        _MM_TRANSPOSE4_PS(x, y, z, w);
        Renormalize(x, y, z);
        __m128 v0, v1, v2;
        Interleave3(x, y, z, v0, v1, v2);
        float* o = out + 3 * static_cast<size_t>(v);
        _mm_store_ps(o, v0);
        _mm_store_ps(o + 4, v1);
        _mm_store_ps(o + 8, v2);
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

}  // namespace mu::kernels::sse41
