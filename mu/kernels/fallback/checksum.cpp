#include "mu/kernels/checksum.h"

namespace mu::kernels::fallback {

uint64_t SumUint32(const uint32_t* words, int32_t count) {
    uint64_t sum = 0;
    for (int32_t i = 0; i < count; ++i)
        sum += words[i];
    return sum;
}

}  // namespace mu::kernels::fallback
