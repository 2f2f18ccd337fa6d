// Profile ("INI") files, read by the target platform's rules.
//
// A file is lines of "[section]" headers and "key=value" entries, read as UTF-16LE
// when it starts with that byte-order mark (FF FE; a lone surrogate reads as U+FFFD,
// an odd last byte is ignored), else as UTF-8 (a leading byte-order mark is
// skipped); lines end at "\n", "\r\n" or "\r":
// - blanks and tabs before a line are ignored; a line that then starts with ';' is
//   a comment;
// - a header's name runs from after '[' to the last ']' of the line, as it stands;
// - a key is the text before the line's first '=', without blanks and tabs at its
//   end; lines without '=' hold no key;
// - the value is the rest, without blanks and tabs at either end; when it is at
//   least two characters long and starts and ends with the same quote character
//   (' or "), those two quotes are dropped. Nothing else is unquoted or unescaped,
//   and a ';' after the value is part of it;
// - section and key names match without regard to ASCII letter case; the first
//   matching key of the matching sections, in file order, wins.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The value of `key` in `section` of the file's text, else `fallback`; either way
// cut to at most `capacity` - 1 UTF-16 code units (a character is never cut in
// half), as a result buffer of `capacity` code units with its NUL would hold it.
std::string profileString(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view fallback, size_t capacity);

// Largest profile file read, in bytes.
inline constexpr size_t profileFileLimit = 16 << 20;

// The same, read from the file at `path`; `fallback` (cut the same way) when it is
// not a regular file of at most profileFileLimit bytes that can be read.
std::string readProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback, size_t capacity);

}  // namespace platform
