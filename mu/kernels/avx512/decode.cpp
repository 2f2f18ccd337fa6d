#include "mu/kernels/decode.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "mu/types.h"

namespace mu::kernels::avx512 {

#include "mu/kernels/avx512/simd.inc"

namespace {

using VI = __m512i;

// The first n elements; lanes past n read nothing.
inline VI LoadSnorm8(const int8_t* s, int32_t n) {
    return _mm512_cvtepi8_epi32(_mm_maskz_loadu_epi8(FirstLanes(n), s));
}
inline VI LoadUnorm8(const uint8_t* s, int32_t n) {
    return _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(FirstLanes(n), s));
}
inline VI LoadSnorm16(const int16_t* s, int32_t n) {
    return _mm512_cvtepi16_epi32(_mm256_maskz_loadu_epi16(FirstLanes(n), s));
}
inline VI LoadUnorm16(const uint16_t* s, int32_t n) {
    return _mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(FirstLanes(n), s));
}
inline VI LoadInt32(const int32_t* s, int32_t n) {
    return _mm512_maskz_loadu_epi32(FirstLanes(n), s);
}
// Loads 3 bytes per element, spreads each group of four elements (12 bytes) over a
// 128-bit lane and places each element's bytes in the top of its 32-bit lane.
inline VI LoadSnorm24(const uint8_t* s, int32_t n) {
    const __m512i bytes = _mm512_maskz_loadu_epi8(_cvtu64_mask64((uint64_t{1} << (3 * n)) - 1), s);
    const __m512i spread = _mm512_permutexvar_epi32(
        _mm512_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0), bytes);
    const __m512i place =
        _mm512_broadcast_i32x4(_mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11));
    return _mm512_shuffle_epi8(spread, place);
}

inline V ToFloat(VI v) {
    return _mm512_cvtepi32_ps(v);
}

// Each lane's (double(v) / 2147483647, as the nearest double) rounded to float.
inline V Snorm32ToFloat(VI v) {
    const __m512d k = _mm512_set1_pd(1.0 / 2147483647.0);
    const __m256 lo =
        _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(v)), k));
    const __m256 hi =
        _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1)), k));
    return _mm512_insertf32x8(_mm512_castps256_ps512(lo), hi, 1);
}

// The processor's exact conversion; it quietens signalling NaNs.
constexpr int32_t kHalfLanes = kLanes;
inline void HalfBlock(float* d, const uint16_t* s, int32_t n) {
    StorePart(d, _mm512_cvtph_ps(_mm256_maskz_loadu_epi16(FirstLanes(n), s)), n);
}

}  // namespace

#include "mu/kernels/generic/decode.inc"

}  // namespace mu::kernels::avx512
