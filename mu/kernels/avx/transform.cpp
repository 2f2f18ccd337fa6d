/*
 * Kernels for arrays of float3, float4 and float: affine transform of points or vectors by a
 * float4x4, flipping the sign of x, uniform scaling and normalisation. Float3 arrays go in blocks
 * of eight. LoadBlock turns three loaded vectors into one vector each of x, y and z, the work runs
 * lane by lane, and StoreInterleaved writes the block back in place or to the destination. The
 * last count % 8 elements run one at a time in the same operation order, and a zero or negative
 * count touches nothing.
 */
#include "mu/kernels/transform.h"

#include <immintrin.h>

namespace mu::kernels::avx {

namespace {

// Lane k of each member is element k of the current block of eight.
struct Soa {
    __m256 x, y, z;
};

// Eight interleaved float3 (24 floats in three vectors) as one vector each of x, y
// and z. The 128-bit halves are first regrouped so that the low halves hold
// elements 0-3 and the high halves elements 4-7; each half then goes through the
// same blends and shuffles as in the 4-lane build.
inline Soa LoadBlock(const float3* src) {
    const float* f = reinterpret_cast<const float*>(src);
    const __m256 m0 = _mm256_loadu_ps(f), m1 = _mm256_loadu_ps(f + 8), m2 = _mm256_loadu_ps(f + 16);
    // a holds floats 0-3 and 12-15, b floats 4-7 and 16-19, c floats 8-11 and 20-23, so the low
    // halves cover elements 0-3 and the high halves elements 4-7.
    const __m256 a = _mm256_permute2f128_ps(m0, m1, 0x30);
    const __m256 b = _mm256_permute2f128_ps(m0, m2, 0x21);
    const __m256 c = _mm256_permute2f128_ps(m1, m2, 0x30);
    // Per half, x0 sits in lane 0 of a, x1 in lane 3 of a, x2 in lane 2 of b and x3 in lane 1 of
    // c, so x holds x0, x3, x2, x1 until the shuffle below restores the order.
    const __m256 x = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x44), c, 0x22);
    const __m256 y = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x99), c, 0x44);
    const __m256 z = _mm256_blend_ps(_mm256_blend_ps(a, b, 0x22), c, 0x99);
    return {_mm256_shuffle_ps(x, x, _MM_SHUFFLE(1, 2, 3, 0)),
            _mm256_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1)),
            _mm256_shuffle_ps(z, z, _MM_SHUFFLE(3, 0, 1, 2))};
}

// Inverse of LoadBlock. The destination is 16-byte aligned, not 32, so the 32-byte
// stores are the unaligned form.
inline void StoreInterleaved(float* dst, Soa v) {
    const __m256 x = _mm256_shuffle_ps(v.x, v.x, _MM_SHUFFLE(1, 2, 3, 0));
    const __m256 y = _mm256_shuffle_ps(v.y, v.y, _MM_SHUFFLE(2, 3, 0, 1));
    const __m256 z = _mm256_shuffle_ps(v.z, v.z, _MM_SHUFFLE(3, 0, 1, 2));
    const __m256 a = _mm256_blend_ps(_mm256_blend_ps(x, y, 0x22), z, 0x44);
    const __m256 b = _mm256_blend_ps(_mm256_blend_ps(y, z, 0x22), x, 0x44);
    const __m256 c = _mm256_blend_ps(_mm256_blend_ps(z, x, 0x22), y, 0x44);
    // The low halves of a and b hold floats 0-7 once the components are re-interleaved; the other
    // two stores take floats 8-15 and 16-23 the same way.
    _mm256_storeu_ps(dst, _mm256_permute2f128_ps(a, b, 0x20));
    _mm256_storeu_ps(dst + 8, _mm256_permute2f128_ps(c, a, 0x30));
    _mm256_storeu_ps(dst + 16, _mm256_permute2f128_ps(b, c, 0x31));
}

// ((a*x + b*y) + c*z), every operation rounded.
inline __m256 Dot3(__m256 a, __m256 x, __m256 b, __m256 y, __m256 c, __m256 z) {
    // Kept unfused, with the same grouping as the scalar tail in Transform.
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a, x), _mm256_mul_ps(b, y)),
                         _mm256_mul_ps(c, z));
}

// With with_translation false the translation is zero and the adds are skipped, so the fourth
// column of m is never read.
template <bool with_translation>
void Transform(const float4x4& m, const float3* src, float3* dst, int32_t count) {
    const __m256 ax = _mm256_set1_ps(m.m[0].x), ay = _mm256_set1_ps(m.m[0].y),
                 az = _mm256_set1_ps(m.m[0].z);
    const __m256 bx = _mm256_set1_ps(m.m[1].x), by = _mm256_set1_ps(m.m[1].y),
                 bz = _mm256_set1_ps(m.m[1].z);
    const __m256 cx = _mm256_set1_ps(m.m[2].x), cy = _mm256_set1_ps(m.m[2].y),
                 cz = _mm256_set1_ps(m.m[2].z);
    const float tx = with_translation ? m.m[3].x : 0.0f, ty = with_translation ? m.m[3].y : 0.0f,
                tz = with_translation ? m.m[3].z : 0.0f;
    const __m256 vtx = _mm256_set1_ps(tx), vty = _mm256_set1_ps(ty), vtz = _mm256_set1_ps(tz);
    // Rounds down to a multiple of 8; for example, count 21 gives 16 block elements and 5 tail
    // elements.
    const int32_t blocks = count > 0 ? count & ~7 : 0;
    for (int32_t i = 0; i < blocks; i += 8) {
        const Soa p = LoadBlock(src + i);
        Soa r{Dot3(ax, p.x, bx, p.y, cx, p.z), Dot3(ay, p.x, by, p.y, cy, p.z),
              Dot3(az, p.x, bz, p.y, cz, p.z)};
        if (with_translation)
            r = {_mm256_add_ps(r.x, vtx), _mm256_add_ps(r.y, vty), _mm256_add_ps(r.z, vtz)};
        StoreInterleaved(reinterpret_cast<float*>(dst + i), r);
    }
    // The tail uses the columns of m directly, with the same grouping as Dot3.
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

}  // namespace

// Points take the translation in m.m[3].
void TransformPoints(const float4x4& m, const float3* src, float3* dst, int32_t count) {
    Transform<true>(m, src, dst, count);
}

// Vectors use only the upper 3x3 part of m.
void TransformVectors(const float4x4& m, const float3* src, float3* dst, int32_t count) {
    Transform<false>(m, src, dst, count);
}

// The sign pattern of x in 24 interleaved floats: lanes 0, 3, 6; 1, 4, 7; 2, 5.
void NegateXFloat3(float3* data, int32_t count) {
    // -0.0f has only the sign bit set, so the xor flips the sign of every value, including zeros
    // and NaNs, and leaves y and z bit for bit.
    const __m256 s = _mm256_set1_ps(-0.0f), z = _mm256_setzero_ps();
    const __m256 m0 = _mm256_blend_ps(z, s, 0x49), m1 = _mm256_blend_ps(z, s, 0x92),
                 m2 = _mm256_blend_ps(z, s, 0x24);
    float* f = reinterpret_cast<float*>(data);
    const int32_t blocks = count > 0 ? count & ~7 : 0;
    for (int32_t i = 0; i < blocks; i += 8, f += 24) {
        _mm256_storeu_ps(f, _mm256_xor_ps(_mm256_loadu_ps(f), m0));
        _mm256_storeu_ps(f + 8, _mm256_xor_ps(_mm256_loadu_ps(f + 8), m1));
        _mm256_storeu_ps(f + 16, _mm256_xor_ps(_mm256_loadu_ps(f + 16), m2));
    }
    // The tail reads and writes only the first float of each triple.
    const __m128 s1 = _mm_set_ss(-0.0f);
    for (int32_t i = blocks; i < count; ++i, f += 3)
        _mm_store_ss(f, _mm_xor_ps(_mm_load_ss(f), s1));
}

// Two float4 per vector; an odd last element alone.
void NegateXFloat4(float4* data, int32_t count) {
    // Lanes 0 and 4 are the x of the two float4 in each vector.
    const __m256 m = _mm256_setr_ps(-0.0f, 0.0f, 0.0f, 0.0f, -0.0f, 0.0f, 0.0f, 0.0f);
    float* f = reinterpret_cast<float*>(data);
    const int32_t pairs = count > 0 ? count & ~1 : 0;
    for (int32_t i = 0; i < pairs; i += 2, f += 8)
        _mm256_storeu_ps(f, _mm256_xor_ps(_mm256_loadu_ps(f), m));
    // One element is left when count is odd; only its x is loaded and stored.
    if (pairs < count)
        _mm_store_ss(f, _mm_xor_ps(_mm_load_ss(f), _mm_set_ss(-0.0f)));
}

// Four vectors (32 floats) per iteration, then one float at a time.
void ScaleValues(float* data, float s, int32_t count) {
    const __m256 v = _mm256_set1_ps(s);
    // For example, count 70 gives 64 floats in blocks and 6 scalar multiplies.
    const int32_t blocks = count > 0 ? count & ~31 : 0;
    for (int32_t i = 0; i < blocks; i += 32) {
        float* f = data + i;
        const __m256 a = _mm256_loadu_ps(f), b = _mm256_loadu_ps(f + 8),
                     c = _mm256_loadu_ps(f + 16), d = _mm256_loadu_ps(f + 24);
        _mm256_storeu_ps(f, _mm256_mul_ps(a, v));
        _mm256_storeu_ps(f + 8, _mm256_mul_ps(b, v));
        _mm256_storeu_ps(f + 16, _mm256_mul_ps(c, v));
        _mm256_storeu_ps(f + 24, _mm256_mul_ps(d, v));
    }
    for (int32_t i = blocks; i < count; ++i) data[i] *= s;
}

void NormalizeVectors(float3* data, int32_t count) {
    const __m256 two = _mm256_set1_ps(2.0f);
    const int32_t blocks = count > 0 ? count & ~7 : 0;
    for (int32_t i = 0; i < blocks; i += 8) {
        const Soa v = LoadBlock(data + i);
        const __m256 len = _mm256_sqrt_ps(Dot3(v.x, v.x, v.y, v.y, v.z, v.z));
        // The estimate has about 12 bits; the next line's Newton step r0 * (2 - len * r0) about
        // doubles that.
        const __m256 r0 = _mm256_rcp_ps(len);
        // A zero vector gives len 0 and an infinite estimate, so len * r0 is NaN and all three
        // components come out NaN.
        const __m256 r = _mm256_mul_ps(r0, _mm256_sub_ps(two, _mm256_mul_ps(len, r0)));
        StoreInterleaved(reinterpret_cast<float*>(data + i),
                         {_mm256_mul_ps(v.x, r), _mm256_mul_ps(v.y, r), _mm256_mul_ps(v.z, r)});
    }
    // Tail elements go through the same steps with scalar instructions, one element at a time.
    for (int32_t i = blocks; i < count; ++i) {
        float* f = reinterpret_cast<float*>(data + i);
        const __m128 x = _mm_load_ss(f), y = _mm_load_ss(f + 1), z = _mm_load_ss(f + 2);
        const __m128 q =
            _mm_add_ss(_mm_add_ss(_mm_mul_ss(x, x), _mm_mul_ss(y, y)), _mm_mul_ss(z, z));
        const __m128 len = _mm_sqrt_ss(q);
        const __m128 r0 = _mm_rcp_ss(len);
        const __m128 r = _mm_mul_ss(r0, _mm_sub_ss(_mm_set_ss(2.0f), _mm_mul_ss(len, r0)));
        _mm_store_ss(f, _mm_mul_ss(x, r));
        _mm_store_ss(f + 1, _mm_mul_ss(y, r));
        _mm_store_ss(f + 2, _mm_mul_ss(z, r));
    }
}

}  // namespace mu::kernels::avx
