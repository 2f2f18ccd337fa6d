/*
 * Implements the light entity on top of Transform. Each delta method first runs the transform's
 * version, and returns false when that fails or when the other entity is not a Light. The light's
 * own data_flags word decides which parameters serialize and deserialize carry, always in the same
 * order. The Unchanged bit set by strip or diff lets the whole light part be skipped on the wire,
 * and merge later restores that part from the base.
 */
#include "ms/light.h"

#include <bit>
#include <cmath>

#include "ms/array_delta.h"
#include "ms/pool.h"
#include "ms/wire.h"
#include "mu/kernels/checksum.h"

namespace ms {

namespace {

const Light* asLight(const Entity& e) {
    return dynamic_cast<const Light*>(&e);
}

// A float holds a value unless it is +infinity or NaN.
bool present(float v) {
    // Only +infinity and NaN count as absent, so a -infinity value is treated as present and gets
    // sent.
    return v != Light::kUnset && !std::isnan(v);
}

}  // namespace

std::shared_ptr<Light> Light::create() {
    return createPooled<Light>();
}

EntityType Light::getType() const {
    return EntityType::Light;
}

void Light::serialize(std::ostream& os) const {
    Transform::serialize(os);
    writeValue(os, data_flags);
    // deserialize stops at the same point, so Unchanged suppresses every later field on both
    // sides, HasIntF included.
    if (data_flags & Unchanged)
        return;
    if (data_flags & HasIntD)
        writeValue(os, int_d);
    if (data_flags & HasIntE)
        writeValue(os, int_e);
    if (data_flags & HasColor)
        writeValue(os, color);
    if (data_flags & HasIntensity)
        writeValue(os, intensity);
    if (data_flags & HasRange)
        writeValue(os, range);
    if (data_flags & HasSpotAngle)
        writeValue(os, spot_angle);
    if (data_flags & HasIntF)
        writeValue(os, int_f);
}

void Light::deserialize(std::istream& is) {
    Transform::deserialize(is);
    // When the flag word cannot be read, no member is read and the light keeps its previous
    // parameters.
    if (!readValue(is, data_flags) || (data_flags & Unchanged))
        return;
    if (data_flags & HasIntD)
        readValue(is, int_d);
    if (data_flags & HasIntE)
        readValue(is, int_e);
    if (data_flags & HasColor)
        readValue(is, color);
    if (data_flags & HasIntensity)
        readValue(is, intensity);
    if (data_flags & HasRange)
        readValue(is, range);
    if (data_flags & HasSpotAngle)
        readValue(is, spot_angle);
    if (data_flags & HasIntF)
        readValue(is, int_f);
}

void Light::updateDataFlags() {
    Transform::updateDataFlags();
    constexpr uint32_t derived =
        HasIntD | HasIntE | HasColor | HasIntensity | HasRange | HasSpotAngle;
    // Clearing the derived bits first lets a bit drop out when its member has become unset. For
    // example, setting intensity back to kUnset removes HasIntensity on the next call. Unchanged
    // and HasIntF lie outside the mask and pass through.
    uint32_t flags = data_flags & ~derived;
    if (int_d != -1)
        flags |= HasIntD;
    if (int_e != -1)
        flags |= HasIntE;
    // One present component is enough to send all four colour components.
    if (present(color.x) || present(color.y) || present(color.z) || present(color.w))
        flags |= HasColor;
    if (present(intensity))
        flags |= HasIntensity;
    if (present(range))
        flags |= HasRange;
    if (present(spot_angle))
        flags |= HasSpotAngle;
    data_flags = flags;
}

bool Light::isUnchanged() const {
    return Transform::isUnchanged() && (data_flags & Unchanged);
}

bool Light::strip(const Entity& base) {
    const Light* b = asLight(base);
    if (!b || !Transform::strip(base))
        return false;
    // This bit covers only the light parameters; the transform part's state is left to
    // Transform::strip.
    setFlag(data_flags, Unchanged, equals(*b));
    return true;
}

bool Light::merge(const Entity& base) {
    const Light* b = asLight(base);
    if (!b || !Transform::merge(base))
        return false;
    // Only a fully unchanged light part is restored. Otherwise the members keep whatever they held
    // after deserialize, including members whose bits were clear and were therefore not read.
    if (data_flags & Unchanged) {
        int_d = b->int_d;
        int_e = b->int_e;
        color = b->color;
        intensity = b->intensity;
        range = b->range;
        spot_angle = b->spot_angle;
        int_f = b->int_f;
    }
    return true;
}

bool Light::diff(const Entity& a, const Entity& b) {
    const Light* la = asLight(a);
    const Light* lb = asLight(b);
    if (!la || !lb || !Transform::diff(a, b))
        return false;
    // This light's own parameters are untouched; only the flag records whether a and b agree.
    setFlag(data_flags, Unchanged, la->equals(*lb));
    return true;
}

bool Light::lerp(const Entity& a, const Entity& b, float t) {
    const Light* la = asLight(a);
    const Light* lb = asLight(b);
    if (!la || !lb || !Transform::lerp(a, b, t))
        return false;
    color = lerpValues(la->color, lb->color, t);
    intensity = lerpValues(la->intensity, lb->intensity, t);
    range = lerpValues(la->range, lb->range, t);
    spot_angle = lerpValues(la->spot_angle, lb->spot_angle, t);
    return true;
}

void Light::clear() {
    Transform::clear();
    data_flags = kDefaultLightFlags;
    int_d = -1;
    int_e = -1;
    color = {kUnset, kUnset, kUnset, kUnset};
    intensity = kUnset;
    range = kUnset;
    spot_angle = kUnset;
    int_f = -1;
}

uint64_t Light::transformChecksum() const {
    // The two leading codes enter sign-extended, int_f as its 32 bits.
    return Transform::transformChecksum() + uint64_t(int64_t(int_d)) + uint64_t(int64_t(int_e)) +
           mu::ChecksumBytes(&color, sizeof(color)) + std::bit_cast<uint32_t>(intensity) +
           std::bit_cast<uint32_t>(range) + std::bit_cast<uint32_t>(spot_angle) + uint32_t(int_f);
}

std::shared_ptr<Entity> Light::clone(bool) const {
    // The boolean argument is ignored: create supplies a cleared pooled light, the copy assignment
    // overwrites every field, and detach always runs.
    std::shared_ptr<Light> copy = create();
    *copy = *this;
    // As the transform's clone: the copy is kept apart from its source and owns its values.
    copy->detach();
    return copy;
}

bool Light::equals(const Light& other) const {
    // data_flags is not compared, so strip and diff treat two lights that differ only in their
    // flags as equal.
    return int_d == other.int_d && int_e == other.int_e && int_f == other.int_f &&
           nearlyEqualValues(color, other.color) && nearlyEqualValues(intensity, other.intensity) &&
           nearlyEqualValues(range, other.range) && nearlyEqualValues(spot_angle, other.spot_angle);
}

}  // namespace ms
