#include "mu/kernels/checksum.h"

#include <immintrin.h>

namespace mu::kernels::sse41 {

// Blocks of 4 words: lanes 0-1 widen into the first accumulator, lanes 2-3 into
// the second. The last count % 4 words are added one at a time; integer sums do
// not depend on order, so this equals the masked final block of the wider builds.
uint64_t SumUint32(const uint32_t* words, int32_t count) {
    if (count <= 0)
        return 0;
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    const int32_t blocks = count & ~3;
    for (int32_t i = 0; i < blocks; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i));
        lo = _mm_add_epi64(lo, _mm_cvtepu32_epi64(v));
        hi = _mm_add_epi64(hi, _mm_cvtepu32_epi64(_mm_srli_si128(v, 8)));
    }
    const __m128i s = _mm_add_epi64(lo, hi);
    uint64_t sum = static_cast<uint64_t>(_mm_cvtsi128_si64(s)) +
                   static_cast<uint64_t>(_mm_extract_epi64(s, 1));
    for (int32_t i = blocks; i < count; ++i) sum += words[i];
    return sum;
}

}  // namespace mu::kernels::sse41
