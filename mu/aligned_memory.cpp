#include "mu/aligned_memory.h"

#include <cstdint>
#include <cstdlib>

namespace mu {

void* AllocateAligned(size_t size, size_t alignment) noexcept {
    // malloc gives at least pointer alignment; the slot before the aligned address
    // keeps the block's own address for FreeAligned.
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    const size_t extra = alignment + sizeof(void*);
    if (size > SIZE_MAX - extra)
        return nullptr;
    void* raw = std::malloc(size + extra);
    if (raw == nullptr)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    const uintptr_t aligned = (start + alignment - 1) & ~uintptr_t(alignment - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void FreeAligned(void* block) noexcept {
    if (block != nullptr)
        std::free(static_cast<void**>(block)[-1]);
}

}  // namespace mu
