// What a user would write instead of each kernel: plain loops in their own translation
// unit, compiled at -O3 -march=native (the compiler vectorises what it can). Layouts
// match mu's float2/float3/float4, so the benchmarks pass their arrays straight in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plain {

struct F2 {
    float x, y;
};
struct F3 {
    float x, y, z;
};
struct F4 {
    float x, y, z, w;
};

// Reads every byte once and folds the 64-bit words together: the least a read-only
// kernel must do (size a multiple of 8).
uint64_t ReadPass(const void* data, size_t size);

uint64_t SumUint32(const uint32_t* words, size_t n);
// m: four rows of four (the last row the translation), points as row vectors.
void TransformPoints(const float* m, const F3* src, F3* dst, size_t n);
// Area-weighted face normals summed per point, then normalised.
void ComputeNormals(F3* dst, const F3* points, const int32_t* indices, size_t triangles,
                    size_t point_count);
// Angle-weighted tangents in float: per-triangle tangent and bitangent from the uv
// gradient, summed per point, made perpendicular to the normal; w the handedness.
void ComputeTangents(F4* dst, const F3* points, const F2* uv, const F3* normals,
                     const int32_t* indices, size_t triangles, size_t point_count);

void FloatToHalf(uint16_t* dst, const float* src, size_t n);
void HalfToFloat(float* dst, const uint16_t* src, size_t n);
void FloatToSnorm16(int16_t* dst, const float* src, size_t n);
void Snorm16ToFloat(float* dst, const int16_t* src, size_t n);

void MinMax(const F3* points, size_t n, F3& min, F3& max);
bool NearlyEqual(const float* a, const float* b, size_t n, float eps);
void Lerp(float* dst, const float* a, const float* b, size_t n, float t);

}  // namespace plain
