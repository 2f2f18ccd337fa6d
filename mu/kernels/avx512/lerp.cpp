#include "mu/kernels/lerp.h"

#include <immintrin.h>

#include <cstdint>

namespace mu::kernels::avx512 {

namespace {

constexpr int32_t kLanes = 16;
constexpr int kCurrent = _MM_FROUND_CUR_DIRECTION;

// b * t rounded, then a * s fused into the sum.
inline __m512 Blend(__m512 a, __m512 b, __m512 s, __m512 t) {
    return _mm512_fmadd_ps(a, s, _mm512_mul_ps(b, t));
}
inline __m128 BlendOne(__m128 a, __m128 b, __m128 s, __m128 t) {
    return _mm_fmadd_round_ss(a, s, _mm_mul_ss(b, t), kCurrent);
}

// Whole blocks: fused squared length and Newton bracket, 14-bit estimate.
inline void Renormalize(__m512& x, __m512& y, __m512& z) {
    const __m512 q = _mm512_fmadd_ps(z, z, _mm512_fmadd_ps(x, x, _mm512_mul_ps(y, y)));
    const __m512 len = _mm512_sqrt_ps(q);
    const __m512 r0 = _mm512_rcp14_ps(len);
    const __m512 r = _mm512_mul_ps(r0, _mm512_fnmadd_ps(len, r0, _mm512_set1_ps(2.0f)));
    x = _mm512_mul_ps(x, r);
    y = _mm512_mul_ps(y, r);
    z = _mm512_mul_ps(z, r);
}

// Tail elements, one at a time in lane 0: the same fused steps around the 12-bit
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

// Lane tables for the rearrangement of 16 triples (48 floats in three vectors)
// into one vector per component and back; each takes two two-source permutes.
alignas(64) constexpr int32_t kSplit[3][2][16] = {
    {{0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 0, 0, 0, 0, 0},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 17, 20, 23, 26, 29}},
    {{1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 0, 0, 0, 0, 0},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 18, 21, 24, 27, 30}},
    {{2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 0, 0, 0, 0, 0, 0},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 19, 22, 25, 28, 31}},
};
alignas(64) constexpr int32_t kJoin[3][2][16] = {
    {{0, 16, 0, 1, 17, 0, 2, 18, 0, 3, 19, 0, 4, 20, 0, 5},
     {0, 1, 16, 3, 4, 17, 6, 7, 18, 9, 10, 19, 12, 13, 20, 15}},
    {{21, 0, 6, 22, 0, 7, 23, 0, 8, 24, 0, 9, 25, 0, 10, 26},
     {0, 21, 2, 3, 22, 5, 6, 23, 8, 9, 24, 11, 12, 25, 14, 15}},
    {{0, 11, 27, 0, 12, 28, 0, 13, 29, 0, 14, 30, 0, 15, 31, 0},
     {26, 1, 2, 27, 4, 5, 28, 7, 8, 29, 10, 11, 30, 13, 14, 31}},
};

inline __m512i Table(const int32_t* lanes) {
    return _mm512_load_si512(lanes);
}

// Component c of the 16 triples in r0..r2 (floats 0-15, 16-31, 32-47).
inline __m512 Split(__m512 r0, __m512 r1, __m512 r2, int c) {
    const __m512 low = _mm512_permutex2var_ps(r0, Table(kSplit[c][0]), r1);
    return _mm512_permutex2var_ps(low, Table(kSplit[c][1]), r2);
}

// Floats 16k .. 16k + 15 of the triples whose components are x, y, z.
inline __m512 Join(__m512 x, __m512 y, __m512 z, int k) {
    const __m512 xy = _mm512_permutex2var_ps(x, Table(kJoin[k][0]), y);
    return _mm512_permutex2var_ps(xy, Table(kJoin[k][1]), z);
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

// One element's x, y, z blended and renormalised (the tail elements).
inline void LerpOne(const float* a, const float* b, float* dst, __m128 s, __m128 t) {
    __m128 x = BlendOne(_mm_load_ss(a), _mm_load_ss(b), s, t);
    __m128 y = BlendOne(_mm_load_ss(a + 1), _mm_load_ss(b + 1), s, t);
    __m128 z = BlendOne(_mm_load_ss(a + 2), _mm_load_ss(b + 2), s, t);
    RenormalizeOne(x, y, z);
    _mm_store_ss(dst, x);
    _mm_store_ss(dst + 1, y);
    _mm_store_ss(dst + 2, z);
}

}  // namespace

void Lerp(float* dst, const float* a, const float* b, int32_t count, float t) {
    if (count <= 0)
        return;
    const __m512 vt = _mm512_set1_ps(t);
    const __m512 vs = _mm512_set1_ps(1.0f - t);
    const int32_t blocks = count & ~(kLanes - 1);
    for (int32_t i = 0; i < blocks; i += kLanes)
        _mm512_storeu_ps(dst + i, Blend(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), vs, vt));
    if (const int32_t rest = count - blocks) {
        // One final vector whose lanes at or past the count neither load nor store.
        const __mmask16 mask = static_cast<__mmask16>((1u << rest) - 1);
        const __m512 v = Blend(_mm512_maskz_loadu_ps(mask, a + blocks),
                               _mm512_maskz_loadu_ps(mask, b + blocks), vs, vt);
        _mm512_mask_storeu_ps(dst + blocks, mask, v);
    }
}

void LerpNormals(float3* dst, const float3* a, const float3* b, int32_t count, float t) {
    if (count <= 0)
        return;
    const __m512 vt = _mm512_set1_ps(t);
    const __m512 vs = _mm512_set1_ps(1.0f - t);
    float* out = reinterpret_cast<float*>(dst);
    const float* pa = reinterpret_cast<const float*>(a);
    const float* pb = reinterpret_cast<const float*>(b);
    const int32_t blocks = count & ~(kLanes - 1);
    // The blend is per float, so it runs on the interleaved triples before the
    // rearrangement into x, y and z vectors.
    for (int32_t i = 0; i < blocks; i += kLanes) {
        const int32_t f = 3 * i;
        const __m512 r0 = Blend(_mm512_loadu_ps(pa + f), _mm512_loadu_ps(pb + f), vs, vt);
        const __m512 r1 = Blend(_mm512_loadu_ps(pa + f + 16), _mm512_loadu_ps(pb + f + 16), vs, vt);
        const __m512 r2 = Blend(_mm512_loadu_ps(pa + f + 32), _mm512_loadu_ps(pb + f + 32), vs, vt);
        __m512 x = Split(r0, r1, r2, 0), y = Split(r0, r1, r2, 1), z = Split(r0, r1, r2, 2);
        Renormalize(x, y, z);
        _mm512_storeu_ps(out + f, Join(x, y, z, 0));
        _mm512_storeu_ps(out + f + 16, Join(x, y, z, 1));
        _mm512_storeu_ps(out + f + 32, Join(x, y, z, 2));
    }
    const __m128 s1 = _mm512_castps512_ps128(vs), t1 = _mm512_castps512_ps128(vt);
    for (int32_t i = blocks; i < count; ++i) LerpOne(pa + 3 * i, pb + 3 * i, out + 3 * i, s1, t1);
}

void LerpTangents(float4* dst, const float4* a, const float4* b, int32_t count, float t) {
    if (count <= 0)
        return;
    const __m512 vt = _mm512_set1_ps(t);
    const __m512 vs = _mm512_set1_ps(1.0f - t);
    float* out = reinterpret_cast<float*>(dst);
    const float* pa = reinterpret_cast<const float*>(a);
    const float* pb = reinterpret_cast<const float*>(b);
    const int32_t blocks = count & ~(kLanes - 1);
    constexpr __mmask16 kW = 0x8888;
    for (int32_t i = 0; i < blocks; i += kLanes) {
        const int32_t f = 4 * i;
        const __m512 a0 = _mm512_loadu_ps(pa + f), a1 = _mm512_loadu_ps(pa + f + 16);
        const __m512 a2 = _mm512_loadu_ps(pa + f + 32), a3 = _mm512_loadu_ps(pa + f + 48);
        __m512 x = Blend(a0, _mm512_loadu_ps(pb + f), vs, vt);
        __m512 y = Blend(a1, _mm512_loadu_ps(pb + f + 16), vs, vt);
        __m512 z = Blend(a2, _mm512_loadu_ps(pb + f + 32), vs, vt);
        __m512 w = Blend(a3, _mm512_loadu_ps(pb + f + 48), vs, vt);
        Transpose4(x, y, z, w);
        Renormalize(x, y, z);
        Transpose4(x, y, z, w);
        // w comes back from a unchanged; the blended w is dropped.
        _mm512_storeu_ps(out + f, _mm512_mask_blend_ps(kW, x, a0));
        _mm512_storeu_ps(out + f + 16, _mm512_mask_blend_ps(kW, y, a1));
        _mm512_storeu_ps(out + f + 32, _mm512_mask_blend_ps(kW, z, a2));
        _mm512_storeu_ps(out + f + 48, _mm512_mask_blend_ps(kW, w, a3));
    }
    const __m128 s1 = _mm512_castps512_ps128(vs), t1 = _mm512_castps512_ps128(vt);
    for (int32_t i = blocks; i < count; ++i) {
        LerpOne(pa + 4 * i, pb + 4 * i, out + 4 * i, s1, t1);
        _mm_store_ss(out + 4 * i + 3, _mm_load_ss(pa + 4 * i + 3));
    }
}

}  // namespace mu::kernels::avx512
