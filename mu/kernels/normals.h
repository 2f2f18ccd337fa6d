// Smooth normals of an indexed triangle mesh: every point gets the normalised sum
// of the unnormalised face normals (length twice the area, so larger faces weigh
// more) of all triangles that use it. Called by the scene model's mesh refinement
// for plain triangle lists.
//
// Arithmetic. Face normal of triangle (p0, p1, p2): e1 = p1 - p0, e2 = p2 - p0,
// N = (e1y*e2z - e1z*e2y, e1z*e2x - e1x*e2z, e1x*e2y - e1y*e2x); the SSE4.1 and AVX
// builds and the fallback round both products, the AVX-512 build fuses the first
// product into the difference. Each point's sum is the left-to-right single-precision
// sum from +0 of the face normals of its triangles in triangle order, corner 0, 1, 2
// within a triangle, in every build. The sums are renormalised as in mu/kernels/lerp.h:
// 12-bit reciprocal estimate in the SSE4.1 and AVX builds (identical results), 14-bit
// for the points in whole groups of 16 in the AVX-512 build with the 12-bit one for the
// last count % 16, and the correctly rounded 1 / len in the fallback.
//
// A point that no triangle uses, whose face normals cancel, or whose sum's squared
// length underflows or overflows, gets NaN (0xFFC00000) in all three components.
#pragma once

#include <cstdint>

#include "mu/types.h"

namespace mu::kernels {

// Writes dst[0 .. points - 1]; reads 3 * triangles indices and only the points they
// name. Preconditions, not checked: every index lies in 0 .. points - 1; dst is
// 16-byte aligned (it is written in aligned 16-byte units) and holds `points`
// elements; both counts are at most 178,956,960. A point count of 0 or below writes
// nothing; a triangle count of 0 or below gives NaN normals. Allocates one scratch
// block per call (16 bytes per point); if that fails, dst is left unwritten.
void ComputeNormals(float3* dst, const float3* points, const int32_t* indices, int32_t triangles,
                    int32_t point_count);

#define MU_NORMALS_KERNELS                                                         \
    void ComputeNormals(float3* dst, const float3* points, const int32_t* indices, \
                        int32_t triangles, int32_t point_count);

namespace avx512 {
MU_NORMALS_KERNELS
}
namespace avx {
MU_NORMALS_KERNELS
}
namespace sse41 {
MU_NORMALS_KERNELS
}
namespace fallback {
MU_NORMALS_KERNELS
}

#undef MU_NORMALS_KERNELS

}  // namespace mu::kernels

namespace mu {

inline void ComputeNormals(float3* dst, const float3* points, const int32_t* indices,
                           int32_t triangles, int32_t point_count) {
    kernels::ComputeNormals(dst, points, indices, triangles, point_count);
}

}  // namespace mu
