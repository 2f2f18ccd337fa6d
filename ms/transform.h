// The transform entity: a scene node with position, rotation and scale, a visibility
// word, an optional reference to an entity it instances, and named typed values. Every
// other entity kind derives from it, so its wire part follows the entity part of all of
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ms/entity.h"
#include "ms/shared_text.h"
#include "mu/aligned_vector.h"
#include "mu/types.h"

namespace ms {

// Five independent visibility switches in bits 0 to 4; -1 (all bits set) means unset.
// An object that is hidden has bits 0, 1 and 2 cleared.
struct VisibilityFlags {
    int32_t bits = 31;  // all five switches on

    constexpr VisibilityFlags() = default;
    constexpr explicit VisibilityFlags(int32_t word) : bits(word) {}
    // The first switch becomes bit 0, the second bit 1, and so on.
    constexpr VisibilityFlags(bool s0, bool s1, bool s2, bool s3, bool s4)
        : bits(int32_t(s0) | int32_t(s1) << 1 | int32_t(s2) << 2 | int32_t(s3) << 3 |
               int32_t(s4) << 4) {}

    static constexpr VisibilityFlags unset() { return VisibilityFlags(-1); }
    constexpr bool isUnset() const { return bits == -1; }
    friend constexpr bool operator==(VisibilityFlags, VisibilityFlags) = default;
};
static_assert(sizeof(VisibilityFlags) == 4, "travels as one int32");

// Element layouts of the 2x2 and 3x3 matrix kinds of a named value.
struct float2x2 {
    mu::float2 m[2];
};
struct float3x3 {
    mu::float3 m[3];
};

// A named typed value carried by a transform. Copying shares the value bytes (the copy
// views the source's bytes, which must outlive it, until it is written or detached);
// moving hands the bytes over.
class NamedValue {
public:
    enum class Type : int32_t {
        Unknown = 0,
        String = 1,  // bytes of text
        Int = 2,
        Float = 3,
        Float2 = 4,
        Float3 = 5,
        Float4 = 6,
        Quaternion = 7,
        Float2x2 = 8,
        Float3x3 = 9,
        Float4x4 = 10,
    };

    // The kind of each element type that set and get accept.
    template <class V>
    static constexpr Type kindOf();

    std::string name;
    Type type = Type::Unknown;
    mu::SharedAlignedVector<char> data;  // the value bytes

    // Type String with a copy of the given bytes.
    void setString(const char* bytes, size_t length);
    // The kind of V with a copy of one value or of count values; old bytes are dropped.
    template <class V>
    void set(const V& value) {
        set(&value, 1);
    }
    template <class V>
    void set(const V* values, size_t count) {
        type = kindOf<V>();
        data.assign(reinterpret_cast<const char*>(values), count * sizeof(V));
    }
    // The value bytes read as V; the type is not checked.
    template <class V>
    const V* get() const {
        static_assert(kindOf<V>() != Type::Unknown);
        return reinterpret_cast<const V*>(data.data());
    }

    // Byte count over the element size of the type; 0 for Unknown and unknown codes.
    size_t elementCount() const;
    // mu::ChecksumBytes over the value bytes.
    uint64_t checksum() const;
    // Copies the value bytes to dst.
    void copyTo(void* dst) const;
    // Gives the value its own copy of bytes it views.
    void detach() { data.detach(); }

    // Wire form: name (string), int32 type, the value bytes as a byte array (u32 count,
    // bytes, zero padding to a multiple of 4). Read from a mu::MemoryStream, the bytes
    // view the stream's buffer.
    void serialize(std::ostream& os) const;
    void deserialize(std::istream& is);

    // Equal names, types and byte counts, and the same buffer or equal bytes.
    friend bool operator==(const NamedValue& a, const NamedValue& b);
};

template <class V>
constexpr NamedValue::Type NamedValue::kindOf() {
    if constexpr (std::is_same_v<V, int32_t>)
        return Type::Int;
    else if constexpr (std::is_same_v<V, float>)
        return Type::Float;
    else if constexpr (std::is_same_v<V, mu::float2>)
        return Type::Float2;
    else if constexpr (std::is_same_v<V, mu::float3>)
        return Type::Float3;
    else if constexpr (std::is_same_v<V, mu::float4>)
        return Type::Float4;
    else if constexpr (std::is_same_v<V, mu::quatf>)
        return Type::Quaternion;
    else if constexpr (std::is_same_v<V, float2x2>)
        return Type::Float2x2;
    else if constexpr (std::is_same_v<V, float3x3>)
        return Type::Float3x3;
    else if constexpr (std::is_same_v<V, mu::float4x4>)
        return Type::Float4x4;
    else
        static_assert(sizeof(V) == 0, "not a named-value element type");
}

// A scene node. Members are unset until given a value (+infinity in every float
// component, -1 visibility); updateDataFlags turns that into the data-flag word, and
// serialisation writes only what the word announces.
//
// Copy assignment copies the entity and transform parts as clone does, the named values
// as views of the source's bytes.
class Transform : public Entity {
public:
    // Bits of data_flags, shared by every entity kind.
    enum DataFlag : uint32_t {
        Unchanged = 1u << 0,  // set by diff and strip: nothing else of the part follows
        HasPosition = 1u << 1,
        HasRotation = 1u << 2,
        HasScale = 1u << 3,
        HasVisibility = 1u << 4,
        HasIntA = 1u << 5,  // set by the caller only
        HasIntB = 1u << 6,  // set by the caller only
        HasReference = 1u << 7,
        HasNamedValues = 1u << 8,
    };
    static constexpr uint32_t kDefaultDataFlags = HasPosition | HasRotation | HasScale;

    uint32_t data_flags = kDefaultDataFlags;
    mu::float3 position;
    mu::quatf rotation;
    mu::float3 scale;
    VisibilityFlags visibility = VisibilityFlags::unset();
    int32_t int_a = 0;  // opaque values carried with the transform
    int32_t int_b = 0;
    SharedText reference;  // path of the entity this transform instances; empty for none
    std::vector<NamedValue> named_values;  // sorted by name
    // Not serialised:
    int32_t order = 0;            // send order given by the entity manager
    Transform* parent = nullptr;  // resolved by the scene; not owning

    Transform();

    // Filled by the scene: toMatrix, and the parent's world matrix applied after it.
    // Identity until set; only resolved transforms spend storage on them.
    const mu::float4x4& localMatrix() const;
    const mu::float4x4& globalMatrix() const;
    void setLocalMatrix(const mu::float4x4& m);
    void setGlobalMatrix(const mu::float4x4& m);

    // A cleared transform from the Transform pool (or a new one), returned to it when the
    // last reference goes.
    static std::shared_ptr<Transform> create();
    static std::shared_ptr<Transform> create(std::string path);
    // A bare pointer from the Transform pool; hand it back with release.
    static Transform* createRaw();
    // Clears this transform and puts it back on the Transform pool.
    void release();

    EntityType getType() const override;
    void serialize(std::ostream& os) const override;
    void deserialize(std::istream& is) override;
    // Gives the named values their own copies of bytes they view.
    void detach() override;
    // Recomputes HasPosition, HasRotation, HasScale, HasVisibility, HasReference and
    // HasNamedValues; the other bits stay as they are.
    void updateDataFlags() override;
    // For a plain transform (not a kind derived from it): the bytes serialize writes for a
    // copy whose transfer id is -1 and whose data flags updateDataFlags brought up to date,
    // Unchanged cleared. That is its whole content whatever its own id and flags say; the
    // change trackers digest it without making the copy.
    void serializeContent(std::ostream& os) const;
    bool isUnchanged() const override;
    bool strip(const Entity& base) override;
    bool merge(const Entity& base) override;
    bool diff(const Entity& a, const Entity& b) override;
    bool lerp(const Entity& a, const Entity& b, float t) override;
    void clear() override;
    // Checksums of position, rotation, scale and the reference bytes, plus int_a, int_b
    // and visibility as unsigned 32-bit numbers; wrapping sum.
    uint64_t transformChecksum() const override;
    // A pooled ms::Transform with every field copied; its named values own their bytes.
    std::shared_ptr<Entity> clone(bool detach = false) const override;

    // Position, rotation and scale from a matrix whose columns c0, c1, c2 are the images
    // of the axes and c3 the translation. A mirroring matrix gives a negative uniform
    // sign on the scale; a scale within 0.0001 of 1 on every axis becomes exactly 1.
    // Other fields and data_flags are unchanged.
    void setFromMatrix(const mu::float4x4& m);
    // Scale first, then rotation, then translation.
    mu::float4x4 toMatrix() const;
    // Applies m in local space: m acts first, then this transform.
    void applyMatrix(const mu::float4x4& m);
    // Both matrices to the identity; position 0, rotation identity, scale 1.
    void resetToIdentity();
    // The transform parts agree: floats within 0.0001 (a NaN difference counts as equal),
    // visibility, ints, reference and named values equal.
    bool equals(const Transform& other) const;

    // Appends and sorts the list by name (bytewise). A copied value gets its own bytes.
    void addNamedValue(const NamedValue& value);
    void addNamedValue(NamedValue&& value);
    // The value with exactly this name, or null.
    NamedValue* findNamedValue(const char* name);
    const NamedValue* findNamedValue(const char* name) const;
    // The value at index, which must be below named_values.size().
    NamedValue* getNamedValue(int32_t index);

private:
    void sortNamedValues();
    // data_flags as updateDataFlags would make them.
    uint32_t computedDataFlags() const;
    // The transform part under the given flag word.
    void serializeTransformPart(std::ostream& os, uint32_t flags) const;

private:
    // Storage made by the first set; copies copy it, clear gives it back.
    struct SceneMatrices {
        mu::float4x4 local;
        mu::float4x4 global;
    };
    class SceneMatricesHolder {
    public:
        SceneMatricesHolder() = default;
        SceneMatricesHolder(const SceneMatricesHolder& other) : m_(copyOf(other)) {}
        SceneMatricesHolder& operator=(const SceneMatricesHolder& other) {
            if (this != &other)
                m_ = copyOf(other);
            return *this;
        }
        SceneMatricesHolder(SceneMatricesHolder&&) noexcept = default;
        SceneMatricesHolder& operator=(SceneMatricesHolder&&) noexcept = default;

        const SceneMatrices* get() const { return m_.get(); }
        SceneMatrices& make();  // both identity when new
        void reset() { m_.reset(); }

    private:
        static std::unique_ptr<SceneMatrices> copyOf(const SceneMatricesHolder& other) {
            return other.m_ ? std::make_unique<SceneMatrices>(*other.m_) : nullptr;
        }
        std::unique_ptr<SceneMatrices> m_;
    };
    SceneMatricesHolder matrices_;
};

}  // namespace ms
