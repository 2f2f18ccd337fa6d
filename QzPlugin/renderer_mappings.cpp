/*
 * Reads the renderer's little-endian status and port blocks from raw bytes. Null or short buffers
 * give nothing, and any bytes past the words read are ignored.
 */
#include "QzPlugin/renderer_mappings.h"

namespace QzPlugin {

namespace {

uint16_t wordAt(const uint8_t* data, std::size_t offset) {
    // Assembles a little-endian 16-bit word: bytes 0x34 then 0x12 give 0x1234.
    return static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
}

}  // namespace

std::optional<StatusWords> decodeStatusBlock(const uint8_t* data, std::size_t size) {
    if (!data || size < statusBlockBytes)
        return std::nullopt;
    return StatusWords{static_cast<int16_t>(wordAt(data, 0)),
                       static_cast<int16_t>(wordAt(data, 2))};
}

std::optional<uint16_t> decodePortBlock(const uint8_t* data, std::size_t size) {
    if (!data || size < portBlockBytes)
        return std::nullopt;
    return wordAt(data, 0);
}

}  // namespace QzPlugin
