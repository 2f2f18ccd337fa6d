#include "mu/kernels/encode.h"

#include <immintrin.h>

#include <cstdint>

namespace mu::kernels::avx512 {

namespace {

// Runs Block over count elements in blocks of 16; the last count % 16 elements
// form one more block with only that many active lanes. Block(dst, src, lanes)
// reads and writes its first `lanes` elements only; it is inlined into the loop.
template <class Dst, void (*Block)(Dst*, const float*, int32_t), int DstPerElement = 1>
[[gnu::flatten]] void Run(Dst* dst, const float* src, int32_t count) {
    if (count <= 0)
        return;
    const int32_t whole = count & ~15;
    for (int32_t i = 0; i < whole; i += 16)
        Block(dst + static_cast<size_t>(i) * DstPerElement, src + i, 16);
    if (const int32_t rest = count - whole)
        Block(dst + static_cast<size_t>(whole) * DstPerElement, src + whole, rest);
}

__mmask16 Active(int32_t lanes) {
    return _cvtu32_mask16((1u << lanes) - 1);
}

// The active lanes of the source; inactive lanes read nothing.
__m512 Load(const float* s, int32_t lanes) {
    return _mm512_maskz_loadu_ps(Active(lanes), s);
}

// min(max(x, lo), 1); the maximum hands back its second operand for a NaN, so NaN gives lo.
__m512 Clamp(__m512 x, float lo) {
    return _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(lo)), _mm512_set1_ps(1.0f));
}

// Scaled and truncated to int32 lanes.
__m512i Scaled(__m512 x, float lo, float scale) {
    return _mm512_cvttps_epi32(_mm512_mul_ps(Clamp(x, lo), _mm512_set1_ps(scale)));
}

// trunc(double(c) * 2147483647), computed in two groups of eight doubles.
__m512i Snorm32(__m512 x) {
    const __m512 c = Clamp(x, -1.0f);
    const __m512d k = _mm512_set1_pd(2147483647.0);
    const __m256i lo =
        _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(c)), k));
    const __m256i hi =
        _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(_mm512_extractf32x8_ps(c, 1)), k));
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

// The processor's conversion with round to nearest even given in the instruction:
// IEEE 754 results, NaNs quietened with their top payload bits kept.
void HalfBlock(uint16_t* d, const float* s, int32_t lanes) {
    const __m256i h =
        _mm512_cvtps_ph(Load(s, lanes), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    _mm256_mask_storeu_epi16(d, Active(lanes), h);
}

void Snorm8Block(int8_t* d, const float* s, int32_t lanes) {
    _mm512_mask_cvtepi32_storeu_epi8(d, Active(lanes), Scaled(Load(s, lanes), -1.0f, 127.0f));
}

void Snorm16Block(int16_t* d, const float* s, int32_t lanes) {
    _mm512_mask_cvtepi32_storeu_epi16(d, Active(lanes), Scaled(Load(s, lanes), -1.0f, 32767.0f));
}

// Bytes 1-3 of each 32-bit value: each 128-bit lane packs its four elements into
// its low 12 bytes, then the twelve useful dwords are gathered to the front and
// 3 bytes per active element are stored.
void Snorm24Block(uint8_t* d, const float* s, int32_t lanes) {
    const __m512i pick = _mm512_broadcast_i32x4(
        _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1));
    const __m512i order = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
    const __m512i v =
        _mm512_permutexvar_epi32(order, _mm512_shuffle_epi8(Snorm32(Load(s, lanes)), pick));
    _mm512_mask_storeu_epi8(d, _cvtu64_mask64((uint64_t{1} << (3 * lanes)) - 1), v);
}

void Snorm32Block(int32_t* d, const float* s, int32_t lanes) {
    _mm512_mask_storeu_epi32(d, Active(lanes), Snorm32(Load(s, lanes)));
}

void Unorm8Block(uint8_t* d, const float* s, int32_t lanes) {
    _mm512_mask_cvtepi32_storeu_epi8(d, Active(lanes), Scaled(Load(s, lanes), 0.0f, 255.0f));
}

// One fused multiply-add; c * 0.5 is exact, so it equals the other builds' two steps.
void Unorm8nBlock(uint8_t* d, const float* s, int32_t lanes) {
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512 u = _mm512_fmadd_ps(Clamp(Load(s, lanes), -1.0f), half, half);
    _mm512_mask_cvtepi32_storeu_epi8(d, Active(lanes),
                                     _mm512_cvttps_epi32(_mm512_mul_ps(u, _mm512_set1_ps(255.0f))));
}

void Unorm16Block(uint16_t* d, const float* s, int32_t lanes) {
    _mm512_mask_cvtepi32_storeu_epi16(d, Active(lanes), Scaled(Load(s, lanes), 0.0f, 65535.0f));
}

}  // namespace

void ConvertFloatToHalf(uint16_t* dst, const float* src, int32_t count) {
    Run<uint16_t, HalfBlock>(dst, src, count);
}

void ConvertFloatToSnorm8(int8_t* dst, const float* src, int32_t count) {
    Run<int8_t, Snorm8Block>(dst, src, count);
}

void ConvertFloatToSnorm16(int16_t* dst, const float* src, int32_t count) {
    Run<int16_t, Snorm16Block>(dst, src, count);
}

void ConvertFloatToSnorm24(uint8_t* dst, const float* src, int32_t count) {
    Run<uint8_t, Snorm24Block, 3>(dst, src, count);
}

void ConvertFloatToSnorm32(int32_t* dst, const float* src, int32_t count) {
    Run<int32_t, Snorm32Block>(dst, src, count);
}

void ConvertFloatToUnorm8(uint8_t* dst, const float* src, int32_t count) {
    Run<uint8_t, Unorm8Block>(dst, src, count);
}

void ConvertFloatToUnorm8n(uint8_t* dst, const float* src, int32_t count) {
    Run<uint8_t, Unorm8nBlock>(dst, src, count);
}

void ConvertFloatToUnorm16(uint16_t* dst, const float* src, int32_t count) {
    Run<uint16_t, Unorm16Block>(dst, src, count);
}

}  // namespace mu::kernels::avx512
