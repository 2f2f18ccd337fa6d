/*
 * Computes normals from polygon faces, either one per point or one per corner. Only faces with
 * three or more corners, all inside the index array and all naming points, contribute. Point
 * normals add each face's normal into its points and then normalize the sums. Corner normals first
 * take unit face normals, then give each corner the normalized sum of the face normals around its
 * point that lie within the smoothing angle of its own face.
 */
#include "mu/polygon_normals.h"

#include <algorithm>
#include <cmath>

#include "mu/kernels/transform.h"
#include "mu/mesh_topology.h"
#include "mu/vector_math.h"
#include "mu/vertex_connectivity.h"

namespace mu {
namespace {

// Used to drop a whole face when any one of its corners names no point, before any point is read.
bool AllCornersArePoints(std::span<const int32_t> indices, size_t first, int32_t count,
                         size_t point_count) {
    for (int32_t k = 0; k < count; ++k)
        if (!IsPointIndex(indices[first + k], point_count))
            return false;
    return true;
}

// Hands a raw pointer into indices, so callers must have checked that the face's corners lie in
// the array and name points.
float3 FaceNormal(std::span<const float3> points, std::span<const int32_t> indices, size_t first,
                  bool flip) {
    return PolygonFaceNormal(points.data(), indices.data() + first, flip);
}

// Calls fn(face, first_corner, corner_count) for every polygon whose corners all lie
// in the index array and name points.
template <class Fn>
void ForEachPolygon(std::span<const float3> points, std::span<const int32_t> counts,
                    std::span<const int32_t> indices, Fn&& fn) {
    ForEachFace(counts, indices.size(), [&](size_t face, size_t first, int32_t count) {
        if (count >= 3 && AllCornersArePoints(indices, first, count, points.size()))
            fn(face, first, count);
    });
}

// Every entry is set to zero so the sums below start from nothing.
void ResizeZeroed(AlignedVector<float3>& normals, size_t count) {
    normals.resize_discard(count);
    std::fill_n(normals.data(), count, float3{0.0f, 0.0f, 0.0f});
}

}  // namespace

void ComputePolygonNormals(AlignedVector<float3>& normals, std::span<const float3> points,
                           std::span<const int32_t> counts, std::span<const int32_t> indices,
                           bool flip) {
    // One normal per point; a point used by no polygon keeps a zero sum.
    ResizeZeroed(normals, points.size());
    ForEachPolygon(points, counts, indices, [&](size_t, size_t first, int32_t count) {
        const float3 n = FaceNormal(points, indices, first, flip);
        // A point named twice by one face receives that face's normal twice.
        for (int32_t k = 0; k < count; ++k) normals[indices[first + k]] += n;
    });
    NormalizeVectors(normals.data(), normals.size());
}

void ComputeCornerNormals(AlignedVector<float3>& normals, std::span<const float3> points,
                          std::span<const int32_t> counts, std::span<const int32_t> indices,
                          float smoothing_angle, bool flip) {
    VertexConnectivity connectivity;
    // Used only for its per-point lists of surrounding faces, read through face_offsets,
    // face_counts and faces.
    connectivity.build(indices, counts, points, false);

    // Unit face normals; faces that are no polygon stay zero and become NaN, which
    // no dot product accepts, so they never join a corner's sum.
    AlignedVector<float3> face_normals;
    ResizeZeroed(face_normals, counts.size());
    ForEachPolygon(points, counts, indices, [&](size_t face, size_t first, int32_t) {
        face_normals[face] = FaceNormal(points, indices, first, flip);
    });
    NormalizeVectors(face_normals.data(), face_normals.size());

    ResizeZeroed(normals, indices.size());
    // Degrees to radians; lowering the cosine by 0.001 lets a face's own normal (dot about 1) pass
    // even at an angle of 0, where the threshold is 0.999.
    const float threshold = std::cos(smoothing_angle * 0.017453292f) - 0.001f;
    ForEachPolygon(points, counts, indices, [&](size_t face, size_t first, int32_t count) {
        const float3 own = face_normals[face];
        for (int32_t j = 0; j < count; ++j) {
            const int32_t q = indices[first + j];
            // The faces around point q, starting at its offset in the shared face list.
            const int32_t* around = connectivity.faces.data() + connectivity.face_offsets[q];
            float3 sum{0.0f, 0.0f, 0.0f};
            for (int32_t e = 0; e < connectivity.face_counts[q]; ++e) {
                const float3 other = face_normals[around[e]];
                if (dot(own, other) > threshold)
                    sum += other;
            }
            // Indexed by corner, so the corners of dropped faces keep their zero sums.
            normals[first + j] = sum;
        }
    });
    NormalizeVectors(normals.data(), normals.size());
}

}  // namespace mu
