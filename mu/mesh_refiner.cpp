/*
 * Rewrites an indexed polygon mesh so that each output vertex carries one value per attribute,
 * then fans it into triangles and groups them into sub-meshes. refine walks the faces in order,
 * reusing a point's latest output vertex while its attributes match within the current split, and
 * closes a split before a face that could exceed split_vertex_cap. triangulate must run after
 * refine, because buildSubmeshes returns with nothing when the triangle, line and point index
 * arrays do not match the split totals. buildSubmeshes then emits per-split sub-meshes with
 * split-local indices and numbers them.
 */
#include "mu/mesh_refiner.h"

#include <algorithm>

#include "mu/mesh_topology.h"

namespace mu {
namespace {

// Exact comparison in which an unordered pair (a NaN) also counts as equal.
bool SameOrUnordered(float a, float b) {
    // Both comparisons are false for a NaN, so any NaN matches anything; +0 and -0 also match.
    return !(a < b) && !(a > b);
}

bool SameValue(const float2& a, const float2& b) {
    return SameOrUnordered(a.x, b.x) && SameOrUnordered(a.y, b.y);
}
bool SameValue(const float3& a, const float3& b) {
    return SameOrUnordered(a.x, b.x) && SameOrUnordered(a.y, b.y) && SameOrUnordered(a.z, b.z);
}
bool SameValue(const float4& a, const float4& b) {
    return SameOrUnordered(a.x, b.x) && SameOrUnordered(a.y, b.y) && SameOrUnordered(a.z, b.z) &&
           SameOrUnordered(a.w, b.w);
}

// Zero or negative corner counts are never kept.
bool IsKept(const MeshRefiner& refiner, int32_t corner_count) {
    if (corner_count >= 3)
        return refiner.keep_polygon_faces;
    if (corner_count == 2)
        return refiner.keep_line_faces;
    return corner_count == 1 && refiner.keep_point_faces;
}

int32_t Size32(size_t size) {
    return static_cast<int32_t>(size);
}

// Sums one int32 counter over all splits through a pointer to member.
template <class Field>
int32_t SumOver(const AlignedVector<MeshRefiner::Split>& splits, Field field) {
    int32_t total = 0;
    for (const MeshRefiner::Split& split : splits) total += split.*field;
    return total;
}

}  // namespace

// The point and index counts are ignored; only the output is emptied.
template <class T>
void MeshRefiner::ExpandedAttribute<T>::prepare(int, int) {
    clear();
}

template <class T>
bool MeshRefiner::ExpandedAttribute<T>::equals(int v, int s) {
    // An output vertex outside the output range never matches, so refine creates a new vertex.
    if (v < 0 || static_cast<size_t>(v) >= output->size())
        return false;
    // A corner outside the source compares against a zero value, which is what push stores for it.
    const T value = s >= 0 && s < source_count ? source[s] : T{};
    return SameValue((*output)[v], value);
}

template <class T>
void MeshRefiner::ExpandedAttribute<T>::push(int s) {
    output->push_back(s >= 0 && s < source_count ? source[s] : T{});
    // The origin is recorded as given, even when it lies outside the source.
    output_origin->push_back(s);
}

template <class T>
void MeshRefiner::ExpandedAttribute<T>::clear() {
    output->clear();
}

template class MeshRefiner::ExpandedAttribute<float2>;
template class MeshRefiner::ExpandedAttribute<float3>;
template class MeshRefiner::ExpandedAttribute<float4>;

MeshRefiner::~MeshRefiner() {
    clear();
}

void MeshRefiner::updateConnectivity() {
    // Connectivity is rebuilt only when its face count table is not the size of the point count.
    if (connectivity.face_counts.size() != points.size())
        connectivity.build(indices, counts, points, false);
}

bool MeshRefiner::attributesEqual(int32_t vertex, int32_t corner) const {
    // With no attributes this is always true, so each point gets one vertex per split.
    for (int a = 0; a < attribute_count_; ++a)
        if (!attribute_list_[a]->equals(vertex, corner))
            return false;
    return true;
}

// Appends to whatever new_points, new_indices, new_counts and splits already hold, since all
// offsets start at their current sizes.
void MeshRefiner::refine() {
    updateConnectivity();

    // Meshes beyond int32 vertex numbering are not walked at all.
    const bool in_range = points.size() <= kMaxMeshElements && indices.size() <= kMaxMeshElements &&
                          counts.size() <= kMaxMeshElements;
    // Out of range gives zero points and no faces, so only one empty split is closed.
    const size_t point_count = in_range ? points.size() : 0;
    const size_t index_count = in_range ? indices.size() : 0;
    const std::span<const int32_t> faces = in_range ? counts : std::span<const int32_t>{};

    new_points.reserve(new_points.size() + index_count);
    new_to_old.reserve(new_to_old.size() + index_count);
    new_indices.reserve(new_indices.size() + index_count);
    new_counts.reserve(new_counts.size() + faces.size());
    for (int a = 0; a < attribute_count_; ++a)
        attribute_list_[a]->prepare(Size32(point_count), Size32(index_count));

    latest_vertex.resize(point_count);
    // -1 lies below any vertex_offset, so a point seen for the first time always gets a new
    // vertex.
    std::fill_n(latest_vertex.data(), point_count, -1);

    // Counters of the current split. A vertex numbered below vertex_offset belongs to
    // a closed split, so closing a split needs no reset of latest_vertex.
    Split current;
    current.face_offset = Size32(new_counts.size());
    current.index_offset = Size32(new_indices.size());
    current.vertex_offset = Size32(new_points.size());
    // Records the finished split's counts and starts the next one at the current ends of the
    // output arrays.
    auto close_split = [&] {
        current.vertex_count = Size32(new_points.size()) - current.vertex_offset;
        current.index_count = Size32(new_indices.size()) - current.index_offset;
        splits.push_back(current);
        current = Split{};
        current.face_offset = Size32(new_counts.size());
        current.index_offset = Size32(new_indices.size());
        current.vertex_offset = Size32(new_points.size());
    };

    ForEachFace(faces, index_count, [&](size_t, size_t first, int32_t count) {
        if (!IsKept(*this, count))
            return;
        // A face with any index outside the points is dropped whole, before any vertex is added
        // for it.
        for (int32_t k = 0; k < count; ++k)
            if (!IsPointIndex(indices[first + k], point_count))
                return;
        const int64_t split_vertices = int64_t{Size32(new_points.size())} - current.vertex_offset;
        // All the face's corners count as if they were new, so no face straddles two splits: with
        // a cap of 100 and 98 vertices, a quad closes the split first.
        if (split_vertex_cap > 0 && split_vertices + count > split_vertex_cap)
            close_split();

        for (int32_t k = 0; k < count; ++k) {
            const int32_t corner = Size32(first) + k;
            const int32_t point = indices[corner];
            int32_t& cell = latest_vertex[point];
            // Only the latest vertex of a point is compared, so a point whose corners alternate
            // between two attribute values gets a new vertex at each change.
            if (cell < current.vertex_offset || !attributesEqual(cell, corner)) {
                cell = Size32(new_points.size());
                new_points.push_back(points[point]);
                new_to_old.push_back(point);
                for (int a = 0; a < attribute_count_; ++a) attribute_list_[a]->push(corner);
            }
            new_indices.push_back(cell);
        }

        ++current.face_count;
        new_counts.push_back(count);
        // A polygon of n corners fans into n - 2 triangles: a pentagon adds 9 indices.
        if (count >= 3)
            current.triangle_index_count += 3 * (count - 2);
        else if (count == 2)
            current.line_index_count += 2;
        else
            current.point_index_count += 1;
    });
    // Always runs, so each call adds at least one split, even when no face is kept.
    close_split();
}

// Fans each polygon from its first corner; flip swaps the second and third of each triangle. The
// quad a b c d gives (a,b,c),(a,c,d), flipped (a,c,b),(a,d,c).
void MeshRefiner::triangulate(bool flip) {
    triangle_indices.resize(static_cast<size_t>(triangleIndexTotal()));
    line_indices.resize(static_cast<size_t>(lineIndexTotal()));
    point_indices.resize(static_cast<size_t>(pointIndexTotal()));

    int32_t* triangle = triangle_indices.data();
    int32_t* line = line_indices.data();
    int32_t* point = point_indices.data();
    const int32_t* corners = new_indices.data();
    for (size_t f = 0; f < new_counts.size(); ++f) {
        const int32_t count = new_counts[f];
        if (count >= 3) {
            const int32_t a = corners[0];
            for (int32_t j = 0; j + 2 < count; ++j) {
                *triangle++ = a;
                *triangle++ = corners[flip ? 2 + j : 1 + j];
                *triangle++ = corners[flip ? 1 + j : 2 + j];
            }
        } else if (count == 2) {
            *line++ = corners[0];
            *line++ = corners[1];
        } else {
            *point++ = corners[0];
        }
        corners += count;
    }
}

// key_slots_ is empty on entry and is emptied again at the end, so it maps only this split's keys
// to their slots; last_key skips the lookup for a run of faces with the same key.
void MeshRefiner::groupTriangles(const Split& split, std::span<const int32_t> material_ids,
                                 bool packed_key, size_t& face_cursor, size_t& triangle_cursor,
                                 size_t& write) {
    // Sized to the split's faces and its distinct keys only, so that many splits cost
    // no more than one.
    pending_.clear();
    pending_keys_.clear();
    face_slots_.resize(static_cast<size_t>(split.face_count));
    int32_t last_key = 0, last_slot = -1;
    for (int32_t i = 0; i < split.face_count; ++i) {
        const size_t face = face_cursor + static_cast<size_t>(i);
        const int32_t count = new_counts[face];
        if (count < 3)
            continue;
        // A face without a material id gets 0, and a negative id is raised to 0.
        const int32_t m = face < material_ids.size() ? std::max(material_ids[face], 0) : 0;
        // With a packed key, 0x00030005 groups under key 3 and carries material 5; each face
        // overwrites the entry's material, so the last face of the group decides it.
        const int32_t key = packed_key ? m >> 16 : m;
        if (last_slot < 0 || key != last_key) {
            const auto [it, added] = key_slots_.try_emplace(key, Size32(pending_.size()));
            if (added) {
                pending_.push_back(Submesh{});
                pending_keys_.push_back(key);
            }
            last_key = key;
            last_slot = it->second;
        }
        Submesh& entry = pending_[last_slot];
        entry.material_id = packed_key ? m & 0xFFFF : m;
        entry.index_count += 3 * (count - 2);
        // Line and point faces leave their slot unset; the second pass skips them by the same
        // count test.
        face_slots_[i] = last_slot;
    }

    // Groups take consecutive index ranges at write in order of their first face.
    for (Submesh& entry : pending_) {
        entry.index_offset = Size32(write);
        entry.fill_cursor = submesh_indices.data() + write;
        write += static_cast<size_t>(entry.index_count);
    }

    for (int32_t i = 0; i < split.face_count; ++i) {
        const int32_t count = new_counts[face_cursor + static_cast<size_t>(i)];
        if (count < 3)
            continue;
        Submesh& entry = pending_[face_slots_[i]];
        const int32_t* in = triangle_indices.data() + triangle_cursor;
        const int32_t n = 3 * (count - 2);
        // Triangle indices are taken in face order, which is the order triangulate wrote them, and
        // made relative to the split's first vertex.
        for (int32_t j = 0; j < n; ++j) *entry.fill_cursor++ = in[j] - split.vertex_offset;
        triangle_cursor += static_cast<size_t>(n);
    }

    for (const Submesh& entry : pending_)
        if (entry.index_count > 0)
            submeshes.push_back(entry);
    for (const int32_t key : pending_keys_) key_slots_.erase(key);
}

void MeshRefiner::buildSubmeshes(std::span<const int32_t> material_ids, bool packed_key) {
    submeshes.clear();
    submesh_indices.clear();
    // Nothing is built unless triangulate has run since the last refine.
    if (triangle_indices.size() != static_cast<size_t>(triangleIndexTotal()) ||
        line_indices.size() != static_cast<size_t>(lineIndexTotal()) ||
        point_indices.size() != static_cast<size_t>(pointIndexTotal()))
        return;
    submesh_indices.resize(triangle_indices.size() + line_indices.size() + point_indices.size());

    size_t write = 0, face_cursor = 0, triangle_cursor = 0, line_cursor = 0, point_cursor = 0;
    for (Split& split : splits) {
        const size_t first_submesh = submeshes.size();
        // One sub-mesh of count indices from source at cursor, made split-local.
        auto append_run = [&](int32_t topology, const AlignedVector<int32_t>& source,
                              size_t& cursor, int32_t count) {
            if (count <= 0)
                return;
            submeshes.push_back(Submesh{topology, 0, 0, count, Size32(write), 0, nullptr});
            for (int32_t i = 0; i < count; ++i)
                submesh_indices[write + i] = source[cursor + i] - split.vertex_offset;
            cursor += static_cast<size_t>(count);
            write += static_cast<size_t>(count);
        };
        // Without material ids a split's triangles form one sub-mesh; each split emits its
        // triangles, then lines, then points.
        if (material_ids.empty())
            append_run(kTriangles, triangle_indices, triangle_cursor, split.triangle_index_count);
        else if (split.triangle_index_count > 0)
            groupTriangles(split, material_ids, packed_key, face_cursor, triangle_cursor, write);
        append_run(kLines, line_indices, line_cursor, split.line_index_count);
        append_run(kPoints, point_indices, point_cursor, split.point_index_count);
        split.submesh_count = Size32(submeshes.size() - first_submesh);
        // Advances past this split's faces whether or not groupTriangles read them.
        face_cursor += static_cast<size_t>(split.face_count);
    }
    numberSubmeshes();
}

void MeshRefiner::numberSubmeshes() {
    int32_t s = 0;
    for (size_t i = 0; i < splits.size(); ++i) {
        Split& split = splits[i];
        // Sub-meshes are contiguous per split and in split order, so each split's first one is the
        // running total.
        split.submesh_offset = s;
        for (int32_t j = 0; j < split.submesh_count; ++j) {
            submeshes[s + j].split_index = Size32(i);
            submeshes[s + j].submesh_index = j;
        }
        s += split.submesh_count;
    }
}

int32_t MeshRefiner::triangleIndexTotal() const {
    return SumOver(splits, &Split::triangle_index_count);
}

int32_t MeshRefiner::lineIndexTotal() const {
    return SumOver(splits, &Split::line_index_count);
}

int32_t MeshRefiner::pointIndexTotal() const {
    return SumOver(splits, &Split::point_index_count);
}

void MeshRefiner::clear() {
    split_vertex_cap = 0;
    // Input spans become empty, so a later refine walks nothing until new input is set.
    counts = {};
    indices = {};
    points = {};
    for (int a = 0; a < attribute_count_; ++a) {
        attribute_list_[a]->clear();
        // Each attribute is emptied, then destroyed in place, and its slot cleared.
        attribute_list_[a]->~IAttribute();
        attribute_list_[a] = nullptr;
    }
    attribute_count_ = 0;
    latest_vertex.clear();
    new_to_old.clear();
    new_counts.clear();
    new_indices.clear();
    triangle_indices.clear();
    line_indices.clear();
    point_indices.clear();
    submesh_indices.clear();
    new_points.clear();
    splits.clear();
    submeshes.clear();
    connectivity.clear();
}

}  // namespace mu
