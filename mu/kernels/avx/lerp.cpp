#include "mu/kernels/lerp.h"

#include <immintrin.h>

#include <cstdint>

namespace mu::kernels::avx {

namespace {

constexpr int32_t kLanes = 8;

// a * s + b * t with both products and the sum rounded, as in the 4-lane build.
inline __m256 Blend(__m256 a, __m256 b, __m256 s, __m256 t) {
    return _mm256_add_ps(_mm256_mul_ps(a, s), _mm256_mul_ps(b, t));
}
inline __m128 Blend(__m128 a, __m128 b, __m128 s, __m128 t) {
    return _mm_add_ps(_mm_mul_ps(a, s), _mm_mul_ps(b, t));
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

// Eight triples as 24 floats f0..f23 in r0..r2. Each 128-bit half is handled like
// the 4-lane build's four triples: the low halves hold elements 0-3 (f0-11), the
// high halves elements 4-7 (f12-23), so v0 = f0-3|f12-15, v1 = f4-7|f16-19,
// v2 = f8-11|f20-23 become x, y, z with elements 0-3 low and 4-7 high.
inline void Deinterleave3(__m256 r0, __m256 r1, __m256 r2, __m256& x, __m256& y, __m256& z) {
    const __m256 v0 = _mm256_permute2f128_ps(r0, r1, 0x30);
    const __m256 v1 = _mm256_permute2f128_ps(r0, r2, 0x21);
    const __m256 v2 = _mm256_permute2f128_ps(r1, r2, 0x30);
    const __m256 tx = _mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x44), v2, 0x22);
    const __m256 ty = _mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x99), v2, 0x44);
    const __m256 tz = _mm256_blend_ps(_mm256_blend_ps(v0, v1, 0x22), v2, 0x99);
    x = _mm256_shuffle_ps(tx, tx, _MM_SHUFFLE(1, 2, 3, 0));
    y = _mm256_shuffle_ps(ty, ty, _MM_SHUFFLE(2, 3, 0, 1));
    z = _mm256_shuffle_ps(tz, tz, _MM_SHUFFLE(3, 0, 1, 2));
}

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

// 4 x 4 transpose within each 128-bit half.
inline void Transpose4(__m256& r0, __m256& r1, __m256& r2, __m256& r3) {
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
    const __m256 t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
    r0 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(1, 0, 1, 0));
    r1 = _mm256_shuffle_ps(t0, t1, _MM_SHUFFLE(3, 2, 3, 2));
    r2 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(1, 0, 1, 0));
    r3 = _mm256_shuffle_ps(t2, t3, _MM_SHUFFLE(3, 2, 3, 2));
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
    const __m256 vt = _mm256_set1_ps(t);
    const __m256 vs = _mm256_set1_ps(1.0f - t);
    const int32_t blocks = count & ~(kLanes - 1);
    for (int32_t i = 0; i < blocks; i += kLanes)
        _mm256_storeu_ps(dst + i, Blend(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), vs, vt));
    if (const int32_t rest = count - blocks) {
        // One final vector whose lanes at or past the count neither load nor store.
        const __m128i n = _mm_set1_epi32(rest);
        const __m256i mask = _mm256_setr_m128i(_mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), n),
                                               _mm_cmplt_epi32(_mm_setr_epi32(4, 5, 6, 7), n));
        const __m256 v = Blend(_mm256_maskload_ps(a + blocks, mask),
                               _mm256_maskload_ps(b + blocks, mask), vs, vt);
        _mm256_maskstore_ps(dst + blocks, mask, v);
    }
}

void LerpNormals(float3* dst, const float3* a, const float3* b, int32_t count, float t) {
    if (count <= 0)
        return;
    const __m256 vt = _mm256_set1_ps(t);
    const __m256 vs = _mm256_set1_ps(1.0f - t);
    float* out = reinterpret_cast<float*>(dst);
    const float* pa = reinterpret_cast<const float*>(a);
    const float* pb = reinterpret_cast<const float*>(b);
    const int32_t blocks = count & ~(kLanes - 1);
    // The blend is per float, so it runs on the interleaved triples before the
    // rearrangement into x, y and z vectors.
    for (int32_t i = 0; i < blocks; i += kLanes) {
        const int32_t f = 3 * i;
        __m256 x, y, z;
        Deinterleave3(Blend(_mm256_loadu_ps(pa + f), _mm256_loadu_ps(pb + f), vs, vt),
                      Blend(_mm256_loadu_ps(pa + f + 8), _mm256_loadu_ps(pb + f + 8), vs, vt),
                      Blend(_mm256_loadu_ps(pa + f + 16), _mm256_loadu_ps(pb + f + 16), vs, vt), x,
                      y, z);
        Renormalize(x, y, z);
        __m256 r0, r1, r2;
        Interleave3(x, y, z, r0, r1, r2);
        _mm256_storeu_ps(out + f, r0);
        _mm256_storeu_ps(out + f + 8, r1);
        _mm256_storeu_ps(out + f + 16, r2);
    }
    const __m128 s1 = _mm256_castps256_ps128(vs), t1 = _mm256_castps256_ps128(vt);
    for (int32_t i = blocks; i < count; ++i) LerpOne(pa + 3 * i, pb + 3 * i, out + 3 * i, s1, t1);
}

void LerpTangents(float4* dst, const float4* a, const float4* b, int32_t count, float t) {
    if (count <= 0)
        return;
    const __m256 vt = _mm256_set1_ps(t);
    const __m256 vs = _mm256_set1_ps(1.0f - t);
    float* out = reinterpret_cast<float*>(dst);
    const float* pa = reinterpret_cast<const float*>(a);
    const float* pb = reinterpret_cast<const float*>(b);
    const int32_t blocks = count & ~(kLanes - 1);
    for (int32_t i = 0; i < blocks; i += kLanes) {
        const int32_t f = 4 * i;
        const __m256 a0 = _mm256_loadu_ps(pa + f), a1 = _mm256_loadu_ps(pa + f + 8);
        const __m256 a2 = _mm256_loadu_ps(pa + f + 16), a3 = _mm256_loadu_ps(pa + f + 24);
        __m256 x = Blend(a0, _mm256_loadu_ps(pb + f), vs, vt);
        __m256 y = Blend(a1, _mm256_loadu_ps(pb + f + 8), vs, vt);
        __m256 z = Blend(a2, _mm256_loadu_ps(pb + f + 16), vs, vt);
        __m256 w = Blend(a3, _mm256_loadu_ps(pb + f + 24), vs, vt);
        Transpose4(x, y, z, w);
        Renormalize(x, y, z);
        Transpose4(x, y, z, w);
        // w comes back from a unchanged; the blended w is dropped.
        _mm256_storeu_ps(out + f, _mm256_blend_ps(x, a0, 0x88));
        _mm256_storeu_ps(out + f + 8, _mm256_blend_ps(y, a1, 0x88));
        _mm256_storeu_ps(out + f + 16, _mm256_blend_ps(z, a2, 0x88));
        _mm256_storeu_ps(out + f + 24, _mm256_blend_ps(w, a3, 0x88));
    }
    const __m128 s1 = _mm256_castps256_ps128(vs), t1 = _mm256_castps256_ps128(vt);
    for (int32_t i = blocks; i < count; ++i) {
        LerpOne(pa + 4 * i, pb + 4 * i, out + 4 * i, s1, t1);
        _mm_store_ss(out + 4 * i + 3, _mm_load_ss(pa + 4 * i + 3));
    }
}

}  // namespace mu::kernels::avx
