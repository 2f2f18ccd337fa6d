#include "mu/kernels/decode.h"

#include <immintrin.h>

#include <cstdint>

namespace mu::kernels::avx512 {

namespace {

// Runs Block over count elements in blocks of 16; the last count % 16 elements
// form one more block with only that many active lanes. Block(dst, src, lanes)
// reads and writes its first `lanes` elements only; it is inlined into the loop.
template <class Src, void (*Block)(float*, const Src*, int32_t), int SrcPerElement = 1>
[[gnu::flatten]] void Run(float* dst, const Src* src, int32_t count) {
    if (count <= 0)
        return;
    const int32_t whole = count & ~15;
    for (int32_t i = 0; i < whole; i += 16)
        Block(dst + i, src + static_cast<size_t>(i) * SrcPerElement, 16);
    if (const int32_t rest = count - whole)
        Block(dst + whole, src + static_cast<size_t>(whole) * SrcPerElement, rest);
}

__mmask16 Active(int32_t lanes) {
    return _cvtu32_mask16((1u << lanes) - 1);
}

void Store(float* d, __m512 v, int32_t lanes) {
    _mm512_mask_storeu_ps(d, Active(lanes), v);
}

__m512 Scale(__m512i v, float k) {
    return _mm512_mul_ps(_mm512_cvtepi32_ps(v), _mm512_set1_ps(k));
}

// Each lane's (double(v) / 2147483647, as the nearest double) rounded to float.
__m512 Snorm32ToFloat(__m512i v) {
    const __m512d k = _mm512_set1_pd(1.0 / 2147483647.0);
    const __m256 lo =
        _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(v)), k));
    const __m256 hi =
        _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1)), k));
    return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
}

// The processor's exact conversion; it quietens signalling NaNs.
void HalfBlock(float* d, const uint16_t* s, int32_t lanes) {
    Store(d, _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(Active(lanes), s)), lanes);
}

void Snorm8Block(float* d, const int8_t* s, int32_t lanes) {
    const __m512i v = _mm512_cvtepi8_epi32(_mm_maskz_loadu_epi8(Active(lanes), s));
    Store(d, Scale(v, 1.0f / 127.0f), lanes);
}

void Snorm16Block(float* d, const int16_t* s, int32_t lanes) {
    const __m512i v = _mm512_cvtepi16_epi32(_mm256_maskz_loadu_epi16(Active(lanes), s));
    Store(d, Scale(v, 1.0f / 32767.0f), lanes);
}

// Loads 3 bytes per active element, spreads each group of four elements (12
// bytes) over a 128-bit lane and places each element's bytes in the top of its
// 32-bit lane.
void Snorm24Block(float* d, const uint8_t* s, int32_t lanes) {
    const __m512i bytes =
        _mm512_maskz_loadu_epi8(_cvtu64_mask64((uint64_t{1} << (3 * lanes)) - 1), s);
    const __m512i spread = _mm512_permutexvar_epi32(
        _mm512_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0), bytes);
    const __m512i place =
        _mm512_broadcast_i32x4(_mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11));
    Store(d, Snorm32ToFloat(_mm512_shuffle_epi8(spread, place)), lanes);
}

void Snorm32Block(float* d, const int32_t* s, int32_t lanes) {
    Store(d, Snorm32ToFloat(_mm512_maskz_loadu_epi32(Active(lanes), s)), lanes);
}

void Unorm8Block(float* d, const uint8_t* s, int32_t lanes) {
    const __m512i v = _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(Active(lanes), s));
    Store(d, Scale(v, 1.0f / 255.0f), lanes);
}

// 2u - 1 in one fused multiply-add; u + u is exact, so the other builds' two adds agree.
void Unorm8nBlock(float* d, const uint8_t* s, int32_t lanes) {
    const __m512 u =
        Scale(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(Active(lanes), s)), 1.0f / 255.0f);
    Store(d, _mm512_fmadd_ps(u, _mm512_set1_ps(2.0f), _mm512_set1_ps(-1.0f)), lanes);
}

void Unorm16Block(float* d, const uint16_t* s, int32_t lanes) {
    const __m512i v = _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(Active(lanes), s));
    Store(d, Scale(v, 1.0f / 65535.0f), lanes);
}

}  // namespace

void ConvertHalfToFloat(float* dst, const uint16_t* src, int32_t count) {
    Run<uint16_t, HalfBlock>(dst, src, count);
}

void ConvertSnorm8ToFloat(float* dst, const int8_t* src, int32_t count) {
    Run<int8_t, Snorm8Block>(dst, src, count);
}

void ConvertSnorm16ToFloat(float* dst, const int16_t* src, int32_t count) {
    Run<int16_t, Snorm16Block>(dst, src, count);
}

void ConvertSnorm24ToFloat(float* dst, const uint8_t* src, int32_t count) {
    Run<uint8_t, Snorm24Block, 3>(dst, src, count);
}

void ConvertSnorm32ToFloat(float* dst, const int32_t* src, int32_t count) {
    Run<int32_t, Snorm32Block>(dst, src, count);
}

void ConvertUnorm8ToFloat(float* dst, const uint8_t* src, int32_t count) {
    Run<uint8_t, Unorm8Block>(dst, src, count);
}

void ConvertUnorm8nToFloat(float* dst, const uint8_t* src, int32_t count) {
    Run<uint8_t, Unorm8nBlock>(dst, src, count);
}

void ConvertUnorm16ToFloat(float* dst, const uint16_t* src, int32_t count) {
    Run<uint16_t, Unorm16Block>(dst, src, count);
}

}  // namespace mu::kernels::avx512
