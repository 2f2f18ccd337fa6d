/*
 * Compares renderer version texts in two ways. One is a plain code-unit order against a fixed
 * threshold. The other is a numeric order, part by part, where each dot-separated part is parsed
 * by a leading-integer reader that accepts blanks and a sign.
 */
#include "QzPlugin/renderer_version.h"

#include <cstdint>
#include <optional>

namespace QzPlugin {
namespace {

bool isBlank(char16_t c) {
    // Space and the control characters from tab through carriage return count as blanks.
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// The leading decimal int32 of a part, or nothing when it has none or it is out
// of range.
std::optional<int32_t> leadingNumber(const std::u16string& part) {
    size_t at = 0;
    while (at < part.size() && isBlank(part[at])) ++at;
    bool negative = false;
    if (at < part.size() && (part[at] == u'+' || part[at] == u'-'))
        negative = part[at++] == u'-';
    const size_t digits = at;
    int64_t value = 0;
    for (; at < part.size() && part[at] >= u'0' && part[at] <= u'9'; ++at) {
        value = value * 10 + (part[at] - u'0');
        // Stops as soon as the magnitude passes 2147483648, the largest a negative int32 needs, so
        // long digit runs cannot overflow the int64.
        if (value > int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    // A sign or blanks with no digit after them read as no number.
    if (at == digits)
        return std::nullopt;
    value = negative ? -value : value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return int32_t(value);
}

}  // namespace

bool sortsAfter(const std::u16string& version, std::u16string_view threshold) {
    return std::u16string_view(version) > threshold;
}

std::vector<std::u16string> splitVersion(const std::u16string& version) {
    std::vector<std::u16string> parts;
    size_t at = 0;
    while (at < version.size()) {
        const size_t dot = version.find(u'.', at);
        const size_t end = dot == std::u16string::npos ? version.size() : dot;
        parts.push_back(version.substr(at, end - at));
        // Stepping past the dot lets a trailing dot end the loop without an empty part: "2." gives
        // only "2", while "1..2" gives "1", "" and "2".
        at = end + 1;
    }
    return parts;
}

bool compareVersions(const std::u16string& version, const std::u16string& minimum) {
    const std::vector<std::u16string> have = splitVersion(version);
    const std::vector<std::u16string> need = splitVersion(minimum);
    // Parts are read only as far as the comparison goes.
    for (size_t i = 0; i < have.size() && i < need.size(); ++i) {
        const std::optional<int32_t> present = leadingNumber(have[i]);
        const std::optional<int32_t> wanted = leadingNumber(need[i]);
        if (!present || !wanted)
            return false;
        if (*present != *wanted)
            return *present > *wanted;
    }
    return true;
}

}  // namespace QzPlugin
