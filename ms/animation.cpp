/*
 * Implements the curves, the per-entity curve sets and the typed views declared in the header.
 * Every untyped key operation on a curve goes through a function table indexed by its data type
 * code, so an unknown or out-of-range code behaves as a curve with no keys. Animation keeps its
 * curves sorted by name so that the lookups can binary-search; deserialize checks the type codes
 * and restores that order. Views bind their handles by name through bind. A view's validate erases
 * curves that carry no animation, after which Animation::validate removes the curves that have no
 * keys.
 */
#include "ms/animation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <ostream>
#include <utility>

#include "ms/array_delta.h"
#include "ms/pool.h"
#include "ms/wire.h"
#include "mu/kernels/checksum.h"

namespace ms {

namespace {

using DataType = AnimationCurve::DataType;

// Marks an unset value: transform and light curves whose every component equals it are erased by
// validate.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Key bytes of each data type code; 0 for Unknown.
constexpr size_t kKeyBytes[] = {0, 8, 8, 12, 16, 20, 20};
// Must equal the number of rows in kKeyBytes and kCurveOps. Each key is a 4-byte time plus the
// value, so Int is 4+4 = 8 bytes and Quaternion is 4+16 = 20.
constexpr int32_t kDataTypeCount = 7;

// The smallest curve record: an empty name, no key bytes, type and flags.
constexpr size_t kMinCurveBytes = 16;

// The entity kinds an animation can describe: not set (0) to Points (5).
constexpr int32_t kLastAnimatedEntityType = static_cast<int32_t>(EntityType::Points);

// The floats of a value, for the float value types.
template <class T>
const float* componentsOf(const T& v) {
    // Used only with value types built of floats; kComponents counts them by size, so a 12-byte
    // value gives 3.
    return reinterpret_cast<const float*>(&v);
}
template <class T>
constexpr int kComponents = int(sizeof(T) / sizeof(float));

// Equal values for trimming: ints identical, float components strictly near (no sign
// folding for quaternions).
bool sameValue(int32_t a, int32_t b) {
    // Ordinary overloading picks this over the template for int32_t keys, so int values must match
    // exactly.
    return a == b;
}
template <class T>
bool sameValue(const T& a, const T& b) {
    // Compared component by component, so a quaternion and its negation count as different even
    // though they give the same rotation.
    const float* ca = componentsOf(a);
    const float* cb = componentsOf(b);
    for (int i = 0; i < kComponents<T>; ++i)
        if (!strictlyNear(ca[i], cb[i]))
            return false;
    return true;
}

// Drops the keys: a view is let go, owned storage is kept for reuse.
void dropKeys(mu::SharedAlignedVector<char>& data) {
    // A shared buffer is a view of a stream's buffer; replacing it releases the view, while clear
    // keeps owned capacity.
    if (data.is_shared())
        data = mu::SharedAlignedVector<char>();
    else
        data.clear();
}

// Read-only keys of T, without copying viewed bytes.
template <class T>
const Keyframe<T>* keysOf(const AnimationCurve& c) {
    // std::as_const selects the const data(), which reads viewed bytes without the copy that the
    // non-const one makes.
    return reinterpret_cast<const Keyframe<T>*>(std::as_const(c.data).data());
}

}  // namespace

// ---- Key operations of one value type ----

template <class T>
size_t CurveKeys<T>::size(const AnimationCurve& c) {
    // Whole keys only: 40 bytes of Float keys (8 each) give 5.
    return c.data.size() / sizeof(Key);
}

template <class T>
void* CurveKeys<T>::at(AnimationCurve& c, size_t i) {
    // The non-const data() copies viewed bytes first; i is not checked against size.
    return c.data.data() + i * sizeof(Key);
}

template <class T>
void CurveKeys<T>::reserve(AnimationCurve& c, size_t n) {
    // Rejects a count whose byte size would overflow size_t before it is multiplied.
    if (n > SIZE_MAX / sizeof(Key))
        throw std::bad_alloc();
    c.data.reserve(n * sizeof(Key));
}

template <class T>
void CurveKeys<T>::reduce(AnimationCurve& c, bool keep_span) {
    // Example: values 1,2,3,3,3 trim to 1,2,3. For 4,4,4 the loop stops at one key; keep_span then
    // keeps two keys (first time and last time, value 4), and without keep_span the curve is
    // emptied.
    size_t n = size(c);
    if (n < 2)
        return;
    Key* keys = static_cast<Key*>(at(c, 0));
    // Copied before trimming because with keep_span it is written back into slot 1.
    const Key last = keys[n - 1];
    while (n >= 2 && sameValue(keys[n - 1].value, keys[n - 2].value)) --n;
    if (n == 1) {
        // The whole curve was constant: keep its span, or nothing at all.
        if (keep_span)
            keys[n++] = last;
        else
            n = 0;
    }
    // Shrinks only the byte count; the storage is kept.
    c.data.resize(n * sizeof(Key));
}

// These explicit instantiations match the extern declarations in the header and supply every typed
// row of kCurveOps.
template struct CurveKeys<int32_t>;
template struct CurveKeys<float>;
template struct CurveKeys<mu::float2>;
template struct CurveKeys<mu::float3>;
template struct CurveKeys<mu::float4>;
template struct CurveKeys<mu::quatf>;

// ---- The operation table ----

namespace {

// One row of key operations; each curve is dispatched through the row of its data type code.
struct CurveOps {
    size_t (*size)(const AnimationCurve&);
    void* (*at)(AnimationCurve&, size_t);
    void (*reserve)(AnimationCurve&, size_t);
    void (*reduce)(AnimationCurve&, bool);
};

// Row for Unknown: no keys, a null key pointer, and reserve and reduce do nothing.
size_t noKeys(const AnimationCurve&) {
    return 0;
}
void* noKey(AnimationCurve&, size_t) {
    return nullptr;
}
void noReserve(AnimationCurve&, size_t) {}
void noReduce(AnimationCurve&, bool) {}

template <class T>
constexpr CurveOps rowOf() {
    // The rows below are placed in DataType code order, so the index of a row is its code.
    return {&CurveKeys<T>::size, &CurveKeys<T>::at, &CurveKeys<T>::reserve, &CurveKeys<T>::reduce};
}

// One row per data type code, Unknown first.
constexpr CurveOps kCurveOps[kDataTypeCount] = {
    {&noKeys, &noKey, &noReserve, &noReduce},
    rowOf<int32_t>(),
    rowOf<float>(),
    rowOf<mu::float2>(),
    rowOf<mu::float3>(),
    rowOf<mu::float4>(),
    rowOf<mu::quatf>(),
};

bool isKnownDataType(int32_t code) {
    return code >= 0 && code < kDataTypeCount;
}

// The row of a curve; a code outside the table (set by hand) is treated as Unknown.
const CurveOps& opsOf(const AnimationCurve& c) {
    // A code set by hand, such as 9, falls back to row 0, so the curve reports 0 keys.
    const int32_t code = static_cast<int32_t>(c.data_type);
    return kCurveOps[isKnownDataType(code) ? code : 0];
}

}  // namespace

// ---- AnimationCurve ----

std::shared_ptr<AnimationCurve> AnimationCurve::create() {
    return createPooled<AnimationCurve>();
}

std::shared_ptr<AnimationCurve> AnimationCurve::create(std::istream& is) {
    std::shared_ptr<AnimationCurve> curve = create();
    // The curve is returned even when reading fails; the caller checks the stream.
    curve->deserialize(is);
    return curve;
}

size_t AnimationCurve::keySize(DataType type) {
    const int32_t code = static_cast<int32_t>(type);
    return isKnownDataType(code) ? kKeyBytes[code] : 0;
}

size_t AnimationCurve::size() const {
    // These four forward to the row of data_type, so they act on the bytes only when the type is
    // known.
    return opsOf(*this).size(*this);
}

void* AnimationCurve::at(size_t i) {
    return opsOf(*this).at(*this, i);
}

void AnimationCurve::reserve(size_t n) {
    opsOf(*this).reserve(*this, n);
}

void AnimationCurve::reduce(bool keep_span) {
    opsOf(*this).reduce(*this, keep_span);
}

void AnimationCurve::clear() {
    name.clear();
    // dropKeys releases a viewed stream buffer instead of only clearing it.
    dropKeys(data);
    data_type = DataType::Unknown;
    flags = 0;
    scratch_buffers.clear();
}

bool AnimationCurve::empty() const {
    return data.empty();
}

uint64_t AnimationCurve::hash() const {
    // The last 8 bytes are the tail of the last key; with Float keys they are that key's time and
    // value.
    if (data.size() < 8)
        return 0;
    uint64_t word;
    std::memcpy(&word, data.end() - 8, 8);
    return word;
}

uint64_t AnimationCurve::checksum() const {
    // The terms add with unsigned wraparound; data_type goes through int64_t so that a negative
    // code is sign-extended.
    return mu::ChecksumBytes(name.data(), name.size()) +
           mu::ChecksumBytes(data.data(), data.size()) + uint64_t(flags) +
           uint64_t(int64_t(static_cast<int32_t>(data_type)));
}

void AnimationCurve::serialize(std::ostream& os) const {
    // The field order must match deserialize exactly.
    writeString(os, name);
    writeArray(os, data);
    writeValue(os, static_cast<int32_t>(data_type));
    writeValue(os, flags);
}

void AnimationCurve::deserialize(std::istream& is) {
    readString(is, name);
    readArray(is, data);
    int32_t code = 0;
    readValue(is, code);
    readValue(is, flags);
    // The curve stays Unknown unless the code and byte count check out below.
    data_type = DataType::Unknown;
    if (is) {
        // Only whole keys of a known layout are accepted; an untyped curve has none.
        const size_t key = isKnownDataType(code) ? kKeyBytes[code] : 0;
        // For Float3 (16-byte keys), 48 bytes pass and 50 fail; code 0 passes only with no bytes.
        const bool whole = key == 0 ? data.empty() : data.size() % key == 0;
        if (isKnownDataType(code) && whole)
            data_type = static_cast<DataType>(code);
        else
            is.setstate(std::ios::failbit);
    }
    // Any read failure, earlier or from the checks above, leaves the curve with no keys.
    if (!is)
        dropKeys(data);
}

// ---- Animation ----

namespace {

using CurveList = std::vector<std::shared_ptr<AnimationCurve>>;

bool nameLess(const std::shared_ptr<AnimationCurve>& c, std::string_view name) {
    return std::string_view(c->name) < name;
}

// The first entry whose name is not below `name` (byte order, as strcmp for names
// without zero bytes).
template <class List>
auto lowerBound(List& curves, std::string_view name) {
    // Correct only while curves stays sorted by name.
    return std::lower_bound(curves.begin(), curves.end(), name, nameLess);
}

}  // namespace

std::shared_ptr<Animation> Animation::create() {
    return createPooled<Animation>();
}

std::shared_ptr<Animation> Animation::create(std::istream& is) {
    std::shared_ptr<Animation> animation = create();
    animation->deserialize(is);
    return animation;
}

std::shared_ptr<AnimationCurve> Animation::findCurve(std::string_view name) const {
    const auto it = lowerBound(curves, name);
    if (it != curves.end() && (*it)->name == name)
        return *it;
    return nullptr;
}

std::shared_ptr<AnimationCurve> Animation::findCurve(std::string_view name,
                                                     AnimationCurve::DataType type) const {
    std::shared_ptr<AnimationCurve> curve = findCurve(name);
    return curve && curve->data_type == type ? curve : nullptr;
}

std::shared_ptr<AnimationCurve> Animation::getOrAddCurve(std::string_view name,
                                                         AnimationCurve::DataType type) {
    // An existing curve is returned with its own type, even when it differs from type.
    const auto it = lowerBound(curves, name);
    if (it != curves.end() && (*it)->name == name)
        return *it;
    std::shared_ptr<AnimationCurve> curve = AnimationCurve::create();
    curve->name = name;
    curve->data_type = type;
    // Inserting at the lower bound keeps the list sorted and the names unique.
    curves.insert(it, curve);
    return curve;
}

std::shared_ptr<AnimationCurve> Animation::addCurve(std::string_view name,
                                                    AnimationCurve::DataType type) {
    std::shared_ptr<AnimationCurve> curve = getOrAddCurve(name, type);
    // The flags of an existing curve are left as they were.
    curve->data.clear();
    curve->data_type = type;
    return curve;
}

bool Animation::eraseCurve(const AnimationCurve* curve) {
    // Linear search by pointer identity, not by name, so only this exact curve is removed.
    const auto it = std::find_if(curves.begin(), curves.end(),
                                 [curve](const auto& c) { return c.get() == curve; });
    if (it == curves.end())
        return false;
    curves.erase(it);
    return true;
}

bool Animation::isRoot() const {
    // Example: "/a" gives 0 (root), "a/b" gives 1, and a path without '/' gives npos, so it is not
    // a root.
    return path.rfind('/') == 0;
}

void Animation::clear() {
    entity_type = EntityType::Unknown;
    path.clear();
    curves.clear();
}

bool Animation::empty() const {
    return curves.empty();
}

void Animation::reserve(size_t n) {
    for (const auto& c : curves) c->reserve(n);
}

void Animation::clearEmptyCurves() {
    std::erase_if(curves, [](const auto& c) { return c->empty(); });
}

uint64_t Animation::hash() const {
    uint64_t sum = 0;
    for (const auto& c : curves) sum += c->hash();
    return sum;
}

uint64_t Animation::checksum() const {
    uint64_t sum = 0;
    for (const auto& c : curves) sum += c->checksum();
    return sum;
}

void Animation::serialize(std::ostream& os) const {
    writeValue(os, static_cast<int32_t>(entity_type));
    writeString(os, path);
    // The count is written as uint32, so the list is taken to fit in 32 bits.
    writeValue(os, static_cast<uint32_t>(curves.size()));
    for (const auto& c : curves) c->serialize(os);
}

void Animation::deserialize(std::istream& is) {
    int32_t type = 0;
    // Only types 0 to 5 are accepted; any other value fails the stream.
    if (readValue(is, type)) {
        if (type >= 0 && type <= kLastAnimatedEntityType)
            entity_type = static_cast<EntityType>(type);
        else
            is.setstate(std::ios::failbit);
    }
    readString(is, path);
    // Each entry is read as a new pooled curve; kMinCurveBytes is passed as the smallest size of
    // one curve record.
    readCountedList(
        is, curves, kMinCurveBytes,
        [](std::istream& s, std::shared_ptr<AnimationCurve>& c) { c = AnimationCurve::create(s); });
    // Name lookups are binary searches; a writer that did not keep the order must not
    // make them miss curves that are there.
    const auto byName = [](const auto& a, const auto& b) { return a->name < b->name; };
    // The is_sorted check skips the sort when the order is already right; a stable sort keeps the
    // arrival order of curves with the same name.
    if (!std::is_sorted(curves.begin(), curves.end(), byName))
        std::stable_sort(curves.begin(), curves.end(), byName);
}

void Animation::validate(const std::shared_ptr<Animation>& animation) {
    if (!animation)
        return;
    std::shared_ptr<TransformAnimation> view;
    // A Points animation gets the Transform view, whose constructor rewrites entity_type to
    // Transform.
    switch (animation->entity_type) {
        case EntityType::Transform:
        case EntityType::Points:
            view = TransformAnimation::create(animation);
            break;
        case EntityType::Camera:
            view = CameraAnimation::create(animation);
            break;
        case EntityType::Light:
            view = LightAnimation::create(animation);
            break;
        case EntityType::Mesh:
            view = MeshAnimation::create(animation);
            break;
        default:
            break;
    }
    if (view)
        view->validate();
    // Dropped before the clean-up because the view's handles may point at curves that validate
    // erased.
    view.reset();
    animation->clearEmptyCurves();
}

// ---- Views ----

namespace {

// Binds a handle to the curve of that name: an existing curve of T's type, or with
// `create` any curve of that name (added when missing) with `flags` ORed in.
template <class T>
void bind(Animation& host, TypedCurve<T>& handle, const char* name, uint32_t flags, bool create) {
    constexpr DataType type = dataTypeOf<T>();
    // An existing curve of another type keeps its type and leaves the handle invalid; the handle's
    // constructor gives an Unknown curve type T.
    handle = TypedCurve<T>(create ? host.getOrAddCurve(name, type) : host.findCurve(name, type));
    // Flags are added only in create mode and never cleared, so flags already on the curve stay.
    if (create && handle.curve())
        handle.curve()->flags |= flags;
}

// Erases the handle's curve when every key's value satisfies `pred` (so also when it
// has no keys). Empty handles and curves of another type are left alone.
template <class T, class Pred>
void eraseIfEvery(Animation& host, const TypedCurve<T>& handle, Pred pred) {
    // An invalid handle (empty, or a curve of another type) keeps its curve.
    if (!handle.valid())
        return;
    const AnimationCurve& curve = *handle.curve();
    // Reads without copying viewed bytes, since the curve is only inspected.
    const Keyframe<T>* keys = keysOf<T>(curve);
    for (size_t i = 0, n = CurveKeys<T>::size(curve); i < n; ++i)
        if (!pred(keys[i].value))
            return;
    host.eraseCurve(handle.curve());
}

// Every float component of v equals x.
template <class T>
auto everyComponentIs(float x) {
    return [x](const T& v) {
        const float* c = componentsOf(v);
        return std::all_of(c, c + kComponents<T>, [x](float f) { return f == x; });
    };
}

constexpr uint32_t kNoFlags = 0;
using F = AnimationCurve::Flag;

}  // namespace

template <class V>
std::shared_ptr<V> TransformAnimation::make(std::shared_ptr<Animation> host) {
    // A null host means building a new animation with the full curve set created.
    const bool create = !host;
    if (create)
        host = Animation::create();
    // Built with new because the constructors are protected; setupCurves runs afterwards so the
    // virtual call reaches V's override.
    std::shared_ptr<V> view(new V(std::move(host)));
    view->setupCurves(create);
    return view;
}

TransformAnimation::TransformAnimation(std::shared_ptr<Animation> h)
    : host(std::move(h)), path(host->path) {
    // Derived constructors run after this and overwrite entity_type with their own kind.
    host->entity_type = EntityType::Transform;
}

std::shared_ptr<TransformAnimation> TransformAnimation::create(std::shared_ptr<Animation> host) {
    return make<TransformAnimation>(std::move(host));
}

void TransformAnimation::setupCurves(bool create) {
    Animation& h = *host;
    bind(h, translation, "Transform.translation", F::ApplyScale | F::ApplyAxisConversion, create);
    bind(h, rotation, "Transform.rotation", F::ApplyAxisConversion, create);
    bind(h, scale, "Transform.scale", F::ApplyAxisConversion | F::ScaleVector, create);
    bind(h, visible, "Transform.visible", F::Visibility, create);
}

void TransformAnimation::reserveKeyframes(size_t n) {
    host->reserve(n);
}

void TransformAnimation::validate() {
    Animation& h = *host;
    // Translation, rotation and scale are erased only when every component of every key is kInf.
    eraseIfEvery(h, translation, everyComponentIs<mu::float3>(kInf));
    eraseIfEvery(h, rotation, everyComponentIs<mu::quatf>(kInf));
    eraseIfEvery(h, scale, everyComponentIs<mu::float3>(kInf));
    // A visibility curve without keys stays here (the final clean-up removes it); one
    // that never changes is dropped.
    if (visible.valid() && visible.size() > 0) {
        // Read before erasing; the visibility curve is dropped when every key equals the first.
        const int32_t first = keysOf<int32_t>(*visible.curve())[0].value;
        eraseIfEvery(h, visible, [first](int32_t v) { return v == first; });
    }
}

CameraAnimation::CameraAnimation(std::shared_ptr<Animation> h) : TransformAnimation(std::move(h)) {
    host->entity_type = EntityType::Camera;
}

std::shared_ptr<CameraAnimation> CameraAnimation::create(std::shared_ptr<Animation> host) {
    return make<CameraAnimation>(std::move(host));
}

void CameraAnimation::setupCurves(bool create) {
    // The base binds the transform curves first, so a camera view holds both sets.
    TransformAnimation::setupCurves(create);
    Animation& h = *host;
    bind(h, field_of_view, "Camera.fieldOfView", kNoFlags, create);
    bind(h, near_plane, "Camera.nearPlane", F::ApplyScale, create);
    bind(h, far_plane, "Camera.farPlane", F::ApplyScale, create);
    bind(h, focal_length, "Camera.focalLength", kNoFlags, create);
    bind(h, sensor_size, "Camera.sensorSize", kNoFlags, create);
    bind(h, lens_shift, "Camera.lensShift", kNoFlags, create);
}

void CameraAnimation::validate() {
    TransformAnimation::validate();
    Animation& h = *host;
    // Camera curves are erased when every key is zero, not kInf.
    const auto zero = [](float v) { return v == 0.0f; };
    eraseIfEvery(h, field_of_view, zero);
    eraseIfEvery(h, near_plane, zero);
    eraseIfEvery(h, far_plane, zero);
    eraseIfEvery(h, focal_length, zero);
    eraseIfEvery(h, sensor_size, everyComponentIs<mu::float2>(0.0f));
    eraseIfEvery(h, lens_shift, everyComponentIs<mu::float2>(0.0f));
}

LightAnimation::LightAnimation(std::shared_ptr<Animation> h) : TransformAnimation(std::move(h)) {
    host->entity_type = EntityType::Light;
}

std::shared_ptr<LightAnimation> LightAnimation::create(std::shared_ptr<Animation> host) {
    return make<LightAnimation>(std::move(host));
}

void LightAnimation::setupCurves(bool create) {
    TransformAnimation::setupCurves(create);
    Animation& h = *host;
    bind(h, color, "Light.color", kNoFlags, create);
    bind(h, intensity, "Light.intensity", kNoFlags, create);
    bind(h, range, "Light.range", F::ApplyScale, create);
    bind(h, spot_angle, "Light.spotAngle", kNoFlags, create);
}

void LightAnimation::validate() {
    TransformAnimation::validate();
    Animation& h = *host;
    // Light curves use kInf as the unset value, as the transform curves do.
    const auto unset = [](float v) { return v == kInf; };
    eraseIfEvery(h, color, everyComponentIs<mu::float4>(kInf));
    eraseIfEvery(h, intensity, unset);
    eraseIfEvery(h, range, unset);
    eraseIfEvery(h, spot_angle, unset);
}

MeshAnimation::MeshAnimation(std::shared_ptr<Animation> h) : TransformAnimation(std::move(h)) {
    host->entity_type = EntityType::Mesh;
}

std::shared_ptr<MeshAnimation> MeshAnimation::create(std::shared_ptr<Animation> host) {
    return make<MeshAnimation>(std::move(host));
}

TypedCurve<float> MeshAnimation::getBlendShapeCurve(std::string_view blend_shape_name) {
    std::string name = "Mesh.blendShape.";
    name.append(blend_shape_name);
    // Added with no flags; any existing curve of this name is returned as it is.
    return TypedCurve<float>(host->getOrAddCurve(name, DataType::Float));
}

}  // namespace ms
