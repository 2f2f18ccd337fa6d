#include "mu/kernels/normals.h"

#include <cmath>
#include <cstdlib>

namespace mu::kernels::fallback {

// Plain loops with the 4-lane build's arithmetic and order of additions; the
// reciprocal of each length is the correctly rounded 1 / len instead of the
// processor's estimate, refined by the same Newton step.
void ComputeNormals(float3* dst, const float3* points, const int32_t* indices, int32_t triangles,
                    int32_t point_count) {
    if (point_count <= 0)
        return;
    // calloc clears the sums to +0.0.
    auto* sums =
        static_cast<float3*>(std::calloc(static_cast<size_t>(point_count), sizeof(float3)));
    if (sums == nullptr)
        return;
    for (int32_t t = 0; t < triangles; ++t) {
        const int32_t* corner = indices + 3 * static_cast<size_t>(t);
        const float3 p0 = points[corner[0]], p1 = points[corner[1]], p2 = points[corner[2]];
        const float e1x = p1.x - p0.x, e1y = p1.y - p0.y, e1z = p1.z - p0.z;
        const float e2x = p2.x - p0.x, e2y = p2.y - p0.y, e2z = p2.z - p0.z;
        const float nx = e1y * e2z - e1z * e2y;
        const float ny = e1z * e2x - e1x * e2z;
        const float nz = e1x * e2y - e1y * e2x;
        for (int32_t c = 0; c < 3; ++c) {
            float3& sum = sums[corner[c]];
            sum.x += nx;
            sum.y += ny;
            sum.z += nz;
        }
    }
    for (int32_t v = 0; v < point_count; ++v) {
        const float3 n = sums[v];
        const float len = std::sqrt((n.x * n.x + n.y * n.y) + n.z * n.z);
        const float r0 = 1.0f / len;
        const float r = r0 * (2.0f - len * r0);
        dst[v] = {n.x * r, n.y * r, n.z * r};
    }
    std::free(sums);
}

}  // namespace mu::kernels::fallback
