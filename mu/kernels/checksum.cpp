/*
 * SumUint32 forwards its arguments unchanged to the build Dispatch selects and returns that
 * build's sum.
 */
#include "mu/kernels/checksum.h"

#include "mu/kernels/dispatch.h"

namespace mu::kernels {

uint64_t SumUint32(const uint32_t* words, int32_t count) {
    return Dispatch<avx512::SumUint32, avx::SumUint32, sse41::SumUint32, fallback::SumUint32>(
        words, count);
}

}  // namespace mu::kernels
