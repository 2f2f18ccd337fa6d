// Plain one-element-at-a-time forms of the array kernels. They need no
// instruction-set dispatch and serve as the portable reference of the kernels.
//
// Common rules: arrays are packed and need no alignment; n counts elements and
// n = 0 reads and writes nothing; nothing is allocated and no element at or past
// n is touched. Destinations must not partly overlap sources (the in-place
// routines use one array; a transform may take the same array as src and dst).
// Arithmetic is IEEE single precision, round to nearest even, no fused
// multiply-add, correctly rounded division and square root.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mu/types.h"

namespace mu::scalar {

// IEEE 754 binary16 to binary32, exact: zeros, subnormals, normals and
// infinities keep their value and sign; a NaN stays a NaN of the same sign whose
// ten payload bits become the top fraction bits, copied bit for bit (a
// signalling NaN stays signalling), as in the SSE4.1 and AVX kernels.
void ConvertHalfToFloat(float* dst, const uint16_t* src, size_t n);

// IEEE 754 binary32 to binary16, rounded to nearest with ties to even: results
// below 2^-14 become subnormal halves, magnitudes of 65520 and above become
// infinity, zeros and infinities keep their sign, and a NaN becomes the quiet
// NaN of its sign (0x7E00 or 0xFE00). Agrees with the SSE4.1 and AVX kernels
// except at exact ties, which they round away from zero.
void ConvertFloatToHalf(uint16_t* dst, const float* src, size_t n);

// Normalised-integer encoders: c = min(max(x, lo), 1) with NaN giving lo
// (lo = 0 for Unorm8/Unorm16, -1 otherwise), scaled and truncated toward zero.
// Snorm8 c*127, Unorm8 c*255, Unorm8n (c+1)*127.5, Snorm16 c*32767,
// Unorm16 c*65535; Snorm24 and Snorm32 double(c)*2147483647, Snorm24 storing
// bits 8..31 of that 32-bit value as three little-endian bytes (3n bytes).
void ConvertFloatToSnorm8(int8_t* dst, const float* src, size_t n);
void ConvertFloatToUnorm8(uint8_t* dst, const float* src, size_t n);
void ConvertFloatToUnorm8n(uint8_t* dst, const float* src, size_t n);
void ConvertFloatToSnorm16(int16_t* dst, const float* src, size_t n);
void ConvertFloatToUnorm16(uint16_t* dst, const float* src, size_t n);
void ConvertFloatToSnorm24(uint8_t* dst, const float* src, size_t n);
void ConvertFloatToSnorm32(int32_t* dst, const float* src, size_t n);

// Normalised-integer decoders: one multiply by the float nearest to 1/127,
// 1/255, 1/32767 or 1/65535; Unorm8n gives (u + u) - 1 with u = x/255;
// Snorm24 (read as the 24-bit value times 256) and Snorm32 are scaled in double
// precision by the double nearest to 1/2147483647, then rounded to float.
// No clamping: the most negative signed value decodes slightly below -1.
void ConvertSnorm8ToFloat(float* dst, const int8_t* src, size_t n);
void ConvertUnorm8ToFloat(float* dst, const uint8_t* src, size_t n);
void ConvertUnorm8nToFloat(float* dst, const uint8_t* src, size_t n);
void ConvertSnorm16ToFloat(float* dst, const int16_t* src, size_t n);
void ConvertUnorm16ToFloat(float* dst, const uint16_t* src, size_t n);
void ConvertSnorm24ToFloat(float* dst, const uint8_t* src, size_t n);
void ConvertSnorm32ToFloat(float* dst, const int32_t* src, size_t n);

// dst[i] = a[i] * s + b[i] * t with s = 1 - t, two rounded products then the
// sum. n counts floats. dst may be a or b.
void Lerp(float* dst, const float* a, const float* b, size_t n, float t);

// Blends x, y, z as Lerp does, then scales to unit length with
// r = 1 / sqrt((x*x + y*y) + z*z). A zero blend gives NaN components.
void LerpNormals(float3* dst, const float3* a, const float3* b, size_t n, float t);

// x, y, z as LerpNormals; w is a[i].w, copied bit for bit.
void LerpTangents(float4* dst, const float4* a, const float4* b, size_t n, float t);

// dst[i].c = (m[0].c*x + m[1].c*y) + (m[2].c*z + m[3].c) for c = x, y, z.
// The grouping differs from the kernels, which add m[3].c last.
void TransformPoints(const float4x4& m, const float3* src, float3* dst, size_t n);

// dst[i].c = (m[0].c*x + m[1].c*y) + m[2].c*z; the translation is ignored.
void TransformVectors(const float4x4& m, const float3* src, float3* dst, size_t n);

// v *= 1 / sqrt((x*x + y*y) + z*z) in place; a zero vector gives NaN.
void NormalizeVectors(float3* data, size_t n);

// Negates x of every element in place by flipping its sign bit (a NaN's sign
// flips too); the other components are untouched.
void NegateX(float3* data, size_t n);
void NegateX(float4* data, size_t n);

// data[i] = s * data[i]; the float3 form scales 3n floats.
void ScaleValues(float* data, float s, size_t n);
void ScaleValues(float3* data, float s, size_t n);

// Sum of n words, each widened to 64 bits, modulo 2^64.
uint64_t SumUint32(const uint32_t* words, size_t n);

// Smallest and largest value of each component. n = 0 leaves min and max as
// they were. Starting from element 0, a later value replaces the running one
// only when strictly smaller (larger), so of equal values (+0 and -0) the first
// stays, a later NaN never replaces anything and a NaN in element 0 stays.
void FindMinMax(const int32_t* src, size_t n, int32_t& min, int32_t& max);
void FindMinMax(const float* src, size_t n, float& min, float& max);
void FindMinMax(const float2* src, size_t n, float2& min, float2& max);
void FindMinMax(const float3* src, size_t n, float3& min, float3& max);
void FindMinMax(const float4* src, size_t n, float4& min, float4& max);

// True when |a[i] - b[i]| < eps for every i (n = 0 gives true). A NaN difference
// does not count as a change.
bool NearlyEqual(const float* a, const float* b, size_t n, float eps);

}  // namespace mu::scalar
