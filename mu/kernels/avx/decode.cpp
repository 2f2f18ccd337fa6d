#include "mu/kernels/decode.h"

#include <immintrin.h>

#include <cstdint>

namespace mu::kernels::avx {

namespace {

// Runs Block over count elements in blocks of 8. The last count % 8 elements go
// through one more block on a zero-padded copy, of which only the active lanes are
// copied out, so nothing at or past the count is read or written. Flattened: the block and its
// helpers are inlined into the loop.
template <int SrcBytes, int DstBytes, void (*Block)(uint8_t*, const uint8_t*)>
[[gnu::flatten]] void Run(void* dst, const void* src, int32_t count) {
    if (count <= 0)
        return;
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    const int32_t whole = count & ~7;
    for (int32_t i = 0; i < whole; i += 8)
        Block(d + static_cast<size_t>(i) * DstBytes, s + static_cast<size_t>(i) * SrcBytes);
    if (const int32_t rest = count - whole) {
        uint8_t in[8 * SrcBytes] = {}, out[8 * DstBytes];
        d += static_cast<size_t>(whole) * DstBytes;
        s += static_cast<size_t>(whole) * SrcBytes;
        for (int32_t k = 0; k < rest * SrcBytes; ++k) in[k] = s[k];
        Block(out, in);
        for (int32_t k = 0; k < rest * DstBytes; ++k) d[k] = out[k];
    }
}

__m128i Load8(const uint8_t* s) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
}
__m128i Load16(const uint8_t* s) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
}

void Store(uint8_t* d, __m256 v) {
    _mm256_storeu_ps(reinterpret_cast<float*>(d), v);
}

// AVX has no 256-bit integer widening, so lanes 0-3 and 4-7 are widened as two halves.
__m256 Scale(__m128i lo, __m128i hi, float k) {
    return _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_setr_m128i(lo, hi)), _mm256_set1_ps(k));
}

// Each lane's (double(v) / 2147483647, as the nearest double) rounded to float.
__m128 Snorm32ToFloat(__m128i v) {
    return _mm256_cvtpd_ps(
        _mm256_mul_pd(_mm256_cvtepi32_pd(v), _mm256_set1_pd(1.0 / 2147483647.0)));
}

__m256 Bits(int32_t pattern) {
    return _mm256_castsi256_ps(_mm256_set1_epi32(pattern));
}

// Eight halves to floats. Only the unpacking runs on 128-bit halves; the rest is
// float-domain work on all eight lanes, every case computed and chosen per lane.
// c is h << 13 with bits 28-31 all holding the sign (the high 16 bits come from h
// shifted right arithmetically by 3). The magnitude's pattern times 2^112 rebiases
// the exponent by 112; exponent 0 first gets exponent field 1, giving
// 2^-14 * (1 + f/1024), from which 2^-14 is subtracted: exact, f * 2^-24, and no
// subnormal operand ever occurs. Exponent 31 gets its exponent field filled with
// ones and keeps its fraction bit for bit (a signalling NaN stays signalling).
__m256 HalfToFloat(__m128i h) {
    const __m128i low = _mm_slli_epi16(h, 13), high = _mm_srai_epi16(h, 3);
    const __m256 c = _mm256_castsi256_ps(
        _mm256_setr_m128i(_mm_unpacklo_epi16(low, high), _mm_unpackhi_epi16(low, high)));
    const __m256 exp = _mm256_and_ps(c, Bits(0x0F800000));
    const __m256 tiny = _mm256_cmp_ps(exp, _mm256_setzero_ps(), _CMP_EQ_OQ);
    const __m256 special = _mm256_cmp_ps(exp, Bits(0x0F800000), _CMP_EQ_OQ);
    const __m256 mag =
        _mm256_or_ps(_mm256_and_ps(c, Bits(0x0FFFE000)), _mm256_and_ps(tiny, Bits(0x00800000)));
    __m256 r = _mm256_mul_ps(mag, _mm256_set1_ps(0x1p112f));
    r = _mm256_sub_ps(r, _mm256_and_ps(tiny, _mm256_set1_ps(0x1p-14f)));
    r = _mm256_or_ps(r, _mm256_and_ps(special, Bits(0x7F800000)));
    return _mm256_or_ps(r, _mm256_and_ps(c, Bits(INT32_MIN)));
}

void HalfBlock(uint8_t* d, const uint8_t* s) {
    Store(d, HalfToFloat(Load16(s)));
}

void Snorm8Block(uint8_t* d, const uint8_t* s) {
    const __m128i b = Load8(s);
    Store(d, Scale(_mm_cvtepi8_epi32(b), _mm_cvtepi8_epi32(_mm_srli_si128(b, 4)), 1.0f / 127.0f));
}

void Snorm16Block(uint8_t* d, const uint8_t* s) {
    const __m128i w = Load16(s);
    Store(d,
          Scale(_mm_cvtepi16_epi32(w), _mm_cvtepi16_epi32(_mm_srli_si128(w, 8)), 1.0f / 32767.0f));
}

// 24 bytes: elements 0-3 in bytes 0-11, 4-7 in bytes 12-23, each element's three
// bytes placed in the top of a 32-bit lane.
void Snorm24Block(uint8_t* d, const uint8_t* s) {
    const __m128i a = Load16(s);
    const __m128i b = _mm_alignr_epi8(Load8(s + 16), a, 12);
    const __m128i place = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    Store(d, _mm256_setr_m128(Snorm32ToFloat(_mm_shuffle_epi8(a, place)),
                              Snorm32ToFloat(_mm_shuffle_epi8(b, place))));
}

void Snorm32Block(uint8_t* d, const uint8_t* s) {
    Store(d, _mm256_setr_m128(Snorm32ToFloat(Load16(s)), Snorm32ToFloat(Load16(s + 16))));
}

void Unorm8Block(uint8_t* d, const uint8_t* s) {
    const __m128i b = Load8(s);
    Store(d, Scale(_mm_cvtepu8_epi32(b), _mm_cvtepu8_epi32(_mm_srli_si128(b, 4)), 1.0f / 255.0f));
}

// u + u is exact, so adding -1 to it equals the fused 2u - 1 of the AVX-512 build.
void Unorm8nBlock(uint8_t* d, const uint8_t* s) {
    const __m128i b = Load8(s);
    const __m256 u =
        Scale(_mm_cvtepu8_epi32(b), _mm_cvtepu8_epi32(_mm_srli_si128(b, 4)), 1.0f / 255.0f);
    Store(d, _mm256_add_ps(_mm256_add_ps(u, u), _mm256_set1_ps(-1.0f)));
}

void Unorm16Block(uint8_t* d, const uint8_t* s) {
    const __m128i w = Load16(s);
    Store(d,
          Scale(_mm_cvtepu16_epi32(w), _mm_cvtepu16_epi32(_mm_srli_si128(w, 8)), 1.0f / 65535.0f));
}

}  // namespace

void ConvertHalfToFloat(float* dst, const uint16_t* src, int32_t count) {
    Run<2, 4, HalfBlock>(dst, src, count);
}

void ConvertSnorm8ToFloat(float* dst, const int8_t* src, int32_t count) {
    Run<1, 4, Snorm8Block>(dst, src, count);
}

void ConvertSnorm16ToFloat(float* dst, const int16_t* src, int32_t count) {
    Run<2, 4, Snorm16Block>(dst, src, count);
}

void ConvertSnorm24ToFloat(float* dst, const uint8_t* src, int32_t count) {
    Run<3, 4, Snorm24Block>(dst, src, count);
}

void ConvertSnorm32ToFloat(float* dst, const int32_t* src, int32_t count) {
    Run<4, 4, Snorm32Block>(dst, src, count);
}

void ConvertUnorm8ToFloat(float* dst, const uint8_t* src, int32_t count) {
    Run<1, 4, Unorm8Block>(dst, src, count);
}

void ConvertUnorm8nToFloat(float* dst, const uint8_t* src, int32_t count) {
    Run<1, 4, Unorm8nBlock>(dst, src, count);
}

void ConvertUnorm16ToFloat(float* dst, const uint16_t* src, int32_t count) {
    Run<2, 4, Unorm16Block>(dst, src, count);
}

}  // namespace mu::kernels::avx
