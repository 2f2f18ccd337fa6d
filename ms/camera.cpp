/*
 * Adds the camera's wire format and delta operations on top of the transform's. Each override runs
 * the Transform version first, then handles the camera part. serialize and deserialize move the
 * camera's own data_flags word and, unless its Unchanged bit is set, each parameter whose bit is
 * set, in bit order. The derived bits only match the members after updateDataFlags has run. strip
 * and diff set Unchanged from equals, and merge then takes the parameters back from the base when
 * that bit is set.
 */
#include "ms/camera.h"

#include <bit>
#include <cmath>

#include "ms/array_delta.h"
#include "ms/pool.h"
#include "ms/wire.h"
#include "mu/kernels/checksum.h"

namespace ms {

namespace {

// Null when the entity is not a camera, so each operation on two entities returns false for a
// mismatched type before it reaches the transform.
const Camera* asCamera(const Entity& e) {
    return dynamic_cast<const Camera*>(&e);
}

// A scalar parameter holds a value when it is above 0; NaN counts as a value.
bool present(float v) {
    // Example: -1.0 is absent because it is not above 0, while NaN is present because it is tested
    // on its own and the comparison alone would drop it.
    return v > 0.0f || std::isnan(v);
}

// A pair holds a value when a component is neither 0 nor NaN.
bool present(mu::float2 v) {
    // Example: {0, NaN} is absent and {0, -0.5} is present.
    return (v.x != 0.0f && !std::isnan(v.x)) || (v.y != 0.0f && !std::isnan(v.y));
}

// Tested on the bytes, so that -0.0 counts as a value.
bool present(const mu::float4x4& m) {
    // As a float, -0.0 compares equal to 0.0, so a float test would miss it; any nonzero byte
    // marks the matrix present.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&m);
    for (size_t i = 0; i < sizeof(m); ++i)
        if (bytes[i] != 0)
            return true;
    return false;
}

}  // namespace

std::shared_ptr<Camera> Camera::create() {
    return createPooled<Camera>();
}

EntityType Camera::getType() const {
    return EntityType::Camera;
}

void Camera::serialize(std::ostream& os) const {
    Transform::serialize(os);
    writeValue(os, data_flags);
    // With Unchanged set, only the flag word follows. deserialize stops at the same point, so both
    // must test the bits in the same order.
    if (data_flags & Unchanged)
        return;
    if (data_flags & HasFlagByte)
        writePaddedByte(os, flag_byte);
    if (data_flags & HasFieldOfView)
        writeValue(os, field_of_view);
    if (data_flags & HasNearPlane)
        writeValue(os, near_plane);
    if (data_flags & HasFarPlane)
        writeValue(os, far_plane);
    if (data_flags & HasFocalLength)
        writeValue(os, focal_length);
    if (data_flags & HasSensorSize)
        writeValue(os, sensor_size);
    if (data_flags & HasLensShift)
        writeValue(os, lens_shift);
    if (data_flags & HasMatrixA)
        writeValue(os, matrix_a);
    if (data_flags & HasMatrixB)
        writeValue(os, matrix_b);
    if (data_flags & HasIntC)
        writeValue(os, int_c);
}

void Camera::deserialize(std::istream& is) {
    Transform::deserialize(is);
    // When the flag word cannot be read, the camera's parameters keep their previous values.
    if (!readValue(is, data_flags) || (data_flags & Unchanged))
        return;
    if (data_flags & HasFlagByte)
        readPaddedByte(is, flag_byte);
    if (data_flags & HasFieldOfView)
        readValue(is, field_of_view);
    if (data_flags & HasNearPlane)
        readValue(is, near_plane);
    if (data_flags & HasFarPlane)
        readValue(is, far_plane);
    if (data_flags & HasFocalLength)
        readValue(is, focal_length);
    if (data_flags & HasSensorSize)
        readValue(is, sensor_size);
    if (data_flags & HasLensShift)
        readValue(is, lens_shift);
    if (data_flags & HasMatrixA)
        readValue(is, matrix_a);
    if (data_flags & HasMatrixB)
        readValue(is, matrix_b);
    if (data_flags & HasIntC)
        readValue(is, int_c);
}

void Camera::updateDataFlags() {
    Transform::updateDataFlags();
    constexpr uint32_t derived = HasFieldOfView | HasNearPlane | HasFarPlane | HasFocalLength |
                                 HasSensorSize | HasLensShift | HasMatrixA | HasMatrixB;
    // Bits 0, 1 and 10 and up are carried over. The derived bits start from zero, so a parameter
    // set back to 0 loses its bit. Example: data_flags 0x401 with only near_plane at 0.1 gives
    // 0x409.
    uint32_t flags = data_flags & ~derived;
    if (present(field_of_view))
        flags |= HasFieldOfView;
    if (present(near_plane))
        flags |= HasNearPlane;
    if (present(far_plane))
        flags |= HasFarPlane;
    if (present(focal_length))
        flags |= HasFocalLength;
    if (present(sensor_size))
        flags |= HasSensorSize;
    if (present(lens_shift))
        flags |= HasLensShift;
    if (present(matrix_a))
        flags |= HasMatrixA;
    if (present(matrix_b))
        flags |= HasMatrixB;
    data_flags = flags;
}

bool Camera::isUnchanged() const {
    return Transform::isUnchanged() && (data_flags & Unchanged);
}

bool Camera::strip(const Entity& base) {
    const Camera* b = asCamera(base);
    // The camera check comes first, so a base that is not a camera also leaves the transform part
    // untouched.
    if (!b || !Transform::strip(base))
        return false;
    // Only the Unchanged bit changes here; the parameters stay in place, and serialize simply
    // skips them.
    setFlag(data_flags, Unchanged, equals(*b));
    return true;
}

bool Camera::merge(const Entity& base) {
    const Camera* b = asCamera(base);
    if (!b || !Transform::merge(base))
        return false;
    // Without Unchanged, the parameters that were received are kept as they are.
    if (data_flags & Unchanged) {
        flag_byte = b->flag_byte;
        field_of_view = b->field_of_view;
        near_plane = b->near_plane;
        far_plane = b->far_plane;
        focal_length = b->focal_length;
        sensor_size = b->sensor_size;
        lens_shift = b->lens_shift;
        matrix_a = b->matrix_a;
        matrix_b = b->matrix_b;
        int_c = b->int_c;
    }
    return true;
}

bool Camera::diff(const Entity& a, const Entity& b) {
    const Camera* ca = asCamera(a);
    const Camera* cb = asCamera(b);
    if (!ca || !cb || !Transform::diff(a, b))
        return false;
    // Sets this camera's Unchanged bit by comparing a to b; this camera's own parameters are not
    // touched.
    setFlag(data_flags, Unchanged, ca->equals(*cb));
    return true;
}

bool Camera::lerp(const Entity& a, const Entity& b, float t) {
    const Camera* ca = asCamera(a);
    const Camera* cb = asCamera(b);
    if (!ca || !cb || !Transform::lerp(a, b, t))
        return false;
    field_of_view = lerpValues(ca->field_of_view, cb->field_of_view, t);
    near_plane = lerpValues(ca->near_plane, cb->near_plane, t);
    far_plane = lerpValues(ca->far_plane, cb->far_plane, t);
    focal_length = lerpValues(ca->focal_length, cb->focal_length, t);
    sensor_size = lerpValues(ca->sensor_size, cb->sensor_size, t);
    lens_shift = lerpValues(ca->lens_shift, cb->lens_shift, t);
    return true;
}

void Camera::clear() {
    Transform::clear();
    // Goes back to only HasFlagByte, so a reused pooled camera sends the flag byte and nothing
    // else until updateDataFlags runs.
    data_flags = kDefaultCameraFlags;
    flag_byte = 0;
    field_of_view = 0;
    near_plane = 0;
    far_plane = 0;
    focal_length = 0;
    sensor_size = {0, 0};
    lens_shift = {0, 0};
    matrix_a = {};
    matrix_b = {};
    // int_c resets to -1, the member default, not to 0.
    int_c = -1;
}

uint64_t Camera::transformChecksum() const {
    // The unsigned sum wraps. Floats are added by bit pattern, so -0.0 and 0.0 give different
    // checksums, and an int_c of -1 adds 0xFFFFFFFF.
    return Transform::transformChecksum() + std::bit_cast<uint32_t>(field_of_view) +
           std::bit_cast<uint32_t>(near_plane) + std::bit_cast<uint32_t>(far_plane) +
           std::bit_cast<uint32_t>(focal_length) + flag_byte +
           mu::ChecksumBytes(&sensor_size, sizeof(sensor_size)) +
           mu::ChecksumBytes(&lens_shift, sizeof(lens_shift)) +
           mu::ChecksumBytes(&matrix_a, sizeof(matrix_a)) +
           mu::ChecksumBytes(&matrix_b, sizeof(matrix_b)) + uint32_t(int_c);
}

std::shared_ptr<Entity> Camera::clone(bool) const {
    // The copy is taken from the pool and then overwritten field by field.
    std::shared_ptr<Camera> copy = create();
    *copy = *this;
    // As the transform's clone: the copy is kept apart from its source and owns its values.
    copy->detach();
    return copy;
}

bool Camera::equals(const Camera& other) const {
    // Its result drives the Unchanged bit in strip and diff, so a small float drift still counts
    // as unchanged.
    return flag_byte == other.flag_byte && int_c == other.int_c &&
           nearlyEqualValues(field_of_view, other.field_of_view) &&
           nearlyEqualValues(near_plane, other.near_plane) &&
           nearlyEqualValues(far_plane, other.far_plane) &&
           nearlyEqualValues(focal_length, other.focal_length) &&
           nearlyEqualValues(sensor_size, other.sensor_size) &&
           nearlyEqualValues(lens_shift, other.lens_shift) &&
           nearlyEqualValues(matrix_a, other.matrix_a) &&
           nearlyEqualValues(matrix_b, other.matrix_b);
}

}  // namespace ms
