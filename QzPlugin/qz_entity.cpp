/*
 * Stores parameters as raw byte vectors keyed by the hash of their names. The private set writes
 * every setter's value, sizing the bytes with elementSize, and the Param readers copy elements
 * back out of those bytes by index.
 */
#include "QzPlugin/qz_entity.h"

#include <cstring>

namespace QzPlugin {
namespace {

template <class T>
T elementAt(const std::vector<uint8_t>& data, size_t i) {
    T value;
    // memcpy reads the element without needing the bytes to be aligned for T; the index is not
    // checked against the data size.
    std::memcpy(&value, data.data() + i * sizeof(T), sizeof(T));
    return value;
}

}  // namespace

size_t QzEntity::Param::elementSize(int32_t type) {
    switch (type) {
        case typeInt:
        case typeFloat:
            return 4;
        case typeDouble:
            return 8;
        case typeText:
            return 2;
        default:
            return 0;
    }
}

size_t QzEntity::Param::elementCount() const {
    const size_t size = elementSize(type);
    // Trailing bytes short of a whole element are ignored: 10 bytes of floats count as 2.
    return size == 0 ? 0 : data.size() / size;
}

int32_t QzEntity::Param::intAt(size_t i) const {
    return elementAt<int32_t>(data, i);
}

float QzEntity::Param::floatAt(size_t i) const {
    return elementAt<float>(data, i);
}

double QzEntity::Param::doubleAt(size_t i) const {
    return elementAt<double>(data, i);
}

std::u16string QzEntity::Param::text() const {
    // An odd trailing byte is dropped.
    std::u16string units(data.size() / 2, u'\0');
    if (!units.empty())
        std::memcpy(units.data(), data.data(), units.size() * 2);
    // find gives npos when there is no NUL, so min keeps every unit.
    units.resize(std::min(units.size(), units.find(u'\0')));
    return units;
}

uint64_t QzEntity::keyOf(std::u16string_view name) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (char16_t unit : name) {
        // Each code unit feeds its low byte, then its high byte; u"A" feeds 0x41 then 0x00.
        for (uint8_t byte : {uint8_t(unit & 0xFF), uint8_t(unit >> 8)}) {
            hash ^= byte;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

void QzEntity::set(std::u16string_view name, int32_t type, const void* values, size_t count) {
    // A null source is stored as an empty value of the given type instead of being read.
    if (!values)
        count = 0;
    // operator[] inserts a default Param with type 0 for a new key; every setter passes a type of
    // 1 to 4, so type 0 marks a fresh entry.
    Param& param = params_[keyOf(name)];
    if (param.type == 0)
        param.name = name;  // a new parameter; an existing one keeps its name
    param.type = type;
    // A later set may change both type and size; a text of count units takes 2 bytes each.
    param.data.resize(count * Param::elementSize(type));
    // The copy is skipped for an empty value, where the vector's data pointer may be null.
    if (count)
        std::memcpy(param.data.data(), values, param.data.size());
}

void QzEntity::setInt(std::u16string_view name, int32_t value) {
    set(name, typeInt, &value, 1);
}

void QzEntity::setFloat(std::u16string_view name, float value) {
    set(name, typeFloat, &value, 1);
}

void QzEntity::setFloats(std::u16string_view name, const float* values, size_t count) {
    set(name, typeFloat, values, count);
}

void QzEntity::setDoubles(std::u16string_view name, const double* values, size_t count) {
    set(name, typeDouble, values, count);
}

void QzEntity::setString(std::u16string_view name, const char16_t* units, size_t count) {
    set(name, typeText, units, count);
}

void QzEntity::removeParam(std::u16string_view name) {
    params_.erase(keyOf(name));
}

const QzEntity::Param* QzEntity::find(std::u16string_view name) const {
    const auto it = params_.find(keyOf(name));
    return it == params_.end() ? nullptr : &it->second;
}

}  // namespace QzPlugin
