#include "mu/kernels/checksum.h"

#include <immintrin.h>

namespace mu::kernels::avx512 {

// Blocks of 16 words: lanes 0-7 widen into the first accumulator, 8-15 into the
// second; the last count % 16 words form one masked block.
uint64_t SumUint32(const uint32_t* words, int32_t count) {
    if (count <= 0)
        return 0;
    __m512i lo = _mm512_setzero_si512(), hi = _mm512_setzero_si512();
    const int32_t blocks = count & ~15;
    for (int32_t i = 0; i < blocks; i += 16) {
        const __m512i v = _mm512_loadu_si512(words + i);
        lo = _mm512_add_epi64(lo, _mm512_cvtepu32_epi64(_mm512_castsi512_si256(v)));
        hi = _mm512_add_epi64(hi, _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(v, 1)));
    }
    if (const int32_t rest = count - blocks) {
        const __mmask16 mask = static_cast<__mmask16>((1u << rest) - 1);
        const __m512i v = _mm512_maskz_loadu_epi32(mask, words + blocks);
        lo = _mm512_add_epi64(lo, _mm512_cvtepu32_epi64(_mm512_castsi512_si256(v)));
        hi = _mm512_add_epi64(hi, _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(v, 1)));
    }
    return static_cast<uint64_t>(_mm512_reduce_add_epi64(_mm512_add_epi64(lo, hi)));
}

}  // namespace mu::kernels::avx512
