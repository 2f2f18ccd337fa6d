#include "mu/kernels/checksum.h"

#include <cstring>

namespace mu::kernels::fallback {

// Words are loaded with memcpy: the data needs no alignment.
uint64_t SumUint32(const uint32_t* words, int32_t count) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(words);
    uint64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint32_t word;
        std::memcpy(&word, bytes + 4 * static_cast<size_t>(i), sizeof word);
        sum += word;
    }
    return sum;
}

}  // namespace mu::kernels::fallback
