#include "mu/kernels/encode.h"

#include <bit>

namespace mu::kernels::fallback {

namespace {

// Clamp to [lo, 1]; a NaN compares false and yields lo, as the vector maximum does.
float Clamp(float x, float lo) {
    const float c = x > lo ? x : lo;
    return c < 1.0f ? c : 1.0f;
}

// The vector builds' rounding, one element at a time: scale the magnitude (low 12
// fraction bits cleared) by 2^-112 so that its pattern shifted right by 13 is the
// half's, cap at 65520, round at the half's last place by adding 0x1000 (ties
// away from zero). NaN gives 0x7E00 with the sign; its payload is dropped.
uint16_t FloatToHalf(float x) {
    const uint32_t b = std::bit_cast<uint32_t>(x);
    const uint32_t a = b & 0x7FFFFFFFu;
    const uint32_t sign = (b >> 16) & 0x8000u;
    if (a > 0x7F800000u)
        return static_cast<uint16_t>(sign | 0x7E00u);
    float scaled = std::bit_cast<float>(b & 0x7FFFF000u) * std::bit_cast<float>(0x07800000u);
    const float cap = std::bit_cast<float>(0x0F7FF000u);
    scaled = scaled < cap ? scaled : cap;
    return static_cast<uint16_t>(sign | ((std::bit_cast<uint32_t>(scaled) + 0x1000u) >> 13));
}

int32_t Snorm32(float x) {
    return static_cast<int32_t>(static_cast<double>(Clamp(x, -1.0f)) * 2147483647.0);
}

}  // namespace

void ConvertFloatToHalf(uint16_t* dst, const float* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i) dst[i] = FloatToHalf(src[i]);
}

void ConvertFloatToSnorm8(int8_t* dst, const float* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i) dst[i] = static_cast<int8_t>(Clamp(src[i], -1.0f) * 127.0f);
}

void ConvertFloatToSnorm16(int16_t* dst, const float* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        dst[i] = static_cast<int16_t>(Clamp(src[i], -1.0f) * 32767.0f);
}

void ConvertFloatToSnorm24(uint8_t* dst, const float* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t v = static_cast<uint32_t>(Snorm32(src[i]));
        dst[3 * i] = static_cast<uint8_t>(v >> 8);
        dst[3 * i + 1] = static_cast<uint8_t>(v >> 16);
        dst[3 * i + 2] = static_cast<uint8_t>(v >> 24);
    }
}

void ConvertFloatToSnorm32(int32_t* dst, const float* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i) dst[i] = Snorm32(src[i]);
}

void ConvertFloatToUnorm8(uint8_t* dst, const float* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i) dst[i] = static_cast<uint8_t>(Clamp(src[i], 0.0f) * 255.0f);
}

void ConvertFloatToUnorm8n(uint8_t* dst, const float* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        dst[i] = static_cast<uint8_t>((Clamp(src[i], -1.0f) * 0.5f + 0.5f) * 255.0f);
}

void ConvertFloatToUnorm16(uint16_t* dst, const float* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        dst[i] = static_cast<uint16_t>(Clamp(src[i], 0.0f) * 65535.0f);
}

}  // namespace mu::kernels::fallback
