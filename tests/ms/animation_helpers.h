// Helpers of the animation tests: curves filled with keys and read back, curve names.
#pragma once

#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "ms/animation.h"

namespace ms::test {

using DT = AnimationCurve::DataType;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Replaces the curve's keys with `keys` and gives it T's type.
template <class T>
void setKeys(AnimationCurve& c, std::initializer_list<Keyframe<T>> keys) {
    c.data_type = dataTypeOf<T>();
    c.data.assign(reinterpret_cast<const char*>(keys.begin()), keys.size() * sizeof(Keyframe<T>));
}

// The curve's keys read as T, without copying viewed bytes.
template <class T>
std::vector<Keyframe<T>> keysOf(const AnimationCurve& c) {
    std::vector<Keyframe<T>> keys(c.data.size() / sizeof(Keyframe<T>));
    if (!keys.empty())
        std::memcpy(keys.data(), c.data.data(), keys.size() * sizeof(Keyframe<T>));
    return keys;
}

inline std::vector<std::string> namesOf(const Animation& a) {
    std::vector<std::string> names;
    for (const auto& c : a.curves) names.push_back(c->name);
    return names;
}

}  // namespace ms::test
