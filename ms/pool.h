// Object pools: the scene objects that the sync path creates in bulk are taken from a
// per-type pool and handed out as std::shared_ptr whose deleter, ms::releaser, resets the
// object and puts it back instead of freeing it. Reuse keeps the storage that the
// objects' arrays already own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace ms {

// How an object is reset when it goes back to its pool: clear() unless a type
// specialises this next to its declaration.
template <class T>
struct PoolReset {
    static void apply(T& obj) { obj.clear(); }
};

// The objects waiting in one pool take at most about this many bytes of their own (what
// they own besides is released by their reset, or kept as their type says).
inline constexpr size_t kPoolWaitingBytes = size_t(16) << 20;

// A free list of objects of exactly type T, used as a stack (the last object returned is
// the first reused). One mutex guards the list and the counters, held only for one push or
// pop (and, on an empty pool, for one construction). The counters only count.
//
// At most kMaxWaiting objects wait: one returned to a full pool is deleted, so that the
// burst of objects of one large message does not stay allocated for the life of the
// process.
template <class T>
class ObjectPool {
public:
    static constexpr size_t kMaxWaiting = std::max<size_t>(64, kPoolWaitingBytes / sizeof(T));

    ObjectPool() = default;
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;
    // Deletes the waiting objects only; objects handed out are never deleted by a pool.
    ~ObjectPool() { clear(); }

    // The process-wide pool of T, built on first use from any thread. It is deliberately
    // never destroyed: an object held by a static that outlives every other static may
    // still be released at process exit, and must find its pool alive then.
    static ObjectPool& instance() {
        static ObjectPool* const pool = new ObjectPool;
        return *pool;
    }

    // The most recently returned object, or a new default-constructed one when none waits.
    // Never null; allocation failure throws std::bad_alloc.
    T* pull() {
        std::lock_guard<std::mutex> lock(mutex);
        ++in_use;
        if (free_list.empty()) {
            ++created;
            return new T();
        }
        T* obj = free_list.back();
        free_list.pop_back();
        return obj;
    }

    // Takes an object back without resetting it. Never throws: should the pool be full
    // or the free list fail to grow, the object is deleted instead of kept.
    void push(T* obj) noexcept {
        {
            std::lock_guard<std::mutex> lock(mutex);
            --in_use;
            if (free_list.size() < kMaxWaiting) {
                try {
                    free_list.push_back(obj);
                    return;
                } catch (const std::bad_alloc&) {
                }
            }
        }
        delete obj;
    }

    // Deletes every waiting object and zeroes both counters. Objects handed out at that
    // moment are untouched and still come back here.
    void clear() {
        std::vector<T*> waiting;
        {
            std::lock_guard<std::mutex> lock(mutex);
            waiting.swap(free_list);
            created = 0;
            in_use = 0;
        }
        for (T* obj : waiting) delete obj;
    }

    // Objects constructed since the pool was built or last cleared.
    int32_t createdCount() const {
        std::lock_guard<std::mutex> lock(mutex);
        return created;
    }
    // Objects pulled and not yet pushed back; negative when objects handed out before a
    // clear come back after it.
    int32_t inUseCount() const {
        std::lock_guard<std::mutex> lock(mutex);
        return in_use;
    }
    // Objects waiting on the free list.
    size_t waitingCount() const {
        std::lock_guard<std::mutex> lock(mutex);
        return free_list.size();
    }

private:
    std::vector<T*> free_list;
    mutable std::mutex mutex;
    int32_t created = 0;
    int32_t in_use = 0;
};

// The deleter of every pooled std::shared_ptr: resets the object (outside the pool lock)
// and pushes it onto the process-wide pool of T. A null pointer is ignored.
template <class T>
struct releaser {
    void operator()(T* obj) const {
        if (!obj)
            return;
        PoolReset<T>::apply(*obj);
        ObjectPool<T>::instance().push(obj);
    }
};

// An object from the pool of T in a shared pointer of its own (pointer-plus-deleter form,
// so the object is never freed with the control block). Should the control block fail to
// allocate, the object goes back to the pool and std::bad_alloc propagates.
template <class T>
std::shared_ptr<T> createPooled() {
    return std::shared_ptr<T>(ObjectPool<T>::instance().pull(), releaser<T>());
}

}  // namespace ms
