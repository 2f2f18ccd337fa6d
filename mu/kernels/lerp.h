// Interpolation kernels: blend two versions a (t = 0) and b (t = 1) of a
// per-vertex array into a destination with one factor t per call. The scene model
// uses them to interpolate meshes and point sets.
//
// Arithmetic, with s = 1 - t computed once in single precision (t is not clamped):
// - blend: a * s + b * t. The SSE4.1 and AVX builds and the fallback round both
//   products and the sum; the AVX-512 build rounds b * t and fuses a * s into the sum.
// - renormalisation of (x, y, z): q = (x*x + y*y) + z*z with every operation rounded
//   (AVX-512: y*y rounded, x*x fused onto it, z*z fused onto that); len = correctly
//   rounded sqrt(q); r0 = estimate of 1 / len; r = r0 * (2 - len * r0) (AVX-512: the
//   bracket fused); result (x * r, y * r, z * r). The SSE4.1 and AVX builds use the
//   12-bit reciprocal estimate, the AVX-512 build the 14-bit one for whole blocks of
//   16 elements and the 12-bit one for the count % 16 elements after them. The
//   fallback, plain scalar code, takes the correctly rounded 1 / len as its estimate,
//   so its results can differ from the SSE4.1 build's in the last bits.
// A zero (or underflowing) length, or a squared length that overflows, gives NaN
// (0xFFC00000) in x, y and z. Infinite inputs give NaN even where their weight is 0.
//
// The destination may be the very array a or b; partial overlap is not supported.
// Sources need no alignment. No element at or past the count is read or written,
// and a count of 0 or below touches no memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mu/types.h"

namespace mu::kernels {

// dst[i] = a[i] * s + b[i] * t for the count floats; dst needs no alignment.
void Lerp(float* dst, const float* a, const float* b, int32_t count, float t);

// Blended and renormalised normals. dst must be 16-byte aligned.
void LerpNormals(float3* dst, const float3* a, const float3* b, int32_t count, float t);

// Blended and renormalised x, y, z; w is a[i].w copied bit for bit (b's w takes no
// part). dst must be 16-byte aligned.
void LerpTangents(float4* dst, const float4* a, const float4* b, int32_t count, float t);

#define MU_LERP_KERNELS                                                                      \
    void Lerp(float* dst, const float* a, const float* b, int32_t count, float t);           \
    void LerpNormals(float3* dst, const float3* a, const float3* b, int32_t count, float t); \
    void LerpTangents(float4* dst, const float4* a, const float4* b, int32_t count, float t);

namespace avx512 {
MU_LERP_KERNELS
}
namespace avx {
MU_LERP_KERNELS
}
namespace sse41 {
MU_LERP_KERNELS
}
namespace fallback {
MU_LERP_KERNELS
}

#undef MU_LERP_KERNELS

}  // namespace mu::kernels

namespace mu {

// Vector arrays are blended as flat runs of 2n, 3n or 4n floats.
inline void Lerp(float* dst, const float* a, const float* b, size_t n, float t) {
    kernels::Lerp(dst, a, b, static_cast<int32_t>(static_cast<uint32_t>(n)), t);
}
inline void Lerp(float2* dst, const float2* a, const float2* b, size_t n, float t) {
    kernels::Lerp(reinterpret_cast<float*>(dst), reinterpret_cast<const float*>(a),
                  reinterpret_cast<const float*>(b),
                  static_cast<int32_t>(static_cast<uint32_t>(n) * 2u), t);
}
inline void Lerp(float3* dst, const float3* a, const float3* b, size_t n, float t) {
    kernels::Lerp(reinterpret_cast<float*>(dst), reinterpret_cast<const float*>(a),
                  reinterpret_cast<const float*>(b),
                  static_cast<int32_t>(static_cast<uint32_t>(n) * 3u), t);
}
inline void Lerp(float4* dst, const float4* a, const float4* b, size_t n, float t) {
    kernels::Lerp(reinterpret_cast<float*>(dst), reinterpret_cast<const float*>(a),
                  reinterpret_cast<const float*>(b),
                  static_cast<int32_t>(static_cast<uint32_t>(n) * 4u), t);
}

inline void LerpNormals(float3* dst, const float3* a, const float3* b, size_t n, float t) {
    kernels::LerpNormals(dst, a, b, static_cast<int32_t>(static_cast<uint32_t>(n)), t);
}

inline void LerpTangents(float4* dst, const float4* a, const float4* b, size_t n, float t) {
    kernels::LerpTangents(dst, a, b, static_cast<int32_t>(static_cast<uint32_t>(n)), t);
}

}  // namespace mu
