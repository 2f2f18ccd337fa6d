// Mesh refinement: the checks before it, the triangle runs, normals, tangents
// and validation, and ms::Mesh::refine, which runs the steps in order. Mirrors and back
// faces (mesh_mirror.cpp), skinning (mesh_skinning.cpp) and reindexing (mesh_reindex.cpp)
// live in files of their own; vertex splitting, triangulation and sub-meshes are
// mu::MeshRefiner's.
//
// Nothing here reads past an array: refine checks counts, indices and material ids
// (and, when reindexing, the attribute lengths) before the first step, and every later
// step acts only on arrays whose length says what they are (one value per point or
// per corner) and leaves the others alone.
#include <algorithm>
#include <climits>
#include <cmath>
#include <span>
#include <utility>
#include <vector>

#include "ms/array_delta.h"
#include "ms/mesh.h"
#include "ms/mesh_arrays.h"
#include "ms/mesh_refine_steps.h"
#include "mu/debug.h"
#include "mu/kernels/bounds.h"
#include "mu/kernels/normals.h"
#include "mu/kernels/tangents.h"
#include "mu/kernels/transform.h"
#include "mu/mesh_refiner.h"
#include "mu/mesh_topology.h"
#include "mu/polygon_normals.h"
#include "mu/scalar_geometry.h"
#include "mu/vector_math.h"

namespace ms {
namespace refine_steps {

using mu::float2;
using mu::float3;
using mu::float4;
using namespace mesh_arrays;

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

}  // namespace refine_steps

namespace {

using namespace mesh_arrays;
using namespace refine_steps;
using mu::float3;
using mu::float4x4;

// Largest point and triangle counts mu::ComputeNormals accepts.
constexpr size_t kMaxNormalKernelCount = 178956960;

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

}  // namespace

void Mesh::transformGeometry(const float4x4& m) {
    const float4x4 identity = mu::float4x4_identity();
    if (nearlyEqualValues(m, identity))
        return;
    mu::TransformPoints(m, points.data(), points.data(), points.size());
    if (!normals.empty()) {
        mu::TransformVectors(m, normals.data(), normals.data(), normals.size());
        mu::NormalizeVectors(normals.data(), normals.size());
    }
    mu::TransformVectors(m, velocities.data(), velocities.data(), velocities.size());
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
