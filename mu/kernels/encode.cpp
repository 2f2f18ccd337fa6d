/*
 * Dispatchers for the float encoders: each passes (dst, src, count) unchanged to the build
 * Dispatch selects, highest instruction set first, with the scalar fallback below SSE4.1. Only the
 * half encoder's output depends on that choice, through tie rounding and NaN payloads. The
 * normalised encoders clamp and truncate alike in every build.
 */
#include "mu/kernels/encode.h"

#include "mu/kernels/dispatch.h"

namespace mu::kernels {

// The same float can give different half bits on different processors at exact ties and for NaNs,
// so stored halves may differ between machines.
void ConvertFloatToHalf(uint16_t* dst, const float* src, int32_t count) {
    Dispatch<avx512::ConvertFloatToHalf, avx::ConvertFloatToHalf, sse41::ConvertFloatToHalf,
             fallback::ConvertFloatToHalf>(dst, src, count);
}

void ConvertFloatToSnorm8(int8_t* dst, const float* src, int32_t count) {
    Dispatch<avx512::ConvertFloatToSnorm8, avx::ConvertFloatToSnorm8, sse41::ConvertFloatToSnorm8,
             fallback::ConvertFloatToSnorm8>(dst, src, count);
}

void ConvertFloatToSnorm16(int16_t* dst, const float* src, int32_t count) {
    Dispatch<avx512::ConvertFloatToSnorm16, avx::ConvertFloatToSnorm16,
             sse41::ConvertFloatToSnorm16, fallback::ConvertFloatToSnorm16>(dst, src, count);
}

// dst must hold 3 * count bytes, since count counts floats.
void ConvertFloatToSnorm24(uint8_t* dst, const float* src, int32_t count) {
    Dispatch<avx512::ConvertFloatToSnorm24, avx::ConvertFloatToSnorm24,
             sse41::ConvertFloatToSnorm24, fallback::ConvertFloatToSnorm24>(dst, src, count);
}

void ConvertFloatToSnorm32(int32_t* dst, const float* src, int32_t count) {
    Dispatch<avx512::ConvertFloatToSnorm32, avx::ConvertFloatToSnorm32,
             sse41::ConvertFloatToSnorm32, fallback::ConvertFloatToSnorm32>(dst, src, count);
}

void ConvertFloatToUnorm8(uint8_t* dst, const float* src, int32_t count) {
    Dispatch<avx512::ConvertFloatToUnorm8, avx::ConvertFloatToUnorm8, sse41::ConvertFloatToUnorm8,
             fallback::ConvertFloatToUnorm8>(dst, src, count);
}

// Inputs from -1 up map onto the whole 0..255 range here, whereas the Unorm8 dispatcher above
// clamps negatives to 0.
void ConvertFloatToUnorm8n(uint8_t* dst, const float* src, int32_t count) {
    Dispatch<avx512::ConvertFloatToUnorm8n, avx::ConvertFloatToUnorm8n,
             sse41::ConvertFloatToUnorm8n, fallback::ConvertFloatToUnorm8n>(dst, src, count);
}

void ConvertFloatToUnorm16(uint16_t* dst, const float* src, int32_t count) {
    Dispatch<avx512::ConvertFloatToUnorm16, avx::ConvertFloatToUnorm16,
             sse41::ConvertFloatToUnorm16, fallback::ConvertFloatToUnorm16>(dst, src, count);
}

}  // namespace mu::kernels
