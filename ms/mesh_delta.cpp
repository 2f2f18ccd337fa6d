// Delta operations of the mesh (strip, merge, diff, lerp) and appending one mesh to another.
#include <algorithm>
#include <cstring>
#include <utility>

#include "ms/array_delta.h"
#include "ms/mesh.h"
#include "mu/kernels/lerp.h"

namespace ms {

namespace {

template <class T>
using Array = mu::SharedAlignedVector<T>;

const Mesh* asMesh(const Entity& e) {
    return dynamic_cast<const Mesh*>(&e);
}

// The tracked arrays of one or more meshes in lockstep, with the bit of their section.
// Topology arrays compare by bytes, attribute arrays within the tolerance.
template <class F, class... M>
void forEachTopologyArray(F&& f, M&... m) {
    f(uint32_t(Mesh::HasCounts), m.face_vertex_counts...);
    f(uint32_t(Mesh::HasIndices), m.indices...);
    f(uint32_t(Mesh::HasMaterialIds), m.material_ids...);
}

template <class F, class... M>
void forEachAttributeArray(F&& f, M&... m) {
    f(uint32_t(Mesh::HasPoints), m.points...);
    f(uint32_t(Mesh::HasNormals), m.normals...);
    f(uint32_t(Mesh::HasTangents), m.tangents...);
    f(uint32_t(Mesh::HasColors), m.colors...);
    f(uint32_t(Mesh::HasVelocities), m.velocities...);
    for (int k = 0; k < Mesh::kMaxUVs; ++k) f(uint32_t(Mesh::HasUV0) << k, m.m_uv[k]...);
}

// The attributes that appending merges: the attribute arrays without the points.
template <class F, class... M>
void forEachAppendedAttribute(F&& f, M&... m) {
    forEachAttributeArray(
        [&](uint32_t bit, auto&... a) {
            if (bit != Mesh::HasPoints)
                f(a...);
        },
        m...);
}

template <class T>
bool sameValueBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Both lists hold the same records, or records with equal bytes, in the same order.
template <class T, class Equal>
bool sameRecords(const std::vector<std::shared_ptr<T>>& a, const std::vector<std::shared_ptr<T>>& b,
                 Equal equal) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !equal(*a[i], *b[i]))
            return false;
    return true;
}

bool sameBone(const BoneData& a, const BoneData& b) {
    return a.path == b.path && sameValueBytes(a.bind_matrix, b.bind_matrix) &&
           sameBytes(a.weights, b.weights);
}

bool sameFrame(const BlendShapeFrameData& a, const BlendShapeFrameData& b) {
    return sameValueBytes(a.weight, b.weight) && sameBytes(a.points, b.points) &&
           sameBytes(a.normals, b.normals) && sameBytes(a.tangents, b.tangents);
}

bool sameBlendShape(const BlendShapeData& a, const BlendShapeData& b) {
    return a.name == b.name && sameValueBytes(a.weight, b.weight) &&
           sameRecords(a.frames, b.frames, sameFrame);
}

// What merge takes from the base of an unchanged mesh besides the tracked arrays. Unchanged
// stops everything after the flag word on the wire, so all of it must agree.
bool sameUntrackedParts(const Mesh& a, const Mesh& b) {
    return a.refine_options == b.refine_options && a.root_bone_path == b.root_bone_path &&
           sameRecords(a.bones, b.bones, sameBone) &&
           sameRecords(a.blend_shapes, b.blend_shapes, sameBlendShape) &&
           sameBytes(a.submeshes, b.submeshes) &&
           nearlyEqualValues(a.bounds_center, b.bounds_center) &&
           nearlyEqualValues(a.bounds_extents, b.bounds_extents);
}

struct Equality {
    bool topology = true;  // counts, indices and material ids
    bool all = true;       // every tracked array and the untracked parts
};

// Compares m with base; visit(bit, m's array, equal) runs on each tracked array once it
// has been compared, so it may empty that array.
template <class F>
Equality compare(const Mesh& m, const Mesh& base, F&& visit) {
    Equality eq;
    forEachTopologyArray(
        [&](uint32_t bit, const auto& mine, const auto& theirs) {
            const bool equal = sameBytes(mine, theirs);
            eq.topology = eq.topology && equal;
            visit(bit, equal);
        },
        m, base);
    eq.all = eq.topology;
    forEachAttributeArray(
        [&](uint32_t bit, const auto& mine, const auto& theirs) {
            const bool equal = nearlyEqual(mine, theirs);
            eq.all = eq.all && equal;
            visit(bit, equal);
        },
        m, base);
    eq.all = eq.all && sameUntrackedParts(m, base);
    return eq;
}

void setEquality(uint32_t& flags, const Equality& eq) {
    setFlag(flags, Mesh::TopologyUnchanged, eq.topology);
    setFlag(flags, Mesh::Unchanged, eq.all);
}

// dst = e1's array blended with e2's over e1's count, into new owned storage, so that dst
// may be (or view) either source. Where e2's count differs, e1's values are taken.
template <class T, class Blend>
void lerpArray(Array<T>& dst, const Array<T>& a, const Array<T>& b, float t, Blend blend) {
    const size_t n = a.size();
    Array<T> out(n);
    if (b.size() == n)
        blend(out.data(), a.data(), b.data(), n, t);
    else if (n != 0)
        std::memcpy(static_cast<void*>(out.data()), a.data(), n * sizeof(T));
    dst = std::move(out);
}

// ---- appending ----

// The sizes of one side of an append.
struct Side {
    size_t vertices;
    size_t corners;
    const int32_t* indices;  // `corners` point indices
};

enum class Domain { Empty, Vertex, Corner, Neither };

// The domain of an attribute of n elements; `prefer` settles n fitting both.
Domain domainOf(size_t n, const Side& side, Domain prefer) {
    if (n == 0)
        return Domain::Empty;
    const bool vertex = n == side.vertices, corner = n == side.corners;
    if (vertex && corner)
        return prefer == Domain::Corner ? Domain::Corner : Domain::Vertex;
    if (vertex)
        return Domain::Vertex;
    return corner ? Domain::Corner : Domain::Neither;
}

size_t lengthIn(Domain target, const Side& side) {
    return target == Domain::Vertex ? side.vertices : side.corners;
}

// Writes one side's part of an attribute in the target domain: its own elements, its
// per-vertex elements spread over its corners (an index out of range gives a zero
// element), or zeros where it has none.
template <class T>
void writePart(T* dst, const Array<T>& src, Domain from, Domain target, const Side& side) {
    const size_t n = lengthIn(target, side);
    if (from == target) {
        if (n != 0)
            std::memcpy(static_cast<void*>(dst), src.data(), n * sizeof(T));
    } else if (from == Domain::Vertex) {
        for (size_t k = 0; k < n; ++k) {
            const int32_t i = side.indices[k];
            dst[k] = i >= 0 && size_t(i) < src.size() ? src[size_t(i)] : T{};
        }
    } else if (n != 0) {
        std::memset(static_cast<void*>(dst), 0, n * sizeof(T));
    }
}

// The attribute a (this mesh's) followed by b (the other's) into out; false when a stays
// as it is (it fits neither domain, or both are empty).
template <class T>
bool appendAttribute(Array<T>& out, const Array<T>& a, const Array<T>& b, const Side& mine,
                     const Side& theirs) {
    const Domain da = domainOf(a.size(), mine, Domain::Vertex);
    Domain db = domainOf(b.size(), theirs, da);
    if (db == Domain::Neither)  // not an attribute of the other mesh: treated as missing
        db = Domain::Empty;
    if (da == Domain::Neither || (da == Domain::Empty && db == Domain::Empty))
        return false;
    Domain target = da == Domain::Empty ? db : da;
    if (da == Domain::Vertex && db == Domain::Corner)
        target = Domain::Corner;
    const size_t head = lengthIn(target, mine);
    out = Array<T>(head + lengthIn(target, theirs));
    writePart(out.data(), a, da, target, mine);
    writePart(out.data() + head, b, db, target, theirs);
    return true;
}

// src's first n elements (zeros past its end) written to dst.
template <class T>
void writeFitted(T* dst, const Array<T>& src, size_t n) {
    const size_t copied = std::min(n, src.size());
    if (copied != 0)
        std::memcpy(static_cast<void*>(dst), src.data(), copied * sizeof(T));
    if (n > copied)
        std::memset(static_cast<void*>(dst + copied), 0, (n - copied) * sizeof(T));
}

template <class T>
Array<T> concatenated(const Array<T>& a, const Array<T>& b) {
    Array<T> out(a.size() + b.size());
    writeFitted(out.data(), a, a.size());
    writeFitted(out.data() + a.size(), b, b.size());
    return out;
}

}  // namespace

bool Mesh::strip(const Entity& base) {
    const Mesh* b = asMesh(base);
    if (!b || !Transform::strip(base))
        return false;
    // Against itself everything is equal, and emptying would empty the base too.
    const bool self = b == this;
    const Equality eq = compare(*this, *b, [&](uint32_t bit, bool equal) {
        if (!self)
            setFlag(mesh_flags, bit, !equal);
    });
    if (!self) {
        const auto empty = [&](uint32_t bit, auto& array) {
            if (!(mesh_flags & bit))
                array.clear();
        };
        forEachTopologyArray(empty, *this);
        forEachAttributeArray(empty, *this);
    }
    setEquality(mesh_flags, eq);
    return true;
}

bool Mesh::merge(const Entity& base) {
    const Mesh* b = asMesh(base);
    if (!b || !Transform::merge(base))
        return false;
    if (b == this)
        return true;
    if (mesh_flags & Unchanged) {
        const auto take = [](uint32_t, auto& mine, const auto& theirs) { mine = theirs; };
        forEachTopologyArray(take, *this, *b);
        forEachAttributeArray(take, *this, *b);
        refine_options = b->refine_options;
        submeshes = b->submeshes;
        root_bone_path = b->root_bone_path;
        bones = b->bones;
        blend_shapes = b->blend_shapes;
        bounds_center = b->bounds_center;
        bounds_extents = b->bounds_extents;
    } else {
        const auto fill = [&](uint32_t bit, auto& mine, const auto& theirs) {
            if (mine.empty() && !(mesh_flags & bit))
                mine = theirs;
        };
        forEachTopologyArray(fill, *this, *b);
        forEachAttributeArray(fill, *this, *b);
    }
    return true;
}

bool Mesh::diff(const Entity& e1, const Entity& e2) {
    const Mesh* a = asMesh(e1);
    const Mesh* b = asMesh(e2);
    if (!a || !b || !Transform::diff(e1, e2))
        return false;
    setEquality(mesh_flags, compare(*a, *b, [](uint32_t, bool) {}));
    return true;
}

bool Mesh::lerp(const Entity& e1, const Entity& e2, float t) {
    const Mesh* a = asMesh(e1);
    const Mesh* b = asMesh(e2);
    if (!a || !b || !Transform::lerp(e1, e2, t))
        return false;
    if (a->points.size() != b->points.size() || a->indices.size() != b->indices.size())
        return false;
    const auto blend = [](auto* dst, const auto* x, const auto* y, size_t n, float f) {
        mu::Lerp(dst, x, y, n, f);
    };
    lerpArray(points, a->points, b->points, t, blend);
    for (int k = 0; k < kMaxUVs; ++k) lerpArray(m_uv[k], a->m_uv[k], b->m_uv[k], t, blend);
    lerpArray(colors, a->colors, b->colors, t, blend);
    lerpArray(velocities, a->velocities, b->velocities, t, blend);
    lerpArray(normals, a->normals, b->normals, t,
              [](mu::float3* dst, const mu::float3* x, const mu::float3* y, size_t n, float f) {
                  mu::LerpNormals(dst, x, y, n, f);
              });
    lerpArray(tangents, a->tangents, b->tangents, t,
              [](mu::float4* dst, const mu::float4* x, const mu::float4* y, size_t n, float f) {
                  mu::LerpTangents(dst, x, y, n, f);
              });
    updateBounds();
    return true;
}

void Mesh::appendMesh(const Mesh& other) {
    const Side mine{points.size(), indices.size(), std::as_const(indices).data()};
    const Side theirs{other.points.size(), other.indices.size(), other.indices.data()};
    const size_t faces = face_vertex_counts.size();
    const size_t other_faces = other.face_vertex_counts.size();

    // Every new array is built before any array of this mesh is replaced: other may be this
    // mesh, or view its arrays.
    Mesh joined;
    joined.points = concatenated(points, other.points);
    joined.face_vertex_counts = concatenated(face_vertex_counts, other.face_vertex_counts);
    joined.indices = concatenated(indices, other.indices);
    int32_t* appended = joined.indices.data() + mine.corners;
    for (size_t k = 0; k < theirs.corners; ++k)  // wraps rather than overflows
        appended[k] = int32_t(uint32_t(appended[k]) + uint32_t(mine.vertices));
    const bool with_materials = !material_ids.empty() || !other.material_ids.empty();
    if (with_materials) {
        joined.material_ids = Array<int32_t>(faces + other_faces);
        writeFitted(joined.material_ids.data(), material_ids, faces);
        writeFitted(joined.material_ids.data() + faces, other.material_ids, other_faces);
    }
    uint32_t rebuilt = 0;  // bit i: attribute i was rebuilt
    int i = 0;
    forEachAppendedAttribute(
        [&](auto& out, const auto& a, const auto& b) {
            if (appendAttribute(out, a, b, mine, theirs))
                rebuilt |= 1u << i;
            ++i;
        },
        joined, std::as_const(*this), other);

    points = std::move(joined.points);
    face_vertex_counts = std::move(joined.face_vertex_counts);
    indices = std::move(joined.indices);
    if (with_materials)
        material_ids = std::move(joined.material_ids);
    i = 0;
    forEachAppendedAttribute(
        [&](auto& dst, auto& src) {
            if (rebuilt & (1u << i))
                dst = std::move(src);
            ++i;
        },
        *this, joined);

    root_bone_path.clear();
    bones.clear();
    blend_shapes.clear();
    four_bone_weights.clear();
    bone_weight_counts.clear();
    bone_weight_offsets.clear();
    bone_weight_list.clear();
    bone_weight_total = 0;
}

}  // namespace ms
