/*
 * Hands ComputeNormals to Dispatch with the avx512, avx, sse41 and fallback builds, in that order,
 * and passes the arguments through unchanged.
 */
#include "mu/kernels/normals.h"

#include "mu/kernels/dispatch.h"

namespace mu::kernels {

void ComputeNormals(float3* dst, const float3* points, const int32_t* indices, int32_t triangles,
                    int32_t point_count) {
    Dispatch<avx512::ComputeNormals, avx::ComputeNormals, sse41::ComputeNormals,
             fallback::ComputeNormals>(dst, points, indices, triangles, point_count);
}

}  // namespace mu::kernels
