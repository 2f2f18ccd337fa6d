/*
 * Public entry points of the transform kernels: each forwards its arguments unchanged to the build
 * that Dispatch selects among avx512, avx, sse41 and fallback.
 */
#include "mu/kernels/transform.h"

#include "mu/kernels/dispatch.h"

namespace mu::kernels {

// The matrix is passed on by reference (the leading explicit Args), not copied.
void TransformPoints(const float4x4& m, const float3* src, float3* dst, int32_t count) {
    Dispatch<avx512::TransformPoints, avx::TransformPoints, sse41::TransformPoints,
             fallback::TransformPoints, const float4x4&>(m, src, dst, count);
}

void TransformVectors(const float4x4& m, const float3* src, float3* dst, int32_t count) {
    Dispatch<avx512::TransformVectors, avx::TransformVectors, sse41::TransformVectors,
             fallback::TransformVectors, const float4x4&>(m, src, dst, count);
}

// In-place kernels take the array and count only; the same pointer is read and written.
void NegateXFloat3(float3* data, int32_t count) {
    Dispatch<avx512::NegateXFloat3, avx::NegateXFloat3, sse41::NegateXFloat3,
             fallback::NegateXFloat3>(data, count);
}

void NegateXFloat4(float4* data, int32_t count) {
    Dispatch<avx512::NegateXFloat4, avx::NegateXFloat4, sse41::NegateXFloat4,
             fallback::NegateXFloat4>(data, count);
}

void ScaleValues(float* data, float s, int32_t count) {
    // The scale factor sits between the array and the count, in the kernel's own parameter order.
    Dispatch<avx512::ScaleValues, avx::ScaleValues, sse41::ScaleValues, fallback::ScaleValues>(
        data, s, count);
}

// No guard against zero lengths is added here; the builds' behaviour on them passes through.
void NormalizeVectors(float3* data, int32_t count) {
    Dispatch<avx512::NormalizeVectors, avx::NormalizeVectors, sse41::NormalizeVectors,
             fallback::NormalizeVectors>(data, count);
}

}  // namespace mu::kernels
