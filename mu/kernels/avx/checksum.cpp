#include "mu/kernels/checksum.h"

#include <immintrin.h>

namespace mu::kernels::avx {

namespace {

// AVX has no 256-bit integer adds, so each 8-word block is widened and added as
// two 128-bit halves; lanes 0-3 go to the first accumulator, 4-7 to the second.
inline void AddBlock(__m256i v, __m128i& acc_lo, __m128i& acc_hi) {
    const __m128i a = _mm256_castsi256_si128(v);
    const __m128i b = _mm256_extractf128_si256(v, 1);
    acc_lo = _mm_add_epi64(
        acc_lo, _mm_add_epi64(_mm_cvtepu32_epi64(a), _mm_cvtepu32_epi64(_mm_srli_si128(a, 8))));
    acc_hi = _mm_add_epi64(
        acc_hi, _mm_add_epi64(_mm_cvtepu32_epi64(b), _mm_cvtepu32_epi64(_mm_srli_si128(b, 8))));
}

}  // namespace

uint64_t SumUint32(const uint32_t* words, int32_t count) {
    if (count <= 0)
        return 0;
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    const int32_t blocks = count & ~7;
    for (int32_t i = 0; i < blocks; i += 8)
        AddBlock(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i)), lo, hi);
    if (const int32_t rest = count - blocks) {
        // Final block with the lanes at or past the count switched off: the masked
        // load reads nothing there and yields zeros.
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m128i n = _mm_set1_epi32(rest);
        const __m256i mask =
            _mm256_setr_m128i(_mm_cmplt_epi32(_mm256_castsi256_si128(lane), n),
                              _mm_cmplt_epi32(_mm256_extractf128_si256(lane, 1), n));
        const __m256 v = _mm256_maskload_ps(reinterpret_cast<const float*>(words + blocks), mask);
        AddBlock(_mm256_castps_si256(v), lo, hi);
    }
    const __m128i s = _mm_add_epi64(lo, hi);
    return static_cast<uint64_t>(_mm_cvtsi128_si64(s)) +
           static_cast<uint64_t>(_mm_extract_epi64(s, 1));
}

}  // namespace mu::kernels::avx
