// Second entry points of the array wrappers: each takes the same arguments as the
// wrapper of the same name in mu:: (mu::scalar:: for the two FindMinMax forms at the
// end) and hands them on exactly as that wrapper does, with the same count scaling, so
// it gives the same result bit for bit. They keep the library's surface whole for
// callers built against it; nothing in this tree calls them.
//
// Not every wrapper has one: the float2, float3 and float4 overloads of Lerp and
// NearlyEqual and the checksum wrappers SumUint32 and ChecksumBytes do not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mu/types.h"

namespace mu::second {

// Bounds and equality (mu/kernels/bounds.h).
void FindMinMax(const int32_t* src, size_t n, int32_t& min, int32_t& max);
void FindMinMax(const float* src, size_t n, float& min, float& max);
void FindMinMax(const float2* src, size_t n, float2& min, float2& max);
void FindMinMax(const float3* src, size_t n, float3& min, float3& max);
void FindMinMax(const float4* src, size_t n, float4& min, float4& max);
bool NearlyEqual(const float* a, const float* b, size_t n, float eps);

// Transforms (mu/kernels/transform.h).
void TransformPoints(const float4x4& m, const float3* src, float3* dst, size_t n);
void TransformVectors(const float4x4& m, const float3* src, float3* dst, size_t n);
void NegateX(float3* data, size_t n);
void NegateX(float4* data, size_t n);
void ScaleValues(float* data, float s, size_t n);
void ScaleValues(float3* data, float s, size_t n);  // scales 3n floats
void NormalizeVectors(float3* data, size_t n);

// Normals and tangents (mu/kernels/normals.h, mu/kernels/tangents.h).
void ComputeNormals(float3* dst, const float3* points, const int32_t* indices, int32_t triangles,
                    int32_t point_count);
void ComputeTangents(float4* dst, const float3* points, const float2* uv, const float3* normals,
                     const int32_t* indices, int32_t triangle_count, int32_t point_count);

// Interpolation (mu/kernels/lerp.h).
void Lerp(float* dst, const float* a, const float* b, size_t n, float t);
void LerpNormals(float3* dst, const float3* a, const float3* b, size_t n, float t);
void LerpTangents(float4* dst, const float4* a, const float4* b, size_t n, float t);

// Encoders (mu/kernels/encode.h).
void ConvertFloatToHalf(uint16_t* dst, const float* src, size_t n);
void ConvertFloatToSnorm8(int8_t* dst, const float* src, size_t n);
void ConvertFloatToSnorm16(int16_t* dst, const float* src, size_t n);
void ConvertFloatToSnorm24(uint8_t* dst, const float* src, size_t n);
void ConvertFloatToSnorm32(int32_t* dst, const float* src, size_t n);
void ConvertFloatToUnorm8(uint8_t* dst, const float* src, size_t n);
void ConvertFloatToUnorm8n(uint8_t* dst, const float* src, size_t n);
void ConvertFloatToUnorm16(uint16_t* dst, const float* src, size_t n);

// Decoders (mu/kernels/decode.h).
void ConvertHalfToFloat(float* dst, const uint16_t* src, size_t n);
void ConvertSnorm8ToFloat(float* dst, const int8_t* src, size_t n);
void ConvertSnorm16ToFloat(float* dst, const int16_t* src, size_t n);
void ConvertSnorm24ToFloat(float* dst, const uint8_t* src, size_t n);
void ConvertSnorm32ToFloat(float* dst, const int32_t* src, size_t n);
void ConvertUnorm8ToFloat(float* dst, const uint8_t* src, size_t n);
void ConvertUnorm8nToFloat(float* dst, const uint8_t* src, size_t n);
void ConvertUnorm16ToFloat(float* dst, const uint16_t* src, size_t n);

}  // namespace mu::second

namespace mu::scalar::second {

// The float2 and float3 forms of mu::scalar::FindMinMax (mu/scalar.h).
void FindMinMax(const float2* src, size_t n, float2& min, float2& max);
void FindMinMax(const float3* src, size_t n, float3& min, float3& max);

}  // namespace mu::scalar::second
