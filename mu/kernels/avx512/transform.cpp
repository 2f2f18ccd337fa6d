#include "mu/kernels/transform.h"

#include <immintrin.h>

namespace mu::kernels::avx512 {

namespace {

// Lane indices for _mm512_permutex2var_ps that move 16 interleaved float3 (48
// floats in three vectors) into one vector per component and back. Each direction
// takes two permutes per vector: the first picks from two of the three vectors,
// the second fills the lanes that come from the third.
struct LaneIndex {
    alignas(64) int32_t lane[16];
};

// Component c of element k is float 3k + c. Stage 1 gathers the floats below 32
// (vectors 0 and 1); stage 2 keeps those and brings the rest from vector 2.
constexpr LaneIndex GatherIndex(int c, int stage) {
    LaneIndex idx{};
    for (int k = 0; k < 16; ++k) {
        const int f = 3 * k + c;
        idx.lane[k] = stage == 1 ? (f < 32 ? f : 0) : (f < 32 ? k : 16 + f - 32);
    }
    return idx;
}

// Float i of output vector j is component (16j + i) % 3 of element (16j + i) / 3.
// Stage 1 picks x and y components from the x and y vectors; stage 2 keeps them and
// brings z from the z vector.
constexpr LaneIndex ScatterIndex(int j, int stage) {
    LaneIndex idx{};
    for (int i = 0; i < 16; ++i) {
        const int f = 16 * j + i, k = f / 3, c = f % 3;
        idx.lane[i] = stage == 1 ? (c == 0 ? k : c == 1 ? 16 + k : 0) : (c == 2 ? 16 + k : i);
    }
    return idx;
}

constexpr LaneIndex kGather[3][2] = {{GatherIndex(0, 1), GatherIndex(0, 2)},
                                     {GatherIndex(1, 1), GatherIndex(1, 2)},
                                     {GatherIndex(2, 1), GatherIndex(2, 2)}};
constexpr LaneIndex kScatter[3][2] = {{ScatterIndex(0, 1), ScatterIndex(0, 2)},
                                      {ScatterIndex(1, 1), ScatterIndex(1, 2)},
                                      {ScatterIndex(2, 1), ScatterIndex(2, 2)}};

inline __m512i Index(const LaneIndex& idx) {
    return _mm512_load_si512(idx.lane);
}

struct Soa {
    __m512 x, y, z;
};

inline __m512 Gather(int c, __m512 m0, __m512 m1, __m512 m2) {
    const __m512 t = _mm512_permutex2var_ps(m0, Index(kGather[c][0]), m1);
    return _mm512_permutex2var_ps(t, Index(kGather[c][1]), m2);
}

inline __m512 Scatter(int j, Soa v) {
    const __m512 t = _mm512_permutex2var_ps(v.x, Index(kScatter[j][0]), v.y);
    return _mm512_permutex2var_ps(t, Index(kScatter[j][1]), v.z);
}

inline Soa LoadBlock(const float3* src) {
    const float* f = reinterpret_cast<const float*>(src);
    const __m512 m0 = _mm512_loadu_ps(f), m1 = _mm512_loadu_ps(f + 16),
                 m2 = _mm512_loadu_ps(f + 32);
    return {Gather(0, m0, m1, m2), Gather(1, m0, m1, m2), Gather(2, m0, m1, m2)};
}

// The destination is 16-byte aligned, so the 64-byte stores are the unaligned form.
inline void StoreBlock(float3* dst, Soa v) {
    float* f = reinterpret_cast<float*>(dst);
    _mm512_storeu_ps(f, Scatter(0, v));
    _mm512_storeu_ps(f + 16, Scatter(1, v));
    _mm512_storeu_ps(f + 32, Scatter(2, v));
}

// The last count % 16 elements as one block whose lanes past the count are never
// loaded or stored. Every operation is lane by lane, so each element gets exactly
// the bits it would get alone.
struct TailMasks {
    __mmask16 m[3];
};

inline TailMasks MasksFor(int32_t rest) {
    const uint64_t bits = (uint64_t{1} << (3 * rest)) - 1;  // 3 * rest <= 45 floats
    return {{static_cast<__mmask16>(bits), static_cast<__mmask16>(bits >> 16),
             static_cast<__mmask16>(bits >> 32)}};
}

inline Soa LoadTail(const float3* src, TailMasks k) {
    const float* f = reinterpret_cast<const float*>(src);
    const __m512 m0 = _mm512_maskz_loadu_ps(k.m[0], f), m1 = _mm512_maskz_loadu_ps(k.m[1], f + 16),
                 m2 = _mm512_maskz_loadu_ps(k.m[2], f + 32);
    return {Gather(0, m0, m1, m2), Gather(1, m0, m1, m2), Gather(2, m0, m1, m2)};
}

inline void StoreTail(float3* dst, TailMasks k, Soa v) {
    float* f = reinterpret_cast<float*>(dst);
    _mm512_mask_storeu_ps(f, k.m[0], Scatter(0, v));
    _mm512_mask_storeu_ps(f + 16, k.m[1], Scatter(1, v));
    _mm512_mask_storeu_ps(f + 32, k.m[2], Scatter(2, v));
}

// m0c*x fused onto the rounded m1c*y, then m2c*z fused onto that.
inline __m512 FusedDot3(__m512 a, __m512 x, __m512 b, __m512 y, __m512 c, __m512 z) {
    return _mm512_fmadd_ps(c, z, _mm512_fmadd_ps(a, x, _mm512_mul_ps(b, y)));
}

struct Matrix {
    __m512 ax, ay, az, bx, by, bz, cx, cy, cz, tx, ty, tz;
};

template <bool with_translation>
inline Soa TransformSoa(const Matrix& m, Soa p) {
    Soa r{FusedDot3(m.ax, p.x, m.bx, p.y, m.cx, p.z), FusedDot3(m.ay, p.x, m.by, p.y, m.cy, p.z),
          FusedDot3(m.az, p.x, m.bz, p.y, m.cz, p.z)};
    if (with_translation)
        r = {_mm512_add_ps(r.x, m.tx), _mm512_add_ps(r.y, m.ty), _mm512_add_ps(r.z, m.tz)};
    return r;
}

template <bool with_translation>
void Transform(const float4x4& mat, const float3* src, float3* dst, int32_t count) {
    if (count <= 0)
        return;
    const float4* c = mat.m;
    const Matrix m{_mm512_set1_ps(c[0].x),
                   _mm512_set1_ps(c[0].y),
                   _mm512_set1_ps(c[0].z),
                   _mm512_set1_ps(c[1].x),
                   _mm512_set1_ps(c[1].y),
                   _mm512_set1_ps(c[1].z),
                   _mm512_set1_ps(c[2].x),
                   _mm512_set1_ps(c[2].y),
                   _mm512_set1_ps(c[2].z),
                   _mm512_set1_ps(with_translation ? c[3].x : 0.0f),
                   _mm512_set1_ps(with_translation ? c[3].y : 0.0f),
                   _mm512_set1_ps(with_translation ? c[3].z : 0.0f)};
    const int32_t blocks = count & ~15;
    for (int32_t i = 0; i < blocks; i += 16)
        StoreBlock(dst + i, TransformSoa<with_translation>(m, LoadBlock(src + i)));
    if (const int32_t rest = count - blocks) {
        const TailMasks k = MasksFor(rest);
        StoreTail(dst + blocks, k, TransformSoa<with_translation>(m, LoadTail(src + blocks, k)));
    }
}

// 1 / len by the given estimate, then r0 * (2 - len*r0) with the inner part fused.
inline __m512 NewtonRcp(__m512 len, __m512 r0) {
    return _mm512_mul_ps(r0, _mm512_fnmadd_ps(len, r0, _mm512_set1_ps(2.0f)));
}

// The 12-bit estimate of SSE (RCPPS) on both 256-bit halves.
inline __m512 Rcp12(__m512 v) {
    const __m256 lo = _mm256_rcp_ps(_mm512_castps512_ps256(v));
    const __m256 hi = _mm256_rcp_ps(_mm512_extractf32x8_ps(v, 1));
    return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
}

inline __m512 Length(Soa v) {
    return _mm512_sqrt_ps(FusedDot3(v.x, v.x, v.y, v.y, v.z, v.z));
}

inline Soa Scale(Soa v, __m512 r) {
    return {_mm512_mul_ps(v.x, r), _mm512_mul_ps(v.y, r), _mm512_mul_ps(v.z, r)};
}

}  // namespace

void TransformPoints(const float4x4& m, const float3* src, float3* dst, int32_t count) {
    Transform<true>(m, src, dst, count);
}

void TransformVectors(const float4x4& m, const float3* src, float3* dst, int32_t count) {
    Transform<false>(m, src, dst, count);
}

// The sign pattern of x in 48 interleaved floats: every third lane, starting at
// lane 0, 2 and 1 of the three vectors.
void NegateXFloat3(float3* data, int32_t count) {
    const __m512 s = _mm512_set1_ps(-0.0f), z = _mm512_setzero_ps();
    const __m512 m0 = _mm512_mask_blend_ps(0x9249, z, s), m1 = _mm512_mask_blend_ps(0x4924, z, s),
                 m2 = _mm512_mask_blend_ps(0x2492, z, s);
    float* f = reinterpret_cast<float*>(data);
    const int32_t blocks = count > 0 ? count & ~15 : 0;
    for (int32_t i = 0; i < blocks; i += 16, f += 48) {
        _mm512_storeu_ps(f, _mm512_xor_ps(_mm512_loadu_ps(f), m0));
        _mm512_storeu_ps(f + 16, _mm512_xor_ps(_mm512_loadu_ps(f + 16), m1));
        _mm512_storeu_ps(f + 32, _mm512_xor_ps(_mm512_loadu_ps(f + 32), m2));
    }
    const __m128 s1 = _mm_set_ss(-0.0f);
    for (int32_t i = blocks; i < count; ++i, f += 3)
        _mm_store_ss(f, _mm_xor_ps(_mm_load_ss(f), s1));
}

// Four float4 per vector; the last count % 4 one at a time.
void NegateXFloat4(float4* data, int32_t count) {
    const __m512 m = _mm512_mask_blend_ps(0x1111, _mm512_setzero_ps(), _mm512_set1_ps(-0.0f));
    float* f = reinterpret_cast<float*>(data);
    const int32_t quads = count > 0 ? count & ~3 : 0;
    for (int32_t i = 0; i < quads; i += 4, f += 16)
        _mm512_storeu_ps(f, _mm512_xor_ps(_mm512_loadu_ps(f), m));
    const __m128 s1 = _mm_set_ss(-0.0f);
    for (int32_t i = quads; i < count; ++i, f += 4) _mm_store_ss(f, _mm_xor_ps(_mm_load_ss(f), s1));
}

// Four vectors (64 floats) per iteration, then one float at a time.
void ScaleValues(float* data, float s, int32_t count) {
    const __m512 v = _mm512_set1_ps(s);
    const int32_t blocks = count > 0 ? count & ~63 : 0;
    for (int32_t i = 0; i < blocks; i += 64) {
        float* f = data + i;
        const __m512 a = _mm512_loadu_ps(f), b = _mm512_loadu_ps(f + 16),
                     c = _mm512_loadu_ps(f + 32), d = _mm512_loadu_ps(f + 48);
        _mm512_storeu_ps(f, _mm512_mul_ps(a, v));
        _mm512_storeu_ps(f + 16, _mm512_mul_ps(b, v));
        _mm512_storeu_ps(f + 32, _mm512_mul_ps(c, v));
        _mm512_storeu_ps(f + 48, _mm512_mul_ps(d, v));
    }
    for (int32_t i = blocks; i < count; ++i) data[i] *= s;
}

// Whole blocks use the 14-bit estimate, the last count % 16 vectors the 12-bit one.
void NormalizeVectors(float3* data, int32_t count) {
    if (count <= 0)
        return;
    const int32_t blocks = count & ~15;
    for (int32_t i = 0; i < blocks; i += 16) {
        const Soa v = LoadBlock(data + i);
        const __m512 len = Length(v);
        StoreBlock(data + i, Scale(v, NewtonRcp(len, _mm512_rcp14_ps(len))));
    }
    if (const int32_t rest = count - blocks) {
        const TailMasks k = MasksFor(rest);
        const Soa v = LoadTail(data + blocks, k);
        const __m512 len = Length(v);
        StoreTail(data + blocks, k, Scale(v, NewtonRcp(len, Rcp12(len))));
    }
}

}  // namespace mu::kernels::avx512
