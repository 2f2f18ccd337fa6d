// Mesh refinement: the steps of ms::Mesh::refine and the mesh-level operations it
// runs (transform, mirror, back faces, bone weights, tangents, validation), with the
// vertex splitting, triangulation and sub-meshes left to mu::MeshRefiner.
//
// Nothing here reads past an array: refine checks counts, indices and material ids
// (and, when reindexing, the attribute lengths) before the first step, and every later
// step acts only on arrays whose length says what they are (one value per point or
// per corner) and leaves the others alone.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "ms/mesh.h"
#include "ms/mesh_refiner.h"
#include "ms/mesh_topology.h"
#include "ms/polygon_normals.h"
#include "mu/debug.h"
#include "mu/kernels/bounds.h"
#include "mu/kernels/normals.h"
#include "mu/kernels/tangents.h"
#include "mu/kernels/transform.h"
#include "mu/scalar_geometry.h"
#include "mu/vector_math.h"

namespace ms {
namespace {

using mu::float2;
using mu::float3;
using mu::float4;
using mu::float4x4;

// Largest point and triangle counts mu::ComputeNormals accepts.
constexpr size_t kMaxNormalKernelCount = 178956960;

template <class T>
std::span<const T> view(const mu::SharedAlignedVector<T>& v) {
    return {v.data(), v.size()};
}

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

float3 reflectVector(float3 v, float3 n) {
    return v - n * (2.0f * dot(v, n));
}

float4 reflectVector(float4 v, float3 n) {
    const float3 r = reflectVector(float3{v.x, v.y, v.z}, n);
    return {r.x, r.y, r.z, v.w};
}

float3 negated(float3 v) {
    return -v;
}

float4 negated(float4 v) {
    return {-v.x, -v.y, -v.z, v.w};
}

template <class T>
T unchanged(T v) {
    return v;
}

// Appends, for every face of counts with at least min_corners corners, the values of
// its corners in reverse order, each through fn. values holds one value per corner of
// the faces of counts, which must not alias it; appended is the number of corners
// appended.
template <class T, class Fn>
void appendReversedFaces(mu::SharedAlignedVector<T>& values, std::span<const int32_t> counts,
                         int32_t min_corners, size_t appended, Fn fn) {
    const size_t n = values.size();
    values.resize(n + appended);
    T* v = values.data();
    size_t first = 0, out = n;
    for (const int32_t c : counts) {
        if (c >= min_corners)
            for (int32_t k = c - 1; k >= 0; --k) v[out++] = fn(v[first + k]);
        first += static_cast<size_t>(c);
    }
}

// Appends values[sources[k]] through fn for every k; values holds one value per point.
template <class T, class Fn>
void appendCopies(mu::SharedAlignedVector<T>& values, std::span<const int32_t> sources, Fn fn) {
    const size_t n = values.size();
    values.resize(n + sources.size());
    T* v = values.data();
    for (size_t k = 0; k < sources.size(); ++k) v[n + k] = fn(v[sources[k]]);
}

// Extends an attribute for a mirror: per point (point_count values) by the copied points,
// per corner (corner_count values) by the reversed faces. Other lengths stay as they are.
template <class T, class Fn>
void mirrorAttribute(mu::SharedAlignedVector<T>& values, size_t point_count, size_t corner_count,
                     std::span<const int32_t> sources, std::span<const int32_t> counts,
                     size_t appended_corners, Fn fn) {
    if (values.empty())
        return;
    if (values.size() == point_count)
        appendCopies(values, sources, fn);
    else if (values.size() == corner_count)
        appendReversedFaces(values, counts, 1, appended_corners, fn);
}

// Appends entry f of values (one per face) for every face f of counts with more than 2
// corners; there are polygons of them. counts may be values itself.
void appendForPolygons(mu::SharedAlignedVector<int32_t>& values,
                       const mu::SharedAlignedVector<int32_t>& counts, size_t polygons) {
    const size_t faces = values.size();
    values.resize(faces + polygons);
    int32_t* v = values.data();
    const int32_t* c = counts.data();  // after the resize, which may have moved values
    size_t out = faces;
    for (size_t f = 0; f < faces; ++f)
        if (c[f] > 2)
            v[out++] = v[f];
}

// Inverse of a point transform: the 3x3 part through its adjugate divided by its
// determinant, the translation moved back through it. The identity when the division
// would overflow.
float4x4 invertFrame(const float4x4& m) {
    const float3 a0{m.m[0].x, m.m[0].y, m.m[0].z};
    const float3 a1{m.m[1].x, m.m[1].y, m.m[1].z};
    const float3 a2{m.m[2].x, m.m[2].y, m.m[2].z};
    // Rows of the adjugate.
    const float3 r0 = cross(a1, a2), r1 = cross(a2, a0), r2 = cross(a0, a1);
    const float det = dot(a0, r0);
    if (std::fabs(det) < 1.0f) {
        const float limit = std::fabs(det) * 0x1p126f;
        for (const float e : {r0.x, r0.y, r0.z, r1.x, r1.y, r1.z, r2.x, r2.y, r2.z})
            if (std::fabs(e) >= limit)
                return mu::float4x4_identity();
    }
    const float3 i0 = r0 / det, i1 = r1 / det, i2 = r2 / det;  // rows of the inverse
    const float3 t{m.m[3].x, m.m[3].y, m.m[3].z};
    const float3 it{-dot(i0, t), -dot(i1, t), -dot(i2, t)};
    return {{{i0.x, i1.x, i2.x, 0},
             {i0.y, i1.y, i2.y, 0},
             {i0.z, i1.z, i2.z, 0},
             {it.x, it.y, it.z, 1}}};
}

// The triangles of a mesh as runs of triangle indices over a range of vertices, for
// the normal and tangent kernels, which read plain triangle lists.
struct TriangleRun {
    int32_t vertex_offset = 0;
    int32_t vertex_count = 0;
    const int32_t* indices = nullptr;
    int32_t triangle_count = 0;
};

struct TriangleRuns {
    std::vector<TriangleRun> runs;
    mu::AlignedVector<int32_t> gathered;  // storage of runs that are not in the mesh as they are

    // One run over all point_count points with the gathered triangles.
    void addGathered(size_t point_count) {
        runs.push_back({0, static_cast<int32_t>(point_count), gathered.data(),
                        static_cast<int32_t>(gathered.size() / 3)});
    }
};

// The triangles of a freshly refined mesh, one run per split (so the runs cover every
// vertex): a split's triangle sub-meshes come first among its sub-meshes and lie one
// after another in the index list.
TriangleRuns splitTriangles(const mu::MeshRefiner& refiner, std::span<const int32_t> indices) {
    TriangleRuns out;
    for (const mu::MeshRefiner::Split& split : refiner.splits) {
        TriangleRun run{split.vertex_offset, split.vertex_count, nullptr, 0};
        if (split.triangle_index_count > 0 && split.submesh_count > 0 &&
            size_t(split.submesh_offset) < refiner.submeshes.size()) {
            run.indices = indices.data() + refiner.submeshes[split.submesh_offset].index_offset;
            run.triangle_count = split.triangle_index_count / 3;
        }
        out.runs.push_back(run);
    }
    return out;
}

// The triangles of the triangle sub-meshes of a mesh that has no face counts (a refined
// mesh), with global vertex numbers: each sub-mesh's indices are moved by the first
// vertex of its split when the split records cover the sub-meshes. False when a
// sub-mesh or split record does not fit the arrays.
bool gatherSubmeshTriangles(const Mesh& mesh, mu::AlignedVector<int32_t>& out) {
    const size_t point_count = mesh.points.size(), index_count = mesh.indices.size();
    const size_t submesh_count = mesh.submeshes.size();
    std::vector<SplitRange> splits(mesh.splits.begin(), mesh.splits.end());
    const bool records_fit = std::all_of(splits.begin(), splits.end(), [&](const SplitRange& s) {
        return s.vertex_offset >= 0 && s.vertex_count >= 0 && s.submesh_offset >= 0 &&
               s.submesh_count >= 0 &&
               size_t(s.vertex_offset) + size_t(s.vertex_count) <= point_count &&
               size_t(s.submesh_offset) + size_t(s.submesh_count) <= submesh_count;
    });
    if (splits.empty() || !records_fit)
        splits = {SplitRange{0, static_cast<int32_t>(point_count), 0,
                             static_cast<int32_t>(submesh_count)}};
    for (const SplitRange& s : splits) {
        for (int32_t j = 0; j < s.submesh_count; ++j) {
            const SubmeshRange& sub = mesh.submeshes[size_t(s.submesh_offset) + size_t(j)];
            if (sub.topology != SubmeshRange::Triangles)
                continue;
            if (sub.index_offset < 0 || sub.index_count < 0 ||
                size_t(sub.index_offset) + size_t(sub.index_count) > index_count)
                return false;
            const int32_t* in = mesh.indices.data() + sub.index_offset;
            const int32_t n = sub.index_count / 3 * 3;
            for (int32_t k = 0; k < n; ++k) {
                if (!mu::IsPointIndex(in[k], size_t(s.vertex_count)))
                    return false;
                out.push_back(in[k] + s.vertex_offset);
            }
        }
    }
    return true;
}

// The triangles of a mesh outside reindexing as one run over all points, with global
// vertex numbers:
// - with face counts, the fans of its polygons (the index list itself when every face
//   is a triangle);
// - without, the triangle sub-meshes of a refined mesh (lines and points left out);
// - otherwise the index list read as triangles.
TriangleRuns meshTriangles(const Mesh& mesh) {
    TriangleRuns out;
    const std::span<const int32_t> counts = view(mesh.face_vertex_counts);
    const std::span<const int32_t> indices = view(mesh.indices);
    const size_t point_count = mesh.points.size();
    const auto whole_list = [&] {
        out.runs.push_back({0, static_cast<int32_t>(point_count), indices.data(),
                            static_cast<int32_t>(indices.size() / 3)});
    };
    if (!counts.empty()) {
        if (std::all_of(counts.begin(), counts.end(), [](int32_t c) { return c == 3; })) {
            whole_list();
            return out;
        }
        size_t triangle_count = 0;
        for (const int32_t c : counts) triangle_count += static_cast<size_t>(std::max(c - 2, 0));
        out.gathered.reserve(3 * triangle_count);
        mu::ForEachFace(counts, indices.size(), [&](size_t, size_t first, int32_t c) {
            for (int32_t j = 0; j + 2 < c; ++j) {
                out.gathered.push_back(indices[first]);
                out.gathered.push_back(indices[first + 1 + j]);
                out.gathered.push_back(indices[first + 2 + j]);
            }
        });
        out.addGathered(point_count);
    } else if (!mesh.submeshes.empty() && gatherSubmeshTriangles(mesh, out.gathered)) {
        out.addGathered(point_count);
    } else {
        out.gathered.clear();
        whole_list();
    }
    return out;
}

// Tangents from the normals and the first texture set when generate_tangents is set and
// both hold one value per point; otherwise the tangents are not touched.
void computeTangents(Mesh& mesh, const TriangleRuns& triangles) {
    const size_t point_count = mesh.points.size();
    if (!(mesh.refine_options.flags & RefineOptions::generate_tangents) ||
        mesh.normals.size() != point_count || mesh.m_uv[0].size() != point_count)
        return;
    mesh.tangents.resize_discard(point_count);
    float4* tangents = mesh.tangents.data();
    const float3* points = std::as_const(mesh.points).data();
    const float3* normals = std::as_const(mesh.normals).data();
    const float2* uv = std::as_const(mesh.m_uv[0]).data();
    // The runs cover every point; points that no triangle reaches get a tangent made
    // from their normal alone.
    for (const TriangleRun& r : triangles.runs)
        mu::ComputeTangents(tangents + r.vertex_offset, points + r.vertex_offset,
                            uv + r.vertex_offset, normals + r.vertex_offset, r.indices,
                            r.triangle_count, r.vertex_count);
}

// Whether counts, indices and material ids describe one mesh over the points (a mesh
// without counts, where triangle_list allows it, is a triangle list whose indices must
// name points), and whether the points can double point_doublings times and the
// corners and faces corner_doublings times within what vertex numbering allows.
mu::TopologyError topologyError(const Mesh& m, bool triangle_list, int point_doublings,
                                int corner_doublings) {
    const std::span<const int32_t> counts = view(m.face_vertex_counts);
    const std::span<const int32_t> indices = view(m.indices);
    const size_t P = m.points.size(), I = indices.size(), F = counts.size();
    triangle_list = triangle_list && counts.empty();
    mu::TopologyError error = mu::CheckMeshTopology(
        counts, triangle_list ? std::span<const int32_t>{} : indices, P, view(m.material_ids));
    if (error != mu::TopologyError::None)
        return error;
    const size_t limit = mu::kMaxMeshElements;
    if (I > limit || (P << point_doublings) > limit || (I << corner_doublings) > limit ||
        (F << corner_doublings) > limit)
        return mu::TopologyError::TooManyElements;
    if (triangle_list && !std::all_of(indices.begin(), indices.end(),
                                      [&](int32_t i) { return mu::IsPointIndex(i, P); }))
        return mu::TopologyError::IndexOutOfRange;
    return mu::TopologyError::None;
}

// Whether the mesh can be refined safely; prints why not. The topology must hold (without
// reindexing a mesh may be a triangle list), also after the mirrors (each at most doubles
// points, corners and faces) and back faces (at most double corners and faces); when
// reindexing, attributes hold one value per point or per corner (velocities per point),
// so that remapping reads inside them.
bool checkRefinable(const Mesh& m) {
    const uint32_t flags = m.refine_options.flags;
    const bool reindex = !(flags & RefineOptions::skip_reindex);
    const size_t P = m.points.size(), I = m.indices.size();
    const int mirrors = !!(flags & RefineOptions::mirror_x) + !!(flags & RefineOptions::mirror_y) +
                        !!(flags & RefineOptions::mirror_z);
    const int back = !!(flags & RefineOptions::add_back_faces);
    const mu::TopologyError error = topologyError(m, !reindex, mirrors, mirrors + back);
    if (error != mu::TopologyError::None) {
        mu::DebugPrint(
            "RezaDive warning: Mesh::refine(): invalid topology (%s), mesh not refined\n",
            mu::TopologyErrorText(error));
        return false;
    }
    if (!reindex)
        return true;

    const auto fits = [&](size_t n, bool per_corner) {
        return n == 0 || n == P || (per_corner && n == I);
    };
    const char* bad = nullptr;
    int uv_set = -1;
    if (!fits(m.normals.size(), true))
        bad = "normals";
    else if (!fits(m.tangents.size(), true))
        bad = "tangents";
    for (int k = 0; !bad && k < Mesh::kMaxUVs; ++k)
        if (!fits(m.m_uv[k].size(), true)) {
            bad = "m_uv";
            uv_set = k;
        }
    if (!bad && !fits(m.colors.size(), true))
        bad = "colors";
    if (!bad && !fits(m.velocities.size(), false))
        bad = "velocities";
    if (!bad)
        return true;
    if (uv_set >= 0)
        mu::DebugPrint(
            "RezaDive warning: Mesh::refine(): invalid attribute length (m_uv[%d]), mesh not "
            "refined\n",
            uv_set);
    else
        mu::DebugPrint(
            "RezaDive warning: Mesh::refine(): invalid attribute length (%s), mesh not refined\n",
            bad);
    return false;
}

// Empties a non-empty array whose length is not point_count, with its warning.
template <class T>
void dropIfNotPerPoint(mu::SharedAlignedVector<T>& values, size_t point_count, const char* name) {
    if (values.empty() || values.size() == point_count)
        return;
    releaseArray(values);
    mu::DebugPrint("RezaDive warning: Mesh::refine(): invalid attribute (%s)\n", name);
}

// Without reindexing every attribute must end with one value per point.
void validateAttributes(Mesh& m) {
    const size_t P = m.points.size();
    dropIfNotPerPoint(m.normals, P, "normals");
    dropIfNotPerPoint(m.tangents, P, "tangents");
    for (auto& uv : m.m_uv) dropIfNotPerPoint(uv, P, "m_uv[i]");
    dropIfNotPerPoint(m.colors, P, "colors");
    dropIfNotPerPoint(m.velocities, P, "velocities");
    for (const auto& shape : m.blend_shapes)
        for (const auto& frame : shape->frames) {
            dropIfNotPerPoint(frame->points, P, "bs_frame.points");
            dropIfNotPerPoint(frame->normals, P, "bs_frame.normals");
            dropIfNotPerPoint(frame->tangents, P, "bs_frame.tangents");
        }
}

// The working arrays of one per-corner attribute handed to the refiner.
template <class T>
struct Expansion {
    mu::AlignedVector<T> values;
    mu::AlignedVector<int> origins;
    bool used = false;

    // Hands source to the refiner when it holds one value per corner. There is at most
    // one new vertex per corner, so room for that many is reserved up front and the
    // arrays never grow by copying (room left untouched costs no memory).
    //
    // When the mesh owns source, the new values are written over it: the refiner makes
    // a vertex only at a corner, numbered after the vertices of the corners before, so
    // value v comes from a corner at or after v and overwrites only corners already
    // read. The mesh's array stays empty until apply.
    void attach(mu::MeshRefiner& refiner, mu::SharedAlignedVector<T>& source, size_t corner_count) {
        if (source.empty() || source.size() != corner_count)
            return;
        const T* read;
        if (source.is_shared()) {
            values.reserve(corner_count);
            read = std::as_const(source).data();
        } else {
            values.swap(source);
            read = values.data();
            values.clear();
        }
        origins.reserve(corner_count);
        refiner.newAttribute<mu::MeshRefiner::ExpandedAttribute<T>>(
            read, static_cast<int>(corner_count), &values, &origins);
        used = true;
    }

    // The attribute's values for the new vertices: its expansion (storage cut to size
    // when the corners shared most vertices), or the values of the old points gathered
    // through new_to_old. The origins are not needed afterwards.
    void apply(mu::SharedAlignedVector<T>& target, std::span<const int32_t> new_to_old) {
        if (used) {
            if (values.size() < values.capacity() / 2) {
                mu::AlignedVector<T> exact;
                exact.resize_discard(values.size());
                std::memcpy(static_cast<void*>(exact.data()), values.data(),
                            values.size() * sizeof(T));
                values.swap(exact);
            }
            takeOver(target, values);
        } else if (!target.empty()) {
            gather(target, new_to_old);
        }
        origins.release();
    }

    std::span<const int32_t> originsIfUsed() const {
        return used ? std::span<const int32_t>(origins.data(), origins.size())
                    : std::span<const int32_t>();
    }
};

// The bone-weight runs of the old points copied for the new vertices.
void remapBoneWeightList(Mesh& m, std::span<const int32_t> new_to_old, size_t old_point_count) {
    if (m.bone_weight_list.empty() || m.bone_weight_counts.size() != old_point_count ||
        m.bone_weight_offsets.size() != old_point_count)
        return;
    const uint8_t* counts = std::as_const(m.bone_weight_counts).data();
    const int32_t* offsets = std::as_const(m.bone_weight_offsets).data();
    const size_t list_size = m.bone_weight_list.size();
    // Runs are read only when they lie inside the list; a list that does not match its
    // counts and offsets is dropped.
    for (size_t i = 0; i < old_point_count; ++i)
        if (offsets[i] < 0 || size_t(offsets[i]) + counts[i] > list_size) {
            releaseArray(m.bone_weight_list);
            releaseArray(m.bone_weight_counts);
            releaseArray(m.bone_weight_offsets);
            m.bone_weight_total = 0;
            return;
        }
    const size_t n = new_to_old.size();
    mu::AlignedVector<uint8_t> new_counts;
    mu::AlignedVector<int32_t> new_offsets;
    new_counts.resize_discard(n);
    new_offsets.resize_discard(n);
    uint64_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        new_counts[i] = counts[new_to_old[i]];
        new_offsets[i] = static_cast<int32_t>(total);
        total += new_counts[i];
    }
    if (total > INT32_MAX) {
        total = 0;
        new_counts.resize_discard(0);
        new_offsets.resize_discard(0);
    }
    mu::AlignedVector<BoneWeight> list;
    list.resize_discard(total);
    const BoneWeight* old_list = std::as_const(m.bone_weight_list).data();
    for (size_t i = 0; i < new_counts.size(); ++i)
        std::memcpy(list.data() + new_offsets[i], old_list + offsets[new_to_old[i]],
                    new_counts[i] * sizeof(BoneWeight));
    takeOver(m.bone_weight_counts, new_counts);
    takeOver(m.bone_weight_offsets, new_offsets);
    takeOver(m.bone_weight_list, list);
    m.bone_weight_total = total;
}

// Frames in weight order, their per-point deltas gathered for the new vertices and their
// per-corner normals taken from the corners the new vertices came from (when the mesh
// normals were expanded per corner).
void remapBlendShapes(Mesh& m, std::span<const int32_t> new_to_old,
                      std::span<const int32_t> normal_origins, size_t old_point_count,
                      size_t old_corner_count) {
    for (const auto& shape : m.blend_shapes) {
        shape->sortFrames();
        for (const auto& frame : shape->frames) {
            if (frame->points.size() == old_point_count)
                gather(frame->points, new_to_old);
            if (frame->tangents.size() == old_point_count)
                gather(frame->tangents, new_to_old);
            if (frame->normals.size() == old_point_count)
                gather(frame->normals, new_to_old);
            else if (frame->normals.size() == old_corner_count && !normal_origins.empty())
                gather(frame->normals, normal_origins);
        }
    }
}

// Reindexing: the refiner splits vertices, triangulates and builds sub-meshes; its
// outputs are moved into the mesh, and every array that follows the points is
// remapped. Working arrays are freed as soon as nothing reads them, to keep the peak
// low.
void reindex(Mesh& m) {
    const RefineOptions& options = m.refine_options;
    const size_t P0 = m.points.size(), I0 = m.indices.size();

    // The refiner's attributes write into these arrays up to the refiner's end, so they
    // are made first and go last.
    Expansion<float3> normals;
    Expansion<float2> uvs[Mesh::kMaxUVs];
    Expansion<float4> colors;
    mu::MeshRefiner refiner;
    refiner.split_vertex_cap =
        (options.flags & RefineOptions::split) ? options.split_vertex_limit : INT32_MAX;
    refiner.points = view(m.points);
    refiner.indices = view(m.indices);
    refiner.counts = view(m.face_vertex_counts);
    refiner.updateConnectivity();

    normals.attach(refiner, m.normals, I0);
    for (int k = 0; k < Mesh::kMaxUVs; ++k) uvs[k].attach(refiner, m.m_uv[k], I0);
    colors.attach(refiner, m.colors, I0);

    refiner.refine();
    // The adjacency and the per-point cells serve only the walk just done.
    refiner.connectivity.face_counts.release();
    refiner.connectivity.face_offsets.release();
    refiner.connectivity.faces.release();
    refiner.connectivity.corner_positions.release();
    refiner.latest_vertex.release();
    refiner.points = {};
    refiner.indices = {};
    refiner.counts = {};

    // Everything that follows the points, while the old arrays can be freed one by one.
    const std::span<const int32_t> new_to_old = refiner.new_to_old;
    takeOver(m.points, refiner.new_points);
    remapBlendShapes(m, new_to_old, normals.originsIfUsed(), P0, I0);
    normals.apply(m.normals, new_to_old);
    for (int k = 0; k < Mesh::kMaxUVs; ++k) uvs[k].apply(m.m_uv[k], new_to_old);
    colors.apply(m.colors, new_to_old);
    // Supplied tangents follow their points; per-corner ones cannot and are dropped
    // (the tangent step below makes new ones when asked).
    if (m.tangents.size() == P0)
        gather(m.tangents, new_to_old);
    else
        releaseArray(m.tangents);
    if (m.velocities.size() == P0)
        gather(m.velocities, new_to_old);
    if (m.four_bone_weights.size() == P0)
        gather(m.four_bone_weights, new_to_old);
    remapBoneWeightList(m, new_to_old, P0);

    // The old index list is read no more: its storage takes the triangle indices, and
    // the corner list's storage then the sub-mesh indices, so that neither list needs
    // memory of its own (each is as long as the corners when all faces are triangles).
    if (!m.indices.is_shared()) {
        refiner.triangle_indices.swap(m.indices);
        refiner.triangle_indices.clear();
    }
    releaseArray(m.indices);
    refiner.triangulate((options.flags & RefineOptions::reverse_winding) != 0);
    refiner.submesh_indices.swap(refiner.new_indices);
    refiner.submesh_indices.clear();
    refiner.new_indices.release();
    refiner.buildSubmeshes(view(m.material_ids), (m.mesh_flags & Mesh::MaterialIdHalves) != 0);
    refiner.triangle_indices.release();
    refiner.line_indices.release();
    refiner.point_indices.release();
    refiner.new_counts.release();

    takeOver(m.indices, refiner.submesh_indices);
    m.submeshes.resize_discard(refiner.submeshes.size());
    SubmeshRange* sub = m.submeshes.data();
    for (const mu::MeshRefiner::Submesh& s : refiner.submeshes)
        *sub++ = {s.index_count, s.index_offset, s.topology, s.material_id};
    m.splits.resize_discard(refiner.splits.size());
    SplitRange* split = m.splits.data();
    for (const mu::MeshRefiner::Split& s : refiner.splits)
        *split++ = {s.vertex_offset, s.vertex_count, s.submesh_offset, s.submesh_count};

    computeTangents(m, splitTriangles(refiner, view(m.indices)));

    // The topology now lives in the indices and sub-meshes. The bones keep one weight
    // per point as it was; the new vertices' skinning is in the arrays remapped above.
    releaseArray(m.face_vertex_counts);
    releaseArray(m.material_ids);
}

// Each bone's weights, or null for a bone with fewer than point_count weights (it
// counts as weighing 0 everywhere).
std::vector<const float*> boneWeightArrays(const std::vector<std::shared_ptr<BoneData>>& bones,
                                           size_t point_count) {
    std::vector<const float*> weights;
    for (const auto& bone : bones)
        weights.push_back(bone->weights.size() >= point_count ? std::as_const(bone->weights).data()
                                                              : nullptr);
    return weights;
}

}  // namespace

void normalizeBoneWeights(BoneWeight* weights, int count) {
    float sum = 0.0f;
    for (int i = 0; i < count; ++i) sum += weights[i].weight;
    if (sum == 0.0f)
        return;
    const float scale = 1.0f / sum;
    for (int i = 0; i < count; ++i) weights[i].weight *= scale;
}

void Mesh::transformGeometry(const float4x4& m) {
    const float4x4 identity = mu::float4x4_identity();
    if (mu::NearlyEqual(m.m, identity.m, 4, 0.0001f))
        return;
    mu::TransformPoints(m, points.data(), points.data(), points.size());
    if (!normals.empty()) {
        mu::TransformVectors(m, normals.data(), normals.data(), normals.size());
        mu::NormalizeVectors(normals.data(), normals.size());
    }
    mu::TransformVectors(m, velocities.data(), velocities.data(), velocities.size());
}

void Mesh::mirror(const float3& n, float d) {
    const mu::TopologyError error = topologyError(*this, true, 1, 1);
    if (error != mu::TopologyError::None) {
        mu::DebugPrint("RezaDive warning: Mesh::mirror(): invalid topology (%s)\n",
                       mu::TopologyErrorText(error));
        return;
    }
    const size_t P0 = points.size(), I0 = indices.size(), F0 = face_vertex_counts.size();
    const bool in_frame = (refine_options.flags & RefineOptions::mirror_in_frame) != 0;

    // The plane lies in the mirror frame, so points are tested and reflected there.
    if (in_frame)
        mu::TransformPoints(refine_options.mirror_frame, points.data(), points.data(), P0);

    // Points on the plane are their own reflection; the others get a copy.
    mu::AlignedVector<int32_t> weld, sources;
    weld.resize_discard(P0);
    {
        const float3* p = std::as_const(points).data();
        for (size_t i = 0; i < P0; ++i) {
            if (std::fabs(dot(p[i], n) - d) < 0.0001f) {
                weld[i] = static_cast<int32_t>(i);
            } else {
                weld[i] = static_cast<int32_t>(P0 + sources.size());
                sources.push_back(static_cast<int32_t>(i));
            }
        }
    }
    const std::span<const int32_t> S(sources.data(), sources.size());
    appendCopies(points, S, [&](float3 p) { return p - n * (2.0f * (dot(p, n) - d)); });
    if (in_frame) {
        const float4x4 inverse = invertFrame(refine_options.mirror_frame);
        mu::TransformPoints(inverse, points.data(), points.data(), points.size());
    }

    // Faces: the copy of every face lists its corners in reverse, through the weld map.
    // Per-corner arrays follow the faces; a mesh without face counts has no faces to copy.
    const std::span<const int32_t> counts = view(face_vertex_counts);
    const size_t corners = F0 > 0 ? I0 : 0;
    appendReversedFaces(indices, counts, 1, corners, [&](int32_t i) { return weld[i]; });

    const auto reflect = [&](auto v) { return reflectVector(v, n); };
    const auto copy = [](auto v) { return v; };
    mirrorAttribute(normals, P0, I0, S, counts, corners, reflect);
    mirrorAttribute(tangents, P0, I0, S, counts, corners, reflect);
    for (auto& uv : m_uv) mirrorAttribute(uv, P0, I0, S, counts, corners, copy);
    mirrorAttribute(colors, P0, I0, S, counts, corners, copy);
    if (velocities.size() == P0)
        appendCopies(velocities, S, reflect);
    if (!material_ids.empty()) {
        const size_t m = material_ids.size();
        material_ids.resize(2 * m);
        std::memcpy(material_ids.data() + m, material_ids.data(), m * sizeof(int32_t));
    }
    // Bones with one weight per point follow the copied points.
    for (const auto& bone : bones)
        if (bone->weights.size() == P0)
            appendCopies(bone->weights, S, copy);
    for (const auto& shape : blend_shapes)
        for (const auto& frame : shape->frames) {
            if (frame->points.size() == P0)
                appendCopies(frame->points, S, reflect);
            mirrorAttribute(frame->normals, P0, I0, S, counts, corners, reflect);
            mirrorAttribute(frame->tangents, P0, I0, S, counts, corners, reflect);
        }

    if (F0 > 0) {  // without face counts the array has no storage to copy through
        face_vertex_counts.resize(2 * F0);
        int32_t* c = face_vertex_counts.data();
        std::memcpy(c + F0, c, F0 * sizeof(int32_t));
    }
}

void Mesh::addBackFaces() {
    const mu::TopologyError error = topologyError(*this, true, 0, 1);
    if (error != mu::TopologyError::None) {
        mu::DebugPrint("RezaDive warning: Mesh::addBackFaces(): invalid topology (%s)\n",
                       mu::TopologyErrorText(error));
        return;
    }
    const size_t I0 = indices.size(), F0 = face_vertex_counts.size();
    const std::span<const int32_t> counts = view(face_vertex_counts);
    size_t back_faces = 0, back_corners = 0;
    for (const int32_t c : counts)
        if (c > 2) {
            ++back_faces;
            back_corners += static_cast<size_t>(c);
        }

    // Polygons only: points and lines have no back.
    appendReversedFaces(indices, counts, 3, back_corners, unchanged<int32_t>);
    if (material_ids.size() == F0)
        appendForPolygons(material_ids, face_vertex_counts, back_faces);

    // Per-point normals and tangents become per-corner over the extended index list, the
    // back faces taking their points' values as they are; per-corner ones are extended
    // by the reversed faces, negated.
    const size_t P = points.size();
    const std::span<const int32_t> all_corners = view(indices);
    const auto backAttribute = [&](auto& values) {
        if (values.empty())
            return;
        if (values.size() == P) {
            gather(values, all_corners);
        } else if (values.size() == I0) {
            appendReversedFaces(values, counts, 3, back_corners, [](auto v) { return negated(v); });
        }
    };
    backAttribute(normals);
    backAttribute(tangents);
    for (auto& uv : m_uv)
        if (uv.size() == I0)
            appendReversedFaces(uv, counts, 3, back_corners, unchanged<float2>);
    if (colors.size() == I0)
        appendReversedFaces(colors, counts, 3, back_corners, unchanged<float4>);

    appendForPolygons(face_vertex_counts, face_vertex_counts, back_faces);
}

void Mesh::buildFourBoneWeights() {
    const size_t P = points.size();
    four_bone_weights.resize_discard(P);
    FourBoneWeights* out = four_bone_weights.data();
    std::memset(static_cast<void*>(out), 0, P * sizeof(FourBoneWeights));

    const std::vector<const float*> weights = boneWeightArrays(bones, P);
    std::vector<BoneWeight> found;
    found.reserve(bones.size());
    for (size_t i = 0; i < P; ++i) {
        found.clear();
        for (size_t b = 0; b < weights.size(); ++b)
            if (weights[b] && weights[b][i] > 0.0f)
                found.push_back({weights[b][i], static_cast<int32_t>(b)});
        const size_t n = std::min<size_t>(found.size(), 4);
        if (found.size() > 4)
            std::partial_sort(
                found.begin(), found.begin() + 4, found.end(),
                [](const BoneWeight& a, const BoneWeight& b) { return a.weight > b.weight; });
        FourBoneWeights& w = out[i];
        for (size_t k = 0; k < n; ++k) {
            w.weight[k] = found[k].weight;
            w.bone_index[k] = found[k].bone_index;
        }
        const float sum = w.weight[0] + w.weight[1] + w.weight[2] + w.weight[3];
        if (sum != 0.0f) {
            const float scale = 1.0f / sum;
            for (float& v : w.weight) v *= scale;
        }
    }
}

void Mesh::buildBoneWeightList() {
    constexpr int kMaxInfluences = 255;
    const size_t P = points.size();
    const std::vector<const float*> weights = boneWeightArrays(bones, P);

    bone_weight_counts.resize_discard(P);
    bone_weight_offsets.resize_discard(P);
    uint8_t* counts = bone_weight_counts.data();
    int32_t* offsets = bone_weight_offsets.data();
    size_t total = 0;
    for (size_t i = 0; i < P; ++i) {
        int n = 0;
        for (size_t b = 0; b < weights.size() && n < kMaxInfluences; ++b)
            n += weights[b] && weights[b][i] > 0.0f;
        counts[i] = static_cast<uint8_t>(n);
        offsets[i] = static_cast<int32_t>(std::min<size_t>(total, INT32_MAX));
        total += static_cast<size_t>(n);
    }
    // Offsets are int32: a list beyond their reach is not built.
    if (total > INT32_MAX) {
        std::memset(counts, 0, P);
        std::memset(offsets, 0, P * sizeof(int32_t));
        total = 0;
    }
    bone_weight_list.resize_discard(total);
    BoneWeight* list = bone_weight_list.data();
    std::memset(static_cast<void*>(list), 0, total * sizeof(BoneWeight));
    for (size_t i = 0; i < P; ++i) {
        BoneWeight* run = list + offsets[i];
        int n = 0;
        for (size_t b = 0; b < weights.size() && n < counts[i]; ++b)
            if (weights[b] && weights[b][i] > 0.0f)
                run[n++] = {weights[b][i], static_cast<int32_t>(b)};
        normalizeBoneWeights(run, n);
        std::sort(run, run + n,
                  [](const BoneWeight& a, const BoneWeight& b) { return a.weight > b.weight; });
    }
}

void Mesh::refine() {
    if (isFrozen())
        return;
    if (!checkRefinable(*this))
        return;
    const RefineOptions& options = refine_options;
    const uint32_t flags = options.flags;
    const bool skip_reindex = (flags & RefineOptions::skip_reindex) != 0;

    if (flags & RefineOptions::flip_u)
        mu::FlipU(m_uv[0].data(), m_uv[0].size());
    if (flags & RefineOptions::flip_v)
        mu::FlipV(m_uv[0].data(), m_uv[0].size());

    if (flags & RefineOptions::apply_world_matrix)
        transformGeometry(options.world_matrix);
    if (flags & RefineOptions::apply_second_matrix)
        transformGeometry(options.second_matrix);

    if (flags & RefineOptions::mirror_x)
        mirror({1, 0, 0}, 0.0f);
    if (flags & RefineOptions::mirror_y)
        mirror({0, 1, 0}, 0.0f);
    if (flags & RefineOptions::mirror_z)
        mirror({0, 0, 1}, 0.0f);

    if (!bones.empty()) {
        if (options.max_bone_influence != 4 && options.max_bone_influence != 255) {
            mu::DebugPrint("RezaDive warning: Mesh::refine(): max_bone_influence is %d\n",
                           options.max_bone_influence);
            bones.clear();
            root_bone_path.clear();
        } else if (std::all_of(bones.begin(), bones.end(), [&](const auto& bone) {
                       return bone->weights.size() == points.size();
                   })) {
            // Bones that do not hold one weight per point (as on a refined mesh, whose
            // bones keep the weights of the points before reindexing) leave the skinning
            // arrays as they are.
            if (options.max_bone_influence == 4)
                buildFourBoneWeights();
            else
                buildBoneWeightList();
        }
    }

    const bool flip_normals = ((flags & RefineOptions::invert_normals) != 0) !=
                              ((flags & RefineOptions::reverse_winding) != 0);
    const bool smooth = (flags & RefineOptions::generate_smooth_normals) != 0;
    if ((flags & RefineOptions::generate_normals) ||
        (smooth && options.smoothing_angle >= 180.0f)) {
        if (!face_vertex_counts.empty()) {
            refill(normals, [&](mu::AlignedVector<float3>& out) {
                mu::ComputePolygonNormals(out, view(points), view(face_vertex_counts),
                                          view(indices), flip_normals);
            });
        } else {
            const TriangleRuns triangles = meshTriangles(*this);
            const TriangleRun& run = triangles.runs.front();
            if (points.size() <= kMaxNormalKernelCount &&
                size_t(run.triangle_count) <= kMaxNormalKernelCount) {
                normals.resize_discard(points.size());
                mu::ComputeNormals(normals.data(), std::as_const(points).data(), run.indices,
                                   run.triangle_count, static_cast<int32_t>(points.size()));
            }
        }
    } else if (smooth && !skip_reindex) {
        refill(normals, [&](mu::AlignedVector<float3>& out) {
            mu::ComputeCornerNormals(out, view(points), view(face_vertex_counts), view(indices),
                                     options.smoothing_angle, flip_normals);
        });
    }

    if (flags & RefineOptions::add_back_faces)
        addBackFaces();

    if (skip_reindex) {
        computeTangents(*this, meshTriangles(*this));
        validateAttributes(*this);
    } else {
        reindex(*this);
    }

    refine_options.markRefined();
    updateDataFlags();
}

}  // namespace ms
