// Array delta helpers: what the delta operations (strip, merge, diff, lerp) and the change
// measures of the entities and assets share. The delta tolerance and its NaN rule, tolerant
// comparison and interpolation of float records, and, for the shared aligned arrays, the
// cheap hash and the checksum of one array, comparisons, and interpolation into an array
// that may share memory with its sources.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "mu/aligned_vector.h"
#include "mu/kernels/bounds.h"
#include "mu/kernels/checksum.h"
#include "mu/kernels/lerp.h"

namespace ms {

// Absolute tolerance per float component of every comparison between two versions of an
// object (diff, strip, equality), of the trimming of animation keys and of snapping a
// scale to 1.
inline constexpr float kDeltaTolerance = 0.0001f;

// Two rules apply it, and they differ only where the difference is NaN.
// - The NaN-difference rule of the version comparisons: a NaN difference counts as equal,
//   so +inf against +inf (the unset sentinel) and a NaN on either side are no change.
//   nearlyEqualValues and nearlyEqual below apply it through mu::NearlyEqual.
// - strictlyNear, for trimming keys and snapping a scale, needs values that are provably
//   the same: identical, or a difference that is a number below the tolerance. A NaN
//   difference counts as different, so a NaN key is never dropped as a repeat.
inline bool strictlyNear(float a, float b) {
    return a == b || std::fabs(a - b) < kDeltaTolerance;
}

// Sets or clears `bits` in a data-flag word; the other bits are kept.
inline void setFlag(uint32_t& flags, uint32_t bits, bool on) {
    flags = on ? flags | bits : flags & ~bits;
}

// Every float of two records of floats within kDeltaTolerance, by the NaN-difference rule.
template <class V>
bool nearlyEqualValues(const V& a, const V& b) {
    static_assert(sizeof(V) % sizeof(float) == 0 && std::is_trivially_copyable_v<V>);
    return mu::NearlyEqual(reinterpret_cast<const float*>(&a), reinterpret_cast<const float*>(&b),
                           sizeof(V) / sizeof(float), kDeltaTolerance);
}

// a * (1 - t) + b * t per float of a record of floats.
template <class V>
V lerpValues(const V& a, const V& b, float t) {
    static_assert(sizeof(V) % sizeof(float) == 0 && std::is_trivially_copyable_v<V>);
    V r;
    mu::Lerp(reinterpret_cast<float*>(&r), reinterpret_cast<const float*>(&a),
             reinterpret_cast<const float*>(&b), sizeof(V) / sizeof(float), t);
    return r;
}

// The last 8 bytes of the elements read as a little-endian uint64; 0 when the array
// holds fewer than 8 bytes.
template <class T>
uint64_t tailHash(const mu::SharedAlignedVector<T>& v) {
    const size_t bytes = v.size() * sizeof(T);
    if (bytes < sizeof(uint64_t))
        return 0;
    uint64_t tail;
    std::memcpy(&tail, reinterpret_cast<const char*>(v.data()) + bytes - sizeof(tail),
                sizeof(tail));
    return tail;
}

// mu::ChecksumBytes over the elements.
template <class T>
uint64_t checksumOf(const mu::SharedAlignedVector<T>& v) {
    return mu::ChecksumBytes(v.data(), v.size() * sizeof(T));
}

// Size 0. Owned storage is kept for the next use; a view is let go, so that nothing
// keeps pointing at memory the array does not own.
template <class T>
void emptyArray(mu::SharedAlignedVector<T>& v) {
    if (v.is_shared())
        v.resize_discard(0);
    else
        v.clear();
}

// Same count and the same bytes (the same memory counts as equal).
template <class T>
bool sameBytes(const mu::SharedAlignedVector<T>& a, const mu::SharedAlignedVector<T>& b) {
    return a.size() == b.size() && (a.data() == b.data() || a.empty() ||
                                    std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Same count and every float component within kDeltaTolerance, by the NaN-difference rule
// (so the same memory is always equal). T is a record of floats.
template <class T>
bool nearlyEqual(const mu::SharedAlignedVector<T>& a, const mu::SharedAlignedVector<T>& b) {
    static_assert(sizeof(T) % sizeof(float) == 0);
    return a.size() == b.size() &&
           (a.data() == b.data() ||
            mu::NearlyEqual(reinterpret_cast<const float*>(a.data()),
                            reinterpret_cast<const float*>(b.data()),
                            a.size() * (sizeof(T) / sizeof(float)), kDeltaTolerance));
}

namespace detail {

// True when the elements of src lie in memory that dst holds (its whole capacity).
template <class T>
bool overlaps(const mu::SharedAlignedVector<T>& dst, const mu::SharedAlignedVector<T>& src) {
    if (src.empty() || dst.capacity() == 0)
        return false;
    const auto d = reinterpret_cast<uintptr_t>(dst.data());
    const auto s = reinterpret_cast<uintptr_t>(src.data());
    return s < d + dst.capacity() * sizeof(T) && d < s + src.size() * sizeof(T);
}

}  // namespace detail

// Fills dst with op(out, a, b, n) over the n = a.size() elements of a and b, which must hold
// the same count; op computes out[i] from a[i] and b[i] only and accepts out equal to a or
// b. dst may be a or b, view either, or hold the memory that either views: a source is never
// freed or partly overwritten before the result is complete.
template <class T, class Op>
void combineInto(mu::SharedAlignedVector<T>& dst, const mu::SharedAlignedVector<T>& a,
                 const mu::SharedAlignedVector<T>& b, Op op) {
    const size_t n = a.size();
    if (&dst == &a || &dst == &b) {
        T* out = dst.data();  // detaches a view first
        op(out, std::as_const(a).data(), std::as_const(b).data(), n);
        return;
    }
    if (detail::overlaps(dst, a) || detail::overlaps(dst, b)) {
        mu::SharedAlignedVector<T> out(n);
        op(out.data(), a.data(), b.data(), n);
        dst = std::move(out);
        return;
    }
    dst.resize_discard(n);
    op(dst.data(), a.data(), b.data(), n);
}

// dst = a * (1 - t) + b * t per float component (mu::Lerp), over a's count; a and b
// must hold the same count. Aliasing as combineInto.
template <class T>
void lerpInto(mu::SharedAlignedVector<T>& dst, const mu::SharedAlignedVector<T>& a,
              const mu::SharedAlignedVector<T>& b, float t) {
    static_assert(sizeof(T) % sizeof(float) == 0);
    combineInto(dst, a, b, [t](T* out, const T* x, const T* y, size_t n) {
        mu::Lerp(reinterpret_cast<float*>(out), reinterpret_cast<const float*>(x),
                 reinterpret_cast<const float*>(y), n * (sizeof(T) / sizeof(float)), t);
    });
}

}  // namespace ms
