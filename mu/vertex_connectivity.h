// Per-point adjacency of a polygon mesh (which corners use each point), the weld
// map that groups points at exactly the same position, and the boundary tests that
// read the adjacency. Mesh conventions are those of mu/mesh_topology.h.
#pragma once

#include <cstdint>
#include <span>

#include "mu/aligned_vector.h"
#include "mu/types.h"

namespace mu {

struct VertexConnectivity {
    // Adjacency: the entries of point p are those at face_offsets[p] + k for k below
    // face_counts[p], in ascending face order and, within a face, in corner order.
    AlignedVector<int32_t> face_counts;       // one per point: corners that use the point
    AlignedVector<int32_t> face_offsets;      // one per point: exclusive prefix sum of face_counts
    AlignedVector<int32_t> faces;             // one per entry: face number
    AlignedVector<int32_t> corner_positions;  // one per entry: position of the corner in indices

    // Weld map, filled only by a welded build (kept as it was otherwise).
    AlignedVector<int32_t> weld_map;      // one per point: smallest point at the same position
    AlignedVector<int32_t> weld_counts;   // representatives: points welded to it; others 0
    AlignedVector<int32_t> weld_offsets;  // exclusive prefix sum of weld_counts
    AlignedVector<int32_t> weld_members;  // points grouped by representative, ascending

    // Builds the adjacency of a mesh with a count per face. With weld, the weld map is
    // built first and every corner is filed under its point's representative, so only
    // representatives have entries. Faces that would run past the index array end the
    // walk and corners naming no point are not filed (CheckMeshTopology reports both);
    // faces and corner_positions then hold only the filed entries.
    void build(std::span<const int32_t> indices, std::span<const int32_t> counts,
               std::span<const float3> points, bool weld);
    // The same for a mesh whose faces all have n corners: indices.size() / n faces;
    // trailing indices that fill no face are not filed. n of 0 or below: no faces.
    void build(std::span<const int32_t> indices, int32_t n, std::span<const float3> points,
               bool weld);

    // Fills the four weld arrays: weld_map[i] is the smallest j with points[j] == points[i]
    // component by component (float equality: -0 equals +0, a NaN equals nothing).
    // Expected linear time (one hash-map pass keyed on the position bits).
    void buildWeldMap(std::span<const float3> points);

    // Sets the length of all eight arrays to 0, keeping their storage.
    void clear();
};

// Whether point lies on the open border of a mesh of n-gons: the corner angles of
// its faces (obtuse corners counted as 90 degrees) sum to less than 357 degrees.
// True for a point without entries or with n of 2 or less. connectivity must have
// been built (unwelded) from the same indices; a point outside it counts as having
// no entries, and entries naming corners or points outside the arrays add no angle.
bool IsBoundaryVertex(std::span<const int32_t> indices, int32_t n, std::span<const float3> points,
                      const VertexConnectivity& connectivity, int32_t point);
// The same for a mesh with a count per face; face_starts[f] is the position of face
// f's first corner. Faces of 2 or fewer corners add no angle.
bool IsBoundaryVertex(std::span<const int32_t> indices, std::span<const int32_t> counts,
                      std::span<const int32_t> face_starts, std::span<const float3> points,
                      const VertexConnectivity& connectivity, int32_t point);

// Whether the edge between points a and b (either order) belongs to exactly one
// polygon (faces of 3 or more corners): it is then seen once from each end point.
bool IsBoundaryEdge(std::span<const int32_t> indices, std::span<const int32_t> counts,
                    std::span<const int32_t> face_starts, const VertexConnectivity& connectivity,
                    int32_t a, int32_t b);
bool IsBoundaryEdge(std::span<const int32_t> indices, int32_t n,
                    const VertexConnectivity& connectivity, int32_t a, int32_t b);

}  // namespace mu
