#include "mu/kernels/decode.h"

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

__m128i Load8(const uint8_t* s) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s));
}

void Store(uint8_t* d, __m128 v) {
    _mm_storeu_ps(reinterpret_cast<float*>(d), v);
}

__m128 Scale(__m128i v, float k) {
    return _mm_mul_ps(_mm_cvtepi32_ps(v), _mm_set1_ps(k));
}

// Each lane's (double(v) / 2147483647, as the nearest double) rounded to float.
__m128 Snorm32ToFloat(__m128i v) {
    const __m128d k = _mm_set1_pd(1.0 / 2147483647.0);
    const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(v), k));
    const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(v, 8)), k));
    return _mm_movelh_ps(lo, hi);
}

// Four floats from their 16-bit halves: the pattern (low, high) less `bias`, OR-ed
// with `bits` in the top half.
__m128 Assemble(__m128i low_high, __m128i bias, __m128i bits) {
    const __m128 r = _mm_sub_ps(_mm_castsi128_ps(low_high), _mm_castsi128_ps(bias));
    return _mm_or_ps(r, _mm_castsi128_ps(bits));
}

// Eight halves at once, worked out on 16-bit lanes with every case computed and
// chosen per lane. A float's top 16 bits are the half's magnitude >> 3 with the
// exponent rebiased by 112, its low 16 bits the half << 13. Exponent 0 gets
// exponent field 1 instead, giving 2^-14 * (1 + f/1024), from which 2^-14 is
// subtracted: exact, f * 2^-24. Exponent 31 gets its exponent field filled with
// ones after the subtraction, so its fraction is kept bit for bit (a signalling
// NaN stays signalling); the sign is OR-ed in last, so -0 stays -0.
void HalfBlock(uint8_t* d, const uint8_t* s) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i sign = _mm_and_si128(h, _mm_set1_epi16(INT16_MIN));
    const __m128i exp = _mm_and_si128(h, _mm_set1_epi16(0x7C00));
    const __m128i tiny = _mm_cmpeq_epi16(exp, _mm_setzero_si128());
    const __m128i special = _mm_cmpeq_epi16(exp, _mm_set1_epi16(0x7C00));
    const __m128i rebiased =
        _mm_add_epi16(_mm_srli_epi16(_mm_xor_si128(h, sign), 3), _mm_set1_epi16(112 << 7));
    const __m128i high = _mm_or_si128(rebiased, _mm_and_si128(tiny, _mm_set1_epi16(0x0080)));
    const __m128i low = _mm_slli_epi16(h, 13);
    const __m128i bias = _mm_and_si128(tiny, _mm_set1_epi16(0x3880));  // top of 2^-14
    const __m128i bits = _mm_or_si128(sign, _mm_and_si128(special, _mm_set1_epi16(0x7F80)));
    const __m128i zero = _mm_setzero_si128();
    Store(d, Assemble(_mm_unpacklo_epi16(low, high), _mm_unpacklo_epi16(zero, bias),
                      _mm_unpacklo_epi16(zero, bits)));
    Store(d + 16, Assemble(_mm_unpackhi_epi16(low, high), _mm_unpackhi_epi16(zero, bias),
                           _mm_unpackhi_epi16(zero, bits)));
}

void Snorm8Block(uint8_t* d, const uint8_t* s) {
    Store(d, Scale(_mm_cvtepi8_epi32(_mm_loadu_si32(s)), 1.0f / 127.0f));
}

void Snorm16Block(uint8_t* d, const uint8_t* s) {
    Store(d, Scale(_mm_cvtepi16_epi32(Load8(s)), 1.0f / 32767.0f));
}

// Twelve bytes, each element's three placed in the top of a 32-bit lane.
void Snorm24Block(uint8_t* d, const uint8_t* s) {
    const __m128i bytes = _mm_unpacklo_epi64(Load8(s), _mm_loadu_si32(s + 8));
    const __m128i v = _mm_shuffle_epi8(
        bytes, _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11));
    Store(d, Snorm32ToFloat(v));
}

void Snorm32Block(uint8_t* d, const uint8_t* s) {
    Store(d, Snorm32ToFloat(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
}

void Unorm8Block(uint8_t* d, const uint8_t* s) {
    Store(d, Scale(_mm_cvtepu8_epi32(_mm_loadu_si32(s)), 1.0f / 255.0f));
}

// u + u is exact, so adding -1 to it equals the fused 2u - 1 of the AVX-512 build.
void Unorm8nBlock(uint8_t* d, const uint8_t* s) {
    const __m128 u = Scale(_mm_cvtepu8_epi32(_mm_loadu_si32(s)), 1.0f / 255.0f);
    Store(d, _mm_add_ps(_mm_add_ps(u, u), _mm_set1_ps(-1.0f)));
}

void Unorm16Block(uint8_t* d, const uint8_t* s) {
    Store(d, Scale(_mm_cvtepu16_epi32(Load8(s)), 1.0f / 65535.0f));
}

}  // namespace

void ConvertHalfToFloat(float* dst, const uint16_t* src, int32_t count) {
    Run<2, 4, HalfBlock, 8>(dst, src, count);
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

}  // namespace mu::kernels::sse41
