/*
 * Forwards each array routine in mu::second to its kernel in mu::kernels, turning the size_t
 * element count into the int32_t count the kernels take, and forwards the two mu::scalar::second
 * FindMinMax forms to mu::scalar. No wrapper keeps state, checks a pointer or validates a count,
 * so the caller's arrays and references reach the kernels unchanged, and aliasing, null and bounds
 * rules are the kernels' own. The only arithmetic is the count conversion in KernelCount. Most
 * wrappers call it with one unit per element, so the kernels receive element counts rather than
 * float counts.
 */
#include "mu/second_entry_points.h"

#include "mu/kernels/bounds.h"
#include "mu/kernels/decode.h"
#include "mu/kernels/encode.h"
#include "mu/kernels/lerp.h"
#include "mu/kernels/normals.h"
#include "mu/kernels/tangents.h"
#include "mu/kernels/transform.h"
#include "mu/scalar.h"

namespace mu::second {
namespace {

// The kernel count the wrappers hand on: the low 32 bits of n times the number of floats
// per element, formed in 32-bit arithmetic.
int32_t KernelCount(size_t n, uint32_t floats_per_element = 1) {
    // For n = 5 and 3 floats per element the kernel receives 15.
    return static_cast<int32_t>(static_cast<uint32_t>(n) * floats_per_element);
}

}  // namespace

void FindMinMax(const int32_t* src, size_t n, int32_t& min, int32_t& max) {
    // min and max go to the kernel as pointers to the caller's references, so the kernel writes
    // the results straight into them.
    kernels::FindMinMaxInt(src, KernelCount(n), &min, &max);
}
void FindMinMax(const float* src, size_t n, float& min, float& max) {
    kernels::FindMinMaxFloat(src, KernelCount(n), &min, &max);
}
void FindMinMax(const float2* src, size_t n, float2& min, float2& max) {
    kernels::FindMinMaxFloat2(src, KernelCount(n), &min, &max);
}
void FindMinMax(const float3* src, size_t n, float3& min, float3& max) {
    kernels::FindMinMaxFloat3(src, KernelCount(n), &min, &max);
}
void FindMinMax(const float4* src, size_t n, float4& min, float4& max) {
    kernels::FindMinMaxFloat4(src, KernelCount(n), &min, &max);
}
// n counts floats here, not vectors.
bool NearlyEqual(const float* a, const float* b, size_t n, float eps) {
    return kernels::NearlyEqual(a, b, KernelCount(n), eps);
}

void TransformPoints(const float4x4& m, const float3* src, float3* dst, size_t n) {
    kernels::TransformPoints(m, src, dst, KernelCount(n));
}
void TransformVectors(const float4x4& m, const float3* src, float3* dst, size_t n) {
    kernels::TransformVectors(m, src, dst, KernelCount(n));
}
void NegateX(float3* data, size_t n) {
    // The float3 and float4 forms call separate kernels because the element stride differs; n is
    // an element count in both.
    kernels::NegateXFloat3(data, KernelCount(n));
}
void NegateX(float4* data, size_t n) {
    kernels::NegateXFloat4(data, KernelCount(n));
}
void ScaleValues(float* data, float s, size_t n) {
    kernels::ScaleValues(data, s, KernelCount(n));
}
void ScaleValues(float3* data, float s, size_t n) {
    // Treats the float3 array as 3n consecutive floats and reuses the plain float kernel, so 4
    // points means 12 scaled floats. This needs float3 to hold exactly three packed floats.
    kernels::ScaleValues(reinterpret_cast<float*>(data), s, KernelCount(n, 3));
}
void NormalizeVectors(float3* data, size_t n) {
    kernels::NormalizeVectors(data, KernelCount(n));
}

void ComputeNormals(float3* dst, const float3* points, const int32_t* indices, int32_t triangles,
                    int32_t point_count) {
    // The triangle and point counts arrive as int32_t and are passed on as they are, without
    // KernelCount.
    kernels::ComputeNormals(dst, points, indices, triangles, point_count);
}
void ComputeTangents(float4* dst, const float3* points, const float2* uv, const float3* normals,
                     const int32_t* indices, int32_t triangle_count, int32_t point_count) {
    // Same order as ComputeNormals with the uv and normal arrays added; the counts again pass
    // through unconverted.
    kernels::ComputeTangents(dst, points, uv, normals, indices, triangle_count, point_count);
}

void Lerp(float* dst, const float* a, const float* b, size_t n, float t) {
    kernels::Lerp(dst, a, b, KernelCount(n), t);
}
void LerpNormals(float3* dst, const float3* a, const float3* b, size_t n, float t) {
    kernels::LerpNormals(dst, a, b, KernelCount(n), t);
}
void LerpTangents(float4* dst, const float4* a, const float4* b, size_t n, float t) {
    kernels::LerpTangents(dst, a, b, KernelCount(n), t);
}

// Each encoder and decoder below passes n through KernelCount with one unit per element; how the
// 24-bit forms lay out their byte arrays is left to the kernel.
void ConvertFloatToHalf(uint16_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToHalf(dst, src, KernelCount(n));
}
void ConvertFloatToSnorm8(int8_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToSnorm8(dst, src, KernelCount(n));
}
void ConvertFloatToSnorm16(int16_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToSnorm16(dst, src, KernelCount(n));
}
void ConvertFloatToSnorm24(uint8_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToSnorm24(dst, src, KernelCount(n));
}
void ConvertFloatToSnorm32(int32_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToSnorm32(dst, src, KernelCount(n));
}
void ConvertFloatToUnorm8(uint8_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToUnorm8(dst, src, KernelCount(n));
}
void ConvertFloatToUnorm8n(uint8_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToUnorm8n(dst, src, KernelCount(n));
}
void ConvertFloatToUnorm16(uint16_t* dst, const float* src, size_t n) {
    kernels::ConvertFloatToUnorm16(dst, src, KernelCount(n));
}

void ConvertHalfToFloat(float* dst, const uint16_t* src, size_t n) {
    kernels::ConvertHalfToFloat(dst, src, KernelCount(n));
}
void ConvertSnorm8ToFloat(float* dst, const int8_t* src, size_t n) {
    kernels::ConvertSnorm8ToFloat(dst, src, KernelCount(n));
}
void ConvertSnorm16ToFloat(float* dst, const int16_t* src, size_t n) {
    kernels::ConvertSnorm16ToFloat(dst, src, KernelCount(n));
}
void ConvertSnorm24ToFloat(float* dst, const uint8_t* src, size_t n) {
    kernels::ConvertSnorm24ToFloat(dst, src, KernelCount(n));
}
void ConvertSnorm32ToFloat(float* dst, const int32_t* src, size_t n) {
    kernels::ConvertSnorm32ToFloat(dst, src, KernelCount(n));
}
void ConvertUnorm8ToFloat(float* dst, const uint8_t* src, size_t n) {
    kernels::ConvertUnorm8ToFloat(dst, src, KernelCount(n));
}
void ConvertUnorm8nToFloat(float* dst, const uint8_t* src, size_t n) {
    kernels::ConvertUnorm8nToFloat(dst, src, KernelCount(n));
}
void ConvertUnorm16ToFloat(float* dst, const uint16_t* src, size_t n) {
    kernels::ConvertUnorm16ToFloat(dst, src, KernelCount(n));
}

}  // namespace mu::second

namespace mu::scalar::second {

void FindMinMax(const float2* src, size_t n, float2& min, float2& max) {
    // Unlike the mu::second wrappers, n reaches mu::scalar as a size_t with no 32-bit narrowing.
    scalar::FindMinMax(src, n, min, max);
}
void FindMinMax(const float3* src, size_t n, float3& min, float3& max) {
    scalar::FindMinMax(src, n, min, max);
}

}  // namespace mu::scalar::second
