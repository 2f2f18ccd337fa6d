#include "mu/kernels/encode.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "mu/types.h"

namespace mu::kernels::avx512 {

#include "mu/kernels/avx512/simd.inc"

namespace {

using VI = __m512i;

inline VI TruncToInt(V x) {
    return _mm512_cvttps_epi32(x);
}

// trunc(double(c) * k), computed in two groups of eight doubles.
inline VI TruncTimes(V c, double k) {
    const __m512d vk = _mm512_set1_pd(k);
    const __m256i lo =
        _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(_mm512_castps512_ps256(c)), vk));
    const __m256i hi =
        _mm512_cvttpd_epi32(_mm512_mul_pd(_mm512_cvtps_pd(_mm512_extractf32x8_ps(c, 1)), vk));
    return _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1);
}

// The first n lanes, narrowed; lanes past n write nothing.
inline void StoreSnorm8(int8_t* d, VI v, int32_t n) {
    _mm512_mask_cvtepi32_storeu_epi8(d, FirstLanes(n), v);
}
inline void StoreUnorm8(uint8_t* d, VI v, int32_t n) {
    _mm512_mask_cvtepi32_storeu_epi8(d, FirstLanes(n), v);
}
inline void StoreSnorm16(int16_t* d, VI v, int32_t n) {
    _mm512_mask_cvtepi32_storeu_epi16(d, FirstLanes(n), v);
}
inline void StoreUnorm16(uint16_t* d, VI v, int32_t n) {
    _mm512_mask_cvtepi32_storeu_epi16(d, FirstLanes(n), v);
}
inline void StoreInt32(int32_t* d, VI v, int32_t n) {
    _mm512_mask_storeu_epi32(d, FirstLanes(n), v);
}
// Bytes 1-3 of each 32-bit value: each 128-bit lane packs its four elements into
// its low 12 bytes, then the twelve useful dwords are gathered to the front and
// 3 bytes per active element are stored.
inline void StoreSnorm24(uint8_t* d, VI v, int32_t n) {
    const __m512i pick = _mm512_broadcast_i32x4(
        _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1));
    const __m512i order = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
    const __m512i b = _mm512_permutexvar_epi32(order, _mm512_shuffle_epi8(v, pick));
    _mm512_mask_storeu_epi8(d, _cvtu64_mask64((uint64_t{1} << (3 * n)) - 1), b);
}

// The processor's conversion with round to nearest even given in the instruction:
// IEEE 754 results, NaNs quietened with their top payload bits kept.
constexpr int32_t kHalfLanes = kLanes;
inline void HalfBlock(uint16_t* d, const float* s, int32_t n) {
    const __m256i h =
        _mm512_cvtps_ph(LoadPart(s, n), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    _mm256_mask_storeu_epi16(d, FirstLanes(n), h);
}

}  // namespace

#include "mu/kernels/generic/encode.inc"

}  // namespace mu::kernels::avx512
