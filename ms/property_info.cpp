/*
 * Implements the property record. The setters copy the caller's bytes into value and set the type
 * code, and arrayLength and copyTo size their result by that code. serialize and deserialize walk
 * the fields in one fixed order. Records come from their pool through create, and a copy gets its
 * own value bytes through the assignment operator.
 */
#include "ms/property_info.h"

#include <cstring>

#include "ms/wire.h"
#include "mu/kernels/checksum.h"

namespace ms {

namespace {

uint64_t checksumOf(const std::string& s) {
    return mu::ChecksumBytes(s.data(), s.size());
}

}  // namespace

// Members are default-constructed first and then filled by the assignment operator, so both copy
// paths share one body.
PropertyInfo::PropertyInfo(const PropertyInfo& other) {
    *this = other;
}

PropertyInfo& PropertyInfo::operator=(const PropertyInfo& other) {
    if (this != &other) {
        path = other.path;
        string_b = other.string_b;
        string_c = other.string_c;
        string_d = other.string_d;
        type = other.type;
        extra_int = other.extra_int;
        min_value = other.min_value;
        max_value = other.max_value;
        value.assign(other.value.data(), other.value.size());
    }
    return *this;
}

std::shared_ptr<PropertyInfo> PropertyInfo::create() {
    return createPooled<PropertyInfo>();
}

std::shared_ptr<PropertyInfo> PropertyInfo::create(std::istream& is) {
    std::shared_ptr<PropertyInfo> info = create();
    info->deserialize(is);
    return info;
}

// Goes through the array setter with n = 1, which sets IntArray, so the single-value type must be
// assigned after the call; the float form does the same.
void PropertyInfo::set(const int32_t& v, const float& min, const float& max) {
    set(&v, min, max, 1);
    type = Type::Int;
}

void PropertyInfo::set(const float& v, const float& min, const float& max) {
    set(&v, min, max, 1);
    type = Type::Float;
}

void PropertyInfo::set(const int32_t* data, const float& min, const float& max, size_t n) {
    type = Type::IntArray;
    min_value = min;
    max_value = max;
    // For n = 3 this copies 12 bytes; n = 0 leaves value empty.
    value.assign(reinterpret_cast<const char*>(data), n * sizeof(int32_t));
}

void PropertyInfo::set(const float* data, const float& min, const float& max, size_t n) {
    type = Type::FloatArray;
    min_value = min;
    max_value = max;
    value.assign(reinterpret_cast<const char*>(data), n * sizeof(float));
}

void PropertyInfo::set(const char* data, size_t n) {
    type = Type::String;
    value.assign(data, n);
}

size_t PropertyInfo::arrayLength() const {
    switch (type) {
        case Type::IntArray:
        case Type::FloatArray:
            // Twelve bytes of an IntArray give 3; a single Int or Float value also holds 4 bytes
            // but reports 0.
            return value.size() / 4;
        case Type::String:
            return value.size();
        default:
            return 0;
    }
}

void PropertyInfo::copyTo(char* dst) const {
    // An empty value skips memcpy, whose source pointer may then be null.
    if (!value.empty())
        std::memcpy(dst, value.data(), value.size());
    // For the string "abc" the bytes go to dst[0] to dst[2] and the zero byte to dst[3].
    if (type == Type::String)
        dst[value.size()] = '\0';
}

void PropertyInfo::serialize(std::ostream& os) const {
    writeValue(os, type);
    writeValue(os, extra_int);
    writeString(os, string_b);
    writeString(os, path);
    writeValue(os, min_value);
    writeValue(os, max_value);
    writeArray(os, value);
    writeString(os, string_c);
    writeString(os, string_d);
}

// The order must match serialize field for field; a change to either needs the same change to the
// other.
void PropertyInfo::deserialize(std::istream& is) {
    readValue(is, type);
    readValue(is, extra_int);
    readString(is, string_b);
    readString(is, path);
    readValue(is, min_value);
    readValue(is, max_value);
    readArray(is, value);
    readString(is, string_c);
    readString(is, string_d);
}

uint64_t PropertyInfo::hash() const {
    // Terms are added modulo 2^64: an extra_int of -1 sign-extends to 2^64 - 1, which subtracts
    // one from the sum.
    return checksumOf(path) + uint64_t(int64_t(static_cast<int32_t>(type))) +
           uint64_t(int64_t(extra_int)) + checksumOf(string_b) + checksumOf(string_c) +
           checksumOf(string_d);
}

Identifier PropertyInfo::getIdentifier() const {
    return Identifier(path, -1);
}

}  // namespace ms
