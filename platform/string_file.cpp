/*
 * Parses the key=text format into a StringTable: each line is trimmed and checked for an '=' and a
 * key of ASCII letters, digits and underscores, then its text is unescaped and converted from
 * UTF-8 to UTF-16. Any error goes through fail, which empties the table and names the 1-based
 * line; that count includes blank and comment lines. loadStringFile checks the size before reading
 * and hands the whole text to the parser.
 */
#include "platform/string_file.h"

#include <fstream>
#include <system_error>

namespace platform {
namespace {

bool isKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A trailing carriage return is dropped as well, so files with CRLF line ends parse the same as LF
// ones.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Appends the UTF-16 form of one UTF-8 text; false on any invalid sequence (overlong
// forms, surrogates, values above U+10FFFF, cut-off or stray continuation bytes).
bool appendUtf16(std::string_view utf8, std::u16string& out) {
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = uint8_t(utf8[i]);
        size_t extra;
        char32_t cp;
        if (lead < 0x80) {
            out.push_back(char16_t(lead));
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            cp = lead & 0x07;
        } else {
            return false;
        }
        // The lead byte and all its continuation bytes must still be there: a two-byte lead as the
        // last byte leaves 1 byte for extra 1 and fails.
        if (utf8.size() - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = uint8_t(utf8[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (next & 0x3F);
        }
        // Leads C0 and C1 are refused above already; here a three-byte form below U+0800 or a
        // four-byte form below U+10000 is overlong, and an F4 lead can still go past U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Worked example: U+1F600 minus 0x10000 is 0xF600; its top ten bits give 0xD83D and its
        // low ten bits 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += extra + 1;
    }
    return true;
}

// Replaces the escapes of a text; false on an unknown or cut-off escape.
bool unescape(std::string_view text, std::string& out) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        // A backslash as the very last character is a cut-off escape.
        if (++i == text.size())
            return false;
        switch (text[i]) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                return false;
        }
    }
    return true;
}

bool fail(size_t line, const char* what, StringTable& table, std::string& error) {
    table.clear();
    error = "line " + std::to_string(line) + ": " + what;
    return false;
}

}  // namespace

bool parseStringFile(std::string_view text, StringTable& table, std::string& error) {
    table.clear();
    error.clear();
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const size_t end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        // A last line without a line feed is taken whole; a final line feed empties the text and
        // ends the loop without counting an extra line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // The '#' test comes after trimming, so an indented comment line is skipped too.
        if (line.empty() || line.front() == '#')
            continue;

        // Only the first '=' splits the line, so a text may itself contain '='.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return fail(lineNumber, "missing '='", table, error);
        const std::string_view key = trim(line.substr(0, equals));
        if (key.empty())
            return fail(lineNumber, "empty key", table, error);
        for (char c : key)
            if (!isKeyChar(c))
                return fail(lineNumber, "invalid key character", table, error);

        std::string unescaped;
        // The text is trimmed before unescaping, so a trailing "\t" escape survives as a tab while
        // trailing blanks are dropped.
        if (!unescape(trim(line.substr(equals + 1)), unescaped))
            return fail(lineNumber, "invalid escape", table, error);
        std::u16string wide;
        if (!appendUtf16(unescaped, wide))
            return fail(lineNumber, "invalid UTF-8", table, error);
        // emplace keeps an existing entry and reports false, which turns a repeated key into an
        // error rather than an overwrite.
        if (!table.emplace(std::string(key), std::move(wide)).second)
            return fail(lineNumber, "duplicate key", table, error);
    }
    return true;
}

bool loadStringFile(const std::filesystem::path& path, StringTable& table, std::string& error) {
    table.clear();
    std::error_code ec;
    // file_size fails for a missing path and for anything that is not a regular file, such as a
    // folder.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = "cannot read " + path.string();
        return false;
    }
    if (size > kMaxStringFileBytes) {
        error = "file too large: " + path.string();
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(size, '\0');
    // Exactly the size seen earlier is read; a file that shrank since then makes the read fail.
    if (!in || !in.read(text.data(), std::streamsize(size))) {
        error = "cannot read " + path.string();
        return false;
    }
    return parseStringFile(text, table, error);
}

}  // namespace platform
