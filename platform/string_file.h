// A module's string file: the texts of the tool (titles, help, messages) by key.
//
// The file is UTF-8 text, one entry per line: a key of letters, digits and
// underscores, "=", and the text; blanks around the key and the text are dropped.
// Empty lines and lines starting with "#" are skipped. In a text, "\n" stands for a
// line feed, "\t" for a tab and "\\" for a backslash; any other backslash is an error.
// A key may appear once. Texts are returned as UTF-16.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace platform {

using StringTable = std::map<std::string, std::u16string, std::less<>>;

// Files above this size are refused before they are read.
inline constexpr size_t kMaxStringFileBytes = size_t{1} << 20;

// Parses a whole string file. On failure returns false with a message naming the line
// ("line 3: missing '='") and leaves table empty.
bool parseStringFile(std::string_view text, StringTable& table, std::string& error);

// Reads and parses the file at path (at most kMaxStringFileBytes).
bool loadStringFile(const std::filesystem::path& path, StringTable& table, std::string& error);

}  // namespace platform
