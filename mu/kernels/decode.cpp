/*
 * Dispatchers for the half and normalised-integer decoders: each forwards (dst, src, count)
 * unchanged to the AVX-512, AVX, SSE4.1 or fallback build that Dispatch picks from the cached
 * instruction-set level. They return nothing and add no checks of their own. The choice of build
 * matters only for signalling NaN halves, so callers otherwise see the same floats on any
 * processor.
 */
#include "mu/kernels/decode.h"

#include "mu/kernels/dispatch.h"

namespace mu::kernels {

// A signalling NaN half can therefore decode to different float bits on different processors.
void ConvertHalfToFloat(float* dst, const uint16_t* src, int32_t count) {
    Dispatch<avx512::ConvertHalfToFloat, avx::ConvertHalfToFloat, sse41::ConvertHalfToFloat,
             fallback::ConvertHalfToFloat>(dst, src, count);
}

void ConvertSnorm8ToFloat(float* dst, const int8_t* src, int32_t count) {
    Dispatch<avx512::ConvertSnorm8ToFloat, avx::ConvertSnorm8ToFloat, sse41::ConvertSnorm8ToFloat,
             fallback::ConvertSnorm8ToFloat>(dst, src, count);
}

void ConvertSnorm16ToFloat(float* dst, const int16_t* src, int32_t count) {
    Dispatch<avx512::ConvertSnorm16ToFloat, avx::ConvertSnorm16ToFloat,
             sse41::ConvertSnorm16ToFloat, fallback::ConvertSnorm16ToFloat>(dst, src, count);
}

// src is read as 3 * count bytes, since count counts elements, not bytes.
void ConvertSnorm24ToFloat(float* dst, const uint8_t* src, int32_t count) {
    Dispatch<avx512::ConvertSnorm24ToFloat, avx::ConvertSnorm24ToFloat,
             sse41::ConvertSnorm24ToFloat, fallback::ConvertSnorm24ToFloat>(dst, src, count);
}

void ConvertSnorm32ToFloat(float* dst, const int32_t* src, int32_t count) {
    Dispatch<avx512::ConvertSnorm32ToFloat, avx::ConvertSnorm32ToFloat,
             sse41::ConvertSnorm32ToFloat, fallback::ConvertSnorm32ToFloat>(dst, src, count);
}

void ConvertUnorm8ToFloat(float* dst, const uint8_t* src, int32_t count) {
    Dispatch<avx512::ConvertUnorm8ToFloat, avx::ConvertUnorm8ToFloat, sse41::ConvertUnorm8ToFloat,
             fallback::ConvertUnorm8ToFloat>(dst, src, count);
}

// Maps 0..255 onto -1..1 through 2u - 1, unlike the plain Unorm8 dispatcher above, which maps onto
// 0..1.
void ConvertUnorm8nToFloat(float* dst, const uint8_t* src, int32_t count) {
    Dispatch<avx512::ConvertUnorm8nToFloat, avx::ConvertUnorm8nToFloat,
             sse41::ConvertUnorm8nToFloat, fallback::ConvertUnorm8nToFloat>(dst, src, count);
}

void ConvertUnorm16ToFloat(float* dst, const uint16_t* src, int32_t count) {
    Dispatch<avx512::ConvertUnorm16ToFloat, avx::ConvertUnorm16ToFloat,
             sse41::ConvertUnorm16ToFloat, fallback::ConvertUnorm16ToFloat>(dst, src, count);
}

}  // namespace mu::kernels
