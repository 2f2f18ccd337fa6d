#include "mu/kernels/decode.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "mu/types.h"

namespace mu::kernels::sse41 {

#include "mu/kernels/sse41/simd.inc"

namespace {

using VI = __m128i;

// Blocks are whole here (zero-padded at the end), so the lane counts go unused.
inline __m128i Load8(const void* s) {
    return _mm_loadl_epi64(static_cast<const __m128i*>(s));
}
inline VI LoadSnorm8(const int8_t* s, int32_t) {
    return _mm_cvtepi8_epi32(_mm_loadu_si32(s));
}
inline VI LoadUnorm8(const uint8_t* s, int32_t) {
    return _mm_cvtepu8_epi32(_mm_loadu_si32(s));
}
inline VI LoadSnorm16(const int16_t* s, int32_t) {
    return _mm_cvtepi16_epi32(Load8(s));
}
inline VI LoadUnorm16(const uint16_t* s, int32_t) {
    return _mm_cvtepu16_epi32(Load8(s));
}
inline VI LoadInt32(const int32_t* s, int32_t) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
}
// Twelve bytes, each element's three placed in the top of a 32-bit lane.
inline VI LoadSnorm24(const uint8_t* s, int32_t) {
    const __m128i bytes = _mm_unpacklo_epi64(Load8(s), _mm_loadu_si32(s + 8));
    return _mm_shuffle_epi8(bytes,
                            _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11));
}

inline V ToFloat(VI v) {
    return _mm_cvtepi32_ps(v);
}

// Each lane's (double(v) / 2147483647, as the nearest double) rounded to float.
inline V Snorm32ToFloat(VI v) {
    const __m128d k = _mm_set1_pd(1.0 / 2147483647.0);
    const __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(v), k));
    const __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(v, 8)), k));
    return _mm_movelh_ps(lo, hi);
}

// Four floats from their 16-bit halves: the pattern (low, high) less `bias`, OR-ed
// with `bits` in the top half.
inline V Assemble(__m128i low_high, __m128i bias, __m128i bits) {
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
constexpr int32_t kHalfLanes = 8;
inline void HalfBlock(float* d, const uint16_t* s, int32_t) {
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
    Store(d + 4, Assemble(_mm_unpackhi_epi16(low, high), _mm_unpackhi_epi16(zero, bias),
                          _mm_unpackhi_epi16(zero, bits)));
}

}  // namespace

#include "mu/kernels/generic/decode.inc"

}  // namespace mu::kernels::sse41
