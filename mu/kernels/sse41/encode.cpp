#include "mu/kernels/encode.h"

#include <immintrin.h>

#include <cstdint>

namespace mu::kernels::sse41 {

namespace {

// Runs Block over count elements in blocks of Lanes (4, or 8 for two vectors at
// once). The last count % Lanes elements go through one more block on a
// zero-padded copy, of which only the active lanes are copied out, so nothing at
// or past the count is read or written. Flattened: the block and its helpers are
// inlined into the loop.
template <int SrcBytes, int DstBytes, void (*Block)(uint8_t*, const uint8_t*), int Lanes = 4>
[[gnu::flatten]] void Run(void* dst, const void* src, int32_t count) {
    if (count <= 0)
        return;
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    const int32_t whole = count & ~(Lanes - 1);
    for (int32_t i = 0; i < whole; i += Lanes)
        Block(d + static_cast<size_t>(i) * DstBytes, s + static_cast<size_t>(i) * SrcBytes);
    if (const int32_t rest = count - whole) {
        uint8_t in[Lanes * SrcBytes] = {}, out[Lanes * DstBytes];
        d += static_cast<size_t>(whole) * DstBytes;
        s += static_cast<size_t>(whole) * SrcBytes;
        for (int32_t k = 0; k < rest * SrcBytes; ++k) in[k] = s[k];
        Block(out, in);
        for (int32_t k = 0; k < rest * DstBytes; ++k) d[k] = out[k];
    }
}

__m128 Load(const uint8_t* s) {
    return _mm_loadu_ps(reinterpret_cast<const float*>(s));
}

// min(max(x, lo), 1); maxps hands back its second operand for a NaN, so NaN gives lo.
__m128 Clamp(__m128 x, float lo) {
    return _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(lo)), _mm_set1_ps(1.0f));
}

// Scaled and truncated to int32 lanes.
__m128i Scaled(__m128 x, float lo, float scale) {
    return _mm_cvttps_epi32(_mm_mul_ps(Clamp(x, lo), _mm_set1_ps(scale)));
}

// trunc(double(c) * 2147483647), computed in two double pairs.
__m128i Snorm32(__m128 x) {
    const __m128 c = Clamp(x, -1.0f);
    const __m128d k = _mm_set1_pd(2147483647.0);
    const __m128i lo = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(c), k));
    const __m128i hi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(c, c)), k));
    return _mm_unpacklo_epi64(lo, hi);
}

// Half patterns in the top 16 bits of 32-bit lanes, sign-extended. The magnitude
// with its low 12 fraction bits cleared is scaled by 2^-112, which rebiases the
// exponent from 127 to 15 and, below 2^-14, gives a subnormal float whose pattern
// >> 13 is the half's subnormal fraction. Capping at 65520 (scaled) sends every
// larger magnitude, infinity and NaN (minps hands back its second operand) to
// 0x7C00. Adding 0x1000 rounds at the half's last place, ties away from zero; the
// half then moves to bits 16-30 (<< 3, in place of >> 13), where NaN lanes get bit
// 25 (0x7C00 becomes 0x7E00) and every lane its sign in bit 31, and is shifted
// down arithmetically, ready for a signed pack.
__m128i FloatToHalf(__m128 x) {
    const __m128 m = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFF000)));
    const __m128 scaled = _mm_min_ps(_mm_mul_ps(m, _mm_castsi128_ps(_mm_set1_epi32(0x07800000))),
                                     _mm_castsi128_ps(_mm_set1_epi32(0x0F7FF000)));
    const __m128i h =
        _mm_slli_epi32(_mm_add_epi32(_mm_castps_si128(scaled), _mm_set1_epi32(0x1000)), 3);
    const __m128 nan =
        _mm_and_ps(_mm_cmpunord_ps(x, x), _mm_castsi128_ps(_mm_set1_epi32(0x02000000)));
    const __m128 sign = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(INT32_MIN)));
    return _mm_srai_epi32(_mm_or_si128(h, _mm_castps_si128(_mm_or_ps(nan, sign))), 16);
}

void Store8(uint8_t* d, __m128i v) {
    const __m128i w = _mm_packs_epi32(v, v);
    _mm_storeu_si32(d, _mm_packs_epi16(w, w));
}

void StoreU8(uint8_t* d, __m128i v) {
    const __m128i w = _mm_packus_epi32(v, v);
    _mm_storeu_si32(d, _mm_packus_epi16(w, w));
}

// Eight elements: two vectors packed into one 16-byte store.
void HalfBlock(uint8_t* d, const uint8_t* s) {
    const __m128i h = _mm_packs_epi32(FloatToHalf(Load(s)), FloatToHalf(Load(s + 16)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), h);
}

void Snorm8Block(uint8_t* d, const uint8_t* s) {
    Store8(d, Scaled(Load(s), -1.0f, 127.0f));
}

void Snorm16Block(uint8_t* d, const uint8_t* s) {
    const __m128i v = Scaled(Load(s), -1.0f, 32767.0f);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packs_epi32(v, v));
}

// Bytes 1-3 of each 32-bit value, packed into 12 bytes.
void Snorm24Block(uint8_t* d, const uint8_t* s) {
    const __m128i v = _mm_shuffle_epi8(
        Snorm32(Load(s)), _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), v);
    _mm_storeu_si32(d + 8, _mm_unpackhi_epi64(v, v));
}

void Snorm32Block(uint8_t* d, const uint8_t* s) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), Snorm32(Load(s)));
}

void Unorm8Block(uint8_t* d, const uint8_t* s) {
    StoreU8(d, Scaled(Load(s), 0.0f, 255.0f));
}

// c * 0.5 is exact, so multiply-then-add equals the fused form of the AVX-512 build.
void Unorm8nBlock(uint8_t* d, const uint8_t* s) {
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 u = _mm_add_ps(_mm_mul_ps(Clamp(Load(s), -1.0f), half), half);
    StoreU8(d, _mm_cvttps_epi32(_mm_mul_ps(u, _mm_set1_ps(255.0f))));
}

void Unorm16Block(uint8_t* d, const uint8_t* s) {
    const __m128i v = Scaled(Load(s), 0.0f, 65535.0f);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi32(v, v));
}

}  // namespace

void ConvertFloatToHalf(uint16_t* dst, const float* src, int32_t count) {
    Run<4, 2, HalfBlock, 8>(dst, src, count);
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

}  // namespace mu::kernels::sse41
