/*
 * Implements material properties, material keywords and the material asset that holds an ordered
 * list of each. A property stores its value as a typed byte array. Vectors and matrices are
 * widened to float4 and float4x4 on every set, so each element of a type has a single size. The
 * material keys both lists by exact name and replaces a repeated name's value in place. Its
 * serialize, deserialize, checksum and equality all walk the lists in stored order.
 */
#include "ms/material.h"

#include <new>
#include <utility>

#include "ms/pool.h"
#include "ms/texture.h"
#include "ms/wire.h"
#include "mu/kernels/checksum.h"

namespace ms {

namespace {

// Least bytes of one record on the wire: a property is an empty name, a type code and
// an empty byte array; a keyword an empty name and a padded byte.
constexpr size_t kMinPropertyBytes = 12;
constexpr size_t kMinKeywordBytes = 8;

// Lets every constructor take a null name as the empty string.
const char* orEmpty(const char* s) {
    return s ? s : "";
}

// The first element of list whose name is exactly the n bytes at name.
template <class List>
auto findByName(List& list, const char* name, size_t n) {
    // The length is compared before memcmp, so no read goes past either name. Because this form
    // takes an explicit length, names containing zero bytes still match.
    return std::find_if(list.begin(), list.end(), [&](const auto& e) {
        return e.name.size() == n && std::memcmp(e.name.data(), name, n) == 0;
    });
}

// The same for a C string; a null name matches nothing.
template <class List>
auto findByName(List& list, const char* name) {
    // strlen stops at the first zero byte, so this form cannot find a name that contains one.
    return name ? findByName(list, name, std::strlen(name)) : list.end();
}

// Pointer to the element, or null at the end.
template <class List, class It>
auto* found(List& list, It it) {
    return it == list.end() ? nullptr : &*it;
}

template <class List>
void eraseByName(List& list, const char* name) {
    auto it = findByName(list, name);
    if (it != list.end())
        list.erase(it);
}

template <class List>
auto* elementAt(List& list, int i) {
    // A negative or too-large index gives null. The cast to size_t happens only after i >= 0 is
    // known.
    return i >= 0 && size_t(i) < list.size() ? &list[size_t(i)] : nullptr;
}

// Missing vector components are filled with 0.
mu::float4 widen(const mu::float2& v) {
    return {v.x, v.y, 0.0f, 0.0f};
}
mu::float4 widen(const mu::float3& v) {
    return {v.x, v.y, v.z, 0.0f};
}
mu::float4 widen(const mu::float4& v) {
    return v;
}

// The two rows are padded with zeros, and the remaining two rows come from the identity matrix.
mu::float4x4 widen(const mu::float2x2& v) {
    return {{widen(v.m[0]), widen(v.m[1]), {0, 0, 1, 0}, {0, 0, 0, 1}}};
}
mu::float4x4 widen(const mu::float3x3& v) {
    return {{widen(v.m[0]), widen(v.m[1]), widen(v.m[2]), {0, 0, 0, 1}}};
}
mu::float4x4 widen(const mu::float4x4& v) {
    return v;
}

}  // namespace

// ---- MaterialProperty ----

MaterialProperty::MaterialProperty(const char* name, float v) : name(orEmpty(name)) {
    setFloat(v);
}

MaterialProperty::MaterialProperty(const char* name, const mu::float3& v) : name(orEmpty(name)) {
    setVector(v);
}

MaterialProperty::MaterialProperty(const char* name, int32_t v) : name(orEmpty(name)) {
    setInt(v);
}

// bytes may be null, which yields a String property with no bytes (see setBytes).
MaterialProperty::MaterialProperty(const char* name, const char* bytes, size_t n)
    : name(orEmpty(name)) {
    setString(bytes, n);
}

MaterialProperty::MaterialProperty(MaterialProperty&& other) noexcept
    : name(std::move(other.name)), type(other.type), data(std::move(other.data)) {}

// Swapping data hands this property's old bytes to other instead of freeing them here.
MaterialProperty& MaterialProperty::operator=(MaterialProperty&& other) noexcept {
    if (this != &other) {
        name = std::move(other.name);
        type = other.type;
        std::swap(data, other.data);
    }
    return *this;
}

void MaterialProperty::setBytes(Type t, const void* bytes, size_t n) {
    type = t;
    // A null pointer stores no bytes whatever n is, but the type is still set. For example,
    // setString(nullptr, 5) gives a String of length 0.
    data.assign(static_cast<const char*>(bytes), bytes ? n : 0);
}

template <class Out, class In, class Widen>
void MaterialProperty::setWidened(Type t, const In* v, size_t n, Widen widen) {
    if (!v)
        n = 0;
    // Keeps n * sizeof(Out) from wrapping. With 64-byte matrices, any n above SIZE_MAX / 64 throws
    // instead of allocating a short buffer.
    if (n > SIZE_MAX / sizeof(Out))
        throw std::bad_alloc();
    type = t;
    data.resize_discard(n * sizeof(Out));
    char* out = data.data();
    // Each widened element is copied bytewise into the char buffer, so no cast of that buffer to
    // Out is needed.
    for (size_t i = 0; i < n; ++i) {
        const Out e = widen(v[i]);
        std::memcpy(out + i * sizeof(Out), &e, sizeof(Out));
    }
}

void MaterialProperty::setInt(int32_t v) {
    setBytes(Type::Int, &v, sizeof(v));
}
void MaterialProperty::setFloat(float v) {
    setBytes(Type::Float, &v, sizeof(v));
}

void MaterialProperty::setFloatArray(const float* v, size_t n) {
    setWidened<float>(Type::Float, v, n, [](float f) { return f; });
}

void MaterialProperty::setVector(const mu::float2& v) {
    // A single value is stored as an array of one, and getArrayLength then reports 1.
    setVectorArray(&v, 1);
}
void MaterialProperty::setVector(const mu::float3& v) {
    setVectorArray(&v, 1);
}
void MaterialProperty::setVector(const mu::float4& v) {
    setVectorArray(&v, 1);
}

void MaterialProperty::setVectorArray(const mu::float2* v, size_t n) {
    setWidened<mu::float4>(Type::Vector, v, n, [](const auto& e) { return widen(e); });
}
void MaterialProperty::setVectorArray(const mu::float3* v, size_t n) {
    setWidened<mu::float4>(Type::Vector, v, n, [](const auto& e) { return widen(e); });
}
void MaterialProperty::setVectorArray(const mu::float4* v, size_t n) {
    setWidened<mu::float4>(Type::Vector, v, n, [](const auto& e) { return widen(e); });
}

void MaterialProperty::setMatrix(const mu::float2x2& v) {
    setMatrixArray(&v, 1);
}
void MaterialProperty::setMatrix(const mu::float3x3& v) {
    setMatrixArray(&v, 1);
}
void MaterialProperty::setMatrix(const mu::float4x4& v) {
    setMatrixArray(&v, 1);
}

void MaterialProperty::setMatrixArray(const mu::float2x2* v, size_t n) {
    setWidened<mu::float4x4>(Type::Matrix, v, n, [](const auto& e) { return widen(e); });
}
void MaterialProperty::setMatrixArray(const mu::float3x3* v, size_t n) {
    setWidened<mu::float4x4>(Type::Matrix, v, n, [](const auto& e) { return widen(e); });
}
void MaterialProperty::setMatrixArray(const mu::float4x4* v, size_t n) {
    setWidened<mu::float4x4>(Type::Matrix, v, n, [](const auto& e) { return widen(e); });
}

void MaterialProperty::setTexture(const std::shared_ptr<Texture>& texture) {
    TextureReference reference;
    // A null texture is stored as id -1; the reference's other fields keep their defaults.
    reference.id = texture ? texture->id : -1;
    setTexture(reference);
}

void MaterialProperty::setTexture(const TextureReference& v) {
    setBytes(Type::Texture, &v, sizeof(v));
}

void MaterialProperty::setString(const char* bytes, size_t n) {
    setBytes(Type::String, bytes, n);
}

// Derives the element count from the byte size. Int and Float elements are 4 bytes each and a
// String counts its bytes. For example, three float3 values are stored as 48 bytes, giving 48 / 16
// = 3.
size_t MaterialProperty::getArrayLength() const {
    const size_t bytes = data.size();
    switch (type) {
        case Type::None:
            return 0;
        case Type::Int:
        case Type::Float:
            return bytes / 4;
        case Type::Vector:
            return bytes / sizeof(mu::float4);
        case Type::Matrix:
            return bytes / sizeof(mu::float4x4);
        case Type::Texture:
            return bytes / sizeof(TextureReference);
        case Type::String:
            return bytes;
    }
    // Reached only for a type code outside the enumerators, such as one read from the wire.
    return 1;
}

void MaterialProperty::copyTo(void* dst) const {
    // dst must have room for data.size() bytes; nothing is written for an empty property.
    if (!data.empty())
        std::memcpy(dst, data.data(), data.size());
}

uint64_t MaterialProperty::checksum() const {
    return mu::ChecksumBytes(data.data(), data.size());
}

void MaterialProperty::serialize(std::ostream& os) const {
    writeString(os, name);
    writeValue(os, type);
    writeArray(os, data);
}

void MaterialProperty::deserialize(std::istream& is) {
    readString(is, name);
    readValue(is, type);
    readArray(is, data);
}

bool MaterialProperty::operator==(const MaterialProperty& other) const {
    if (name != other.name || type != other.type || data.size() != other.data.size())
        return false;
    // Properties viewing the same bytes are equal without a comparison.
    return data.data() == other.data.data() || data.empty() ||
           std::memcmp(data.data(), other.data.data(), data.size()) == 0;
}

// ---- MaterialKeyword ----

MaterialKeyword::MaterialKeyword(const char* name, bool value)
    : name(orEmpty(name)), value(value ? 1 : 0) {}

void MaterialKeyword::serialize(std::ostream& os) const {
    writeString(os, name);
    // The flag is written as one byte padded on the wire, which is what kMinKeywordBytes allows
    // for.
    writePaddedByte(os, value);
}

void MaterialKeyword::deserialize(std::istream& is) {
    readString(is, name);
    readPaddedByte(is, value);
}

// ---- Material ----

std::shared_ptr<Material> Material::create() {
    return createPooled<Material>();
}

std::shared_ptr<Material> Material::create(std::istream& is) {
    return createAs<Material>(is);
}

// Takes a material from the same pool that create uses. It must be given back through release, not
// deleted.
Material* Material::createRaw() {
    return ObjectPool<Material>::instance().pull();
}

void Material::release() {
    // The material is reset before it is pushed, so the next pull receives a cleared object. It
    // must not be used after this call.
    PoolReset<Material>::apply(*this);
    ObjectPool<Material>::instance().push(this);
}

AssetType Material::getType() const {
    return AssetType::Material;
}

void Material::serialize(std::ostream& os) const {
    Asset::serialize(os);
    writeValue(os, index);
    writeString(os, shader);
    writeList(os, properties_);
    writeList(os, keywords_);
}

void Material::deserialize(std::istream& is) {
    Asset::deserialize(is);
    readValue(is, index);
    readString(is, shader);
    // The two constants pass readCountedList the smallest wire size of one record of each kind.
    readCountedList(is, properties_, kMinPropertyBytes,
                    [](std::istream& s, MaterialProperty& p) { p.deserialize(s); });
    readCountedList(is, keywords_, kMinKeywordBytes,
                    [](std::istream& s, MaterialKeyword& k) { k.deserialize(s); });
}

void Material::clear() {
    Asset::clear();
    index = 0;
    shader.clear();
    properties_.clear();
    keywords_.clear();
}

// The hash is the checksum, so names are not part of it: neither the material's name nor its
// property or keyword names.
uint64_t Material::hash() const {
    return checksum();
}

uint64_t Material::checksum() const {
    // A wrapping sum, so reordering properties or keywords leaves it unchanged. Property types are
    // not included, and each keyword adds only its byte value.
    uint64_t sum = uint32_t(index);
    sum += mu::ChecksumBytes(shader.data(), shader.size());
    for (const MaterialProperty& p : properties_) sum += p.checksum();
    for (const MaterialKeyword& k : keywords_) sum += k.value;
    return sum;
}

void Material::setProperty(MaterialProperty&& property) {
    // Matched by the name's bytes and length, so a name containing zero bytes still finds its
    // entry.
    auto it = findByName(properties_, property.name.data(), property.name.size());
    if (it == properties_.end()) {
        properties_.push_back(std::move(property));
        return;
    }
    // The existing entry keeps its position and name. Its old bytes end up in the moved-from
    // argument.
    it->type = property.type;
    std::swap(it->data, property.data);
}

MaterialProperty* Material::findProperty(const char* name) {
    return found(properties_, findByName(properties_, name));
}

const MaterialProperty* Material::findProperty(const char* name) const {
    return found(properties_, findByName(properties_, name));
}

void Material::eraseProperty(const char* name) {
    eraseByName(properties_, name);
}

MaterialProperty* Material::getProperty(int i) {
    return elementAt(properties_, i);
}
const MaterialProperty* Material::getProperty(int i) const {
    return elementAt(properties_, i);
}

void Material::addKeyword(MaterialKeyword&& keyword) {
    auto it = findByName(keywords_, keyword.name.data(), keyword.name.size());
    if (it == keywords_.end())
        keywords_.push_back(std::move(keyword));
    else
        it->value = keyword.value;
}

MaterialKeyword* Material::findKeyword(const char* name) {
    return found(keywords_, findByName(keywords_, name));
}

const MaterialKeyword* Material::findKeyword(const char* name) const {
    return found(keywords_, findByName(keywords_, name));
}

void Material::eraseKeyword(const char* name) {
    eraseByName(keywords_, name);
}

MaterialKeyword* Material::getKeyword(int i) {
    return elementAt(keywords_, i);
}
const MaterialKeyword* Material::getKeyword(int i) const {
    return elementAt(keywords_, i);
}

bool Material::operator==(const Material& other) const {
    // index is not compared, although checksum includes it. Properties must match in order, so the
    // same properties in another order compare unequal.
    return name == other.name && shader == other.shader && properties_ == other.properties_ &&
           keywords_ == other.keywords_;
}

}  // namespace ms
