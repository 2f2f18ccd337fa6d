#include "mu/vertex_connectivity.h"

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "mu/mesh_topology.h"
#include "mu/vector_math.h"

namespace mu {
namespace {

// Calls fn(face, first_corner, corner_count) for every face of an n-gon mesh.
template <class Fn>
void ForEachUniformFace(size_t index_count, int32_t n, Fn&& fn) {
    if (n <= 0)
        return;
    const size_t face_count = index_count / static_cast<size_t>(n);
    for (size_t f = 0; f < face_count; ++f) fn(f, f * static_cast<size_t>(n), n);
}

// Counting sort of the corners by point key: two walks over the faces and a prefix
// sum. walk(fn) enumerates the faces; key_map, when given, maps a point to the
// point it is filed under.
template <class Walk>
void BuildAdjacency(VertexConnectivity& vc, std::span<const int32_t> indices, size_t point_count,
                    const int32_t* key_map, Walk&& walk) {
    vc.face_counts.resize(point_count);
    vc.face_offsets.resize(point_count);
    std::fill_n(vc.face_counts.data(), point_count, 0);

    size_t filed = 0;
    walk([&](size_t, size_t first, int32_t count) {
        for (int32_t k = 0; k < count; ++k) {
            const int32_t p = indices[first + k];
            if (!IsPointIndex(p, point_count))
                continue;
            ++vc.face_counts[key_map ? key_map[p] : p];
            ++filed;
        }
    });

    int32_t offset = 0;
    for (size_t p = 0; p < point_count; ++p) {
        vc.face_offsets[p] = offset;
        offset += vc.face_counts[p];
    }

    vc.faces.resize(filed);
    vc.corner_positions.resize(filed);
    std::fill_n(vc.face_counts.data(), point_count, 0);
    walk([&](size_t face, size_t first, int32_t count) {
        for (int32_t k = 0; k < count; ++k) {
            const int32_t p = indices[first + k];
            if (!IsPointIndex(p, point_count))
                continue;
            const int32_t q = key_map ? key_map[p] : p;
            const int32_t slot = vc.face_offsets[q] + vc.face_counts[q]++;
            vc.faces[slot] = static_cast<int32_t>(face);
            vc.corner_positions[slot] = static_cast<int32_t>(first + k);
        }
    });
}

// The bits of a position with -0 read as +0, so that equal bits mean equal floats
// for every position without NaN.
struct PositionKey {
    uint32_t bits[3];
    bool operator==(const PositionKey&) const = default;
};

PositionKey KeyOf(float3 p) {
    PositionKey key;
    const float c[3] = {p.x == 0.0f ? 0.0f : p.x, p.y == 0.0f ? 0.0f : p.y,
                        p.z == 0.0f ? 0.0f : p.z};
    std::memcpy(key.bits, c, sizeof(c));
    return key;
}

struct PositionKeyHash {
    size_t operator()(const PositionKey& key) const {
        return XXH3_64bits(key.bits, sizeof(key.bits));
    }
};

bool HasNaN(float3 p) {
    return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z);
}

// Where a face's corners lie in the index array. The face finders below yield
// false for a face they do not know or whose corners would leave the index array.
struct FaceSpan {
    size_t first = 0;
    int32_t count = 0;
};

bool FitsIndices(const FaceSpan& span, size_t index_count) {
    return span.count >= 0 && span.first <= index_count &&
           static_cast<size_t>(span.count) <= index_count - span.first;
}

struct UniformFaces {
    size_t index_count;
    int32_t n;
    bool operator()(int32_t face, FaceSpan& span) const {
        span = {static_cast<size_t>(face) * static_cast<size_t>(n), n};
        return face >= 0 && FitsIndices(span, index_count);
    }
};

struct CountedFaces {
    size_t index_count;
    std::span<const int32_t> counts;
    std::span<const int32_t> face_starts;
    bool operator()(int32_t face, FaceSpan& span) const {
        if (!IsPointIndex(face, std::min(counts.size(), face_starts.size())) ||
            face_starts[face] < 0)
            return false;
        span = {static_cast<size_t>(face_starts[face]), counts[face]};
        return FitsIndices(span, index_count);
    }
};

// Calls fn(face_span, corner_position) for every entry of point that lies in a
// polygon (3 or more corners) the face finder knows.
template <class FaceOf, class Fn>
void ForEachPolygonEntry(const VertexConnectivity& vc, int32_t point, const FaceOf& face_of,
                         Fn&& fn) {
    if (!IsPointIndex(point, std::min(vc.face_counts.size(), vc.face_offsets.size())))
        return;
    const size_t begin = static_cast<size_t>(vc.face_offsets[point]);
    const size_t end = std::min(begin + static_cast<size_t>(vc.face_counts[point]),
                                std::min(vc.faces.size(), vc.corner_positions.size()));
    for (size_t e = begin; e < end; ++e) {
        FaceSpan span;
        if (face_of(vc.faces[e], span) && span.count > 2)
            fn(span, vc.corner_positions[e]);
    }
}

// Angle at corner c of a face, with the cosine clamped to [0, 1] so that an obtuse
// corner counts as a right angle. Corners naming no point add nothing.
float ClampedCornerAngle(std::span<const int32_t> indices, std::span<const float3> points,
                         const FaceSpan& face, int32_t c) {
    const int32_t m = face.count;
    const int32_t ip = indices[face.first + c];
    const int32_t iprev = indices[face.first + (c == 0 ? m - 1 : c - 1)];
    const int32_t inext = indices[face.first + (c + 1 == m ? 0 : c + 1)];
    if (!IsPointIndex(ip, points.size()) || !IsPointIndex(iprev, points.size()) ||
        !IsPointIndex(inext, points.size()))
        return 0.0f;
    const float3 p = points[ip];
    const float d = dot(normalize(points[iprev] - p), normalize(points[inext] - p));
    return std::acos(std::clamp(d, 0.0f, 1.0f));
}

// 357 degrees in radians: a point whose corner angles fall short of it is open.
constexpr float kClosedTurn = 6.2308254f;

template <class FaceOf>
bool IsOpenAround(std::span<const int32_t> indices, std::span<const float3> points,
                  const VertexConnectivity& vc, int32_t point, const FaceOf& face_of) {
    if (!IsPointIndex(point, vc.face_counts.size()) || vc.face_counts[point] == 0)
        return true;
    float angle = 0.0f;
    ForEachPolygonEntry(vc, point, face_of, [&](const FaceSpan& face, int32_t position) {
        const int64_t c = int64_t{position} - static_cast<int64_t>(face.first);
        if (c >= 0 && c < face.count)
            angle += ClampedCornerAngle(indices, points, face, static_cast<int32_t>(c));
    });
    return angle < kClosedTurn;
}

// Counts the edges (lo, hi) of the polygons listed under lo and under hi: a border
// edge is seen once from each end, an edge between two faces four times.
template <class FaceOf>
bool IsSingleFaceEdge(std::span<const int32_t> indices, const VertexConnectivity& vc, int32_t a,
                      int32_t b, const FaceOf& face_of) {
    const int32_t lo = std::min(a, b), hi = std::max(a, b);
    int found = 0;
    for (const int32_t point : {lo, hi}) {
        ForEachPolygonEntry(vc, point, face_of, [&](const FaceSpan& face, int32_t) {
            for (int32_t k = 0; k < face.count; ++k) {
                const int32_t i0 = indices[face.first + k];
                const int32_t i1 = indices[face.first + (k + 1 == face.count ? 0 : k + 1)];
                if (std::min(i0, i1) == lo && std::max(i0, i1) == hi)
                    ++found;
            }
        });
    }
    return found == 2;
}

}  // namespace

void VertexConnectivity::build(std::span<const int32_t> indices, std::span<const int32_t> counts,
                               std::span<const float3> points, bool weld) {
    if (weld)
        buildWeldMap(points);
    BuildAdjacency(*this, indices, points.size(), weld ? weld_map.data() : nullptr,
                   [&](auto&& fn) { ForEachFace(counts, indices.size(), fn); });
}

void VertexConnectivity::build(std::span<const int32_t> indices, int32_t n,
                               std::span<const float3> points, bool weld) {
    if (weld)
        buildWeldMap(points);
    BuildAdjacency(*this, indices, points.size(), weld ? weld_map.data() : nullptr,
                   [&](auto&& fn) { ForEachUniformFace(indices.size(), n, fn); });
}

void VertexConnectivity::buildWeldMap(std::span<const float3> points) {
    const size_t count = points.size();
    weld_map.resize(count);
    weld_counts.resize(count);
    weld_offsets.resize(count);
    weld_members.resize(count);

    // Points are visited in ascending order, so the first point stored under a
    // position is the smallest one there.
    std::unordered_map<PositionKey, int32_t, PositionKeyHash> first_at;
    first_at.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const int32_t self = static_cast<int32_t>(i);
        weld_map[i] =
            HasNaN(points[i]) ? self : first_at.try_emplace(KeyOf(points[i]), self).first->second;
    }

    std::fill_n(weld_counts.data(), count, 0);
    for (size_t i = 0; i < count; ++i) ++weld_counts[weld_map[i]];
    int32_t offset = 0;
    for (size_t i = 0; i < count; ++i) {
        weld_offsets[i] = offset;
        offset += weld_counts[i];
    }
    std::fill_n(weld_counts.data(), count, 0);
    for (size_t i = 0; i < count; ++i) {
        const int32_t r = weld_map[i];
        weld_members[weld_offsets[r] + weld_counts[r]++] = static_cast<int32_t>(i);
    }
}

void VertexConnectivity::clear() {
    face_counts.clear();
    face_offsets.clear();
    faces.clear();
    corner_positions.clear();
    weld_map.clear();
    weld_counts.clear();
    weld_offsets.clear();
    weld_members.clear();
}

bool IsBoundaryVertex(std::span<const int32_t> indices, int32_t n, std::span<const float3> points,
                      const VertexConnectivity& connectivity, int32_t point) {
    if (n <= 2)
        return true;
    return IsOpenAround(indices, points, connectivity, point, UniformFaces{indices.size(), n});
}

bool IsBoundaryVertex(std::span<const int32_t> indices, std::span<const int32_t> counts,
                      std::span<const int32_t> face_starts, std::span<const float3> points,
                      const VertexConnectivity& connectivity, int32_t point) {
    return IsOpenAround(indices, points, connectivity, point,
                        CountedFaces{indices.size(), counts, face_starts});
}

bool IsBoundaryEdge(std::span<const int32_t> indices, std::span<const int32_t> counts,
                    std::span<const int32_t> face_starts, const VertexConnectivity& connectivity,
                    int32_t a, int32_t b) {
    return IsSingleFaceEdge(indices, connectivity, a, b,
                            CountedFaces{indices.size(), counts, face_starts});
}

bool IsBoundaryEdge(std::span<const int32_t> indices, int32_t n,
                    const VertexConnectivity& connectivity, int32_t a, int32_t b) {
    return IsSingleFaceEdge(indices, connectivity, a, b, UniformFaces{indices.size(), n});
}

}  // namespace mu
