/*
 * Looks up one value of a profile text. The text is decoded first: UTF-16LE is converted to UTF-8,
 * and a UTF-8 byte-order mark is dropped. nextLine then splits it into lines, and each trimmed
 * line is a comment, a section header that sets inSection, or a key=value entry. The first
 * matching key returns at once, else fallback is used. Either result passes through cutToCapacity,
 * which counts UTF-16 units with sequenceLengthAt so that no character is split.
 */
#include "platform/profile.h"

#include "platform/regular_file.h"

namespace platform {
namespace {

constexpr std::string_view blanks = " \t";

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // Some non-blank exists here, so find_last_not_of cannot fail; for " ab\t", first is 1 and
    // last is 2, giving "ab".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Bytes of the UTF-8 sequence at `at`: its full length when it is valid, else 1 (a
// broken sequence is counted byte by byte, which never counts fewer characters than
// its conversion makes).
size_t sequenceLengthAt(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    size_t length = 1;
    // The second-byte limits shut out overlong forms and surrogates: after E0 the second byte must
    // be A0–BF, after ED 80–9F, after F0 90–BF and after F4 80–8F; every later byte must be 80–BF.
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    for (size_t i = 1; i < length; ++i) {
        if (at + i >= text.size() || byte(i) < low || byte(i) > high)
            return 1;
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// The longest prefix of text that takes at most capacity - 1 UTF-16 code units,
// ending between characters (a four-byte sequence takes two units, all others one).
std::string cutToCapacity(std::string_view text, size_t capacity) {
    if (capacity == 0)
        return {};
    size_t units = 0, at = 0;
    while (at < text.size()) {
        const size_t length = sequenceLengthAt(text, at);
        // For example, capacity 3 allows 2 units. "aé" fits (1 + 1), but "a" followed by a
        // four-byte character would need 3 units, so only "a" is kept.
        const size_t need = length == 4 ? 2 : 1;
        if (units + need > capacity - 1)
            break;
        units += need;
        at += length;
    }
    return std::string(text.substr(0, at));
}

// The next line of text from `at`, moving `at` past its end.
std::string_view nextLine(std::string_view text, size_t& at) {
    const size_t end = text.find_first_of("\r\n", at);
    const std::string_view line = text.substr(at, end == std::string_view::npos ? end : end - at);
    if (end == std::string_view::npos)
        at = text.size();
    else
        at = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    return line;
}

// UTF-8 of UTF-16LE bytes: a lone surrogate becomes U+FFFD, an odd last byte is
// dropped.
std::string utf8OfUtf16le(std::string_view bytes) {
    const auto unitAt = [&](size_t i) {
        return char32_t(static_cast<unsigned char>(bytes[2 * i]) |
                        static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    };
    const size_t units = bytes.size() / 2;
    std::string out;
    out.reserve(units * 3 / 2);
    for (size_t i = 0; i < units; ++i) {
        char32_t c = unitAt(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unitAt(i + 1) >= 0xDC00 &&
            unitAt(i + 1) <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (unitAt(++i) - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string_view unquoted(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

std::string profileString(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view fallback, size_t capacity) {
    std::string decoded;
    if (text.starts_with("\xFF\xFE")) {
        decoded = utf8OfUtf16le(text.substr(2));
        text = decoded;
    } else if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    bool inSection = false;
    for (size_t at = 0; at < text.size();) {
        const std::string_view line = trimmed(nextLine(text, at));
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const size_t close = line.rfind(']');
            // A header needs a ']' after position 0. Without one the line falls through to the key
            // check, so "[a=b" in a matching section is an entry with key "[a".
            if (close != 0 && close != std::string_view::npos) {
                inSection = sameIgnoringAsciiCase(line.substr(1, close - 1), section);
                continue;
            }
        }
        const size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos)
            continue;
        if (sameIgnoringAsciiCase(trimmed(line.substr(0, equals)), key))
            return cutToCapacity(unquoted(trimmed(line.substr(equals + 1))), capacity);
    }
    return cutToCapacity(fallback, capacity);
}

std::string readProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback, size_t capacity) {
    std::string text;
    // readAll answers EFBIG before reading when the reported size exceeds the limit, and also when
    // the file grew past the limit while it was read.
    if (RegularFile(path).readAll(text, profileFileLimit) != 0)
        return cutToCapacity(fallback, capacity);
    return profileString(text, section, key, fallback, capacity);
}

}  // namespace platform
