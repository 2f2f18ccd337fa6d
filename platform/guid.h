// New globally unique identifiers, from libuuid.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace platform {

// The four fields of a GUID. Made from the 16 bytes of a generated UUID in their
// order: data1 from bytes 0-3 and data2, data3 from bytes 4-5 and 6-7 (each most
// significant byte first), data4 = bytes 8-15.
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};
};

class GuidSource {
public:
    virtual ~GuidSource() = default;
    // A new GUID, or nothing when the system cannot make one.
    virtual std::optional<Guid> newGuid() = 0;
};

// The process-wide source: libuuid's random UUIDs unless a test installed another
// (ScopedOverride<GuidSource>).
GuidSource& guidSource();

}  // namespace platform
