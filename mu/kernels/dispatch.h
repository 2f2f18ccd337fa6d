// Picks one build of a kernel from the cached instruction-set level. Used only by
// the dispatcher definitions in mu/kernels/*.cpp.
#pragma once

#include "mu/kernels/isa.h"

namespace mu::kernels {

// 16-lane build at level 5, 8-lane at levels 2 to 4, 4-lane at level 1, and the
// plain scalar fallback below SSE4.1, so an old processor never ends the host.
// No function-pointer table: at most three comparisons, then a direct call.
template <auto Avx512Fn, auto AvxFn, auto Sse41Fn, auto FallbackFn, class... Args>
inline auto Dispatch(Args... args) {
    const auto level = static_cast<int32_t>(GetIsaLevel());
    if (level >= static_cast<int32_t>(IsaLevel::Avx512Skx))
        return Avx512Fn(args...);
    if (level >= static_cast<int32_t>(IsaLevel::Avx))
        return AvxFn(args...);
    if (level >= static_cast<int32_t>(IsaLevel::Sse41))
        return Sse41Fn(args...);
    return FallbackFn(args...);
}

}  // namespace mu::kernels
