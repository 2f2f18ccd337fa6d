/*
 * Makes new GUIDs from libuuid. Each call generates a UUID and packs its 16 bytes, in order, into
 * the Guid fields.
 */
#include "platform/guid.h"

#include <uuid/uuid.h>

#include "platform/override.h"

namespace platform {
namespace {

class SystemGuidSource final : public GuidSource {
public:
    std::optional<Guid> newGuid() override {
        uuid_t bytes;
        uuid_generate(bytes);
        Guid guid;
        // Bytes are packed most significant first: bytes 12 34 56 78 give data1 0x12345678, and
        // data2 and data3 follow the same rule.
        guid.data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 |
                     bytes[3];
        guid.data2 = uint16_t(bytes[4] << 8 | bytes[5]);
        guid.data3 = uint16_t(bytes[6] << 8 | bytes[7]);
        for (int i = 0; i < 8; ++i) guid.data4[i] = bytes[8 + i];
        return guid;
    }
};

}  // namespace

GuidSource& guidSource() {
    static SystemGuidSource system;
    return current<GuidSource>(system);
}

}  // namespace platform
