// Operations on the shared aligned arrays of a mesh that the mesh files share: a read-only
// view, release, taking over storage without a copy, gathering through a map and
// refilling an array in its own storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "mu/aligned_vector.h"

namespace ms::mesh_arrays {

// The elements of v as a read-only span.
template <class T>
std::span<const T> view(const mu::SharedAlignedVector<T>& v) {
    return {v.data(), v.size()};
}

// Empties an array and frees the storage it owns; a view just forgets its elements.
template <class T>
void releaseArray(mu::SharedAlignedVector<T>& v) {
    v = mu::SharedAlignedVector<T>();
}

// target takes source's storage (no copy); target's old storage is freed, a view of
// target's is dropped without being copied.
template <class T>
void takeOver(mu::SharedAlignedVector<T>& target, mu::AlignedVector<T>& source) {
    target.resize_discard(0);
    source.swap(target);
    source.release();
}

// values[i] := old values[map[i]] for every entry of map; every map entry must lie
// inside values.
template <class T>
void gather(mu::SharedAlignedVector<T>& values, std::span<const int32_t> map) {
    mu::AlignedVector<T> out;
    out.resize_discard(map.size());
    const T* in = std::as_const(values).data();
    T* o = out.data();
    for (size_t i = 0; i < map.size(); ++i) o[i] = in[map[i]];
    takeOver(values, out);
}

// Lends target's own storage to fill, which writes its result into an AlignedVector;
// the result goes back into target. target's old contents are not kept.
template <class T, class Fill>
void refill(mu::SharedAlignedVector<T>& target, Fill&& fill) {
    mu::AlignedVector<T> work;
    target.resize_discard(0);
    work.swap(target);
    fill(work);
    work.swap(target);
}

}  // namespace ms::mesh_arrays
