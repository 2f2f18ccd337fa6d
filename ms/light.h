// The light entity: a transform plus light parameters, sent under a data-flag word of
// its own that follows the transform part. Every light parameter counts as part of its
// transform checksum, so a changed light is sent as a transform change.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>

#include "ms/transform.h"
#include "mu/types.h"

namespace ms {

// Unset members hold +infinity (floats) or -1 (codes). The light's data_flags hides the
// transform's word of the same name, which stays reachable as Transform::data_flags; both
// are sent.
class Light : public Transform {
public:
    // Bits of the light's data_flags.
    enum LightFlag : uint32_t {
        Unchanged = 1u << 0,  // set by diff and strip: nothing else of the light part follows
        HasIntD = 1u << 1,
        HasIntE = 1u << 2,
        HasColor = 1u << 3,
        HasIntensity = 1u << 4,
        HasRange = 1u << 5,
        HasSpotAngle = 1u << 6,
        HasIntF = 1u << 7,  // set by the caller only
    };
    static constexpr uint32_t kDefaultLightFlags =
        HasIntD | HasIntE | HasColor | HasIntensity | HasRange;
    // The value of an unset float member.
    static constexpr float kUnset = std::numeric_limits<float>::infinity();

    uint32_t data_flags = kDefaultLightFlags;
    int32_t int_d = -1;  // opaque light codes whose meaning the renderer fixes; -1 when unset
    int32_t int_e = -1;
    mu::float4 color = {kUnset, kUnset, kUnset, kUnset};
    float intensity = kUnset;
    float range = kUnset;  // a length
    float spot_angle = kUnset;
    int32_t int_f = -1;

    Light() = default;

    // A cleared light from the Light pool (or a new one), returned to it when the last
    // reference goes.
    static std::shared_ptr<Light> create();

    EntityType getType() const override;
    // Transform part, then the light part: u32 data_flags and, unless Unchanged is set,
    // int_d, int_e, color, intensity, range, spot_angle and int_f, each when its bit is set.
    void serialize(std::ostream& os) const override;
    void deserialize(std::istream& is) override;
    // The transform's, then bits 1 to 6 from the members (a code other than -1; a float, or
    // some colour component, other than +infinity and NaN). Unchanged and HasIntF are kept.
    void updateDataFlags() override;
    // Both the transform's and the light's Unchanged bits are set.
    bool isUnchanged() const override;
    bool strip(const Entity& base) override;
    // When the light's Unchanged bit is set, every light member comes from the base;
    // data_flags is kept.
    bool merge(const Entity& base) override;
    bool diff(const Entity& a, const Entity& b) override;
    // The transform's, then colour, intensity, range and spot angle; the codes and
    // data_flags keep this light's values.
    bool lerp(const Entity& a, const Entity& b, float t) override;
    void clear() override;
    // The transform's checksum plus int_d and int_e sign-extended, the word sum of the
    // colour, and the bit patterns of intensity, range, spot_angle and int_f zero-extended;
    // wrapping sum.
    uint64_t transformChecksum() const override;
    // A pooled light with every field copied; its named values own their bytes.
    std::shared_ptr<Entity> clone(bool detach = false) const override;

    // The light parts agree: the three codes equal, colour, intensity, range and spot
    // angle within 0.0001, a NaN difference counting as equal.
    bool equals(const Light& other) const;
};

}  // namespace ms
