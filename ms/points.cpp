/*
 * Implements the point-cloud entity. It writes and reads a flag word after the transform part, and
 * that word decides which per-point arrays follow. strip, diff and lerp compare against a base or
 * a second entity: strip and diff set Unchanged and TopologyUnchanged, lerp interpolates, and
 * strip also empties the arrays that match. merge fills arrays back in from a base, and the arrays
 * taken from it view the base's storage. create and clone take their objects from the Points pool.
 */
#include "ms/points.h"

#include <cmath>
#include <utility>

#include "ms/array_delta.h"
#include "ms/pool.h"
#include "ms/wire.h"
#include "mu/slerp.h"
#include "mu/vector_math.h"

namespace ms {

namespace {

// Null when the entity is not a point cloud, so every delta operation below returns false for
// another entity type.
const Points* asPoints(const Entity& e) {
    return dynamic_cast<const Points*>(&e);
}

// A NaN counts as zero here, so a NaN bound component alone does not set HasBounds.
bool nonZero(float v) {
    return v != 0.0f && !std::isnan(v);
}

// An array equal to the base's is emptied; returns whether it was equal.
template <class T>
bool stripArray(mu::SharedAlignedVector<T>& v, const mu::SharedAlignedVector<T>& base) {
    // The comparison is nearlyEqual, not exact. emptyArray drops the elements but, as the header
    // says, keeps the storage the array owns.
    if (!nearlyEqual(v, base))
        return false;
    emptyArray(v);
    return true;
}

// v takes a's elements (a copy; v may already view them or be a).
template <class T>
void copyArray(mu::SharedAlignedVector<T>& v, const mu::SharedAlignedVector<T>& a) {
    // When v and a are the same array there is nothing to copy.
    if (&v != &a)
        v.assign(a.data(), a.size());
}

// v interpolated from a and b when they hold the same count, else a copy of a's.
template <class T>
void lerpArray(mu::SharedAlignedVector<T>& v, const mu::SharedAlignedVector<T>& a,
               const mu::SharedAlignedVector<T>& b, float t) {
    // Arrays of different counts cannot be paired element by element. For example, with 3 scales
    // in a and none in b, v gets a's 3 scales.
    if (a.size() == b.size())
        lerpInto(v, a, b, t);
    else
        copyArray(v, a);
}

}  // namespace

std::shared_ptr<Points> Points::create() {
    return createPooled<Points>();
}

EntityType Points::getType() const {
    return EntityType::Points;
}

bool Points::isGeometry() const {
    return true;
}

// Fields are written in the order deserialize reads them. With Unchanged set, only the flag word
// follows the transform part.
void Points::serialize(std::ostream& os) const {
    Transform::serialize(os);
    writeValue(os, data_flags);
    if (data_flags & Unchanged)
        return;
    if (data_flags & HasPoints)
        writeArray(os, points);
    if (data_flags & HasRotations)
        writeArray(os, rotations);
    if (data_flags & HasScales)
        writeArray(os, scales);
    if (data_flags & HasColors)
        writeArray(os, colors);
    if (data_flags & HasVelocities)
        writeArray(os, velocities);
    if (data_flags & HasIds)
        writeArray(os, ids);
    if (data_flags & HasBounds) {
        writeValue(os, bounds_center);
        writeValue(os, bounds_extents);
    }
}

void Points::deserialize(std::istream& is) {
    Transform::deserialize(is);
    // A failed flag read or an Unchanged body leaves every array and the bounds as they were.
    if (!readValue(is, data_flags) || (data_flags & Unchanged))
        return;
    if (data_flags & HasPoints)
        readArray(is, points);
    if (data_flags & HasRotations)
        readArray(is, rotations);
    if (data_flags & HasScales)
        readArray(is, scales);
    if (data_flags & HasColors)
        readArray(is, colors);
    if (data_flags & HasVelocities)
        readArray(is, velocities);
    if (data_flags & HasIds)
        readArray(is, ids);
    if (data_flags & HasBounds) {
        readValue(is, bounds_center);
        readValue(is, bounds_extents);
    }
}

void Points::detach() {
    Transform::detach();
    points.detach();
    rotations.detach();
    scales.detach();
    colors.detach();
    velocities.detach();
    ids.detach();
}

void Points::updateDataFlags() {
    Transform::updateDataFlags();
    updateArrayFlags();
    const bool bounds = nonZero(bounds_center.x) || nonZero(bounds_center.y) ||
                        nonZero(bounds_center.z) || nonZero(bounds_extents.x) ||
                        nonZero(bounds_extents.y) || nonZero(bounds_extents.z);
    setFlag(data_flags, HasBounds, bounds);
}

void Points::updateArrayFlags() {
    // Only these six bits are rebuilt; Unchanged, TopologyUnchanged and HasBounds pass through.
    // For example, Unchanged|HasColors with empty colors and some points becomes
    // Unchanged|HasPoints.
    constexpr uint32_t arrays =
        HasPoints | HasRotations | HasScales | HasColors | HasVelocities | HasIds;
    uint32_t flags = data_flags & ~arrays;
    if (!points.empty())
        flags |= HasPoints;
    if (!rotations.empty())
        flags |= HasRotations;
    if (!scales.empty())
        flags |= HasScales;
    if (!colors.empty())
        flags |= HasColors;
    if (!velocities.empty())
        flags |= HasVelocities;
    if (!ids.empty())
        flags |= HasIds;
    data_flags = flags;
}

bool Points::isUnchanged() const {
    // The entity counts as unchanged only when both flag words say so.
    return Transform::isUnchanged() && (data_flags & Unchanged);
}

bool Points::isTopologyUnchanged() const {
    return (data_flags & TopologyUnchanged) != 0;
}

bool Points::strip(const Entity& base) {
    const Points* b = asPoints(base);
    if (!b || !Transform::strip(base))
        return false;
    // ids are compared byte for byte, not with the tolerance used for the float arrays. Topology
    // also needs the same point count.
    const bool ids_equal = sameBytes(ids, b->ids);
    const bool topology = ids_equal && points.size() == b->points.size();
    // Every array is compared (and emptied when equal), whatever the others give.
    bool arrays_equal = stripArray(points, b->points);
    arrays_equal &= stripArray(rotations, b->rotations);
    arrays_equal &= stripArray(scales, b->scales);
    arrays_equal &= stripArray(colors, b->colors);
    arrays_equal &= stripArray(velocities, b->velocities);
    // ids are emptied only on an exact match, so a strip never drops ids that differ.
    if (ids_equal)
        emptyArray(ids);
    setFlag(data_flags, TopologyUnchanged, topology);
    // Unchanged tells serialize to send nothing past the flag word, so it needs every array to
    // match.
    setFlag(data_flags, Unchanged, ids_equal && arrays_equal);
    return true;
}

bool Points::merge(const Entity& base) {
    const Points* b = asPoints(base);
    if (!b || !Transform::merge(base))
        return false;
    // With Unchanged set, even non-empty arrays are replaced by the base's. Otherwise only arrays
    // that strip emptied are filled back in.
    const bool all = (data_flags & Unchanged) != 0;
    auto take = [all](auto& v, const auto& from) {
        if (all || v.empty())
            v = from;
    };
    take(points, b->points);
    take(rotations, b->rotations);
    take(scales, b->scales);
    take(colors, b->colors);
    take(velocities, b->velocities);
    take(ids, b->ids);
    return true;
}

bool Points::diff(const Entity& a, const Entity& b) {
    const Points* pa = asPoints(a);
    const Points* pb = asPoints(b);
    if (!pa || !pb || !Transform::diff(a, b))
        return false;
    const bool ids_equal = sameBytes(pa->ids, pb->ids);
    const bool topology = ids_equal && pa->points.size() == pb->points.size();
    // diff only sets flags; neither entity's arrays are touched or emptied.
    const bool unchanged =
        ids_equal && nearlyEqual(pa->points, pb->points) &&
        nearlyEqual(pa->rotations, pb->rotations) && nearlyEqual(pa->scales, pb->scales) &&
        nearlyEqual(pa->colors, pb->colors) && nearlyEqual(pa->velocities, pb->velocities);
    setFlag(data_flags, TopologyUnchanged, topology);
    setFlag(data_flags, Unchanged, unchanged);
    return true;
}

bool Points::lerp(const Entity& a, const Entity& b, float t) {
    const Points* pa = asPoints(a);
    const Points* pb = asPoints(b);
    // Tested before the transform part is touched, so that a refusal changes nothing.
    if (!pa || !pb || pa->points.size() != pb->points.size() || !sameBytes(pa->ids, pb->ids) ||
        !Transform::lerp(a, b, t))
        return false;
    // The point counts were checked equal above, so points are always interpolated.
    lerpInto(points, pa->points, pb->points, t);
    lerpArray(scales, pa->scales, pb->scales, t);
    lerpArray(colors, pa->colors, pb->colors, t);
    lerpArray(velocities, pa->velocities, pb->velocities, t);
    // Rotations are interpolated with slerp per element rather than componentwise, and only when
    // both counts match.
    if (pa->rotations.size() == pb->rotations.size()) {
        combineInto(rotations, pa->rotations, pb->rotations,
                    [t](mu::quatf* out, const mu::quatf* x, const mu::quatf* y, size_t n) {
                        for (size_t i = 0; i < n; ++i) out[i] = mu::Slerp(x[i], y[i], t);
                    });
    } else {
        copyArray(rotations, pa->rotations);
    }
    // The bounds follow the interpolated points, not the bounds of a or b.
    updateBounds();
    return true;
}

void Points::updateBounds() {
    mu::float3 min = {0, 0, 0};
    mu::float3 max = {0, 0, 0};
    // Const access keeps this read from counting as a write, which would copy a viewed array into
    // owned storage.
    mu::FindMinMax(std::as_const(points).data(), points.size(), min, max);
    // For example, points (1,2,3) and (3,-2,5) give min (1,-2,3) and max (3,2,5), so the center is
    // (2,0,4) and the extents are (2,4,2).
    bounds_center = (min + max) * 0.5f;
    const mu::float3 d = max - min;
    bounds_extents = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
}

void Points::clear() {
    Transform::clear();
    // Resetting the point cloud's own flag word; Transform::clear handles the transform's.
    data_flags = 0;
    emptyArray(points);
    emptyArray(rotations);
    emptyArray(scales);
    emptyArray(colors);
    emptyArray(velocities);
    emptyArray(ids);
    bounds_center = {0, 0, 0};
    bounds_extents = {0, 0, 0};
}

uint64_t Points::hash() const {
    return tailHash(points) + tailHash(rotations) + tailHash(scales) + tailHash(colors) +
           tailHash(velocities) + tailHash(ids);
}

uint64_t Points::geometryChecksum() const {
    return checksumOf(points) + checksumOf(rotations) + checksumOf(scales) + checksumOf(colors) +
           checksumOf(velocities) + checksumOf(ids);
}

uint64_t Points::vertexCount() const {
    return points.size();
}

std::shared_ptr<Entity> Points::clone(bool detach) const {
    // A pooled object, already reset by its releaser if recycled. Its arrays are replaced by views
    // in copyFrom.
    std::shared_ptr<Points> copy = create();
    copy->copyFrom(*this);
    // Without detach, the copy stays valid only while this entity's array storage lives.
    if (detach)
        copy->detach();
    return copy;
}

void Points::copyFrom(const Points& source) {
    // Copying onto itself would still run Transform::detach, so it returns early.
    if (&source == this)
        return;
    // Member-wise: the arrays become views of the source's arrays.
    *this = source;
    // As the transform's clone: named values own their bytes.
    Transform::detach();
}

}  // namespace ms
