// Rebuilds quads from a triangle list: pairs of neighbouring triangles that share an
// edge, face the same way and together make a nearly rectangular quad are joined;
// the other triangles stay as they are.
#pragma once

#include <cstdint>
#include <span>

#include "mu/aligned_vector.h"
#include "mu/types.h"

namespace mu {

// Best partner found for one triangle during the search.
struct QuadCandidate {
    int32_t partner = -1;  // -1 for none
    float score = 180.0f;  // largest deviation from a right angle of the best quad, degrees
    int32_t quad[4] = {};  // its points in winding order
    bool taken = false;    // already emitted
};

// Pairs the indices.size() / 3 triangles of indices (trailing indices are ignored).
// A triangle's partner is searched among its neighbours a - 1 and a + 1 in the list,
// or with search_to_end among a - 1 and every later triangle (quadratic; runs in
// parallel in blocks of 8192 triangles). Two triangles pair when they share exactly
// one edge, their normals are no more than 90 degrees apart and the quad's sharpest
// corner deviates from 90 degrees by less than max_deviation degrees; the best
// scoring candidate wins. Then, in triangle order, each triangle not yet emitted is
// appended as a quad with its partner when the partner is not yet emitted either,
// else alone. out_counts receives 3 or 4 per emitted face, out_indices its points:
// a triangle in its input order, a quad counter-clockwise about the first triangle's
// normal. Both are appended to. A triangle naming a point outside points, or without
// area, is never paired and is emitted unchanged.
void PairTrianglesIntoQuads(std::span<const float3> points, std::span<const int32_t> indices,
                            bool search_to_end, float max_deviation,
                            AlignedVector<int32_t>& out_indices,
                            AlignedVector<int32_t>& out_counts);

}  // namespace mu
