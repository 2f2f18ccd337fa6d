// Checksum kernel: the exact 64-bit sum of an array of 32-bit words. The scene
// model builds its change-tracking checksums from mu::ChecksumBytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mu::kernels {

// Sum of words[0..count-1], each widened to 64 bits first, so nothing wraps.
// A count of 0 or below gives 0 and reads nothing. Every build returns the same value.
uint64_t SumUint32(const uint32_t* words, int32_t count);

namespace avx512 {
uint64_t SumUint32(const uint32_t* words, int32_t count);
}
namespace avx {
uint64_t SumUint32(const uint32_t* words, int32_t count);
}
namespace sse41 {
uint64_t SumUint32(const uint32_t* words, int32_t count);
}
namespace fallback {
uint64_t SumUint32(const uint32_t* words, int32_t count);
}

}  // namespace mu::kernels

namespace mu {

// Sum of n 32-bit words; hands on the low 32 bits of n.
inline uint64_t SumUint32(const uint32_t* words, size_t n) {
    return kernels::SumUint32(words, static_cast<int32_t>(static_cast<uint32_t>(n)));
}

// Sum of the size / 4 whole little-endian words at data; the last size % 4 bytes
// take no part. Needs no alignment; a size below 4 reads nothing and gives 0.
inline uint64_t ChecksumBytes(const void* data, size_t size) {
    return kernels::SumUint32(static_cast<const uint32_t*>(data),
                              static_cast<int32_t>(static_cast<uint32_t>(size / 4)));
}

}  // namespace mu
