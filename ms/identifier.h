// The name of an entity, asset or instance without its data; deletion lists are made of
// identifiers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

namespace ms {

struct Identifier {
    // Least bytes of the wire form: an empty name's length, the id.
    static constexpr size_t kMinWireBytes = 8;

    std::string name;  // path of an entity, or name of an asset or instance
    int32_t id = -1;   // an entity's external id; -1 when absent

    Identifier() = default;
    Identifier(std::string name, int32_t id) : name(std::move(name)), id(id) {}

    // Wire form: name as a string, then id as int32.
    void serialize(std::ostream& os) const;
    void deserialize(std::istream& is);
};

}  // namespace ms
