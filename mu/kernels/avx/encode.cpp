/*
 * Provides the AVX primitives with eight float lanes, under the names used by the generic
 * float_to_half.inc and encode.inc included below, which compile against them in this namespace.
 * Integer adds, shifts and narrowing run on the two 128-bit halves of each vector. Each store
 * narrows eight 32-bit lanes into the element format and writes one whole block.
 */
#include "mu/kernels/encode.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "mu/types.h"

namespace mu::kernels::avx {

#include "mu/kernels/avx/simd.inc"

namespace {

using VI = __m256i;

inline __m128i Low(VI v) {
    return _mm256_castsi256_si128(v);
}
inline __m128i High(VI v) {
    return _mm256_extractf128_si256(v, 1);
}

inline V And(V a, V b) {
    return _mm256_and_ps(a, b);
}
inline V Or(V a, V b) {
    return _mm256_or_ps(a, b);
}
inline V Unordered(V a, V b) {
    return _mm256_cmp_ps(a, b, _CMP_UNORD_Q);
}
inline VI AsInt(V a) {
    return _mm256_castps_si256(a);
}
inline VI SetI32(int32_t x) {
    return _mm256_set1_epi32(x);
}
// AVX has no 256-bit integer adds or shifts: those run on the two 128-bit halves.
inline VI AddI32(VI a, VI b) {
    return _mm256_setr_m128i(_mm_add_epi32(Low(a), Low(b)), _mm_add_epi32(High(a), High(b)));
}
inline VI OrI32(VI a, VI b) {
    return _mm256_castps_si256(_mm256_or_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b)));
}
template <int k>
inline VI ShiftLeftI32(VI a) {
    return _mm256_setr_m128i(_mm_slli_epi32(Low(a), k), _mm_slli_epi32(High(a), k));
}
template <int k>
inline VI ShiftRightI32(VI a) {
    // Arithmetic shift: vacated bits copy the sign, so -8 >> 1 gives -4.
    return _mm256_setr_m128i(_mm_srai_epi32(Low(a), k), _mm_srai_epi32(High(a), k));
}

inline VI TruncToInt(V x) {
    return _mm256_cvttps_epi32(x);
}

// trunc(double(c) * k), computed in two groups of four doubles.
inline VI TruncTimes(V c, double k) {
    const __m256d vk = _mm256_set1_pd(k);
    const __m128i lo =
        _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(c)), vk));
    const __m128i hi =
        _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(c, 1)), vk));
    return _mm256_setr_m128i(lo, hi);
}

inline void Store16(void* d, __m128i v) {
    _mm_storeu_si128(static_cast<__m128i*>(d), v);
}
inline void Store8(void* d, __m128i v) {
    _mm_storel_epi64(static_cast<__m128i*>(d), v);
}

// Blocks are whole here (zero-padded at the end), so the lane counts go unused.
inline void StoreSnorm8(int8_t* d, VI v, int32_t) {
    // Both packs saturate with sign: 300 becomes 32767 at 16 bits, then 127 at 8 bits. The copy of
    // w fills the upper eight bytes, which are not stored.
    const __m128i w = _mm_packs_epi32(Low(v), High(v));
    Store8(d, _mm_packs_epi16(w, w));
}
inline void StoreUnorm8(uint8_t* d, VI v, int32_t) {
    // Unsigned saturation clamps -5 to 0 and 300 to 255.
    const __m128i w = _mm_packus_epi32(Low(v), High(v));
    Store8(d, _mm_packus_epi16(w, w));
}
inline void StoreSnorm16(int16_t* d, VI v, int32_t) {
    Store16(d, _mm_packs_epi32(Low(v), High(v)));
}
inline void StoreUnorm16(uint16_t* d, VI v, int32_t) {
    Store16(d, _mm_packus_epi32(Low(v), High(v)));
}
inline void StoreInt32(int32_t* d, VI v, int32_t) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
}
// Bytes 1-3 of each 32-bit value: eight elements packed into 24 bytes.
inline void StoreSnorm24(uint8_t* d, VI v, int32_t) {
    // The -1 indices yield zero bytes. a fills bytes 0-11, the shift places b's first four bytes
    // in 12-15, and its last eight go to d + 16.
    const __m128i pick = _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    const __m128i a = _mm_shuffle_epi8(Low(v), pick);
    const __m128i b = _mm_shuffle_epi8(High(v), pick);
    Store16(d, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    Store8(d + 16, _mm_srli_si128(b, 4));
}

}  // namespace

#include "mu/kernels/generic/float_to_half.inc"

namespace {

constexpr int32_t kHalfLanes = kLanes;
// Signed packing keeps a lane only within -32768..32767; anything outside that range saturates.
inline void HalfBlock(uint16_t* d, const float* s, int32_t) {
    const VI h = FloatToHalf(Load(s));
    Store16(d, _mm_packs_epi32(Low(h), High(h)));
}

}  // namespace

#include "mu/kernels/generic/encode.inc"

}  // namespace mu::kernels::avx
