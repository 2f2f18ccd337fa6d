// Annotations that tell ThreadSanitizer about ordering it cannot see, because it happens
// inside an uninstrumented library (oneTBB's task hand-over, POCO's reference counts).
// release(token) on one thread and a later acquire(token) on another make everything
// before the release happen before everything after the acquire. Empty outside a
// ThreadSanitizer build.
#pragma once

namespace ms::tsan {

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
inline void release(void* token) {
    __tsan_release(token);
}
inline void acquire(void* token) {
    __tsan_acquire(token);
}
#else
inline void release(void*) {}
inline void acquire(void*) {}
#endif

}  // namespace ms::tsan
