#include "mu/kernels/encode.h"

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

__m256 Load(const uint8_t* s) {
    return _mm256_loadu_ps(reinterpret_cast<const float*>(s));
}

__m256 Bits(int32_t pattern) {
    return _mm256_castsi256_ps(_mm256_set1_epi32(pattern));
}

__m128i Low(__m256i v) {
    return _mm256_castsi256_si128(v);
}
__m128i High(__m256i v) {
    return _mm256_extractf128_si256(v, 1);
}

// min(max(x, lo), 1); the maximum hands back its second operand for a NaN, so NaN gives lo.
__m256 Clamp(__m256 x, float lo) {
    return _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(lo)), _mm256_set1_ps(1.0f));
}

// Scaled and truncated to int32 lanes.
__m256i Scaled(__m256 x, float lo, float scale) {
    return _mm256_cvttps_epi32(_mm256_mul_ps(Clamp(x, lo), _mm256_set1_ps(scale)));
}

// trunc(double(c) * 2147483647), computed in two groups of four doubles.
__m256i Snorm32(__m256 x) {
    const __m256 c = Clamp(x, -1.0f);
    const __m256d k = _mm256_set1_pd(2147483647.0);
    const __m128i lo =
        _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(c)), k));
    const __m128i hi =
        _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(c, 1)), k));
    return _mm256_setr_m128i(lo, hi);
}

// Half patterns of 8 floats, packed to 16 bits. The float work runs on 8 lanes;
// AVX has no 256-bit integer adds or shifts, so those run on two 128-bit halves.
// The magnitude with its low 12 fraction bits cleared is scaled by 2^-112, which
// rebiases the exponent from 127 to 15 and, below 2^-14, gives a subnormal float
// whose pattern >> 13 is the half's subnormal fraction. Capping at 65520 (scaled)
// sends every larger magnitude, infinity and NaN (the minimum hands back its
// second operand) to 0x7C00. Adding 0x1000 rounds at the half's last place, ties
// away from zero; the half then moves to bits 16-30 (<< 3, in place of >> 13),
// where NaN lanes get bit 25 (0x7C00 becomes 0x7E00) and every lane its sign in
// bit 31, and is shifted down arithmetically for a signed pack.
__m128i FloatToHalf(__m256 x) {
    const __m256 m = _mm256_and_ps(x, Bits(0x7FFFF000));
    const __m256i scaled =
        _mm256_castps_si256(_mm256_min_ps(_mm256_mul_ps(m, Bits(0x07800000)), Bits(0x0F7FF000)));
    const __m256 nan = _mm256_and_ps(_mm256_cmp_ps(x, x, _CMP_UNORD_Q), Bits(0x02000000));
    const __m256i extra = _mm256_castps_si256(_mm256_or_ps(nan, _mm256_and_ps(x, Bits(INT32_MIN))));
    const __m128i round = _mm_set1_epi32(0x1000);
    const __m128i lo = _mm_slli_epi32(_mm_add_epi32(Low(scaled), round), 3);
    const __m128i hi = _mm_slli_epi32(_mm_add_epi32(High(scaled), round), 3);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_or_si128(lo, Low(extra)), 16),
                           _mm_srai_epi32(_mm_or_si128(hi, High(extra)), 16));
}

void Store(uint8_t* d, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
}
void StoreLow8(uint8_t* d, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
}

void HalfBlock(uint8_t* d, const uint8_t* s) {
    Store(d, FloatToHalf(Load(s)));
}

void Snorm8Block(uint8_t* d, const uint8_t* s) {
    const __m256i v = Scaled(Load(s), -1.0f, 127.0f);
    const __m128i w = _mm_packs_epi32(Low(v), High(v));
    StoreLow8(d, _mm_packs_epi16(w, w));
}

void Snorm16Block(uint8_t* d, const uint8_t* s) {
    const __m256i v = Scaled(Load(s), -1.0f, 32767.0f);
    Store(d, _mm_packs_epi32(Low(v), High(v)));
}

// Bytes 1-3 of each 32-bit value: eight elements packed into 24 bytes.
void Snorm24Block(uint8_t* d, const uint8_t* s) {
    const __m256i v = Snorm32(Load(s));
    const __m128i pick = _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    const __m128i a = _mm_shuffle_epi8(Low(v), pick);
    const __m128i b = _mm_shuffle_epi8(High(v), pick);
    Store(d, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    StoreLow8(d + 16, _mm_srli_si128(b, 4));
}

void Snorm32Block(uint8_t* d, const uint8_t* s) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), Snorm32(Load(s)));
}

void Unorm8Block(uint8_t* d, const uint8_t* s) {
    const __m256i v = Scaled(Load(s), 0.0f, 255.0f);
    const __m128i w = _mm_packus_epi32(Low(v), High(v));
    StoreLow8(d, _mm_packus_epi16(w, w));
}

// c * 0.5 is exact, so multiply-then-add equals the fused form of the AVX-512 build.
void Unorm8nBlock(uint8_t* d, const uint8_t* s) {
    const __m256 half = _mm256_set1_ps(0.5f);
    const __m256 u = _mm256_add_ps(_mm256_mul_ps(Clamp(Load(s), -1.0f), half), half);
    const __m256i v = _mm256_cvttps_epi32(_mm256_mul_ps(u, _mm256_set1_ps(255.0f)));
    const __m128i w = _mm_packus_epi32(Low(v), High(v));
    StoreLow8(d, _mm_packus_epi16(w, w));
}

void Unorm16Block(uint8_t* d, const uint8_t* s) {
    const __m256i v = Scaled(Load(s), 0.0f, 65535.0f);
    Store(d, _mm_packus_epi32(Low(v), High(v)));
}

}  // namespace

void ConvertFloatToHalf(uint16_t* dst, const float* src, int32_t count) {
    Run<4, 2, HalfBlock>(dst, src, count);
}

void ConvertFloatToSnorm8(int8_t* dst, const float* src, int32_t count) {
    Run<4, 1, Snorm8Block>(dst, src, count);
}

void ConvertFloatToSnorm16(int16_t* dst, const float* src, int32_t count) {
    Run<4, 2, Snorm16Block>(dst, src, count);
}

void ConvertFloatToSnorm24(uint8_t* dst, const float* src, int32_t count) {
    Run<4, 3, Snorm24Block>(dst, src, count);
}

void ConvertFloatToSnorm32(int32_t* dst, const float* src, int32_t count) {
    Run<4, 4, Snorm32Block>(dst, src, count);
}

void ConvertFloatToUnorm8(uint8_t* dst, const float* src, int32_t count) {
    Run<4, 1, Unorm8Block>(dst, src, count);
}

void ConvertFloatToUnorm8n(uint8_t* dst, const float* src, int32_t count) {
    Run<4, 1, Unorm8nBlock>(dst, src, count);
}

void ConvertFloatToUnorm16(uint16_t* dst, const float* src, int32_t count) {
    Run<4, 2, Unorm16Block>(dst, src, count);
}

}  // namespace mu::kernels::avx
