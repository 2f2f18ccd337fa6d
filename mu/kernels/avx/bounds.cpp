#include "mu/kernels/bounds.h"

#include <immintrin.h>

#include <cstdint>
#include <type_traits>

namespace mu::kernels::avx {

#include "mu/kernels/avx/simd.inc"
// Its int32 lanes.
#include "mu/kernels/generic/int32x4.inc"

namespace {

// Operand order of the maximum in detail::FinishMinMax for this build.
constexpr bool kWide = true;

}  // namespace

#include "mu/kernels/generic/bounds.inc"

}  // namespace mu::kernels::avx
