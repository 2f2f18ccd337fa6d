#include "mu/kernels/decode.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "mu/types.h"

namespace mu::kernels::avx {

#include "mu/kernels/avx/simd.inc"

namespace {

using VI = __m256i;

// AVX has no 256-bit integer widening, so lanes 0-3 and 4-7 are widened as two
// halves. Blocks are whole here (zero-padded at the end), so the lane counts go
// unused.
inline __m128i Load8(const void* s) {
    return _mm_loadl_epi64(static_cast<const __m128i*>(s));
}
inline __m128i Load16(const void* s) {
    return _mm_loadu_si128(static_cast<const __m128i*>(s));
}
inline VI LoadSnorm8(const int8_t* s, int32_t) {
    const __m128i b = Load8(s);
    return _mm256_setr_m128i(_mm_cvtepi8_epi32(b), _mm_cvtepi8_epi32(_mm_srli_si128(b, 4)));
}
inline VI LoadUnorm8(const uint8_t* s, int32_t) {
    const __m128i b = Load8(s);
    return _mm256_setr_m128i(_mm_cvtepu8_epi32(b), _mm_cvtepu8_epi32(_mm_srli_si128(b, 4)));
}
inline VI LoadSnorm16(const int16_t* s, int32_t) {
    const __m128i w = Load16(s);
    return _mm256_setr_m128i(_mm_cvtepi16_epi32(w), _mm_cvtepi16_epi32(_mm_srli_si128(w, 8)));
}
inline VI LoadUnorm16(const uint16_t* s, int32_t) {
    const __m128i w = Load16(s);
    return _mm256_setr_m128i(_mm_cvtepu16_epi32(w), _mm_cvtepu16_epi32(_mm_srli_si128(w, 8)));
}
inline VI LoadInt32(const int32_t* s, int32_t) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}
// 24 bytes: elements 0-3 in bytes 0-11, 4-7 in bytes 12-23, each element's three
// bytes placed in the top of a 32-bit lane.
inline VI LoadSnorm24(const uint8_t* s, int32_t) {
    const __m128i a = Load16(s);
    const __m128i b = _mm_alignr_epi8(Load8(s + 16), a, 12);
    const __m128i place = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
    return _mm256_setr_m128i(_mm_shuffle_epi8(a, place), _mm_shuffle_epi8(b, place));
}

inline V ToFloat(VI v) {
    return _mm256_cvtepi32_ps(v);
}

// Each lane's (double(v) / 2147483647, as the nearest double) rounded to float.
inline V Snorm32ToFloat(VI v) {
    const __m256d k = _mm256_set1_pd(1.0 / 2147483647.0);
    const __m128 lo =
        _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), k));
    const __m128 hi =
        _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extractf128_si256(v, 1)), k));
    return _mm256_setr_m128(lo, hi);
}

inline V Bits(int32_t pattern) {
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
constexpr int32_t kHalfLanes = kLanes;
inline void HalfBlock(float* d, const uint16_t* s, int32_t) {
    const __m128i h = Load16(s);
    const __m128i low = _mm_slli_epi16(h, 13), high = _mm_srai_epi16(h, 3);
    const V c = _mm256_castsi256_ps(
        _mm256_setr_m128i(_mm_unpacklo_epi16(low, high), _mm_unpackhi_epi16(low, high)));
    const V exp = _mm256_and_ps(c, Bits(0x0F800000));
    const V tiny = _mm256_cmp_ps(exp, _mm256_setzero_ps(), _CMP_EQ_OQ);
    const V special = _mm256_cmp_ps(exp, Bits(0x0F800000), _CMP_EQ_OQ);
    const V mag =
        _mm256_or_ps(_mm256_and_ps(c, Bits(0x0FFFE000)), _mm256_and_ps(tiny, Bits(0x00800000)));
    V r = _mm256_mul_ps(mag, _mm256_set1_ps(0x1p112f));
    r = _mm256_sub_ps(r, _mm256_and_ps(tiny, _mm256_set1_ps(0x1p-14f)));
    r = _mm256_or_ps(r, _mm256_and_ps(special, Bits(0x7F800000)));
    Store(d, _mm256_or_ps(r, _mm256_and_ps(c, Bits(INT32_MIN))));
}

}  // namespace

#include "mu/kernels/generic/decode.inc"

}  // namespace mu::kernels::avx
