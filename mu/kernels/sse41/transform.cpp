#include "mu/kernels/transform.h"

#include <immintrin.h>

namespace mu::kernels::sse41 {

namespace {

// Four interleaved float3 (12 floats in a, b, c) as one vector each of x, y and z.
// a = x0 y0 z0 x1, b = y1 z1 x2 y2, c = z2 x3 y3 z3: two blends gather each
// component's lanes, one shuffle puts them in element order.
struct Soa {
    __m128 x, y, z;
};

inline Soa Deinterleave(__m128 a, __m128 b, __m128 c) {
    const __m128 x = _mm_blend_ps(_mm_blend_ps(a, b, 0x4), c, 0x2);  // x0 x3 x2 x1
    const __m128 y = _mm_blend_ps(_mm_blend_ps(a, b, 0x9), c, 0x4);  // y1 y0 y3 y2
    const __m128 z = _mm_blend_ps(_mm_blend_ps(a, b, 0x2), c, 0x9);  // z2 z1 z0 z3
    return {_mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 2, 3, 0)),
            _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1)),
            _mm_shuffle_ps(z, z, _MM_SHUFFLE(3, 0, 1, 2))};
}

// Inverse of Deinterleave; the three shuffles are their own inverses. Aligned stores.
inline void StoreInterleaved(float* dst, Soa v) {
    const __m128 x = _mm_shuffle_ps(v.x, v.x, _MM_SHUFFLE(1, 2, 3, 0));
    const __m128 y = _mm_shuffle_ps(v.y, v.y, _MM_SHUFFLE(2, 3, 0, 1));
    const __m128 z = _mm_shuffle_ps(v.z, v.z, _MM_SHUFFLE(3, 0, 1, 2));
    _mm_store_ps(dst, _mm_blend_ps(_mm_blend_ps(x, y, 0x2), z, 0x4));
    _mm_store_ps(dst + 4, _mm_blend_ps(_mm_blend_ps(y, z, 0x2), x, 0x4));
    _mm_store_ps(dst + 8, _mm_blend_ps(_mm_blend_ps(z, x, 0x2), y, 0x4));
}

inline Soa LoadBlock(const float3* src) {
    const float* f = reinterpret_cast<const float*>(src);
    return Deinterleave(_mm_loadu_ps(f), _mm_loadu_ps(f + 4), _mm_loadu_ps(f + 8));
}

// ((a*x + b*y) + c*z), every operation rounded.
inline __m128 Dot3(__m128 a, __m128 x, __m128 b, __m128 y, __m128 c, __m128 z) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a, x), _mm_mul_ps(b, y)), _mm_mul_ps(c, z));
}

// Shared by both transforms: with_translation selects whether m[3] is added last.
template <bool with_translation>
void Transform(const float4x4& m, const float3* src, float3* dst, int32_t count) {
    const __m128 ax = _mm_set1_ps(m.m[0].x), ay = _mm_set1_ps(m.m[0].y), az = _mm_set1_ps(m.m[0].z);
    const __m128 bx = _mm_set1_ps(m.m[1].x), by = _mm_set1_ps(m.m[1].y), bz = _mm_set1_ps(m.m[1].z);
    const __m128 cx = _mm_set1_ps(m.m[2].x), cy = _mm_set1_ps(m.m[2].y), cz = _mm_set1_ps(m.m[2].z);
    const float tx = with_translation ? m.m[3].x : 0.0f, ty = with_translation ? m.m[3].y : 0.0f,
                tz = with_translation ? m.m[3].z : 0.0f;
    const __m128 vtx = _mm_set1_ps(tx), vty = _mm_set1_ps(ty), vtz = _mm_set1_ps(tz);
    const int32_t blocks = count > 0 ? count & ~3 : 0;
    for (int32_t i = 0; i < blocks; i += 4) {
        const Soa p = LoadBlock(src + i);
        Soa r{Dot3(ax, p.x, bx, p.y, cx, p.z), Dot3(ay, p.x, by, p.y, cy, p.z),
              Dot3(az, p.x, bz, p.y, cz, p.z)};
        if (with_translation)
            r = {_mm_add_ps(r.x, vtx), _mm_add_ps(r.y, vty), _mm_add_ps(r.z, vtz)};
        StoreInterleaved(reinterpret_cast<float*>(dst + i), r);
    }
    for (int32_t i = blocks; i < count; ++i) {
        const float3 p = src[i];
        float3 r{(m.m[0].x * p.x + m.m[1].x * p.y) + m.m[2].x * p.z,
                 (m.m[0].y * p.x + m.m[1].y * p.y) + m.m[2].y * p.z,
                 (m.m[0].z * p.x + m.m[1].z * p.y) + m.m[2].z * p.z};
        if (with_translation)
            r = {r.x + tx, r.y + ty, r.z + tz};
        dst[i] = r;
    }
}

// r0 * (2 - len * r0), every operation rounded.
inline __m128 NewtonRcp(__m128 len, __m128 r0) {
    return _mm_mul_ps(r0, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(len, r0)));
}

}  // namespace

void TransformPoints(const float4x4& m, const float3* src, float3* dst, int32_t count) {
    Transform<true>(m, src, dst, count);
}

void TransformVectors(const float4x4& m, const float3* src, float3* dst, int32_t count) {
    Transform<false>(m, src, dst, count);
}

// The sign pattern of x in 12 interleaved floats: lanes 0 and 3, then 2, then 1.
void NegateXFloat3(float3* data, int32_t count) {
    const __m128 s = _mm_set1_ps(-0.0f), z = _mm_setzero_ps();
    const __m128 m0 = _mm_blend_ps(z, s, 0x9), m1 = _mm_blend_ps(z, s, 0x4),
                 m2 = _mm_blend_ps(z, s, 0x2);
    float* f = reinterpret_cast<float*>(data);
    const int32_t blocks = count > 0 ? count & ~3 : 0;
    for (int32_t i = 0; i < blocks; i += 4, f += 12) {
        _mm_storeu_ps(f, _mm_xor_ps(_mm_loadu_ps(f), m0));
        _mm_storeu_ps(f + 4, _mm_xor_ps(_mm_loadu_ps(f + 4), m1));
        _mm_storeu_ps(f + 8, _mm_xor_ps(_mm_loadu_ps(f + 8), m2));
    }
    for (int32_t i = blocks; i < count; ++i, f += 3) _mm_store_ss(f, _mm_xor_ps(_mm_load_ss(f), s));
}

// One float4 per vector.
void NegateXFloat4(float4* data, int32_t count) {
    const __m128 m = _mm_setr_ps(-0.0f, 0.0f, 0.0f, 0.0f);
    float* f = reinterpret_cast<float*>(data);
    for (int32_t i = 0; i < count; ++i, f += 4) _mm_storeu_ps(f, _mm_xor_ps(_mm_loadu_ps(f), m));
}

// Four vectors (16 floats) per iteration, then one float at a time.
void ScaleValues(float* data, float s, int32_t count) {
    const __m128 v = _mm_set1_ps(s);
    const int32_t blocks = count > 0 ? count & ~15 : 0;
    for (int32_t i = 0; i < blocks; i += 16) {
        float* f = data + i;
        const __m128 a = _mm_loadu_ps(f), b = _mm_loadu_ps(f + 4), c = _mm_loadu_ps(f + 8),
                     d = _mm_loadu_ps(f + 12);
        _mm_storeu_ps(f, _mm_mul_ps(a, v));
        _mm_storeu_ps(f + 4, _mm_mul_ps(b, v));
        _mm_storeu_ps(f + 8, _mm_mul_ps(c, v));
        _mm_storeu_ps(f + 12, _mm_mul_ps(d, v));
    }
    for (int32_t i = blocks; i < count; ++i) data[i] *= s;
}

void NormalizeVectors(float3* data, int32_t count) {
    const int32_t blocks = count > 0 ? count & ~3 : 0;
    for (int32_t i = 0; i < blocks; i += 4) {
        const Soa v = LoadBlock(data + i);
        const __m128 len = _mm_sqrt_ps(Dot3(v.x, v.x, v.y, v.y, v.z, v.z));
        const __m128 r = NewtonRcp(len, _mm_rcp_ps(len));
        StoreInterleaved(reinterpret_cast<float*>(data + i),
                         {_mm_mul_ps(v.x, r), _mm_mul_ps(v.y, r), _mm_mul_ps(v.z, r)});
    }
    for (int32_t i = blocks; i < count; ++i) {
        float* f = reinterpret_cast<float*>(data + i);
        const __m128 x = _mm_load_ss(f), y = _mm_load_ss(f + 1), z = _mm_load_ss(f + 2);
        const __m128 len = _mm_sqrt_ss(Dot3(x, x, y, y, z, z));
        const __m128 r = NewtonRcp(len, _mm_rcp_ss(len));
        _mm_store_ss(f, _mm_mul_ss(x, r));
        _mm_store_ss(f + 1, _mm_mul_ss(y, r));
        _mm_store_ss(f + 2, _mm_mul_ss(z, r));
    }
}

}  // namespace mu::kernels::sse41
