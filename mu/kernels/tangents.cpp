#include "mu/kernels/tangents.h"

#include <cstdlib>
#include <cstring>

#include "mu/kernels/dispatch.h"

namespace mu::kernels {

void ComputeTangents(float4* dst, const float3* points, const float2* uv, const float3* normals,
                     const int32_t* indices, int32_t triangle_count, int32_t point_count) {
    Dispatch<avx512::ComputeTangents, avx::ComputeTangents, sse41::ComputeTangents,
             fallback::ComputeTangents>(dst, points, uv, normals, indices, triangle_count,
                                        point_count);
}

float* AllocateTangentSums(int32_t point_count, int32_t lanes, size_t* stride) {
    // Sizes in size_t: no 32-bit product can wrap whatever the point count.
    const size_t n = point_count > 0 ? static_cast<size_t>(point_count) : 0;
    const size_t width = static_cast<size_t>(lanes);
    *stride = (n + width - 1) / width * width;
    const size_t bytes = 6 * *stride * sizeof(float);
    if (bytes == 0)
        return nullptr;
    void* sums = std::aligned_alloc(width * sizeof(float), bytes);
    if (sums)
        std::memset(sums, 0, bytes);  // all bits zero is +0.0f
    return static_cast<float*>(sums);
}

void FreeTangentSums(float* sums) {
    std::free(sums);
}

}  // namespace mu::kernels
