/*
 * Implements named typed values and the transform entity. A transform's fields are announced by a
 * data-flag word: computedDataFlags derives the Has bits from which fields are set, and
 * serialisation writes and reads only the announced fields, in one fixed order. strip and diff
 * replace the whole part with the Unchanged bit when two transforms agree, and merge restores the
 * fields from the base. setFromMatrix splits a matrix into position, rotation and scale,
 * rebuilding degenerate or mirrored bases first, and toMatrix composes them again.
 */
#include "ms/transform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "ms/array_delta.h"
#include "ms/pool.h"
#include "ms/wire.h"
#include "mu/kernels/checksum.h"
#include "mu/slerp.h"
#include "mu/vector_math.h"

namespace ms {

namespace {

// +infinity marks a component as unset; clear puts it in every float component.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Element bytes of each named-value type code; 0 where there are no elements.
constexpr size_t kElementBytes[] = {0, 1, 4, 4, 8, 12, 16, 16, 16, 36, 64};

// Every named value takes at least its name length, type and byte count on the wire.
constexpr size_t kMinNamedValueBytes = 12;

// Set when some component is a number other than +infinity (NaN counts as unset).
bool anySet(const float* c, int n) {
    // Example: position (0, inf, inf) counts as set because x is 0, while (NaN, inf, inf) does
    // not.
    for (int i = 0; i < n; ++i)
        if (!std::isnan(c[i]) && c[i] != kInf)
            return true;
    return false;
}

uint64_t checksumOf(const void* data, size_t size) {
    return mu::ChecksumBytes(data, size);
}

// Null when the entity is of another kind; kinds derived from Transform pass.
const Transform* asTransform(const Entity& e) {
    return dynamic_cast<const Transform*>(&e);
}

void setUnchanged(uint32_t& flags, bool unchanged) {
    flags = unchanged ? flags | Transform::Unchanged : flags & ~uint32_t(Transform::Unchanged);
}

// Completes a rotation basis in which some axes had zero length (flagged false in ok), so
// that a matrix with a collapsed axis still yields a rotation rather than NaN: a missing
// axis is the cross product of the other two, and a lone axis gets two perpendicular ones.
void completeBasis(mu::float3 r[3], const bool ok[3]) {
    // Only the count of usable axes matters here; unusable ones hold NaN or infinity from the
    // division by a zero length, and every path below overwrites them.
    const int valid = int(ok[0]) + int(ok[1]) + int(ok[2]);
    if (valid == 0) {
        r[0] = {1, 0, 0};
        r[1] = {0, 1, 0};
        r[2] = {0, 0, 1};
        return;
    }
    if (valid == 2) {
        // k is the one missing axis; crossing the next two in cyclic order keeps the basis
        // right-handed.
        const int k = !ok[0] ? 0 : !ok[1] ? 1 : 2;
        const mu::float3 c = mu::cross(r[(k + 1) % 3], r[(k + 2) % 3]);
        const float len = mu::length(c);
        // Two parallel axes give a zero cross product and fall through to the single-axis case.
        if (len > 0.0f) {
            r[k] = c / len;
            return;
        }
    }
    // One usable axis (or two parallel ones): keep the first and build the others
    // around it, right-handed.
    const int a = ok[0] ? 0 : ok[1] ? 1 : 2;
    const mu::float3 u = r[a];
    const float ax = std::fabs(u.x), ay = std::fabs(u.y), az = std::fabs(u.z);
    // Picks the world axis along which u has its smallest component, so it is the least parallel
    // to u and the cross product cannot vanish.
    const mu::float3 e = ax <= ay && ax <= az ? mu::float3{1, 0, 0}
                         : ay <= az           ? mu::float3{0, 1, 0}
                                              : mu::float3{0, 0, 1};
    const mu::float3 b = mu::normalize(mu::cross(u, e));
    r[(a + 1) % 3] = b;
    // u and b are unit and perpendicular, so their cross product is already unit length.
    r[(a + 2) % 3] = mu::cross(u, b);
}

// Quaternion of the rotation whose columns are r[0], r[1], r[2] (Rij is row i of column j).
mu::quatf quaternionOf(const mu::float3 r[3]) {
    const float R00 = r[0].x, R10 = r[0].y, R20 = r[0].z;
    const float R01 = r[1].x, R11 = r[1].y, R21 = r[1].z;
    const float R02 = r[2].x, R12 = r[2].y, R22 = r[2].z;
    mu::quatf q;
    // u is w squared for a rotation matrix. Near a half-turn it approaches 0 and dividing by w
    // loses precision, so the largest diagonal term picks the component to solve for. Example: the
    // identity gives u = 1, so q = (0, 0, 0, 1).
    const float u = (1.0f + R00 + R11 + R22) / 4.0f;
    if (u > 0.0001f) {
        const float w = std::sqrt(u);
        q = {(R21 - R12) / (4 * w), (R02 - R20) / (4 * w), (R10 - R01) / (4 * w), w};
    } else if (R00 > R11 && R00 > R22) {
        const float s = std::sqrt(1.0f + R00 - R11 - R22);
        q = {s / 2, (R01 + R10) / (2 * s), (R02 + R20) / (2 * s), (R21 - R12) / (2 * s)};
    } else if (R11 > R22) {
        const float s = std::sqrt(1.0f + R11 - R00 - R22);
        q = {(R01 + R10) / (2 * s), s / 2, (R12 + R21) / (2 * s), (R02 - R20) / (2 * s)};
    } else {
        const float s = std::sqrt(1.0f + R22 - R00 - R11);
        q = {(R02 + R20) / (2 * s), (R12 + R21) / (2 * s), s / 2, (R10 - R01) / (2 * s)};
    }
    // Renormalising absorbs rounding, so the result is a unit quaternion.
    const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / len, q.y / len, q.z / len, q.w / len};
}

// All four components count, so a nonzero bottom row in a column adds to the scale.
float length4(const mu::float4& v) {
    return std::sqrt(mu::dot(v, v));
}

}  // namespace

// ---- NamedValue ----

void NamedValue::setString(const char* bytes, size_t length) {
    type = Type::String;
    data.assign(bytes, length);
}

size_t NamedValue::elementCount() const {
    const auto code = static_cast<int32_t>(type);
    if (code < 1 || code > 10)
        return 0;
    // Codes outside 1..10 return before indexing, which keeps the index within kElementBytes and
    // the divisor nonzero.
    return data.size() / kElementBytes[code];
}

uint64_t NamedValue::checksum() const {
    return checksumOf(data.data(), data.size());
}

void NamedValue::copyTo(void* dst) const {
    // An empty value skips memcpy, so a null buffer pointer is never passed; dst must hold
    // data.size() bytes.
    if (!data.empty())
        std::memcpy(dst, data.data(), data.size());
}

void NamedValue::serialize(std::ostream& os) const {
    writeString(os, name);
    writeValue(os, type);
    writeArray(os, data);
}

void NamedValue::deserialize(std::istream& is) {
    readString(is, name);
    readValue(is, type);
    readArray(is, data);
}

bool operator==(const NamedValue& a, const NamedValue& b) {
    if (a.name != b.name || a.type != b.type || a.data.size() != b.data.size())
        return false;
    // The same buffer means equal bytes without comparing them; with both sizes 0 there is nothing
    // to compare.
    return a.data.data() == b.data.data() || a.data.empty() ||
           std::memcmp(a.data.data(), b.data.data(), a.data.size()) == 0;
}

// ---- Transform ----

Transform::Transform() {
    // Starts every field unset, as the pool expects of a cleared object.
    clear();
}

std::shared_ptr<Transform> Transform::create() {
    return createPooled<Transform>();
}

std::shared_ptr<Transform> Transform::create(std::string path) {
    std::shared_ptr<Transform> t = create();
    t->path = std::move(path);
    return t;
}

Transform* Transform::createRaw() {
    return ObjectPool<Transform>::instance().pull();
}

void Transform::release() {
    // Cleared before going back, so the next pull gets a clean transform.
    PoolReset<Transform>::apply(*this);
    ObjectPool<Transform>::instance().push(this);
}

EntityType Transform::getType() const {
    return EntityType::Transform;
}

void Transform::serialize(std::ostream& os) const {
    Entity::serialize(os);
    // Writes under the stored data_flags, so a field set after the last updateDataFlags but not
    // announced is not written.
    serializeTransformPart(os, data_flags);
}

void Transform::serializeContent(std::ostream& os) const {
    serializeEntityPart(os, -1);
    // Computes the flags without storing them, so the const object stays as it is.
    serializeTransformPart(os, computedDataFlags() & ~uint32_t(Unchanged));
}

void Transform::serializeTransformPart(std::ostream& os, uint32_t flags) const {
    // The field order here must match deserialize exactly; under Unchanged, only the flag word is
    // written.
    writeValue(os, flags);
    if (flags & Unchanged)
        return;
    if (flags & HasPosition)
        writeValue(os, position);
    if (flags & HasRotation)
        writeValue(os, rotation);
    if (flags & HasScale)
        writeValue(os, scale);
    if (flags & HasVisibility)
        writeValue(os, visibility);
    if (flags & HasIntA)
        writeValue(os, int_a);
    if (flags & HasIntB)
        writeValue(os, int_b);
    if (flags & HasReference)
        writeString(os, reference);
    if (flags & HasNamedValues)
        writeList(os, named_values);
}

void Transform::deserialize(std::istream& is) {
    Entity::deserialize(is);
    readValue(is, data_flags);
    // Fields the flags do not announce keep whatever values they already had; nothing is reset
    // here.
    if (data_flags & Unchanged)
        return;
    if (data_flags & HasPosition)
        readValue(is, position);
    if (data_flags & HasRotation)
        readValue(is, rotation);
    if (data_flags & HasScale)
        readValue(is, scale);
    if (data_flags & HasVisibility)
        readValue(is, visibility);
    if (data_flags & HasIntA)
        readValue(is, int_a);
    if (data_flags & HasIntB)
        readValue(is, int_b);
    if (data_flags & HasReference) {
        // Read into a std::string first, then moved into the SharedText reference.
        std::string text;
        readString(is, text);
        reference = std::move(text);
    }
    if (data_flags & HasNamedValues)
        readCountedList(is, named_values, kMinNamedValueBytes,
                        [](std::istream& s, NamedValue& v) { v.deserialize(s); });
}

void Transform::detach() {
    for (NamedValue& v : named_values) v.detach();
}

void Transform::updateDataFlags() {
    data_flags = computedDataFlags();
}

uint32_t Transform::computedDataFlags() const {
    constexpr uint32_t derived =
        HasPosition | HasRotation | HasScale | HasVisibility | HasReference | HasNamedValues;
    // Unchanged, HasIntA, HasIntB and any other bits pass through; only the derived bits are
    // recomputed.
    uint32_t flags = data_flags & ~derived;
    if (anySet(&position.x, 3))
        flags |= HasPosition;
    if (anySet(&rotation.x, 4))
        flags |= HasRotation;
    if (anySet(&scale.x, 3))
        flags |= HasScale;
    if (!visibility.isUnset())
        flags |= HasVisibility;
    if (!reference.empty())
        flags |= HasReference;
    if (!named_values.empty())
        flags |= HasNamedValues;
    return flags;
}

bool Transform::isUnchanged() const {
    return (data_flags & Unchanged) != 0;
}

bool Transform::strip(const Entity& base) {
    const Transform* b = asTransform(base);
    if (!b || !Entity::strip(base))
        return false;
    // Sets Unchanged when the parts agree and clears it otherwise; the field values themselves are
    // kept.
    setUnchanged(data_flags, equals(*b));
    return true;
}

bool Transform::merge(const Entity& base) {
    const Transform* b = asTransform(base);
    if (!b || !Entity::merge(base))
        return false;
    // An Unchanged part carried no fields, so they come from the base; the b != this check skips a
    // self-copy.
    if ((data_flags & Unchanged) && b != this) {
        position = b->position;
        rotation = b->rotation;
        scale = b->scale;
        visibility = b->visibility;
        int_a = b->int_a;
        int_b = b->int_b;
        reference = b->reference;
        named_values = b->named_values;
        // The base is usually dropped once merged into; the values must not view it.
        for (NamedValue& v : named_values) v.detach();
    }
    return true;
}

bool Transform::diff(const Entity& a, const Entity& b) {
    const Transform* ta = asTransform(a);
    const Transform* tb = asTransform(b);
    if (!ta || !tb || !Entity::diff(a, b))
        return false;
    // The flag compares a with b; this transform's own fields are not touched here.
    setUnchanged(data_flags, ta->equals(*tb));
    return true;
}

bool Transform::lerp(const Entity& a, const Entity& b, float t) {
    const Transform* ta = asTransform(a);
    const Transform* tb = asTransform(b);
    if (!ta || !tb || !Entity::lerp(a, b, t))
        return false;
    // t = 0 gives a's values and t = 1 gives b's. Visibility, the ints, the reference and the
    // named values are not interpolated here.
    position = ta->position * (1.0f - t) + tb->position * t;
    scale = ta->scale * (1.0f - t) + tb->scale * t;
    rotation = mu::Slerp(ta->rotation, tb->rotation, t);
    return true;
}

void Transform::clear() {
    Entity::clear();
    data_flags = kDefaultDataFlags;
    position = {kInf, kInf, kInf};
    rotation = {kInf, kInf, kInf, kInf};
    scale = {kInf, kInf, kInf};
    visibility = VisibilityFlags::unset();
    int_a = 0;
    int_b = 0;
    reference.clear();
    named_values.clear();
    // order and parent are not serialised, so they must be reset here or a pooled object would
    // carry stale ones.
    order = 0;
    parent = nullptr;
    matrices_.reset();
}

uint64_t Transform::transformChecksum() const {
    // The named values are not part of this sum.
    return checksumOf(&position, sizeof(position)) + checksumOf(&rotation, sizeof(rotation)) +
           checksumOf(&scale, sizeof(scale)) + uint32_t(int_a) + uint32_t(int_b) +
           uint32_t(visibility.bits) + checksumOf(reference.data(), reference.size());
}

namespace {
constexpr mu::float4x4 kIdentity = mu::float4x4_identity();
}  // namespace

Transform::SceneMatrices& Transform::SceneMatricesHolder::make() {
    // Allocated on first write only; readers use the shared identity until then.
    if (!m_)
        m_ = std::make_unique<SceneMatrices>(SceneMatrices{kIdentity, kIdentity});
    return *m_;
}

const mu::float4x4& Transform::localMatrix() const {
    // Returns a reference to the static kIdentity when nothing is stored, so the reference stays
    // valid.
    return matrices_.get() ? matrices_.get()->local : kIdentity;
}

const mu::float4x4& Transform::globalMatrix() const {
    return matrices_.get() ? matrices_.get()->global : kIdentity;
}

void Transform::setLocalMatrix(const mu::float4x4& m) {
    matrices_.make().local = m;
}

void Transform::setGlobalMatrix(const mu::float4x4& m) {
    matrices_.make().global = m;
}

std::shared_ptr<Entity> Transform::clone(bool) const {
    // The bool argument is ignored: the copy is always detached below.
    std::shared_ptr<Transform> copy = create();
    *copy = *this;
    // A clone is handed on and kept independently of its source: it owns its values.
    copy->detach();
    return copy;
}

void Transform::setFromMatrix(const mu::float4x4& m) {
    const mu::float4 &c0 = m.m[0], &c1 = m.m[1], &c2 = m.m[2], &c3 = m.m[3];
    position = mu::xyz(c3);

    const mu::float3 axes[3] = {mu::xyz(c0), mu::xyz(c1), mu::xyz(c2)};
    // The triple product is the determinant of the 3x3 part. When it is negative, the matrix
    // mirrors, and flipping every axis restores a right-handed basis a quaternion can express.
    const float sign = mu::dot(axes[2], mu::cross(axes[0], axes[1])) >= 0.0f ? 1.0f : -1.0f;
    mu::float3 r[3];
    bool ok[3];
    for (int i = 0; i < 3; ++i) {
        const float len = mu::length(axes[i]);
        ok[i] = len > 0.0f;
        // A zero-length axis gives NaN or infinity here, and completeBasis replaces it.
        r[i] = axes[i] / len * sign;
    }
    if (!ok[0] || !ok[1] || !ok[2])
        completeBasis(r, ok);
    rotation = quaternionOf(r);

    // Example: a uniform scale by -2 has determinant -8, so sign is -1, r becomes the identity
    // basis, rotation becomes (0, 0, 0, 1) and scale becomes (-2, -2, -2).
    scale = mu::float3{length4(c0), length4(c1), length4(c2)} * sign;
    if (strictlyNear(scale.x, 1.0f) && strictlyNear(scale.y, 1.0f) && strictlyNear(scale.z, 1.0f))
        scale = {1.0f, 1.0f, 1.0f};
}

mu::float4x4 Transform::toMatrix() const {
    const float x = rotation.x, y = rotation.y, z = rotation.z, w = rotation.w;
    mu::float4x4 m;
    // Columns of the rotation from a unit quaternion, each multiplied by its axis scale.
    m.m[0] =
        mu::float4{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0} * scale.x;
    m.m[1] =
        mu::float4{2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0} * scale.y;
    m.m[2] =
        mu::float4{2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0} * scale.z;
    m.m[3] = {position.x, position.y, position.z, 1};
    return m;
}

void Transform::applyMatrix(const mu::float4x4& m) {
    const mu::float4x4 identity = mu::float4x4_identity();
    // An identity m returns early, so the stored values, including unset ones, are not rewritten
    // by a decomposition.
    if (nearlyEqualValues(m, identity))
        return;
    setFromMatrix(m * toMatrix());
}

void Transform::resetToIdentity() {
    // With no stored matrices, both getters return the identity.
    matrices_.reset();
    setFromMatrix(mu::float4x4_identity());
}

bool Transform::equals(const Transform& other) const {
    // The named values compare in list order, which holds up because both lists are kept sorted by
    // name.
    return nearlyEqualValues(position, other.position) &&
           nearlyEqualValues(rotation, other.rotation) && nearlyEqualValues(scale, other.scale) &&
           visibility == other.visibility && int_a == other.int_a && int_b == other.int_b &&
           reference == other.reference && named_values == other.named_values;
}

void Transform::sortNamedValues() {
    // std::string compares as unsigned bytes, a prefix first.
    std::stable_sort(named_values.begin(), named_values.end(),
                     [](const NamedValue& a, const NamedValue& b) { return a.name < b.name; });
}

void Transform::addNamedValue(const NamedValue& value) {
    // A copy would view the caller's bytes, which need not outlive this transform.
    named_values.push_back(value);
    named_values.back().detach();
    sortNamedValues();
}

void Transform::addNamedValue(NamedValue&& value) {
    // The moved value keeps its bytes, whether they are owned or a view, and nothing is detached.
    named_values.push_back(std::move(value));
    sortNamedValues();
}

const NamedValue* Transform::findNamedValue(const char* name) const {
    // The name must not be null. The binary search needs the list sorted by name, which
    // addNamedValue maintains; a list filled by deserialize is searched in wire order.
    const std::string_view key(name);
    const auto it = std::lower_bound(
        named_values.begin(), named_values.end(), key,
        [](const NamedValue& v, std::string_view k) { return std::string_view(v.name) < k; });
    return it != named_values.end() && it->name == key ? &*it : nullptr;
}

NamedValue* Transform::findNamedValue(const char* name) {
    // Reuses the const lookup. The object is non-const here, so casting away const gives back a
    // pointer into this object's own list.
    return const_cast<NamedValue*>(std::as_const(*this).findNamedValue(name));
}

NamedValue* Transform::getNamedValue(int32_t index) {
    return &named_values[size_t(index)];
}

}  // namespace ms
