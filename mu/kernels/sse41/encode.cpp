/*
 * Supplies the SSE4.1 primitives that the generic float-to-half and encode algorithms are written
 * on: bitwise and unordered-compare wrappers, 32-bit integer adds and shifts, truncating
 * conversions, and saturating stores into 8-, 16-, 24- and 32-bit element formats. The first group
 * is defined before float_to_half.inc is included so that its code can use them. HalfBlock,
 * defined after that include, calls FloatToHalf on two loaded vectors and is in place before
 * encode.inc is included.
 */
#include "mu/kernels/encode.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

#include "mu/types.h"

namespace mu::kernels::sse41 {

#include "mu/kernels/sse41/simd.inc"

namespace {

using VI = __m128i;

inline V And(V a, V b) {
    return _mm_and_ps(a, b);
}
inline V Or(V a, V b) {
    return _mm_or_ps(a, b);
}
inline V Unordered(V a, V b) {
    return _mm_cmpunord_ps(a, b);
}
inline VI AsInt(V a) {
    return _mm_castps_si128(a);
}
inline VI SetI32(int32_t x) {
    return _mm_set1_epi32(x);
}
inline VI AddI32(VI a, VI b) {
    return _mm_add_epi32(a, b);
}
inline VI OrI32(VI a, VI b) {
    return _mm_or_si128(a, b);
}
template <int k>
inline VI ShiftLeftI32(VI a) {
    return _mm_slli_epi32(a, k);
}
template <int k>
inline VI ShiftRightI32(VI a) {
    // Arithmetic shift: the sign bit fills the vacated top bits, so negative values stay negative.
    return _mm_srai_epi32(a, k);
}

inline VI TruncToInt(V x) {
    return _mm_cvttps_epi32(x);
}

// trunc(double(c) * k), computed in two double pairs.
inline VI TruncTimes(V c, double k) {
    const __m128d vk = _mm_set1_pd(k);
    // Each cvttpd_epi32 leaves its two 32-bit results in the low 64 bits, so unpacklo_epi64 joins
    // lanes 0-1 and 2-3 in order.
    const __m128i lo = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(c), vk));
    const __m128i hi = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(c, c)), vk));
    return _mm_unpacklo_epi64(lo, hi);
}

// Blocks are whole here (zero-padded at the end), so the lane counts go unused.
inline void StoreSnorm8(int8_t* d, VI v, int32_t) {
    // Two signed saturations, 32 to 16 then 16 to 8 bits: 300 becomes 127 and -300 becomes -128;
    // only the low four bytes are stored.
    const __m128i w = _mm_packs_epi32(v, v);
    _mm_storeu_si32(d, _mm_packs_epi16(w, w));
}
inline void StoreUnorm8(uint8_t* d, VI v, int32_t) {
    // Unsigned saturation at each step: negative values become 0, and 70000 becomes 65535 and then
    // 255.
    const __m128i w = _mm_packus_epi32(v, v);
    _mm_storeu_si32(d, _mm_packus_epi16(w, w));
}
inline void StoreSnorm16(int16_t* d, VI v, int32_t) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packs_epi32(v, v));
}
inline void StoreUnorm16(uint16_t* d, VI v, int32_t) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi32(v, v));
}
inline void StoreInt32(int32_t* d, VI v, int32_t) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
}
// Bytes 1-3 of each 32-bit value, packed into 12 bytes.
inline void StoreSnorm24(uint8_t* d, VI v, int32_t) {
    // Byte indices 1-3, 5-7, 9-11 and 13-15 are the top three bytes of each little-endian lane;
    // the -1 entries give zero bytes that are never stored.
    const __m128i b =
        _mm_shuffle_epi8(v, _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), b);
    // Moves bytes 8-11 of the packed result into the low half for the final 4-byte store.
    _mm_storeu_si32(d + 8, _mm_unpackhi_epi64(b, b));
}

}  // namespace

#include "mu/kernels/generic/float_to_half.inc"

namespace {

// Eight elements: two vectors packed into one 16-byte store.
constexpr int32_t kHalfLanes = 8;
inline void HalfBlock(uint16_t* d, const float* s, int32_t) {
    // The first four halves come from s, the next four from s + 4, in that order in the 16-byte
    // store.
    const __m128i h = _mm_packs_epi32(FloatToHalf(Load(s)), FloatToHalf(Load(s + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), h);
}

}  // namespace

#include "mu/kernels/generic/encode.inc"

}  // namespace mu::kernels::sse41
