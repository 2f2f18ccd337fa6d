// The renderer's status and port blocks as bytes: what the connector reads of
// them. Little-endian; the renderer may make a block larger than read here.
//
//   status block       offset 0 int16 status word, offset 2 int16 refusal word
//   port block         offset 0 uint16 port (one block per port); 0 and 0xFFFF (-1 as
//                      a signed word, "no port") name no port
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace QzPlugin {

inline constexpr std::size_t statusBlockBytes = 4;
inline constexpr std::size_t portBlockBytes = 2;

// Status words the connector acts on; any other value means not ready.
inline constexpr int16_t rendererStatusReady = 1;
inline constexpr int16_t rendererStatusBusy = 2;
inline constexpr int16_t rendererStatusConnected = 4;

struct StatusWords {
    int16_t status = 0;
    int16_t refusal = 0;  // refused when its low byte is non-zero
};

// The words at the start of a status block; nothing when `size` is below
// statusBlockBytes (a short block counts as unreadable).
std::optional<StatusWords> decodeStatusBlock(const uint8_t* data, std::size_t size);

// The port at the start of a port block; nothing when `size` is below
// portBlockBytes.
std::optional<uint16_t> decodePortBlock(const uint8_t* data, std::size_t size);

// Whether a port word names a port one can connect to: 0 is none, and so is 0xFFFF, the
// -1 that stands for "no port" where the port is kept as a signed word. Every other
// value, those above 32767 included, is a whole port.
inline constexpr bool isPublishedPort(uint16_t word) {
    return word != 0 && word != 0xFFFF;
}

}  // namespace QzPlugin
