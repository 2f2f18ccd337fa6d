// The element count of a kernel call as the portable reference mu::scalar takes it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mu::kernels::fallback {

// A count of 0 or below is no element.
inline size_t Elements(int32_t count) {
    return count > 0 ? static_cast<size_t>(count) : 0;
}

}  // namespace mu::kernels::fallback
