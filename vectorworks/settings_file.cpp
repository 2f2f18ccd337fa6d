#include "vectorworks/settings_file.h"

#include <fcntl.h>
#include <unistd.h>

// toml++ checks its own invariants with TOML_ASSERT: assert() in a build without
// NDEBUG (a file could end the host) and an assumption the optimiser may build on in
// one with NDEBUG (undefined behaviour when it does not hold). Here a broken invariant
// only marks the parse, whose result is then thrown away, in every build: the library
// is included as in a build without NDEBUG, with this hook in place of assert(). This
// is the only unit that includes toml++, so every use of it is built this way.
namespace vectorworks {
namespace {
thread_local bool tomlInvariantBroken = false;
void noteTomlInvariantBroken() noexcept {
    tomlInvariantBroken = true;
}
}  // namespace
}  // namespace vectorworks
#pragma push_macro("NDEBUG")
#undef NDEBUG
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : ::vectorworks::noteTomlInvariantBroken())
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

#include <climits>
#include <fstream>
#include <optional>
#include <sstream>

#include "mu/text.h"
#include "vectorworks/host_sdk.h"

namespace vectorworks {

namespace fs = std::filesystem;

namespace {

fs::path widePath(const std::u16string& text) {
    return fs::path(mu::ConvertWideToUtf8(text));
}

// The whole file when it is a regular file no larger than the limit; nothing otherwise.
std::optional<std::string> readWholeFile(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxSettingsFileBytes)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string text(size, '\0');
    if (!in || !in.read(text.data(), std::streamsize(size)))
        return std::nullopt;
    return text;
}

bool isAscii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

bool isAsciiBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

size_t runOf(std::string_view text, size_t at, char c) {
    size_t end = at;
    while (end < text.size() && text[end] == c) ++end;
    return end - at;
}

// The end of the string that starts at `at` (its opening quote), or npos when a byte
// in it would reach the parser's whitespace test: the character after a backslash in
// a basic string, and after the blanks a backslash may skip in a multi-line one, must
// be ASCII. A multi-line string ends after its first run of three or more quotes, a
// single-line one at its closing quote or the line end.
size_t stringEnd(std::string_view text, size_t at) {
    const char quote = text[at];
    const bool basic = quote == '"';
    size_t i = at;
    if (runOf(text, i, quote) >= 3) {
        for (i += 3; i < text.size();) {
            if (text[i] == quote) {
                const size_t run = runOf(text, i, quote);
                i += run;
                if (run >= 3)
                    return i;
            } else if (basic && text[i] == '\\') {
                if (++i < text.size() && isAsciiBlank(text[i])) {
                    while (i < text.size() && isAsciiBlank(text[i])) ++i;
                    if (i < text.size() && !isAscii(text[i]))
                        return std::string_view::npos;
                } else if (i < text.size()) {
                    if (!isAscii(text[i]))
                        return std::string_view::npos;
                    ++i;
                }
            } else {
                ++i;
            }
        }
        return i;
    }
    for (++i; i < text.size() && text[i] != quote && text[i] != '\n'; ++i) {
        if (basic && text[i] == '\\') {
            if (++i == text.size() || text[i] == '\n')
                return i;
            if (!isAscii(text[i]))
                return std::string_view::npos;
        }
    }
    return i < text.size() && text[i] == quote ? i + 1 : i;
}

// Whether toml++ 3.3.0 may be given the text. Its whitespace test is undefined for
// many non-ASCII characters (U+00A1 to U+0499 and U+FAE6 to U+FEFE among them: its
// generated table lacks their cases), and it applies that test to every character
// outside strings and comments: to each character of a bare value (a number, date,
// boolean) up to the first blank, ",", "]", "}" or "#", quotes included, and to the
// character after a backslash in a multi-line basic string and after the blanks such a
// backslash may skip. TOML allows non-ASCII only inside strings and comments, so such
// text is refused here, before parsing; a UTF-8 byte-order mark at the start is
// allowed. The scan follows keys, values, arrays and inline tables as far as it needs
// to tell where a quote opens a string; where it and the parser could disagree, it
// refuses more, never less.
bool nonAsciiOnlyInStringsAndComments(std::string_view text) {
    bool value = false;      // after "=" or inside an array; else a key or table header
    bool bare = false;       // inside a bare value
    std::string containers;  // open arrays '[' and inline tables '{', innermost last
    size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (i < text.size()) {
        const char c = text[i];
        if (!isAscii(c))
            return false;
        if (bare) {
            const bool ends = isAsciiBlank(c) || c == ',' || c == ']' || c == '}' || c == '#';
            if (!ends) {
                ++i;  // quotes too are part of a bare value
                continue;
            }
            bare = false;
        }
        if (c == '#') {
            i = text.find('\n', i);  // a comment ends at the line end
            if (i == std::string_view::npos)
                break;
            continue;
        }
        if (c == '"' || c == '\'') {
            i = stringEnd(text, i);
            if (i == std::string_view::npos)
                return false;
            continue;
        }
        const char inner = containers.empty() ? '\0' : containers.back();
        if (c == '\n' && containers.empty()) {
            value = false;
        } else if (c == '=') {
            value = true;
        } else if (value && c == '[') {
            containers += '[';
        } else if (value && c == '{') {
            containers += '{';
            value = false;
        } else if ((c == ']' && inner == '[') || (c == '}' && inner == '{')) {
            containers.pop_back();
            value = true;
        } else if (c == ',') {
            value = inner == '[';
        } else if (value && !isAsciiBlank(c) && c != ']' && c != '}') {
            bare = true;
        }
        ++i;
    }
    return true;
}

std::optional<toml::table> parseTable(const std::string& text) {
    if (!nonAsciiOnlyInStringsAndComments(text))
        return std::nullopt;
    try {
        tomlInvariantBroken = false;
        toml::table table = toml::parse(text);
        if (tomlInvariantBroken)
            return std::nullopt;
        return table;
    } catch (...) {
        return std::nullopt;
    }
}

// The table as TOML text. Every string is written as a basic string with escapes:
// toml++ 3.3.0 writes a literal string that holds a line end, or a multi-line literal
// that holds "'''", in a form that ends early.
std::string tomlText(const toml::table& table) {
    constexpr auto flags = toml::toml_formatter::default_flags &
                           ~toml::format_flags::allow_literal_strings &
                           ~toml::format_flags::allow_multi_line_strings;
    std::ostringstream out;
    out << toml::toml_formatter{table, flags} << '\n';
    return out.str();
}

// Writes text to a new temporary file beside target and renames it into place.
bool replaceFile(const fs::path& target, const std::string& text) {
    std::string temp = (target.parent_path() / (target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    const bool synced = written == text.size() && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (synced && closed && ::rename(temp.c_str(), target.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}

fs::path hostSettingsFile() {
    try {
        return settingsFilePath(host_sdk::getUserPluginFolder());
    } catch (...) {
        return {};
    }
}

}  // namespace

fs::path settingsFilePath(const std::u16string& userFolder) {
    if (userFolder.empty())
        return {};
    return widePath(userFolder + u"Settings/QzVWSettings.toml");
}

std::optional<std::string> settingsTextWith(const std::string& text, const std::string& key,
                                            const std::string& value) {
    try {
        auto table = parseTable(text);
        if (!table)
            return std::nullopt;
        table->insert_or_assign(key, value);
        std::string updated = tomlText(*table);
        // Only text that reads back as what was written: the value itself, and a table
        // that writes out as the same text.
        auto reread = parseTable(updated);
        if (!reread || (*reread)[key].value_or(std::string()) != value ||
            tomlText(*reread) != updated)
            return std::nullopt;
        return updated;
    } catch (...) {
        return std::nullopt;
    }
}

bool saveSetting(const fs::path& file, const std::string& key, const std::string& value) {
    try {
        if (file.empty())
            return false;
        std::error_code ec;
        std::optional<std::string> text = std::string();
        if (fs::exists(fs::symlink_status(file, ec)))
            text = readWholeFile(file);  // never replace a file whose content would be lost
        const auto updated = text ? settingsTextWith(*text, key, value) : std::nullopt;
        if (!updated)
            return false;
        fs::create_directories(file.parent_path(), ec);
        return replaceFile(file, *updated);
    } catch (...) {
        return false;
    }
}

std::string settingFromText(const std::string& text, const std::string& key) {
    try {
        auto table = parseTable(text);
        return table ? (*table)[key].value_or(std::string()) : std::string();
    } catch (...) {
        return {};
    }
}

std::string readSetting(const fs::path& file, const std::string& key) {
    try {
        auto text = file.empty() ? std::nullopt : readWholeFile(file);
        return text ? settingFromText(*text, key) : std::string();
    } catch (...) {
        return {};
    }
}

bool saveSetting(const std::string& key, const std::string& value) {
    return saveSetting(hostSettingsFile(), key, value);
}

std::string readSetting(const std::string& key) {
    return readSetting(hostSettingsFile(), key);
}

int parseTessellationQuality(const std::string& text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        const int digit = c - '0';
        value = value > (INT_MAX - digit) / 10 ? INT_MAX : value * 10 + digit;
    }
    return value;
}

int readTessellationQuality() {
    return parseTessellationQuality(readSetting(kTessellationQualityKey));
}

std::u16string readTextureImagePath() {
    const std::string stored = readSetting(kTextureImagePathKey);
    if (!stored.empty()) {
        try {
            return mu::ConvertUtf8ToWide(stored);
        } catch (...) {
            // Not UTF-8: fall back to the user folder like an empty value.
        }
    }
    try {
        return host_sdk::getUserPluginFolder();
    } catch (...) {
        return {};
    }
}

bool assetFolderPath(const std::u16string& textureFolder, const std::u16string& documentName,
                     fs::path& folder) {
    if (textureFolder.empty() || documentName.empty() || documentName == u"." ||
        documentName == u".." || documentName.find_first_of(u"/\\") != std::u16string::npos ||
        documentName.find(u'\0') != std::u16string::npos)
        return false;
    folder = widePath(textureFolder) / "VoDARivoro" / widePath(documentName);
    return true;
}

bool ensureAssetFolder(std::u16string& path) {
    try {
        fs::path folder;
        if (!assetFolderPath(readTextureImagePath(), host_sdk::getDocumentName(), folder))
            return false;
        path = mu::ConvertUtf8ToWide(folder.string());
        std::error_code ec;
        if (fs::is_directory(folder, ec))
            return true;
        fs::create_directories(folder, ec);
        return fs::is_directory(folder, ec);
    } catch (...) {
        return false;
    }
}

int clearFolderFiles(const fs::path& folder) {
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        if (it->symlink_status(fileError).type() == fs::file_type::regular &&
            fs::remove(it->path(), fileError))
            ++removed;
    }
    return removed;
}

void clearAssetFolder() {
    try {
        std::u16string path;
        if (ensureAssetFolder(path))
            clearFolderFiles(widePath(path));
    } catch (...) {
    }
}

bool isForbiddenFileNameChar(char c) {
    switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return true;
        default:
            return false;
    }
}

std::string sanitizeFileName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (!isForbiddenFileNameChar(c))
            out.push_back(c);
    return out;
}

}  // namespace vectorworks
