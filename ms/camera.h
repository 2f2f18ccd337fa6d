// The camera entity: a transform plus lens and projection parameters, sent under a
// data-flag word of its own that follows the transform part.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>

#include "ms/transform.h"
#include "mu/types.h"

namespace ms {

// Parameters travel only when their bit of the camera's data_flags is set;
// updateDataFlags sets the bits of the parameters that hold a value. The camera's
// data_flags hides the transform's word of the same name, which stays reachable as
// Transform::data_flags; both are sent.
class Camera : public Transform {
public:
    // Bits of the camera's data_flags.
    enum CameraFlag : uint32_t {
        Unchanged = 1u << 0,    // set by diff and strip: nothing else of the camera part follows
        HasFlagByte = 1u << 1,  // on by default; never derived
        HasFieldOfView = 1u << 2,
        HasNearPlane = 1u << 3,
        HasFarPlane = 1u << 4,
        HasFocalLength = 1u << 5,
        HasSensorSize = 1u << 6,
        HasLensShift = 1u << 7,
        HasMatrixA = 1u << 8,
        HasMatrixB = 1u << 9,
        HasIntC = 1u << 10,  // set by the caller only
    };
    static constexpr uint32_t kDefaultCameraFlags = HasFlagByte;

    uint32_t data_flags = kDefaultCameraFlags;
    uint8_t flag_byte = 0;  // a one-byte setting whose meaning the peer fixes
    float field_of_view = 0;
    float near_plane = 0;  // a length
    float far_plane = 0;   // a length
    float focal_length = 0;
    mu::float2 sensor_size = {0, 0};
    mu::float2 lens_shift = {0, 0};
    mu::float4x4 matrix_a = {};  // camera matrices carried for the peer
    mu::float4x4 matrix_b = {};
    int32_t int_c = -1;  // opaque value carried with the camera

    Camera() = default;

    // A cleared camera from the Camera pool (or a new one), returned to it when the last
    // reference goes.
    static std::shared_ptr<Camera> create();

    EntityType getType() const override;
    // Transform part, then the camera part: u32 data_flags and, unless Unchanged is set,
    // each member whose bit is set in bit order (flag_byte as a padded byte).
    void serialize(std::ostream& os) const override;
    void deserialize(std::istream& is) override;
    // The transform's, then bits 2 to 9 from the members: the four scalars when above 0 (a
    // NaN counts as present), the two float2 when a component is neither 0 nor NaN, each
    // matrix when one of its 64 bytes is not zero. Bits 0, 1, 10 and up are kept.
    void updateDataFlags() override;
    // Both the transform's and the camera's Unchanged bits are set.
    bool isUnchanged() const override;
    bool strip(const Entity& base) override;
    // When the camera's Unchanged bit is set, every camera parameter comes from the base;
    // data_flags is kept.
    bool merge(const Entity& base) override;
    bool diff(const Entity& a, const Entity& b) override;
    // The transform's, then the four scalars, sensor_size and lens_shift; flag_byte, the
    // matrices, int_c and data_flags keep this camera's values.
    bool lerp(const Entity& a, const Entity& b, float t) override;
    void clear() override;
    // The transform's checksum plus the four scalars' bit patterns, flag_byte, the word sums
    // of sensor_size, lens_shift and both matrices, and int_c as unsigned; wrapping sum.
    uint64_t transformChecksum() const override;
    // A pooled camera with every field copied; its named values own their bytes.
    std::shared_ptr<Entity> clone(bool detach = false) const override;

    // The camera parts agree: flag_byte and int_c equal, every float (matrices included)
    // within 0.0001, a NaN difference counting as equal.
    bool equals(const Camera& other) const;
};

}  // namespace ms
