// Keyframe animation data: named curves of keys of one value type, the set of curves
// that animates one entity, and typed views that bind the fixed curve set of each
// entity kind by name. Animations travel inside animation clip assets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ms/entity.h"
#include "mu/aligned_vector.h"
#include "mu/types.h"

namespace ms {

// One key of a curve: the time, then the value, packed with no padding.
template <class T>
struct Keyframe {
    float time;
    T value;
};

// A named array of keys of one value type. Held by std::shared_ptr from its pool
// (create); one thread at a time works on a curve.
class AnimationCurve {
public:
    // Fixes the key layout; the codes are part of the wire format.
    enum class DataType : int32_t {
        Unknown = 0,  // no layout yet: the curve shows no keys
        Int = 1,
        Float = 2,
        Float2 = 3,
        Float3 = 4,
        Float4 = 5,
        Quaternion = 6,
    };
    // Bits of flags; bits 0-2 tell the converters how to treat the values.
    enum Flag : uint32_t {
        ApplyScale = 1u << 0,           // the unit scale multiplies the values
        ApplyAxisConversion = 1u << 1,  // mirroring and Z-up conversion transform the values
        ScaleVector = 1u << 2,          // scale factors: axes are permuted, never negated
        Visibility = 1u << 3,           // marks the visibility curve
    };

    std::string name;
    // The keys as bytes: key count x key size of data_type. May view the buffer of the
    // mu::MemoryStream it was read from; operations that change keys copy it first.
    mu::SharedAlignedVector<char> data;
    DataType data_type = DataType::Unknown;
    uint32_t flags = 0;
    // Working storage for the caller; never serialised, hashed or compared.
    std::vector<mu::AlignedVector<char>> scratch_buffers;

    virtual ~AnimationCurve() = default;

    // A cleared curve from the curve pool, returned to it when the last reference goes.
    static std::shared_ptr<AnimationCurve> create();
    // A pooled curve filled by deserialize (check the stream afterwards).
    static std::shared_ptr<AnimationCurve> create(std::istream& is);

    // Key size in bytes of a data type: 8 to 20; 0 for Unknown and codes outside 0-6.
    static size_t keySize(DataType type);

    // Untyped key access through the row of data_type (a code outside 0-6 uses the
    // Unknown row): the key count (byte size / key size); a pointer to the time of key i
    // after copying viewed bytes (unchecked index, null for Unknown); room for n keys
    // without changing the count; trimming of a constant tail (see TypedCurve::reduce).
    // Unknown shows no keys, and reserve and reduce do nothing on it.
    size_t size() const;
    void* at(size_t i);
    void reserve(size_t n);
    void reduce(bool keep_span);

    // Name and keys emptied, data_type Unknown, flags 0, scratch buffers freed.
    void clear();
    // True when there are no key bytes.
    bool empty() const;
    // The last 8 key bytes as a little-endian uint64; 0 below 8 bytes.
    uint64_t hash() const;
    // mu::ChecksumBytes of the name and of the key bytes, plus flags and data_type
    // (sign-extended), modulo 2^64.
    uint64_t checksum() const;

    // Wire form: name (string), key bytes (byte array), int32 data type, uint32 flags.
    void serialize(std::ostream& os) const;
    // Reads the wire form; from a mu::MemoryStream the key bytes view its buffer. A data
    // type outside 0-6, or key bytes that are not whole keys of it (any bytes at all for
    // Unknown), fail the stream and leave the curve without keys and of type Unknown.
    void deserialize(std::istream& is);
};

template <class T>
constexpr AnimationCurve::DataType dataTypeOf() {
    using DT = AnimationCurve::DataType;
    if constexpr (std::is_same_v<T, int32_t>)
        return DT::Int;
    else if constexpr (std::is_same_v<T, float>)
        return DT::Float;
    else if constexpr (std::is_same_v<T, mu::float2>)
        return DT::Float2;
    else if constexpr (std::is_same_v<T, mu::float3>)
        return DT::Float3;
    else if constexpr (std::is_same_v<T, mu::float4>)
        return DT::Float4;
    else if constexpr (std::is_same_v<T, mu::quatf>)
        return DT::Quaternion;
    else
        static_assert(sizeof(T) == 0, "not a curve value type");
}

// The key operations of value type T: the row of T in the curves' operation table.
// They treat the curve's bytes as keys of T whatever its data_type says.
template <class T>
struct CurveKeys {
    using Key = Keyframe<T>;
    static_assert(sizeof(Key) == sizeof(float) + sizeof(T), "keys are packed");

    static size_t size(const AnimationCurve& c);
    static void* at(AnimationCurve& c, size_t i);
    static void reserve(AnimationCurve& c, size_t n);
    static void reduce(AnimationCurve& c, bool keep_span);
};

extern template struct CurveKeys<int32_t>;
extern template struct CurveKeys<float>;
extern template struct CurveKeys<mu::float2>;
extern template struct CurveKeys<mu::float3>;
extern template struct CurveKeys<mu::float4>;
extern template struct CurveKeys<mu::quatf>;

// A non-owning handle on one curve (or none) that reads its keys as Keyframe<T>.
// Making a handle claims an untyped curve for T, and so does every operation. A curve of
// another type keeps its type, and the handle then shows it as having no keys, so that
// keys of one layout are never read or trimmed in another.
template <class T>
class TypedCurve {
public:
    using Key = Keyframe<T>;
    static constexpr AnimationCurve::DataType kDataType = dataTypeOf<T>();

    TypedCurve() = default;
    explicit TypedCurve(AnimationCurve* curve) : curve_(curve) { claim(); }
    explicit TypedCurve(const std::shared_ptr<AnimationCurve>& curve) : TypedCurve(curve.get()) {}

    // The curve the handle was made from, of whatever type; null for an empty handle.
    AnimationCurve* curve() const { return curve_; }
    // True when the handle is on a curve whose keys are of type T.
    bool valid() const { return curve_ && curve_->data_type == kDataType; }

    // Key count; 0 unless valid.
    size_t size() const {
        claim();
        return valid() ? CurveKeys<T>::size(*curve_) : 0;
    }
    // Key i (index unchecked, below size) after copying viewed bytes; null unless valid.
    Key* at(size_t i) const {
        claim();
        return valid() ? static_cast<Key*>(CurveKeys<T>::at(*curve_, i)) : nullptr;
    }
    // Room for n keys, count unchanged; nothing unless valid.
    void reserve(size_t n) const {
        claim();
        if (valid())
            CurveKeys<T>::reserve(*curve_, n);
    }
    // Trims a constant tail: while two or more keys remain and the last value equals the
    // one before it (floats within 0.0001 per component, ints identical), the last key is
    // removed. When only the first key is left, keep_span puts the former last key back
    // after it; otherwise the curve is emptied. Fewer than two keys: nothing. Nothing
    // unless valid.
    void reduce(bool keep_span) const {
        claim();
        if (valid())
            CurveKeys<T>::reduce(*curve_, keep_span);
    }

private:
    void claim() const {
        if (curve_ && curve_->data_type == AnimationCurve::DataType::Unknown)
            curve_->data_type = kDataType;
    }

    AnimationCurve* curve_ = nullptr;
};

// The curves of one entity. Curves added through the operations below are kept in
// ascending byte order of their names with unique names, which the lookups rely on.
// Held by std::shared_ptr from its pool (create); one thread at a time works on it.
class Animation {
public:
    // Kind of the animated entity (Transform 1 to Points 5); Unknown when not set.
    EntityType entity_type = EntityType::Unknown;
    std::string path;  // path of the animated entity
    // Sorted by name; entries are never null.
    std::vector<std::shared_ptr<AnimationCurve>> curves;

    // The smallest animation record: entity type, empty path, no curves.
    static constexpr size_t kMinWireBytes = 12;

    virtual ~Animation() = default;

    // A cleared animation from the animation pool, returned to it when the last
    // reference goes.
    static std::shared_ptr<Animation> create();
    // A pooled animation filled by deserialize (check the stream afterwards).
    static std::shared_ptr<Animation> create(std::istream& is);

    // The curve of that name, or empty.
    std::shared_ptr<AnimationCurve> findCurve(std::string_view name) const;
    // The curve of that name if it has that data type, else empty.
    std::shared_ptr<AnimationCurve> findCurve(std::string_view name,
                                              AnimationCurve::DataType type) const;
    // The curve of that name whatever its type; when there is none, a new pooled curve
    // of that name and type inserted at its sorted place.
    std::shared_ptr<AnimationCurve> getOrAddCurve(std::string_view name,
                                                  AnimationCurve::DataType type);
    // As getOrAddCurve, but an existing curve loses its keys (storage kept) and takes
    // the given type; its flags stay.
    std::shared_ptr<AnimationCurve> addCurve(std::string_view name, AnimationCurve::DataType type);
    // Removes the entry holding this very curve, keeping the order of the others;
    // false when it is not in the list.
    bool eraseCurve(const AnimationCurve* curve);

    // True when the last '/' of path is its first byte ("/name", or a lone "/").
    bool isRoot() const;
    // entity_type Unknown, path empty, every curve released.
    void clear();
    // True when there are no curves.
    bool empty() const;
    // Room for n keys on every curve.
    void reserve(size_t n);
    // Removes the curves without key bytes, keeping the order of the rest.
    void clearEmptyCurves();
    // Sums of the curves' hash and checksum, modulo 2^64 (0 without curves).
    uint64_t hash() const;
    uint64_t checksum() const;

    // Wire form: int32 entity type, path (string), uint32 curve count, then each curve.
    void serialize(std::ostream& os) const;
    // Reads the wire form; every curve entry becomes a fresh pooled curve. An entity type
    // outside 0-5 or a curve that fails to read fails the stream and leaves no curves.
    // Curves that arrive out of name order are put in order (stable), so that lookups
    // find them.
    void deserialize(std::istream& is);

    // Drops the curves that carry no animation: binds the view of entity_type over the
    // animation (Transform for 1 and 5, Camera 2, Light 3, Mesh 4; none otherwise), lets
    // it validate, then removes the curves without keys. A view rewrites entity_type, so
    // a Points animation leaves with Transform. A null pointer is ignored.
    static void validate(const std::shared_ptr<Animation>& animation);
};

// A view that binds the transform curves of an animation by name. The host's curve list
// owns the curves; the view keeps the host alive. Views are plain shared objects.
class TransformAnimation {
public:
    std::shared_ptr<Animation> host;
    std::string& path;  // the host's path
    TypedCurve<mu::float3> translation;
    TypedCurve<mu::quatf> rotation;
    TypedCurve<mu::float3> scale;
    TypedCurve<int32_t> visible;

    // With a host: a view over it that binds the curves it has. Without one: a view over
    // a new pooled animation with the full curve set created.
    static std::shared_ptr<TransformAnimation> create(std::shared_ptr<Animation> host = {});

    virtual ~TransformAnimation() = default;
    TransformAnimation(const TransformAnimation&) = delete;
    TransformAnimation& operator=(const TransformAnimation&) = delete;

    // Binds each handle to its curve by name. Without create, a curve that is absent or
    // has another data type leaves the handle empty; with create, missing curves are
    // added and the view's flags ORed into its curves.
    virtual void setupCurves(bool create);
    // Room for n keys on every curve of the host, bound or not.
    virtual void reserveKeyframes(size_t n);
    // Erases (through the host) every bound curve that carries no animation. Handles of
    // erased curves are stale afterwards; the view is then only destroyed.
    virtual void validate();

protected:
    // Writes the view's kind into the host's entity_type.
    explicit TransformAnimation(std::shared_ptr<Animation> host);

    // Builds a view of class V over host (or a new animation) and binds its curves.
    template <class V>
    static std::shared_ptr<V> make(std::shared_ptr<Animation> host);
};

class CameraAnimation : public TransformAnimation {
public:
    TypedCurve<float> field_of_view;
    TypedCurve<float> near_plane;
    TypedCurve<float> far_plane;
    TypedCurve<float> focal_length;
    TypedCurve<mu::float2> sensor_size;
    TypedCurve<mu::float2> lens_shift;

    static std::shared_ptr<CameraAnimation> create(std::shared_ptr<Animation> host = {});

    void setupCurves(bool create) override;
    void validate() override;

protected:
    friend class TransformAnimation;
    explicit CameraAnimation(std::shared_ptr<Animation> host);
};

class LightAnimation : public TransformAnimation {
public:
    TypedCurve<mu::float4> color;
    TypedCurve<float> intensity;
    TypedCurve<float> range;
    TypedCurve<float> spot_angle;

    static std::shared_ptr<LightAnimation> create(std::shared_ptr<Animation> host = {});

    void setupCurves(bool create) override;
    void validate() override;

protected:
    friend class TransformAnimation;
    explicit LightAnimation(std::shared_ptr<Animation> host);
};

// The transform curves plus one float curve per blend shape, which validation leaves
// alone.
class MeshAnimation : public TransformAnimation {
public:
    static std::shared_ptr<MeshAnimation> create(std::shared_ptr<Animation> host = {});

    // The curve "Mesh.blendShape.<name>", added (Float, no flags) when the host has none.
    // An existing curve of another type is returned as it is (the handle is not valid).
    TypedCurve<float> getBlendShapeCurve(std::string_view blend_shape_name);

protected:
    friend class TransformAnimation;
    explicit MeshAnimation(std::shared_ptr<Animation> host);
};

}  // namespace ms
