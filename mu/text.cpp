/*
 * Splits paths into file name and stem, replaces characters in names, and converts text between
 * UTF-8 and UTF-16 with a strict decoder. SplitPath scans once for the last separator (either
 * slash) and the last dot. Stem and the ExtractFile functions slice by those offsets, and the
 * char16_t forms turn their results into UTF-8 through WideToUtf8. DecodeUtf8 drives both
 * Utf8ToWide, which throws std::range_error at the first invalid sequence, and RecodeUtf8, which
 * puts U+FFFD in its place, while WideToUtf8 never fails and pairs surrogates where it can.
 */
#include "mu/text.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace mu {
namespace {

// Where the file name and its extension start in a path.
struct PathParts {
    size_t name = 0;  // just after the last separator, 0 when none
    size_t dot = 0;   // the last dot anywhere, 0 when none
    size_t end = 0;
};

template <class Char>
PathParts SplitPath(const Char* path) {
    PathParts parts;
    size_t i = 0;
    for (; path[i] != 0; ++i) {
        if (path[i] == '/' || path[i] == '\\')
            parts.name = i + 1;
        else if (path[i] == '.')
            parts.dot = i;
    }
    parts.end = i;
    return parts;
}

// Stem bounds: up to the last dot when it lies inside the name after its first character.
template <class Char>
std::basic_string_view<Char> Stem(const Char* path) {
    const PathParts parts = SplitPath(path);
    // In "a/b.c/d" the dot at 3 lies before the name at 6, so the stem is "d"; in ".bashrc" the
    // dot at 0 is not after the name at 0, so the whole name stays.
    const size_t end = parts.dot > parts.name ? parts.dot : parts.end;
    return {path + parts.name, end - parts.name};
}

template <class String>
void ReplaceSlashesIn(String& text) {
    for (auto& c : text)
        if (c == '/' || c == '\\')
            c = '_';
}

// One code point decoded from UTF-8. When invalid, length is the number of bytes
// of the longest prefix that could still have begun a valid sequence (at least 1).
struct Decoded {
    char32_t value;
    size_t length;
    bool valid;
};

Decoded DecodeUtf8(std::string_view text, size_t at) {
    // Indices are relative to at, and the trail loop checks each one against text.size() before
    // reading it.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1, true};
    // Range of the second byte, which rules out overlong forms, encoded surrogates
    // and values above U+10FFFF; later continuation bytes are 80..BF.
    size_t trail;
    unsigned char low = 0x80, high = 0xBF;
    char32_t value;
    // C0 and C1 are rejected because every two-byte form they start is overlong, as are F5 and
    // above, which start values past U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {0, 1, false};
    }
    for (size_t i = 1; i <= trail; ++i) {
        // The length returned is i, so the bad byte is not consumed: E2 82 41 gives length 2, and
        // decoding resumes at the 41.
        if (at + i >= text.size() || byte(i) < low || byte(i) > high)
            return {0, i, false};
        // For E2 82 AC the value runs 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (byte(i) & 0x3F);
        low = 0x80;
        high = 0xBF;
    }
    return {value, trail + 1, true};
}

void AppendUtf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (value >> 18));
        out += static_cast<char>(0x80 | ((value >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Decoded d = DecodeUtf8(text, i);
        if (!d.valid)
            throw std::range_error("bad conversion");
        if (d.value < 0x10000) {
            out += static_cast<char16_t>(d.value);
        } else {
            // U+1F600 becomes 0xF600 after the subtraction, which gives D83D from its upper ten
            // bits and DE00 from its lower ten.
            out += static_cast<char16_t>(0xD800 + ((d.value - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((d.value - 0x10000) & 0x3FF));
        }
        i += d.length;
    }
    return out;
}

std::string WideToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Only a low surrogate that comes next completes a pair; anything else leaves the high one
        // to be encoded alone.
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            AppendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            AppendUtf8(out, unit);  // a lone surrogate takes three bytes like any other unit
        }
    }
    return out;
}

// UTF-8 through UTF-16 and back: valid text is unchanged, each invalid sequence
// becomes U+FFFD.
std::string RecodeUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const Decoded d = DecodeUtf8(text, i);
        // Valid bytes are copied as they stand rather than re-encoded, so the output equals the
        // input whenever no sequence fails.
        if (d.valid)
            out.append(text, i, d.length);
        else
            AppendUtf8(out, 0xFFFD);
        i += d.length;
    }
    return out;
}

}  // namespace

std::string FormatString(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the text to 1023 characters and ends it with a NUL. A negative return leaves
    // no text to use, so the buffer is cleared rather than returned unset.
    if (std::vsnprintf(buffer, sizeof(buffer), format, args) < 0)
        buffer[0] = '\0';
    va_end(args);
    return buffer;
}

std::string ExtractFileName(const char* path) {
    // The pointer arithmetic skips the directory part, so "dir/x.txt" gives "x.txt", and a path
    // ending in a separator gives an empty string.
    return path + SplitPath(path).name;
}

std::string ExtractFileName(const char16_t* path) {
    return WideToUtf8(path + SplitPath(path).name);
}

std::string ExtractFileStem(const char* path) {
    return std::string(Stem(path));
}

std::string ExtractFileStem(const char16_t* path) {
    return WideToUtf8(Stem(path));
}

// Only the listed characters change. Slashes are left to ReplaceSlashes, and all other bytes,
// control characters included, pass through.
std::string SanitizeFileName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        switch (c) {
            case '"':
            case '*':
            case ':':
            case '<':
            case '>':
            case '?':
            case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
    return out;
}

void ReplaceSlashes(std::string& text) {
    ReplaceSlashesIn(text);
}

void ReplaceSlashes(std::u16string& text) {
    ReplaceSlashesIn(text);
}

void ReplaceSlashes(char* text) {
    // A null pointer does nothing; otherwise the string is edited in place up to its terminator.
    for (; text != nullptr && *text != 0; ++text)
        if (*text == '/' || *text == '\\')
            *text = '_';
}

std::u16string ConvertUtf8ToWide(const char* text) {
    return Utf8ToWide(text);
}
std::u16string ConvertUtf8ToWide(const std::string& text) {
    return Utf8ToWide(text.c_str());
}

std::string ConvertWideToUtf8(const char16_t* text) {
    return WideToUtf8(text);
}
std::string ConvertWideToUtf8(const std::u16string& text) {
    return WideToUtf8(text.c_str());
}

// Both directions of the ANSI pair run the same UTF-8 recoding, so neither consults a code page.
std::string ConvertUtf8ToAnsi(const char* text) {
    return RecodeUtf8(text);
}
std::string ConvertUtf8ToAnsi(const std::string& text) {
    return RecodeUtf8(text.c_str());
}

std::string ConvertAnsiToUtf8(const char* text) {
    return RecodeUtf8(text);
}
std::string ConvertAnsiToUtf8(const std::string& text) {
    return RecodeUtf8(text.c_str());
}

}  // namespace mu
