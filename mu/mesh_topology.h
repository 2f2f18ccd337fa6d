// Topology of a polygon mesh as plain arrays, and the check that a mesh's arrays
// describe one another before any routine walks them.
//
// A mesh is: points (mu::float3), counts (int32, corners per face: 1 a point, 2 a
// line, 3 or more a polygon) and indices (int32, the point of each corner). The
// corners of face f are the counts[f] entries of indices that start at the sum of
// the counts of the faces before f.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mu {

// Largest number of points, faces or corners a mesh may have: every corner can
// become a vertex, and triangulation makes up to 3 indices per corner; vertex numbers
// and index counts must all stay within int32.
inline constexpr size_t kMaxMeshElements = 0x7FFFFFFF / 3;

// What a run of indices draws: single points, lines of two or triangles of three. The
// values are those of ms::SubmeshRange::topology on the wire.
enum Topology : int32_t { kPoints = 0, kLines = 1, kTriangles = 2 };

enum class TopologyError {
    None,
    FaceWithoutCorners,  // a face count of 0 or below
    CountsPastIndices,   // the faces need more corners than the index array holds
    IndicesPastCounts,   // index entries left over after the last face
    IndexOutOfRange,     // a corner names no point
    MaterialIdCount,     // per-face material ids neither empty nor one per face
    TooManyElements,     // more points, faces or corners than kMaxMeshElements
};

// Checks that counts, indices and material_ids (empty, or one per face) describe
// exactly one mesh over point_count points. Linear in the face and corner counts;
// reads nothing beyond the arrays. The mesh routines of this folder never read past
// their arrays on a mesh that fails it, but their results are then partial.
TopologyError CheckMeshTopology(std::span<const int32_t> counts, std::span<const int32_t> indices,
                                size_t point_count, std::span<const int32_t> material_ids = {});

// A short English phrase for a warning ("index out of range"); "" for None.
const char* TopologyErrorText(TopologyError error);

// True when index names one of point_count points.
inline bool IsPointIndex(int32_t index, size_t point_count) {
    return index >= 0 && static_cast<size_t>(index) < point_count;
}

// Calls fn(face, first_corner, corner_count) for the faces of counts in order, with
// first_corner the running sum of the counts before. Stops at the first face whose
// count is negative or whose corners would run past index_count, so fn is never
// handed a corner outside the index array. Returns the number of faces walked.
template <class Fn>
size_t ForEachFace(std::span<const int32_t> counts, size_t index_count, Fn&& fn) {
    size_t first = 0;
    for (size_t f = 0; f < counts.size(); ++f) {
        const int32_t c = counts[f];
        if (c < 0 || static_cast<size_t>(c) > index_count - first)
            return f;
        fn(f, first, c);
        first += static_cast<size_t>(c);
    }
    return counts.size();
}

}  // namespace mu
