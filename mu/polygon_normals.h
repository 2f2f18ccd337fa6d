// Vertex normals of polygon meshes: smooth per-point normals, and per-corner
// normals that keep edges sharper than a smoothing angle hard. Mesh conventions
// are those of mu/mesh_topology.h.
//
// The face normal of a polygon is cross(pa - p0, pb - p0) over its first three
// corners, with pa the point of corner 1 and pb that of corner 2, or the other way
// round when flip is set; its length is twice the area of that triangle.
#pragma once

#include <cstdint>
#include <span>

#include "mu/aligned_vector.h"
#include "mu/types.h"
#include "mu/vector_math.h"

namespace mu {

// The face normal of a polygon whose first three corners are corners[0..2], as above.
inline float3 PolygonFaceNormal(const float3* points, const int32_t* corners, bool flip) {
    const float3 p0 = points[corners[0]];
    const float3 pa = points[corners[flip ? 2 : 1]];
    const float3 pb = points[corners[flip ? 1 : 2]];
    return cross(pa - p0, pb - p0);
}

// One unit normal per point: the sum of the (unnormalised) face normals of the
// polygons that use the point, normalised with mu::NormalizeVectors. A point that no
// polygon uses gets the normalisation of a zero vector (NaN). Faces of 1 or 2 corners
// add nothing. Faces that would run past the index array end the walk, and a polygon
// with a corner naming no point is skipped.
void ComputePolygonNormals(AlignedVector<float3>& normals, std::span<const float3> points,
                           std::span<const int32_t> counts, std::span<const int32_t> indices,
                           bool flip);

// One unit normal per entry of indices: at each corner of a polygon, the sum of the
// unit face normals of the polygons around the corner's point whose normal is within
// smoothing_angle degrees of the corner's own face (dot product above
// cos(angle) - 0.001), normalised. Corners of faces with fewer than 3 corners, and of
// faces skipped as in ComputePolygonNormals, get the normalisation of a zero vector.
void ComputeCornerNormals(AlignedVector<float3>& normals, std::span<const float3> points,
                          std::span<const int32_t> counts, std::span<const int32_t> indices,
                          float smoothing_angle, bool flip);

}  // namespace mu
