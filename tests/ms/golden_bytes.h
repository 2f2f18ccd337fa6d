// Golden byte strings written as hex text in tests.
#pragma once

#include <cctype>
#include <string>

#include "stream_helpers.h"

namespace ms::test {

// Bytes of a hex text; spaces are ignored.
inline Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace ms::test
