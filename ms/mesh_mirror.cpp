// Mirrors and back faces: the refinement steps that add reversed copies of faces. A
// mirror copies the points off its plane, reflected, and every face with its corners
// reversed; back faces copy every polygon reversed, with its normals negated.
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "ms/mesh.h"
#include "ms/mesh_arrays.h"
#include "ms/mesh_refine_steps.h"
#include "mu/debug.h"
#include "mu/kernels/transform.h"
#include "mu/mesh_topology.h"
#include "mu/vector_math.h"

namespace ms {
namespace {

using namespace mesh_arrays;
using mu::float2;
using mu::float3;
using mu::float4;
using mu::float4x4;
using refine_steps::topologyError;

// Points nearer the mirror plane than this are their own reflection. A distance that is
// not a number counts as off the plane.
constexpr float kOnPlaneDistance = 0.0001f;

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

}  // namespace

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
            if (std::fabs(dot(p[i], n) - d) < kOnPlaneDistance) {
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

}  // namespace ms
