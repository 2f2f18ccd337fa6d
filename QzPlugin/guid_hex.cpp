/*
 * Formats a new platform GUID as fixed-width upper-case hexadecimal: 8 + 4 + 4 + 8 × 2 = 32
 * digits.
 */
#include "QzPlugin/guid_hex.h"

#include <cstdio>

#include "platform/guid.h"

namespace QzPlugin {

std::string makeGuidHex() {
    const auto guid = platform::guidSource().newGuid();
    if (!guid)
        return {};
    // The 32 digits plus the NUL fill all 33 bytes, so snprintf never truncates.
    char text[33];
    std::snprintf(text, sizeof(text), "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                  unsigned(guid->data1), unsigned(guid->data2), unsigned(guid->data3),
                  unsigned(guid->data4[0]), unsigned(guid->data4[1]), unsigned(guid->data4[2]),
                  unsigned(guid->data4[3]), unsigned(guid->data4[4]), unsigned(guid->data4[5]),
                  unsigned(guid->data4[6]), unsigned(guid->data4[7]));
    return text;
}

}  // namespace QzPlugin
