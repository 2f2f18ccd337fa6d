// Handing a text to a caller's buffer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace QzPlugin {

// Copies the text and its terminating NUL into `buffer` only when `capacity` (in
// characters) holds both; returns the text's length + 1 either way, so that a
// caller with a buffer too small learns the size it needs.
template <class Char>
int32_t copyTextToBuffer(std::basic_string_view<Char> text, Char* buffer, uint32_t capacity) {
    const size_t needed = text.size() + 1;
    if (buffer && capacity >= needed) {
        if (!text.empty())
            std::memcpy(buffer, text.data(), text.size() * sizeof(Char));
        buffer[text.size()] = Char(0);
    }
    return int32_t(needed);
}

}  // namespace QzPlugin
