#include "mu/kernels/decode.h"

#include <bit>

namespace mu::kernels::fallback {

namespace {

// The vector builds' integer method, one element at a time. Exponent 31 keeps
// its fraction bit for bit (a signalling NaN stays signalling); exponent 0 is
// built as 2^-14 * (1 + f/1024) and 2^-14 subtracted, which is exact and gives
// f * 2^-24; every other exponent is rebiased by 112.
float HalfToFloat(uint16_t h) {
    const uint32_t c = uint32_t{h} << 13;
    const uint32_t bits = c & 0x0FFFE000u;
    const uint32_t exp = c & 0x0F800000u;
    uint32_t r;
    if (exp == 0x0F800000u)
        r = c | 0x70000000u;
    else if (exp == 0)
        r = std::bit_cast<uint32_t>(std::bit_cast<float>(bits + 0x38800000u) - 6.103515625e-05f);
    else
        r = bits + 0x38000000u;
    return std::bit_cast<float>(r | ((uint32_t{h} << 16) & 0x80000000u));
}

// Rounded once to double, then once to float.
float Snorm32ToFloat(int32_t v) {
    return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483647.0));
}

}  // namespace

void ConvertHalfToFloat(float* dst, const uint16_t* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i) dst[i] = HalfToFloat(src[i]);
}

void ConvertSnorm8ToFloat(float* dst, const int8_t* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) * (1.0f / 127.0f);
}

void ConvertSnorm16ToFloat(float* dst, const int16_t* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) * (1.0f / 32767.0f);
}

// The 24-bit value in the top three bytes of a 32-bit one, decoded as Snorm32.
void ConvertSnorm24ToFloat(float* dst, const uint8_t* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* p = src + 3 * i;
        const uint32_t v = (uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24);
        dst[i] = Snorm32ToFloat(static_cast<int32_t>(v));
    }
}

void ConvertSnorm32ToFloat(float* dst, const int32_t* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i) dst[i] = Snorm32ToFloat(src[i]);
}

void ConvertUnorm8ToFloat(float* dst, const uint8_t* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) * (1.0f / 255.0f);
}

// u + u is exact, so this equals the fused 2u - 1 of the AVX-512 build.
void ConvertUnorm8nToFloat(float* dst, const uint8_t* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const float u = static_cast<float>(src[i]) * (1.0f / 255.0f);
        dst[i] = (u + u) - 1.0f;
    }
}

void ConvertUnorm16ToFloat(float* dst, const uint16_t* src, int32_t count) {
    for (int32_t i = 0; i < count; ++i) dst[i] = static_cast<float>(src[i]) * (1.0f / 65535.0f);
}

}  // namespace mu::kernels::fallback
