/*
 * Implements AlignedMalloc on top of mu::AllocateAligned, rounding each request up to a multiple
 * of the alignment and turning a null result into std::bad_alloc.
 */
#include "mu/aligned_vector.h"

#include "mu/aligned_memory.h"

void* AlignedMalloc(size_t size, size_t alignment) {
    if (size > SIZE_MAX - (alignment - 1))
        throw std::bad_alloc();
    const size_t rounded = (size + alignment - 1) & ~(alignment - 1);
    void* block = mu::AllocateAligned(rounded, alignment);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

void AlignedFree(void* addr) {
    mu::FreeAligned(addr);
}
