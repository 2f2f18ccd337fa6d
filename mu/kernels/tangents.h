// Tangent kernel: a unit tangent and a handedness sign per point of an indexed
// triangle mesh, from positions, one texture-coordinate channel and the normals.
//
// 1. Each triangle with |D| > 1e-8 (D the uv determinant) gives a tangent Tt and a
//    bitangent Bt pointing where u and v grow, both of length |D|.
// 2. Each corner adds Tt and Bt, weighted by the triangle's interior angle there,
//    into its point's sums, triangle after triangle in index order (so the sums do
//    not depend on the lane count). A degenerate triangle (a repeated index, a
//    zero-length edge, zero area, a D too small, or a non-finite angle, tangent or
//    bitangent) adds nothing, so it never spoils the points it shares with valid
//    triangles. Angle cosines are clamped to [-1, 1] before the arc cosine.
// 3. Each point's tangent sum is made perpendicular to its normal and normalised;
//    w is +1 or -1 by the side of the normal-tangent plane on which the bitangent
//    sum lies. A point whose sums give no usable direction (a length of at most
//    1e-6) gets a frame built from its normal alone. When that frame's secondary
//    vector coincides with its primary axis (smallest normal component z and
//    |N.x| > |N.y|), w is -1 in every build.
//
// Arithmetic per build. SSE4.1 and AVX give identical bits: every operation rounded,
// 12-bit reciprocal and reciprocal-square-root estimates each refined by one Newton
// step. AVX-512 fuses multiply-add pairs and uses the 14-bit estimates for whole
// groups of 16 triangles or points; the last triangles and points (count % 16) use
// the 12-bit estimates, and those triangles add their products into the sums fused.
// The fallback follows the SSE4.1 order with correctly rounded 1 / x and 1 / sqrt(x)
// in place of the estimates. Results of different builds agree to a few units in the
// last place, except where a length lies close to a threshold.
//
// Preconditions (not checked): both counts >= 0; every index in [0, point_count);
// points, uv and normals hold point_count elements; dst holds point_count elements
// and starts on a 16-byte boundary (each tangent is one aligned 16-byte store).
// Every tangent is written, none is read. If the scratch sums (24 bytes per point)
// cannot be allocated, nothing is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mu/types.h"

namespace mu::kernels {

void ComputeTangents(float4* dst, const float3* points, const float2* uv, const float3* normals,
                     const int32_t* indices, int32_t triangle_count, int32_t point_count);

#define MU_TANGENTS_BUILD(ns)                                                                   \
    namespace ns {                                                                              \
    void ComputeTangents(float4* dst, const float3* points, const float2* uv,                   \
                         const float3* normals, const int32_t* indices, int32_t triangle_count, \
                         int32_t point_count);                                                  \
    }
MU_TANGENTS_BUILD(avx512)
MU_TANGENTS_BUILD(avx)
MU_TANGENTS_BUILD(sse41)
MU_TANGENTS_BUILD(fallback)
#undef MU_TANGENTS_BUILD

// Scratch of the builds: six zeroed float arrays, s[0..2] the tangent sums x, y, z
// and s[3..5] the bitangent sums, each of the point count rounded up to a multiple of
// lanes floats and aligned to 4 * lanes bytes, in one block. False (and nothing to
// free) when no memory is left. Compiled for the baseline processor so that the
// builds need no allocator of their own.
struct TangentSums {
    float* s[6];
};
bool AllocateTangentSums(int32_t point_count, int32_t lanes, TangentSums* sums);
void FreeTangentSums(const TangentSums& sums);

}  // namespace mu::kernels

namespace mu {

// Tangents (x, y, z unit, w = +1 or -1) of an indexed triangle mesh; see above.
inline void ComputeTangents(float4* dst, const float3* points, const float2* uv,
                            const float3* normals, const int32_t* indices, int32_t triangle_count,
                            int32_t point_count) {
    kernels::ComputeTangents(dst, points, uv, normals, indices, triangle_count, point_count);
}

}  // namespace mu
