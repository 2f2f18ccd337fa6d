// Transform kernels: points and directions through a 4x4 matrix, mirroring across
// x = 0, scaling by one factor and normalisation, over packed arrays.
//
// Arithmetic per build. SSE4.1 and AVX perform the same operations in the same
// order and give identical bits; AVX-512 fuses multiply-add pairs and uses the
// 14-bit reciprocal estimate, so transforms and normalised vectors can differ from
// them in the last bits. The fallback follows the SSE4.1 order with a correctly
// rounded 1 / length in place of the reciprocal estimate. Negation and scaling give
// the same bits in every build.
//
// Transforms and normalisation take the elements in blocks of the build's lane
// count (4, 8 or 16) and the rest as one more block (through a zero-padded copy,
// or with masked loads and stores in the 16-lane build); each block is read whole
// before any of it is written, so the destination may be the source. Their
// destination must start on a 16-byte boundary. Other arrays need only float alignment.
// No element at or past the count is read or written; a count of 0 or below
// touches nothing. Nothing is checked and nothing is reported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mu/types.h"

namespace mu::kernels {

// dst[i].c = m[0].c * x + m[1].c * y + m[2].c * z + m[3].c for c = x, y, z.
// SSE4.1, AVX, fallback: ((m0c*x + m1c*y) + m2c*z) + m3c, every operation rounded.
// AVX-512: t = m1c*y; t = fma(m0c, x, t); t = fma(m2c, z, t); t + m3c.
// The w components of m are never read. dst may be src itself (not a partial overlap).
void TransformPoints(const float4x4& m, const float3* src, float3* dst, int32_t count);

// As TransformPoints without m[3]: directions, not renormalised.
void TransformVectors(const float4x4& m, const float3* src, float3* dst, int32_t count);

// x := -x (sign bit flipped) for every element; y, z (and w) keep their bits.
// The array must not exceed 2^31 bytes.
void NegateXFloat3(float3* data, int32_t count);
void NegateXFloat4(float4* data, int32_t count);

// data[i] *= s for count floats (at most 2^29), one rounded product each.
void ScaleValues(float* data, float s, int32_t count);

// Each vector scaled to unit length in place: q = (x*x + y*y) + z*z (AVX-512:
// fma(z, z, fma(x, x, y*y))), len = sqrt(q), r0 = estimate of 1 / len (12-bit in
// SSE4.1, AVX and AVX-512 trailing elements; 14-bit in AVX-512 blocks; correctly
// rounded in the fallback), r = r0 * (2 - len*r0) (AVX-512: fused 2 - len*r0),
// v *= r. A zero, infinite or NaN length gives NaN (0xFFC00000) in all three
// components: there is no guard.
void NormalizeVectors(float3* data, int32_t count);

#define MU_TRANSFORM_BUILD(ns)                                                               \
    namespace ns {                                                                           \
    void TransformPoints(const float4x4& m, const float3* src, float3* dst, int32_t count);  \
    void TransformVectors(const float4x4& m, const float3* src, float3* dst, int32_t count); \
    void NegateXFloat3(float3* data, int32_t count);                                         \
    void NegateXFloat4(float4* data, int32_t count);                                         \
    void ScaleValues(float* data, float s, int32_t count);                                   \
    void NormalizeVectors(float3* data, int32_t count);                                      \
    }
MU_TRANSFORM_BUILD(avx512)
MU_TRANSFORM_BUILD(avx)
MU_TRANSFORM_BUILD(sse41)
MU_TRANSFORM_BUILD(fallback)
#undef MU_TRANSFORM_BUILD

}  // namespace mu::kernels

namespace mu {

// Points through m: rotation, scale, shear and translation m[3]. Matrix, then source,
// then destination (16-byte aligned; may be src itself).
inline void TransformPoints(const float4x4& m, const float3* src, float3* dst, size_t n) {
    kernels::TransformPoints(m, src, dst, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// Directions through m, without translation and without renormalising.
inline void TransformVectors(const float4x4& m, const float3* src, float3* dst, size_t n) {
    kernels::TransformVectors(m, src, dst, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// Mirrors across x = 0 in place.
inline void NegateX(float3* data, size_t n) {
    kernels::NegateXFloat3(data, static_cast<int32_t>(static_cast<uint32_t>(n)));
}
inline void NegateX(float4* data, size_t n) {
    kernels::NegateXFloat4(data, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// Multiplies every float by s in place; the float3 form scales 3n floats (count
// formed in 32 bits).
inline void ScaleValues(float* data, float s, size_t n) {
    kernels::ScaleValues(data, s, static_cast<int32_t>(static_cast<uint32_t>(n)));
}
inline void ScaleValues(float3* data, float s, size_t n) {
    kernels::ScaleValues(reinterpret_cast<float*>(data), s,
                         static_cast<int32_t>(static_cast<uint32_t>(n) * 3u));
}

// Scales every vector to unit length in place (16-byte aligned array); zero-length
// vectors become NaN.
inline void NormalizeVectors(float3* data, size_t n) {
    kernels::NormalizeVectors(data, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

}  // namespace mu
