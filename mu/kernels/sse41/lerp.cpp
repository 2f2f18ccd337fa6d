#include "mu/kernels/lerp.h"

#include <immintrin.h>

#include <cstdint>

namespace mu::kernels::sse41 {

namespace {

constexpr int32_t kLanes = 4;

// a * s + b * t with both products and the sum rounded.
inline __m128 Blend(__m128 a, __m128 b, __m128 s, __m128 t) {
    return _mm_add_ps(_mm_mul_ps(a, s), _mm_mul_ps(b, t));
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

// Three vectors holding four interleaved triples become one vector per component,
// and back: v0 = x0 y0 z0 x1, v1 = y1 z1 x2 y2, v2 = z2 x3 y3 z3.
inline void Deinterleave3(__m128 v0, __m128 v1, __m128 v2, __m128& x, __m128& y, __m128& z) {
    const __m128 tx = _mm_blend_ps(_mm_blend_ps(v0, v1, 0x4), v2, 0x2);  // x0 x3 x2 x1
    const __m128 ty = _mm_blend_ps(_mm_blend_ps(v0, v1, 0x9), v2, 0x4);  // y1 y0 y3 y2
    const __m128 tz = _mm_blend_ps(_mm_blend_ps(v0, v1, 0x2), v2, 0x9);  // z2 z1 z0 z3
    x = _mm_shuffle_ps(tx, tx, _MM_SHUFFLE(1, 2, 3, 0));
    y = _mm_shuffle_ps(ty, ty, _MM_SHUFFLE(2, 3, 0, 1));
    z = _mm_shuffle_ps(tz, tz, _MM_SHUFFLE(3, 0, 1, 2));
}

inline void Interleave3(__m128 x, __m128 y, __m128 z, __m128& v0, __m128& v1, __m128& v2) {
    const __m128 tx = _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 2, 3, 0));  // x0 x3 x2 x1
    const __m128 ty = _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1));  // y1 y0 y3 y2
    const __m128 tz = _mm_shuffle_ps(z, z, _MM_SHUFFLE(3, 0, 1, 2));  // z2 z1 z0 z3
    v0 = _mm_blend_ps(_mm_blend_ps(tx, ty, 0x2), tz, 0x4);
    v1 = _mm_blend_ps(_mm_blend_ps(ty, tz, 0x2), tx, 0x4);
    v2 = _mm_blend_ps(_mm_blend_ps(tz, tx, 0x2), ty, 0x4);
}

// One element's x, y, z blended and renormalised in lane 0 (the tail elements).
inline void LerpOne(const float* a, const float* b, float* dst, __m128 s, __m128 t) {
    __m128 x = Blend(_mm_load_ss(a), _mm_load_ss(b), s, t);
    __m128 y = Blend(_mm_load_ss(a + 1), _mm_load_ss(b + 1), s, t);
    __m128 z = Blend(_mm_load_ss(a + 2), _mm_load_ss(b + 2), s, t);
    Renormalize(x, y, z);
    _mm_store_ss(dst, x);
    _mm_store_ss(dst + 1, y);
    _mm_store_ss(dst + 2, z);
}

}  // namespace

void Lerp(float* dst, const float* a, const float* b, int32_t count, float t) {
    if (count <= 0)
        return;
    const __m128 vt = _mm_set1_ps(t);
    const __m128 vs = _mm_set1_ps(1.0f - t);
    const int32_t blocks = count & ~(kLanes - 1);
    for (int32_t i = 0; i < blocks; i += kLanes)
        _mm_storeu_ps(dst + i, Blend(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i), vs, vt));
    // SSE4.1 has no masked loads: the tail goes one float at a time, same arithmetic.
    for (int32_t i = blocks; i < count; ++i)
        _mm_store_ss(dst + i, Blend(_mm_load_ss(a + i), _mm_load_ss(b + i), vs, vt));
}

void LerpNormals(float3* dst, const float3* a, const float3* b, int32_t count, float t) {
    if (count <= 0)
        return;
    const __m128 vt = _mm_set1_ps(t);
    const __m128 vs = _mm_set1_ps(1.0f - t);
    float* out = reinterpret_cast<float*>(dst);
    const float* pa = reinterpret_cast<const float*>(a);
    const float* pb = reinterpret_cast<const float*>(b);
    const int32_t blocks = count & ~(kLanes - 1);
    // The blend is per float, so it runs on the interleaved triples before the
    // rearrangement into x, y and z vectors.
    for (int32_t i = 0; i < blocks; i += kLanes) {
        const int32_t f = 3 * i;
        __m128 x, y, z;
        Deinterleave3(Blend(_mm_loadu_ps(pa + f), _mm_loadu_ps(pb + f), vs, vt),
                      Blend(_mm_loadu_ps(pa + f + 4), _mm_loadu_ps(pb + f + 4), vs, vt),
                      Blend(_mm_loadu_ps(pa + f + 8), _mm_loadu_ps(pb + f + 8), vs, vt), x, y, z);
        Renormalize(x, y, z);
        __m128 v0, v1, v2;
        Interleave3(x, y, z, v0, v1, v2);
        _mm_store_ps(out + f, v0);
        _mm_store_ps(out + f + 4, v1);
        _mm_store_ps(out + f + 8, v2);
    }
    for (int32_t i = blocks; i < count; ++i) LerpOne(pa + 3 * i, pb + 3 * i, out + 3 * i, vs, vt);
}

void LerpTangents(float4* dst, const float4* a, const float4* b, int32_t count, float t) {
    if (count <= 0)
        return;
    const __m128 vt = _mm_set1_ps(t);
    const __m128 vs = _mm_set1_ps(1.0f - t);
    float* out = reinterpret_cast<float*>(dst);
    const float* pa = reinterpret_cast<const float*>(a);
    const float* pb = reinterpret_cast<const float*>(b);
    const int32_t blocks = count & ~(kLanes - 1);
    for (int32_t i = 0; i < blocks; i += kLanes) {
        const int32_t f = 4 * i;
        const __m128 a0 = _mm_loadu_ps(pa + f), a1 = _mm_loadu_ps(pa + f + 4);
        const __m128 a2 = _mm_loadu_ps(pa + f + 8), a3 = _mm_loadu_ps(pa + f + 12);
        __m128 x = Blend(a0, _mm_loadu_ps(pb + f), vs, vt);
        __m128 y = Blend(a1, _mm_loadu_ps(pb + f + 4), vs, vt);
        __m128 z = Blend(a2, _mm_loadu_ps(pb + f + 8), vs, vt);
        __m128 w = Blend(a3, _mm_loadu_ps(pb + f + 12), vs, vt);
        _MM_TRANSPOSE4_PS(x, y, z, w);
        Renormalize(x, y, z);
        _MM_TRANSPOSE4_PS(x, y, z, w);
        // w comes back from a unchanged; the blended w is dropped.
        _mm_store_ps(out + f, _mm_blend_ps(x, a0, 0x8));
        _mm_store_ps(out + f + 4, _mm_blend_ps(y, a1, 0x8));
        _mm_store_ps(out + f + 8, _mm_blend_ps(z, a2, 0x8));
        _mm_store_ps(out + f + 12, _mm_blend_ps(w, a3, 0x8));
    }
    for (int32_t i = blocks; i < count; ++i) {
        LerpOne(pa + 4 * i, pb + 4 * i, out + 4 * i, vs, vt);
        _mm_store_ss(out + 4 * i + 3, _mm_load_ss(pa + 4 * i + 3));
    }
}

}  // namespace mu::kernels::sse41
