/*
 * Picks a build for the tangent kernel through Dispatch and provides the scratch allocation that
 * every build shares.
 */
#include "mu/kernels/tangents.h"

#include <cstring>

#include "mu/aligned_memory.h"
#include "mu/kernels/dispatch.h"

namespace mu::kernels {

void ComputeTangents(float4* dst, const float3* points, const float2* uv, const float3* normals,
                     const int32_t* indices, int32_t triangle_count, int32_t point_count) {
    Dispatch<avx512::ComputeTangents, avx::ComputeTangents, sse41::ComputeTangents,
             fallback::ComputeTangents>(dst, points, uv, normals, indices, triangle_count,
                                        point_count);
}

bool AllocateTangentSums(int32_t point_count, int32_t lanes, TangentSums* sums) {
    // Sizes in size_t: no 32-bit product can wrap whatever the point count.
    const size_t n = point_count > 0 ? static_cast<size_t>(point_count) : 0;
    const size_t width = static_cast<size_t>(lanes);
    // Rounds up to a whole number of lanes: 10 points with 4 lanes give a stride of 12 floats.
    const size_t stride = (n + width - 1) / width * width;
    const size_t bytes = 6 * stride * sizeof(float);
    // A point count of zero or below gives zero bytes, so no block is allocated.
    if (bytes == 0)
        return false;
    auto* block = static_cast<float*>(mu::AllocateAligned(bytes, width * sizeof(float)));
    if (!block)
        return false;
    std::memset(block, 0, bytes);  // all bits zero is +0.0f
    // The six arrays lie one after another in the block, each stride floats long, so s[0] is the
    // block's start.
    for (size_t j = 0; j < 6; ++j) sums->s[j] = block + j * stride;
    return true;
}

void FreeTangentSums(const TangentSums& sums) {
    // Only s[0] is freed, because it is the start of the single block holding all six arrays.
    mu::FreeAligned(sums.s[0]);
}

}  // namespace mu::kernels
