// A bag of named, typed parameter values that the renderer reads back by name.
//
// Parameters are keyed by the 64-bit FNV-1a hash of the name's UTF-16 code units
// alone: two names with the same hash are the same parameter, which keeps the name
// that created it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace QzPlugin {

class QzEntity {
public:
    // Parameter types.
    static constexpr int32_t typeInt = 1;     // int32 elements
    static constexpr int32_t typeFloat = 2;   // float32 elements
    static constexpr int32_t typeDouble = 3;  // float64 elements
    static constexpr int32_t typeText = 4;    // UTF-16 code units, one text

    struct Param {
        int32_t type = 0;
        std::u16string name;        // as given when the parameter was created
        std::vector<uint8_t> data;  // elements, native little-endian

        // Bytes per element of the type (0 for an unknown type).
        static size_t elementSize(int32_t type);
        // data size / element size; 0 for an unknown type. One element is a scalar,
        // more an array; a text is one value whatever its length.
        size_t elementCount() const;
        // Element i of a type 1, 2 or 3 value; i must be below elementCount().
        int32_t intAt(size_t i) const;
        float floatAt(size_t i) const;
        double doubleAt(size_t i) const;
        // The code units of a type 4 value up to its first NUL, or all of them when
        // it holds none; never reads past the data.
        std::u16string text() const;
    };

    // The parameter key of a name: FNV-1a over its code units, low byte first.
    static uint64_t keyOf(std::u16string_view name);

    // Each setter gives the parameter of the name's key this type and a copy of
    // the value (count elements; a null pointer gives an empty value). Setters of
    // texts are passed the text's length + 1, so the NUL is stored.
    void setInt(std::u16string_view name, int32_t value);
    void setFloat(std::u16string_view name, float value);
    void setFloats(std::u16string_view name, const float* values, size_t count);
    void setDoubles(std::u16string_view name, const double* values, size_t count);
    void setString(std::u16string_view name, const char16_t* units, size_t count);

    // Erases the parameter of the name's key, if any.
    void removeParam(std::u16string_view name);
    // Erases every parameter.
    void clear() { params_.clear(); }

    // The parameter of the name's key, or null.
    const Param* find(std::u16string_view name) const;
    const std::unordered_map<uint64_t, Param>& params() const { return params_; }

private:
    void set(std::u16string_view name, int32_t type, const void* values, size_t count);

    std::unordered_map<uint64_t, Param> params_;
};

}  // namespace QzPlugin
