// The curve entity: a transform carrying a list of splines, each three point arrays and
// a one-byte flag. It has no data-flag word of its own; its change tracking is the
// transform part's, and it is sent whole when its geometry checksum changes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "ms/transform.h"
#include "mu/aligned_vector.h"
#include "mu/types.h"

namespace ms {

// One spline of a curve. Pooled; returning it to its pool empties its arrays but keeps
// their storage and the flag. Copying makes the copy's arrays view the source's.
class CurveSpline {
public:
    // Three point arrays, transformed alike (as positions) by the converters; their
    // meaning, and the flag's, belongs to the renderer.
    mu::SharedAlignedVector<mu::float3> points_a;
    mu::SharedAlignedVector<mu::float3> points_b;
    mu::SharedAlignedVector<mu::float3> points_c;
    uint8_t flag = 0;

    // A spline from the CurveSpline pool (or a new, empty one).
    static std::shared_ptr<CurveSpline> create();
    // A pooled spline read from the stream with deserialize.
    static std::shared_ptr<CurveSpline> create(std::istream& is);

    // The three arrays as plain arrays of 12-byte elements, then flag as a padded byte.
    void serialize(std::ostream& os) const;
    // Arrays read from a mu::MemoryStream view its buffer; counts are checked against the
    // bytes that remain, and a malformed spline fails the stream.
    void deserialize(std::istream& is);
    // Copies viewed arrays into owned storage.
    void detach();
    // Sizes 0; owned storage and the flag are kept.
    void clear();
    // The last 8 bytes of each array (0 for fewer) plus the flag.
    uint64_t hash() const;
    // The word sums of the three arrays plus the flag.
    uint64_t checksum() const;
};

// Arrays of splines read from a mu::MemoryStream view its buffer until detach.
class Curve : public Transform {
public:
    std::vector<std::shared_ptr<CurveSpline>> splines;  // every element non-null

    Curve() = default;

    // A cleared curve from the Curve pool (or a new one), returned to it when the last
    // reference goes.
    static std::shared_ptr<Curve> create();
    // A pooled curve read from the stream: the int32 type tag, then deserialize. A tag
    // other than the curve's fails the stream and leaves the curve cleared.
    static std::shared_ptr<Curve> create(std::istream& is);

    EntityType getType() const override;
    bool isGeometry() const override;
    // Transform part, then u32 spline count and each spline.
    void serialize(std::ostream& os) const override;
    // The list is rebuilt with a fresh pooled spline per element; the count is checked
    // against the bytes that remain, and a malformed list fails the stream and leaves the
    // list empty.
    void deserialize(std::istream& is) override;
    // Copies the viewed arrays of every spline (and named values) into owned storage.
    void detach() override;
    // Always false: a curve has no Unchanged bit of its own.
    bool isUnchanged() const override;
    void clear() override;
    // Sum over the splines of their hash.
    uint64_t hash() const override;
    // Sum over the splines of their checksum.
    uint64_t geometryChecksum() const override;
    // A pooled curve with the entity and transform parts copied as the transform's clone
    // does and a pooled copy of every spline, whose arrays view this curve's unless detach.
    std::shared_ptr<Entity> clone(bool detach = false) const override;
};

}  // namespace ms
