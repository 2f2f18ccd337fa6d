// The point-cloud entity: per-point arrays (positions, rotations, scales, colours, a
// fifth float3 array and integer ids) with bounds, under a data-flag word of its own that
// follows the transform part. Its delta operations let unchanged arrays stay off the wire.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "ms/transform.h"
#include "mu/aligned_vector.h"
#include "mu/types.h"

namespace ms {

// Arrays read from a mu::MemoryStream, and the arrays of a copy, a clone without detach or
// a merge, view memory owned elsewhere and stay valid only while that owner lives; the
// first write through an array, or detach, copies it into owned storage. The point
// cloud's data_flags hides the transform's word of the same name, which stays reachable
// as Transform::data_flags; both are sent.
class Points : public Transform {
public:
    // Bits of the point cloud's data_flags.
    enum PointsFlag : uint32_t {
        Unchanged = 1u << 0,          // every array equals the base: nothing else follows
        TopologyUnchanged = 1u << 1,  // ids and point count equal the base's; no wire content
        HasPoints = 1u << 2,
        HasRotations = 1u << 3,
        HasScales = 1u << 4,
        HasColors = 1u << 5,
        HasVelocities = 1u << 6,
        HasIds = 1u << 7,
        HasBounds = 1u << 8,
    };

    uint32_t data_flags = 0;
    mu::SharedAlignedVector<mu::float3> points;  // their count is the vertex count
    mu::SharedAlignedVector<mu::quatf> rotations;
    mu::SharedAlignedVector<mu::float3> scales;
    mu::SharedAlignedVector<mu::float4> colors;
    mu::SharedAlignedVector<mu::float3> velocities;  // per-point values no converter changes
    mu::SharedAlignedVector<int32_t> ids;
    mu::float3 bounds_center = {0, 0, 0};
    mu::float3 bounds_extents = {0, 0, 0};  // full size, max - min per axis

    Points() = default;

    // A cleared point cloud from the Points pool (or a new one), returned to it when the
    // last reference goes. A recycled one keeps the storage its arrays own.
    static std::shared_ptr<Points> create();

    EntityType getType() const override;
    bool isGeometry() const override;
    // Transform part, then u32 data_flags and, unless Unchanged is set, each array whose bit
    // is set (points, rotations, scales, colors, velocities, ids) and the 24-byte bounds.
    void serialize(std::ostream& os) const override;
    // Arrays read from a mu::MemoryStream view its buffer; counts are checked against the
    // bytes that remain. Members whose bits are clear keep what they held.
    void deserialize(std::istream& is) override;
    // Copies every viewed array (and named value) into owned storage.
    void detach() override;
    // The transform's, then bits 2 to 7 (updateArrayFlags) and HasBounds when a bounds
    // component is neither 0 nor NaN. Unchanged and TopologyUnchanged are kept.
    void updateDataFlags() override;
    // Bits 2 to 7 only: set exactly when the matching array is not empty.
    void updateArrayFlags();
    // Both the transform's and the point cloud's Unchanged bits are set.
    bool isUnchanged() const override;
    bool isTopologyUnchanged() const override;
    // As diff against the base, then every array equal to the base's is emptied (storage
    // kept), ids when equal; updateDataFlags afterwards drops their bits.
    bool strip(const Entity& base) override;
    // Unchanged: all six arrays view the base's. Otherwise each empty array views the
    // base's. Flags and bounds are not changed. The base must outlive the views (or detach).
    bool merge(const Entity& base) override;
    // TopologyUnchanged: ids equal (same bytes) and the same point count. Unchanged: ids
    // equal and the five float arrays of equal count and within 0.0001.
    bool diff(const Entity& a, const Entity& b) override;
    // False, changing nothing, unless a and b have the same point count and equal ids. The
    // transform part, points, and each of scales, colors, velocities and rotations (slerp)
    // of equal count in a and b are interpolated; an array whose count differs between a and
    // b is taken from a. ids are kept; the bounds are recomputed.
    bool lerp(const Entity& a, const Entity& b, float t) override;
    // bounds from the per-component minimum and maximum of points; all zero without points.
    void updateBounds() override;
    void clear() override;
    // Sum of the last 8 bytes of each of the six arrays (0 for an array of fewer bytes).
    uint64_t hash() const override;
    // Sum of the word sums of the six arrays; flags and bounds take no part.
    uint64_t geometryChecksum() const override;
    uint64_t vertexCount() const override;
    // A pooled copy filled by copyFrom; with detach it owns all its arrays.
    std::shared_ptr<Entity> clone(bool detach = false) const override;

    // Entity and transform parts as the transform's clone copies them, data_flags and
    // bounds; each array views the source's array (nothing copied).
    void copyFrom(const Points& source);
};

}  // namespace ms
