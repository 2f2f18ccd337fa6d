/*
 * Holds plain per-element loops that convert between floats and packed formats (half, 8-, 16-, 24-
 * and 32-bit normalised integers), interpolate values, normals and tangents, transform points and
 * vectors by a 4x4 matrix, and scale, normalise, sum, bound and compare arrays. Each public
 * function walks its n entries once and writes dst[i] from src[i], so the caller provides buffers
 * of n elements (three bytes per element for the 24-bit forms). The private helpers hold the
 * shared steps: Clamp bounds the input of every encoder, Unit normalises for NaN-prone vectors,
 * and TakeMinMax drives the float bounds.
 */
#include "mu/scalar.h"

#include <bit>
#include <cmath>

namespace mu::scalar {
namespace {

// max(x, lo) then min(., 1); the ordered comparisons send a NaN to lo.
float Clamp(float x, float lo) {
    const float c = x > lo ? x : lo;
    return c < 1.0f ? c : 1.0f;
}

// The double nearest to 1/2147483647 (bits 0x3E00000000200000).
constexpr double kInvSnorm32 = 4.656612875245797e-10;

int32_t EncodeSnorm32(float x) {
    // The product is taken in double because float cannot hold 2147483647, and the cast truncates
    // toward zero: 1 gives 2147483647, -1 gives -2147483647, and a NaN, clamped to -1, gives the
    // same.
    return static_cast<int32_t>(double(Clamp(x, -1.0f)) * 2147483647.0);
}

float DecodeSnorm32(int32_t v) {
    return static_cast<float>(double(v) * kInvSnorm32);
}

uint16_t FloatToHalf(float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t a = bits & 0x7FFFFFFFu;
    // Below here a is finite and below 65520.
    if (a > 0x7F800000u)  // NaN: the quiet NaN of that sign, as the vector kernels give
        return sign | 0x7E00u;
    if (a >= 0x477FF000u)  // 65520 and above, infinity included: rounds past 65504
        return sign | 0x7C00u;

    // mantissa: the value in units of 2^-24 (the half's smallest step) times 2^shift.
    const uint32_t exponent = a >> 23;
    uint32_t mantissa = a & 0x007FFFFFu;
    uint32_t shift;
    // Rebasing puts the half exponent e - 112 above the 23 fraction bits, so shifting by 13 leaves
    // it at bit 10; for 1.0f (e = 127) that gives 0x07800000 >> 13 = 0x3C00.
    if (exponent >= 113) {  // normal half: keep 10 fraction bits, rebias 127 -> 15
        mantissa |= (exponent - 112) << 23;
        shift = 13;
    } else {                 // subnormal half (or zero)
        if (exponent < 102)  // below 2^-25: rounds to zero
            return sign;
        mantissa |= 0x00800000u;
        // With the implicit bit restored, the value is mantissa * 2^(e - 126) units of 2^-24,
        // hence this shift; e = 102 gives 24, so h starts at 0 and only the rounding below can
        // make it 1.
        shift = 126 - exponent;
    }
    uint32_t h = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1);
    const uint32_t half_step = 1u << (shift - 1);
    // Round to nearest, ties to even: rest is compared with half of the dropped range, and an
    // exact half rounds up only when h is odd.
    if (rest > half_step || (rest == half_step && (h & 1u)))
        ++h;  // a carry runs into the exponent, as it should
    return static_cast<uint16_t>(sign | h);
}

float HalfToFloat(uint16_t h) {
    const uint32_t sign = (uint32_t(h) & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    const uint32_t fraction = h & 0x03FFu;
    if (exponent == 31)  // infinity, or NaN with its payload copied bit for bit
        return std::bit_cast<float>(sign | 0x7F800000u | (fraction << 13));
    if (exponent == 0)  // zero or subnormal: fraction * 2^-24, exact
        return std::bit_cast<float>(sign | std::bit_cast<uint32_t>(float(fraction) * 0x1p-24f));
    // A normal half exponent rebased from 15 to 127, with the 10 fraction bits moved to the top of
    // the float fraction.
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (fraction << 13));
}

float3 Blend(float3 a, float3 b, float s, float t) {
    return {a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t};
}

// v times 1 / sqrt((x*x + y*y) + z*z), one factor for all three components.
float3 Unit(float3 v) {
    // A zero vector gives 1/0 = infinity and 0 * infinity = NaN in every component.
    const float r = 1.0f / std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
    return {v.x * r, v.y * r, v.z * r};
}

float FlipSign(float x) {
    // Flipping only the sign bit changes zero and NaN too, and never rounds.
    return std::bit_cast<float>(std::bit_cast<uint32_t>(x) ^ 0x80000000u);
}

void TakeMinMax(float v, float& min, float& max) {
    // Both comparisons are false for a NaN v, so it never replaces a bound; a NaN first element
    // stays in both bounds.
    if (min > v)
        min = v;
    if (v > max)
        max = v;
}

}  // namespace

void ConvertHalfToFloat(float* dst, const uint16_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = HalfToFloat(src[i]);
}

void ConvertFloatToHalf(uint16_t* dst, const float* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = FloatToHalf(src[i]);
}

void ConvertFloatToSnorm8(int8_t* dst, const float* src, size_t n) {
    for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<int8_t>(static_cast<int32_t>(Clamp(src[i], -1.0f) * 127.0f));
}

void ConvertFloatToUnorm8(uint8_t* dst, const float* src, size_t n) {
    for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<uint8_t>(static_cast<int32_t>(Clamp(src[i], 0.0f) * 255.0f));
}

void ConvertFloatToUnorm8n(uint8_t* dst, const float* src, size_t n) {
    for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<uint8_t>(static_cast<int32_t>((Clamp(src[i], -1.0f) + 1.0f) * 127.5f));
}

void ConvertFloatToSnorm16(int16_t* dst, const float* src, size_t n) {
    for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<int16_t>(static_cast<int32_t>(Clamp(src[i], -1.0f) * 32767.0f));
}

void ConvertFloatToUnorm16(uint16_t* dst, const float* src, size_t n) {
    for (size_t i = 0; i < n; ++i)
        dst[i] = static_cast<uint16_t>(static_cast<int32_t>(Clamp(src[i], 0.0f) * 65535.0f));
}

void ConvertFloatToSnorm24(uint8_t* dst, const float* src, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Keeps the top three bytes of the 32-bit encoding, lowest first; 1.0 gives 0x7FFFFFFF,
        // stored as FF FF 7F.
        const uint32_t v = static_cast<uint32_t>(EncodeSnorm32(src[i]));
        dst[3 * i + 0] = static_cast<uint8_t>(v >> 8);
        dst[3 * i + 1] = static_cast<uint8_t>(v >> 16);
        dst[3 * i + 2] = static_cast<uint8_t>(v >> 24);
    }
}

void ConvertFloatToSnorm32(int32_t* dst, const float* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = EncodeSnorm32(src[i]);
}

void ConvertSnorm8ToFloat(float* dst, const int8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = float(src[i]) * std::bit_cast<float>(0x3C010204u);
}

void ConvertUnorm8ToFloat(float* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = float(src[i]) * std::bit_cast<float>(0x3B808081u);
}

void ConvertUnorm8nToFloat(float* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const float u = float(src[i]) * std::bit_cast<float>(0x3B808081u);
        dst[i] = (u + u) - 1.0f;
    }
}

void ConvertSnorm16ToFloat(float* dst, const int16_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = float(src[i]) * std::bit_cast<float>(0x38000100u);
}

void ConvertUnorm16ToFloat(float* dst, const uint16_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = float(src[i]) * std::bit_cast<float>(0x37800080u);
}

void ConvertSnorm24ToFloat(float* dst, const uint8_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The 24-bit value times 256, as a signed 32-bit integer.
        const uint32_t v = uint32_t(src[3 * i]) << 8 | uint32_t(src[3 * i + 1]) << 16 |
                           uint32_t(src[3 * i + 2]) << 24;
        dst[i] = DecodeSnorm32(static_cast<int32_t>(v));
    }
}

void ConvertSnorm32ToFloat(float* dst, const int32_t* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = DecodeSnorm32(src[i]);
}

void Lerp(float* dst, const float* a, const float* b, size_t n, float t) {
    const float s = 1.0f - t;
    for (size_t i = 0; i < n; ++i) dst[i] = a[i] * s + b[i] * t;
}

void LerpNormals(float3* dst, const float3* a, const float3* b, size_t n, float t) {
    const float s = 1.0f - t;
    for (size_t i = 0; i < n; ++i) dst[i] = Unit(Blend(a[i], b[i], s, t));
}

void LerpTangents(float4* dst, const float4* a, const float4* b, size_t n, float t) {
    const float s = 1.0f - t;
    for (size_t i = 0; i < n; ++i) {
        // The handedness w comes from a alone; b.w is never read.
        const float w = a[i].w;
        const float3 v = Unit(Blend({a[i].x, a[i].y, a[i].z}, {b[i].x, b[i].y, b[i].z}, s, t));
        dst[i] = {v.x, v.y, v.z, w};
    }
}

void TransformPoints(const float4x4& m, const float3* src, float3* dst, size_t n) {
    const float4 c0 = m.m[0], c1 = m.m[1], c2 = m.m[2], c3 = m.m[3];
    for (size_t i = 0; i < n; ++i) {
        const float3 p = src[i];
        // Column c3 adds the translation to points; the explicit grouping fixes the order of the
        // float additions and so the rounding.
        dst[i] = {(c0.x * p.x + c1.x * p.y) + (c2.x * p.z + c3.x),
                  (c0.y * p.x + c1.y * p.y) + (c2.y * p.z + c3.y),
                  (c0.z * p.x + c1.z * p.y) + (c2.z * p.z + c3.z)};
    }
}

void TransformVectors(const float4x4& m, const float3* src, float3* dst, size_t n) {
    // Vectors take no translation, so the fourth column is not read.
    const float4 c0 = m.m[0], c1 = m.m[1], c2 = m.m[2];
    for (size_t i = 0; i < n; ++i) {
        const float3 v = src[i];
        dst[i] = {(c0.x * v.x + c1.x * v.y) + c2.x * v.z, (c0.y * v.x + c1.y * v.y) + c2.y * v.z,
                  (c0.z * v.x + c1.z * v.y) + c2.z * v.z};
    }
}

void NormalizeVectors(float3* data, size_t n) {
    for (size_t i = 0; i < n; ++i) data[i] = Unit(data[i]);
}

void NegateX(float3* data, size_t n) {
    for (size_t i = 0; i < n; ++i) data[i].x = FlipSign(data[i].x);
}

void NegateX(float4* data, size_t n) {
    for (size_t i = 0; i < n; ++i) data[i].x = FlipSign(data[i].x);
}

void ScaleValues(float* data, float s, size_t n) {
    for (size_t i = 0; i < n; ++i) data[i] = s * data[i];
}

void ScaleValues(float3* data, float s, size_t n) {
    // Treats n float3 as 3n consecutive floats, which needs float3 to hold exactly its three
    // floats.
    ScaleValues(reinterpret_cast<float*>(data), s, 3 * n);
}

uint64_t SumUint32(const uint32_t* words, size_t n) {
    uint64_t sum = 0;
    // Each word is below 2^32, so the 64-bit sum cannot overflow for up to 2^32 words.
    for (size_t i = 0; i < n; ++i) sum += words[i];
    return sum;
}

void FindMinMax(const int32_t* src, size_t n, int32_t& min, int32_t& max) {
    // With no elements min and max are left as they were.
    if (n == 0)
        return;
    int32_t lo = src[0], hi = src[0];
    for (size_t i = 1; i < n; ++i) {
        if (lo > src[i])
            lo = src[i];
        if (src[i] > hi)
            hi = src[i];
    }
    min = lo;
    max = hi;
}

void FindMinMax(const float* src, size_t n, float& min, float& max) {
    if (n == 0)
        return;
    float lo = src[0], hi = src[0];
    for (size_t i = 1; i < n; ++i) TakeMinMax(src[i], lo, hi);
    min = lo;
    max = hi;
}

void FindMinMax(const float2* src, size_t n, float2& min, float2& max) {
    if (n == 0)
        return;
    float2 lo = src[0], hi = src[0];
    for (size_t i = 1; i < n; ++i) {
        TakeMinMax(src[i].x, lo.x, hi.x);
        TakeMinMax(src[i].y, lo.y, hi.y);
    }
    min = lo;
    max = hi;
}

void FindMinMax(const float3* src, size_t n, float3& min, float3& max) {
    if (n == 0)
        return;
    float3 lo = src[0], hi = src[0];
    for (size_t i = 1; i < n; ++i) {
        TakeMinMax(src[i].x, lo.x, hi.x);
        TakeMinMax(src[i].y, lo.y, hi.y);
        TakeMinMax(src[i].z, lo.z, hi.z);
    }
    min = lo;
    max = hi;
}

void FindMinMax(const float4* src, size_t n, float4& min, float4& max) {
    if (n == 0)
        return;
    float4 lo = src[0], hi = src[0];
    for (size_t i = 1; i < n; ++i) {
        TakeMinMax(src[i].x, lo.x, hi.x);
        TakeMinMax(src[i].y, lo.y, hi.y);
        TakeMinMax(src[i].z, lo.z, hi.z);
        TakeMinMax(src[i].w, lo.w, hi.w);
    }
    min = lo;
    max = hi;
}

bool NearlyEqual(const float* a, const float* b, size_t n, float eps) {
    // Returns false at the first component whose absolute difference reaches eps; n of zero gives
    // true.
    for (size_t i = 0; i < n; ++i)
        if (std::fabs(a[i] - b[i]) >= eps)
            return false;
    return true;
}

}  // namespace mu::scalar
