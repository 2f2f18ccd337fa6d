#include "mu/kernels/transform.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

namespace mu::kernels::sse41 {

#include "mu/kernels/sse41/simd.inc"
// The algorithm, written on the primitives above.
#include "mu/kernels/generic/transform.inc"

}  // namespace mu::kernels::sse41
