/*
 * Pairs adjacent triangles of an indexed triangle list into quads whose corners stay near right
 * angles. SearchPartner first records, for each triangle, its best-scoring neighbour within a
 * window, one candidate slot per triangle, in parallel blocks when there is more than one block. A
 * sequential pass then claims pairs greedily in triangle order and appends each quad or leftover
 * triangle. WindQuad orders the four points of a pair into a loop, QuadScore rates that loop, and
 * TriangleList gives both of them indexed access to corners and points.
 */
#include "ms/quad_pairing.h"

#include <algorithm>
#include <cmath>

#include "ms/mesh_topology.h"
#include "ms/parallel.h"
#include "mu/vector_math.h"

namespace mu {
namespace {

constexpr float kDegreesPerRadian = 57.295776f;
constexpr size_t kBlockSize = 8192;

class TriangleList {
public:
    TriangleList(std::span<const float3> points, std::span<const int32_t> indices)
        : points_(points), indices_(indices) {}

    size_t size() const { return indices_.size() / 3; }
    const int32_t* corners(size_t t) const { return indices_.data() + 3 * t; }
    float3 at(int32_t point) const { return points_[point]; }

    // Each corner index is checked with IsPointIndex against the point count before any lookup
    // through at.
    bool namesPoints(size_t t) const {
        const int32_t* c = corners(t);
        return IsPointIndex(c[0], points_.size()) && IsPointIndex(c[1], points_.size()) &&
               IsPointIndex(c[2], points_.size());
    }

    // NaN components for a triangle without area.
    float3 unitNormal(size_t t) const {
        const int32_t* c = corners(t);
        const float3 p0 = at(c[0]);
        return normalize(cross(at(c[1]) - p0, at(c[2]) - p0));
    }

private:
    std::span<const float3> points_;
    std::span<const int32_t> indices_;
};

// Counts matching corner pairs: {0,1,2} against {2,1,3} gives 2, a shared edge; a triangle against
// itself gives 3.
int EqualCornerPairs(const int32_t* a, const int32_t* b) {
    int equal = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) equal += a[i] == b[j];
    return equal;
}

// The four distinct points of two triangles sharing an edge, ordered by their angle
// about the centre as seen along na, counter-clockwise from the smallest point index.
// False when the two triangles do not have four distinct points.
bool WindQuad(const TriangleList& list, const int32_t* a, const int32_t* u, float3 na,
              int32_t quad[4]) {
    int32_t s[6] = {a[0], a[1], a[2], u[0], u[1], u[2]};
    std::sort(s, s + 6);
    // Fewer than four distinct indices leave no quad to wind.
    if (std::unique(s, s + 6) - s < 4)
        return false;

    const float3 centre = (list.at(s[0]) + list.at(s[1]) + list.at(s[2]) + list.at(s[3])) * 0.25f;
    const float3 r = list.at(s[0]) - centre;
    float angle[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // s[0] is the reference at angle 0; every other point gets its angle from s[0] about the
    // centre, negated when cross(r, d) points against na, so all four lie in (-180, 180].
    for (int k = 1; k < 4; ++k) {
        const float3 d = list.at(s[k]) - centre;
        const float3 x = cross(r, d);
        angle[k] = std::atan2(length(x), dot(r, d)) * kDegreesPerRadian;
        if (dot(na, x) < 0.0f)
            angle[k] = -angle[k];
    }
    int order[4] = {0, 1, 2, 3};
    // Sorting by signed angle gives the loop: angles {0, 90, 180, -90} yield s[3], s[0], s[1],
    // s[2].
    std::stable_sort(order, order + 4, [&](int i, int j) { return angle[i] < angle[j]; });
    for (int i = 0; i < 4; ++i) quad[i] = s[order[i]];
    return true;
}

// Largest deviation from 90 degrees over the quad's corners, with each corner's
// cosine clamped to [0, 1] (an obtuse corner deviates by 0). NaN for a quad with
// coincident corners.
float QuadScore(const TriangleList& list, const int32_t quad[4]) {
    float score = 0.0f;
    for (int i = 0; i < 4; ++i) {
        const float3 p = list.at(quad[i]);
        const float3 prev = list.at(quad[(i + 3) % 4]);
        const float3 next = list.at(quad[(i + 1) % 4]);
        // A zero-length edge makes d NaN, which is returned at once; the score comparisons in
        // SearchPartner then fail and the quad is dropped.
        const float d = dot(normalize(prev - p), normalize(next - p));
        if (std::isnan(d))
            return d;
        const float deviation =
            std::fabs(std::acos(std::clamp(d, 0.0f, 1.0f)) * kDegreesPerRadian - 90.0f);
        score = std::max(score, deviation);
    }
    return score;
}

void SearchPartner(const TriangleList& list, size_t a, bool search_to_end, float max_deviation,
                   QuadCandidate& best) {
    best = QuadCandidate{};
    if (!list.namesPoints(a))
        return;
    const float3 na = list.unitNormal(a);
    // Without search_to_end the window is a - 1 to a + 1: for a = 5, u runs over 4, 5 and 6. With
    // it, the window runs from a - 1 to the end. Triangle a itself shares 3 corner pairs and is
    // skipped below.
    const size_t first = a == 0 ? 0 : a - 1;
    const size_t last = search_to_end ? list.size() : std::min(list.size(), a + 2);
    for (size_t u = first; u < last; ++u) {
        if (!list.namesPoints(u) || EqualCornerPairs(list.corners(a), list.corners(u)) != 2)
            continue;
        // Also false when either normal is NaN (a triangle without area).
        if (!(dot(list.unitNormal(u), na) >= 0.0f))
            continue;
        int32_t quad[4];
        if (!WindQuad(list, list.corners(a), list.corners(u), na, quad))
            continue;
        const float score = QuadScore(list, quad);
        // Both comparisons are strict, so on a tie the earliest u is kept.
        if (score < max_deviation && score < best.score) {
            best.partner = static_cast<int32_t>(u);
            best.score = score;
            std::copy_n(quad, 4, best.quad);
        }
    }
}

}  // namespace

void PairTrianglesIntoQuads(std::span<const float3> points, std::span<const int32_t> indices,
                            bool search_to_end, float max_deviation,
                            AlignedVector<int32_t>& out_indices,
                            AlignedVector<int32_t>& out_counts) {
    const TriangleList list(points, indices);
    const size_t count = list.size();
    if (count == 0)
        return;

    AlignedVector<QuadCandidate> candidates;
    candidates.resize(count);
    auto search_block = [&](size_t block) {
        const size_t end = std::min(count, (block + 1) * kBlockSize);
        for (size_t a = block * kBlockSize; a < end; ++a)
            SearchPartner(list, a, search_to_end, max_deviation, candidates[a]);
    };
    // Rounds up: 20000 triangles make (20000 + 8191) / 8192 = 3 blocks.
    const size_t blocks = (count + kBlockSize - 1) / kBlockSize;
    if (blocks == 1)
        search_block(0);
    else
        ms::parallelFor(size_t{0}, blocks, search_block);

    // Reserves for every face being a triangle; existing content is kept and appended to.
    out_indices.reserve(out_indices.size() + 3 * count);
    out_counts.reserve(out_counts.size() + count);
    for (size_t a = 0; a < count; ++a) {
        QuadCandidate& self = candidates[a];
        if (self.taken)
            continue;
        self.taken = true;
        const int32_t p = self.partner;
        // A pick need not be mutual. If triangle 0 picks 1 and 1 picks 2, then 0 and 1 form a
        // quad, and 2 later falls back on its own pick. A negative partner, or one already
        // claimed, leaves a as a triangle.
        if (p < 0 || candidates[p].taken) {
            const int32_t* c = list.corners(a);
            out_indices.push_back(c[0]);
            out_indices.push_back(c[1]);
            out_indices.push_back(c[2]);
            out_counts.push_back(3);
        } else {
            candidates[p].taken = true;
            for (const int32_t q : self.quad) out_indices.push_back(q);
            out_counts.push_back(4);
        }
    }
}

}  // namespace mu
