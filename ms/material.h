// The material asset: an index, a shader name, an ordered list of named, typed
// properties and an ordered list of named boolean keywords. A property's value is kept
// as raw bytes with a type code, so every kind of value travels the same way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "ms/asset.h"
#include "mu/aligned_vector.h"
#include "mu/types.h"

namespace ms {

class Texture;

// A texture slot's value: the id of an ms::Texture asset. The fields after the id are
// always written as shown here and interpreted only by the receiver.
struct TextureReference {
    int32_t id = -1;  // -1 when no texture
    uint32_t reserved = 0;
    mu::float2 scale = {1.0f, 1.0f};
    mu::float2 offset = {0.0f, 0.0f};
};
static_assert(sizeof(TextureReference) == 24);

// One named value: an array of elements of its type kept as raw bytes (a single value is
// an array of one). The bytes are owned 64-byte aligned storage or a view borrowed from
// the mu::MemoryStream the property was read from; every setter replaces them with owned
// bytes.
class MaterialProperty {
public:
    // Type code and element of the value bytes.
    enum class Type : int32_t {
        None = 0,     // no value; array length 0
        Int = 1,      // int32
        Float = 2,    // float
        Vector = 3,   // 4 floats
        Matrix = 4,   // 4 x 4 floats, column after column
        Texture = 5,  // TextureReference
        String = 6,   // bytes
    };

    std::string name;
    Type type = Type::None;
    mu::SharedAlignedVector<char> data;

    MaterialProperty() = default;
    // Named single values; a null name gives an empty one.
    MaterialProperty(const char* name, float v);
    MaterialProperty(const char* name, const mu::float3& v);
    MaterialProperty(const char* name, int32_t v);
    // A String property of exactly n bytes copied from bytes.
    MaterialProperty(const char* name, const char* bytes, size_t n);

    // Moving moves the name and the bytes and copies the type; move assignment exchanges
    // the two properties' bytes. Properties are not copied (a copy would borrow bytes).
    MaterialProperty(MaterialProperty&& other) noexcept;
    MaterialProperty& operator=(MaterialProperty&& other) noexcept;
    MaterialProperty(const MaterialProperty&) = delete;
    MaterialProperty& operator=(const MaterialProperty&) = delete;

    // Setters: each sets the type and replaces the bytes with exactly the bytes of the
    // value. Vectors are widened to 4 floats with zeros (x, y, 0, 0 and x, y, z, 0);
    // matrices have each column widened with zeros and the missing columns taken from the
    // 4 x 4 identity. A null array or string pointer counts as no elements.
    void setInt(int32_t v);
    void setFloat(float v);
    void setFloatArray(const float* v, size_t n);
    void setVector(const mu::float2& v);
    void setVector(const mu::float3& v);
    void setVector(const mu::float4& v);
    void setVectorArray(const mu::float2* v, size_t n);
    void setVectorArray(const mu::float3* v, size_t n);
    void setVectorArray(const mu::float4* v, size_t n);
    void setMatrix(const mu::float2x2& v);
    void setMatrix(const mu::float3x3& v);
    void setMatrix(const mu::float4x4& v);
    void setMatrixArray(const mu::float2x2* v, size_t n);
    void setMatrixArray(const mu::float3x3* v, size_t n);
    void setMatrixArray(const mu::float4x4* v, size_t n);
    // A reference to the texture's id (-1 for an empty pointer) with the default fields.
    void setTexture(const std::shared_ptr<Texture>& texture);
    void setTexture(const TextureReference& v);
    // Exactly n bytes; a terminating zero is stored only when n counts it.
    void setString(const char* bytes, size_t n);

    // The first element read as T (int32_t, float, mu::float4, mu::float4x4,
    // TextureReference) whatever the stored type; bytes missing at the end read as zero.
    template <class T>
    T get() const;
    // The bytes as an array of T, getArrayLength() elements for the stored type; null
    // when there are no bytes. The stored type is not checked.
    template <class T>
    const T* getArray() const {
        return data.empty() ? nullptr : reinterpret_cast<const T*>(data.data());
    }
    // Elements in the bytes: bytes / element size for the known types, 0 for None, and 1
    // for a type code of no known type.
    size_t getArrayLength() const;
    // Copies all value bytes to dst.
    void copyTo(void* dst) const;
    // mu::ChecksumBytes of the value bytes.
    uint64_t checksum() const;

    // Name as a string, int32 type, value bytes as a byte array.
    void serialize(std::ostream& os) const;
    void deserialize(std::istream& is);

    // Names, types and bytes equal.
    bool operator==(const MaterialProperty& other) const;
    bool operator!=(const MaterialProperty& other) const { return !(*this == other); }

private:
    void setBytes(Type t, const void* bytes, size_t n);
    // Type t with n elements of Out, each made by widen(v[i]).
    template <class Out, class In, class Widen>
    void setWidened(Type t, const In* v, size_t n, Widen widen);
};

// One named flag. The value is kept as the byte that was set or read (0 or 1 when set
// here); the wire and the checksum carry that byte.
class MaterialKeyword {
public:
    std::string name;
    uint8_t value = 0;

    MaterialKeyword() = default;
    // A null name gives an empty one.
    MaterialKeyword(const char* name, bool value);

    bool getValue() const { return value != 0; }

    // Name as a string, value as a padded byte.
    void serialize(std::ostream& os) const;
    void deserialize(std::istream& is);

    bool operator==(const MaterialKeyword& other) const {
        return name == other.name && value == other.value;
    }
    bool operator!=(const MaterialKeyword& other) const { return !(*this == other); }
};

class Material : public Asset {
public:
    int32_t index = 0;
    std::string shader;

    Material() = default;

    // A cleared material from its pool, returned to it when the last reference goes.
    static std::shared_ptr<Material> create();
    // The next asset of the stream, which must be a material (else the factory's error).
    static std::shared_ptr<Material> create(std::istream& is);
    // A bare pointer from the Material pool; hand it back with release.
    static Material* createRaw();
    // Clears this material and puts it back on the Material pool.
    void release();

    AssetType getType() const override;
    // Asset part, index, shader as a string, the property list and the keyword list
    // (each a uint32 count and the records in list order).
    void serialize(std::ostream& os) const override;
    void deserialize(std::istream& is) override;
    // Name emptied, id -1, index 0, shader emptied, no properties or keywords (the lists
    // keep their capacity).
    void clear() override;
    // The checksum: materials have no cheaper hash.
    uint64_t hash() const override;
    // index (as an unsigned 32-bit value) + mu::ChecksumBytes of the shader + each
    // property's checksum + each keyword's value byte, wrapping. Names, id and type codes
    // take no part.
    uint64_t checksum() const override;

    // Properties: names compare byte for byte, and every lookup uses the first property
    // of the name. setProperty gives an existing property of the name the argument's
    // type and bytes in place (the old bytes end up in the argument); otherwise it
    // appends the argument. A null name matches nothing.
    void setProperty(MaterialProperty&& property);
    MaterialProperty* findProperty(const char* name);
    const MaterialProperty* findProperty(const char* name) const;
    // Removes the first property of the name; the ones after it move up.
    void eraseProperty(const char* name);
    int getPropertyCount() const { return static_cast<int>(properties_.size()); }
    // The i-th property; null for an index outside the list.
    MaterialProperty* getProperty(int i);
    const MaterialProperty* getProperty(int i) const;

    // Keywords, with the same rules; addKeyword gives an existing keyword of the name the
    // argument's value.
    void addKeyword(MaterialKeyword&& keyword);
    MaterialKeyword* findKeyword(const char* name);
    const MaterialKeyword* findKeyword(const char* name) const;
    void eraseKeyword(const char* name);
    int getKeywordCount() const { return static_cast<int>(keywords_.size()); }
    MaterialKeyword* getKeyword(int i);
    const MaterialKeyword* getKeyword(int i) const;

    // Names, shaders, properties and keywords equal, in list order; id and index are not
    // compared.
    bool operator==(const Material& other) const;
    bool operator!=(const Material& other) const { return !(*this == other); }

private:
    std::vector<MaterialProperty> properties_;
    std::vector<MaterialKeyword> keywords_;
};

template <class T>
T MaterialProperty::get() const {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memset(static_cast<void*>(&v), 0, sizeof(T));
    if (!data.empty())
        std::memcpy(static_cast<void*>(&v), data.data(), std::min(sizeof(T), data.size()));
    return v;
}

}  // namespace ms
