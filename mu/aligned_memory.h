// Aligned blocks for the arrays and for the kernels' working memory, carved out of a
// plain malloc block. A plain block matters with glibc: a large block freed and asked
// for again comes back from the heap (its threshold for mapping fresh memory rises to
// the block's size), while an aligned request (posix_memalign, aligned_alloc) above that
// threshold is mapped afresh on every call, so every page of it faults in again.
// Declarations only, so that every kernel build may include it.
#pragma once

#include <cstddef>

namespace mu {

// `size` bytes at a multiple of `alignment` (a power of two, at most 4096); null when
// the system cannot supply them or the size overflows. Never throws.
void* AllocateAligned(size_t size, size_t alignment) noexcept;

// Releases a block of AllocateAligned; null does nothing.
void FreeAligned(void* block) noexcept;

}  // namespace mu
