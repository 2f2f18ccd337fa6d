// An index of objects by a key each object carries: an open-addressing hash table of
// pointers (linear probing, one pointer per slot), for tables of many small records
// where a node-based map would cost a heap block and three pointers per entry. The
// index owns nothing: the caller keeps the objects alive while they are indexed and
// removes them before they go.
//
// Traits supplies the key type and two static functions:
//   Key key(const T&)         the object's key (a view is fine); it must not change
//                             while the object is indexed
//   uint64_t hash(const Key&) a well-mixed 64-bit hash (the low bits pick the slot)
// Keys compare with ==. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace mu {

template <class T, class Traits>
class PointerIndex {
public:
    using Key = decltype(Traits::key(std::declval<const T&>()));

    // The object with this key, or null.
    T* find(const Key& key) const {
        if (size_ == 0)
            return nullptr;
        for (size_t i = home(key);; i = next(i)) {
            T* p = slots_[i];
            if (!p || Traits::key(*p) == key)
                return p;
        }
    }

    // Indexes p, whose key is not in the index.
    void insert(T* p) {
        if ((size_ + 1) * 4 > slots_.size() * 3)
            resize(slots_.empty() ? kMinSlots : slots_.size() * 2);
        place(p);
        ++size_;
    }

    // Stops indexing p; false when it is not indexed.
    bool erase(const T* p) {
        if (size_ == 0)
            return false;
        size_t hole = home(Traits::key(*p));
        while (slots_[hole] != p) {
            if (!slots_[hole])
                return false;
            hole = next(hole);
        }
        // Backward shift: each later object of the run moves into the hole when its home
        // slot does not lie after the hole, so every object stays reachable from its home.
        for (size_t i = next(hole); slots_[i]; i = next(i)) {
            const size_t mask = slots_.size() - 1;
            const size_t from = home(Traits::key(*slots_[i]));
            if (((i - from) & mask) >= ((i - hole) & mask)) {
                slots_[hole] = slots_[i];
                hole = i;
            }
        }
        slots_[hole] = nullptr;
        --size_;
        if (slots_.size() > kMinSlots && size_ * 8 < slots_.size())
            resize(slots_.size() / 2);
        return true;
    }

    // Calls f(T*) for every indexed object, in no particular order.
    template <class F>
    void forEach(F&& f) const {
        for (T* p : slots_)
            if (p)
                f(p);
    }

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Forgets every object and gives the slots back.
    void clear() {
        slots_ = std::vector<T*>();
        size_ = 0;
    }

private:
    static constexpr size_t kMinSlots = 16;

    size_t home(const Key& key) const { return size_t(Traits::hash(key)) & (slots_.size() - 1); }
    size_t next(size_t i) const { return (i + 1) & (slots_.size() - 1); }

    void place(T* p) {
        size_t i = home(Traits::key(*p));
        while (slots_[i]) i = next(i);
        slots_[i] = p;
    }

    void resize(size_t slots) {
        std::vector<T*> old(slots, nullptr);
        old.swap(slots_);
        for (T* p : old)
            if (p)
                place(p);
    }

    std::vector<T*> slots_;  // a power of two in size, or empty
    size_t size_ = 0;
};

}  // namespace mu
