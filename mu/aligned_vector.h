// 64-byte aligned arrays of trivially copyable elements. Every bulk array of the
// system lives in one of them: the kernels load whole vectors from them and store
// whole 16-byte vectors into owned destinations.
//
// Elements are moved as raw bytes: they are never constructed, destroyed or
// initialised, and growth keeps the old elements with one memcpy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// Storage for `size` bytes whose address is a multiple of `alignment` (a power of
// two). The block requested from the system is `size` rounded up to a multiple of the
// alignment, so all of the rounded block may be touched. Throws std::bad_alloc when
// the system cannot supply it; never returns null for a nonzero size.
void* AlignedMalloc(size_t size, size_t alignment);

// Releases storage from AlignedMalloc. Null is accepted and does nothing.
void AlignedFree(void* addr);

namespace mu {

template <class T>
class SharedAlignedVector;

namespace detail {

// Capacity after growing an array of `size` elements to hold n (> capacity): the
// size is doubled, not the capacity, so an array of size 10 and capacity 100 grown
// to 101 gets 101.
constexpr size_t GrownCapacity(size_t n, size_t size) {
    return n >= 2 * size ? n : 2 * size;
}

// Owned storage for n elements at 64-byte alignment; null for 0.
template <class T>
T* AllocateElements(size_t n) {
    if (n == 0)
        return nullptr;
    if (n > SIZE_MAX / sizeof(T))
        throw std::bad_alloc();
    return static_cast<T*>(AlignedMalloc(n * sizeof(T), 64));
}

// What both array types share: the three fields, read-only access, and the move of
// the elements into a new block.
template <class T>
class AlignedArrayBase {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved as raw bytes");

public:
    using value_type = T;
    using size_type = size_t;
    using iterator = T*;
    using const_iterator = const T*;

    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }

    // Read-only access; indices are not checked.
    const T* data() const { return data_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    const T& operator[](size_t i) const { return data_[i]; }
    const T& back() const { return data_[size_ - 1]; }

protected:
    AlignedArrayBase() = default;
    ~AlignedArrayBase() = default;
    AlignedArrayBase(const AlignedArrayBase&) = delete;
    AlignedArrayBase& operator=(const AlignedArrayBase&) = delete;

    // Copies the elements into a new block of `capacity` (>= size) elements and
    // frees the old block when `free_old` (it is owned). The new block is allocated
    // before anything changes, so a failed allocation leaves the array intact.
    void Reallocate(size_t capacity, bool free_old) {
        T* block = AllocateElements<T>(capacity);
        if (size_ != 0)
            std::memcpy(static_cast<void*>(block), data_, size_ * sizeof(T));
        if (free_old)
            AlignedFree(data_);
        data_ = block;
        capacity_ = capacity;
    }

    // size = n; when the capacity is short, the old block is freed before a new one
    // of max(n, 2 x size) elements is allocated, and nothing is copied.
    void ResizeDiscarding(size_t n) {
        if (capacity_ < n) {
            const size_t capacity = GrownCapacity(n, size_);
            FreeStorage();
            data_ = AllocateElements<T>(capacity);
            capacity_ = capacity;
        }
        size_ = n;
    }

    void FreeStorage() {
        AlignedFree(data_);
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

    void SwapFields(AlignedArrayBase& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    // Takes other's fields and leaves it empty.
    void TakeFields(AlignedArrayBase& other) noexcept {
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace detail

// A growable array that always owns its storage.
template <class T>
class AlignedVector : public detail::AlignedArrayBase<T> {
    using Base = detail::AlignedArrayBase<T>;

public:
    using Base::back;
    using Base::begin;
    using Base::data;
    using Base::end;
    using Base::operator[];

    AlignedVector() = default;
    ~AlignedVector() { release(); }

    // Deep copy: resized to the source's size (growth rule), then its elements copied.
    AlignedVector(const AlignedVector& other) : Base() { *this = other; }
    AlignedVector& operator=(const AlignedVector& other) {
        if (this != &other) {
            resize(other.size_);
            if (other.size_ != 0)
                std::memcpy(static_cast<void*>(this->data_), other.data_, other.size_ * sizeof(T));
        }
        return *this;
    }

    // Moving hands the storage over and leaves the source empty.
    AlignedVector(AlignedVector&& other) noexcept { this->TakeFields(other); }
    AlignedVector& operator=(AlignedVector&& other) noexcept {
        if (this != &other) {
            release();
            this->TakeFields(other);
        }
        return *this;
    }

    T* data() { return this->data_; }
    T* begin() { return this->data_; }
    T* end() { return this->data_ + this->size_; }
    T& operator[](size_t i) { return this->data_[i]; }
    T& back() { return this->data_[this->size_ - 1]; }

    // Grows to max(n, 2 x size) elements when n exceeds the capacity; size unchanged.
    void reserve(size_t n) {
        if (n > this->capacity_)
            this->Reallocate(detail::GrownCapacity(n, this->size_), true);
    }

    // Elements below the old size keep their values, new ones are uninitialised;
    // shrinking only lowers the size.
    void resize(size_t n) {
        reserve(n);
        this->size_ = n;
    }

    // Resize for an array whose contents are not needed: when it must grow, the old
    // block is freed first and nothing is copied. The contents are undefined after.
    void resize_discard(size_t n) { this->ResizeDiscarding(n); }

    void push_back(const T& value) {
        const T copy = value;  // value may live in the block that growth frees
        reserve(this->size_ + 1);
        this->data_[this->size_++] = copy;
    }

    void clear() { this->size_ = 0; }

    // Frees the storage: data null, size and capacity 0.
    void release() { this->FreeStorage(); }

    void swap(AlignedVector& other) noexcept { this->SwapFields(other); }

    // Detaches other first, so that both arrays own their storage afterwards.
    void swap(SharedAlignedVector<T>& other) {
        other.detach();
        this->SwapFields(other);
    }
};

// The same array, able to view memory it does not own. Copying one makes a view
// of the source's elements; the first modifying access copies the viewed elements
// into owned storage (detach). Read-only access (the const overloads: use
// std::as_const on a non-const array) never detaches.
//
// A view stays valid only while the viewed memory is neither freed nor moved; the
// owner keeps it alive and unchanged while a view of it is in use.
template <class T>
class SharedAlignedVector : public detail::AlignedArrayBase<T> {
    using Base = detail::AlignedArrayBase<T>;
    template <class>
    friend class AlignedVector;

public:
    using Base::back;
    using Base::begin;
    using Base::data;
    using Base::end;
    using Base::operator[];

    SharedAlignedVector() = default;

    // Owned storage of exactly n uninitialised elements (none for 0).
    explicit SharedAlignedVector(size_t n) {
        this->data_ = detail::AllocateElements<T>(n);
        this->size_ = this->capacity_ = n;
    }

    ~SharedAlignedVector() { ReleaseOwned(); }

    // A copy views the source's elements (owned or viewed); nothing is copied.
    SharedAlignedVector(const SharedAlignedVector& other) : Base() {
        share(other.data_, other.size_);
    }
    SharedAlignedVector& operator=(const SharedAlignedVector& other) {
        if (this != &other)
            share(other.data_, other.size_);
        return *this;
    }

    // Moving hands over the storage or the view and leaves the source empty.
    SharedAlignedVector(SharedAlignedVector&& other) noexcept {
        this->TakeFields(other);
        view_ = std::exchange(other.view_, nullptr);
    }
    SharedAlignedVector& operator=(SharedAlignedVector&& other) noexcept {
        if (this != &other) {
            ReleaseOwned();
            this->TakeFields(other);
            view_ = std::exchange(other.view_, nullptr);
        }
        return *this;
    }

    bool is_shared() const { return view_ != nullptr; }

    // Makes the array a view of n elements at p: data = p, size = capacity = n.
    // Storage the array owned is released first. A range inside that very storage
    // (the array's own elements) cannot be viewed once freed, so those elements are
    // moved to the front and kept as owned elements instead.
    void share(const T* p, size_t n) {
        if (OwnsAddress(p)) {
            std::memmove(static_cast<void*>(this->data_), p, n * sizeof(T));
            this->size_ = n;
            return;
        }
        ReleaseOwned();
        this->data_ = view_ = const_cast<T*>(p);  // a view is never written through
        this->size_ = this->capacity_ = n;
    }

    // When the array is a view: copies the viewed elements into owned storage of
    // exactly size elements (none for an empty view). Otherwise nothing.
    void detach() {
        if (view_)
            Unshare(this->size_);
    }

    // Modifying access: detaches first.
    T* data() {
        detach();
        return this->data_;
    }
    T* begin() { return data(); }
    T* end() { return data() + this->size_; }
    T& operator[](size_t i) { return data()[i]; }
    T& back() { return data()[this->size_ - 1]; }

    // Detaches, then grows to max(n, 2 x size) elements when n exceeds the
    // capacity. A view that must grow is copied once, straight into the grown block.
    void reserve(size_t n) {
        if (view_)
            Unshare(n > this->size_ ? detail::GrownCapacity(n, this->size_) : this->size_);
        else if (n > this->capacity_)
            this->Reallocate(detail::GrownCapacity(n, this->size_), true);
    }

    // Detaches and resizes, keeping the elements below the old size.
    void resize(size_t n) {
        reserve(n);
        this->size_ = n;
    }

    // Resize for an array whose contents are not needed. A view is dropped without
    // freeing anything; when the capacity is short, the old block is freed before
    // the new one of max(n, 2 x size) elements is allocated, and nothing is copied.
    void resize_discard(size_t n) {
        if (view_)
            DropView();
        this->ResizeDiscarding(n);
    }

    // Replaces the contents with n elements copied from p (a range of the array's
    // own storage is moved in place rather than freed under the copy).
    void assign(const T* p, size_t n) {
        if (OwnsAddress(p)) {
            std::memmove(static_cast<void*>(this->data_), p, n * sizeof(T));
            this->size_ = n;
            return;
        }
        resize_discard(n);
        if (n != 0)
            std::memcpy(static_cast<void*>(this->data_), p, n * sizeof(T));
    }
    void assign(const T* first, const T* last) { assign(first, static_cast<size_t>(last - first)); }

    void push_back(const T& value) {
        const T copy = value;  // value may live in the block that growth frees
        reserve(this->size_ + 1);
        this->data_[this->size_++] = copy;
    }

    // Inserts [first, last) before pos (the system inserts at end()); detaches and
    // grows by the growth rule, old elements kept. Returns the first inserted element.
    T* insert(const T* pos, const T* first, const T* last) {
        const size_t index = static_cast<size_t>(pos - this->data_);
        const size_t count = static_cast<size_t>(last - first);
        if (count != 0 && OwnsAddress(first)) {
            // Growth would free the source range, and shifting the tail could move it.
            AlignedVector<T> source;
            source.resize(count);
            std::memcpy(static_cast<void*>(source.data()), first, count * sizeof(T));
            return insert(this->data_ + index, source.data(), source.data() + count);
        }
        reserve(this->size_ + count);
        T* at = this->data_ + index;
        if (count != 0) {
            std::memmove(static_cast<void*>(at + count), at, (this->size_ - index) * sizeof(T));
            std::memcpy(static_cast<void*>(at), first, count * sizeof(T));
        }
        this->size_ += count;
        return at;
    }

    // size = 0; owned storage stays allocated and a view stays a view.
    void clear() { this->size_ = 0; }

    // A view: nothing. Owned: storage cut to exactly size elements (freed at size 0).
    void shrink_to_fit() {
        if (view_ || this->size_ == this->capacity_)
            return;
        if (this->size_ == 0)
            this->FreeStorage();
        else
            this->Reallocate(this->size_, true);
    }

private:
    bool OwnsAddress(const T* p) const {
        const auto address = reinterpret_cast<uintptr_t>(p);
        const auto start = reinterpret_cast<uintptr_t>(this->data_);
        return !view_ && this->data_ != nullptr && address >= start &&
               address < start + this->capacity_ * sizeof(T);
    }

    void Unshare(size_t capacity) {
        this->Reallocate(capacity, false);
        view_ = nullptr;
    }

    void DropView() {
        this->data_ = view_ = nullptr;
        this->size_ = this->capacity_ = 0;
    }

    void ReleaseOwned() {
        if (view_)
            DropView();
        else
            this->FreeStorage();
    }

    T* view_ = nullptr;  // start of the viewed memory (= data) while a view, else null
};

}  // namespace mu
