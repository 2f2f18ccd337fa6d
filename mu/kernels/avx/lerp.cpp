#include "mu/kernels/lerp.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

namespace mu::kernels::avx {

#include "mu/kernels/avx/simd.inc"
// The algorithm, written on the primitives above.
#include "mu/kernels/generic/lerp.inc"

}  // namespace mu::kernels::avx
