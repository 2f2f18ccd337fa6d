// Property info: one editable value with its names, type code and numeric range. Scenes
// carry them in their own section, and the live-edit exchange with the server carries a
// list of them held by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <type_traits>

#include "ms/identifier.h"
#include "ms/pool.h"
#include "mu/aligned_vector.h"

namespace ms {

class PropertyInfo {
public:
    enum class Type : int32_t { Int = 0, Float = 1, IntArray = 2, FloatArray = 3, String = 4 };
    // Least bytes of the wire form: type, int, two strings, two doubles, value, two strings.
    static constexpr size_t kMinWireBytes = 44;

    std::string path;  // the record's name
    std::string string_b;
    std::string string_c;
    std::string string_d;
    Type type = Type::Int;
    int32_t extra_int = 0;   // carried with the record and covered by its hash
    double min_value = 0.0;  // bounds given with a numeric value
    double max_value = 0.0;
    // The value's bytes: 4 per int32 or float, one per character of a string (no
    // terminator). Read from a mu::MemoryStream it views the stream's buffer.
    mu::SharedAlignedVector<char> value;

    PropertyInfo() = default;
    // A copy owns its value bytes, so it never depends on the source's lifetime.
    PropertyInfo(const PropertyInfo& other);
    PropertyInfo& operator=(const PropertyInfo& other);
    PropertyInfo(PropertyInfo&&) noexcept = default;
    PropertyInfo& operator=(PropertyInfo&&) noexcept = default;

    // A record from its pool. Released records go back unchanged (see PoolReset below);
    // reading overwrites every field.
    static std::shared_ptr<PropertyInfo> create();
    // A pooled record read from the stream.
    static std::shared_ptr<PropertyInfo> create(std::istream& is);

    // Setters: type set, value replaced by a copy of the given bytes (old contents not
    // kept). The numeric forms also set both bounds (floats widened to double); the string
    // form leaves them as they are.
    void set(const int32_t& v, const float& min, const float& max);
    void set(const float& v, const float& min, const float& max);
    void set(const int32_t* data, const float& min, const float& max, size_t n);
    void set(const float* data, const float& min, const float& max, size_t n);
    void set(const char* data, size_t n);

    // The value's first byte viewed as T (no copy, type not checked).
    template <class T>
    const T* get() const {
        static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, float>);
        return reinterpret_cast<const T*>(value.data());
    }

    // Elements of an array value (bytes / 4), characters of a string; 0 for single values
    // and unknown type codes.
    size_t arrayLength() const;
    // Copies the value bytes to dst; a string is followed by a zero byte, so dst must hold
    // one byte more than value.
    void copyTo(char* dst) const;

    // Wire order (not the declared one): type, extra_int, string_b, path, min_value,
    // max_value, value (byte array padded to 4), string_c, string_d.
    void serialize(std::ostream& os) const;
    // A malformed body fails the stream (see ms/wire.h).
    void deserialize(std::istream& is);

    // Wrapping sum of mu::ChecksumBytes of path, string_b, string_c and string_d, plus type
    // and extra_int sign-extended to 64 bits. value and the bounds are not covered.
    uint64_t hash() const;
    // (path, -1).
    Identifier getIdentifier() const;
};

// A property info goes back to its pool as it is.
template <>
struct PoolReset<PropertyInfo> {
    static void apply(PropertyInfo&) {}
};

}  // namespace ms
