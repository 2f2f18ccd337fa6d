#include "mu/aligned_vector.h"

#include <cstdlib>

void* AlignedMalloc(size_t size, size_t alignment) {
    // posix_memalign needs at least pointer alignment.
    if (alignment < sizeof(void*))
        alignment = sizeof(void*);
    if (size > SIZE_MAX - (alignment - 1))
        throw std::bad_alloc();
    const size_t rounded = (size + alignment - 1) & ~(alignment - 1);
    void* block = nullptr;
    if (posix_memalign(&block, alignment, rounded) != 0)
        throw std::bad_alloc();
    return block;
}

void AlignedFree(void* addr) {
    std::free(addr);
}
