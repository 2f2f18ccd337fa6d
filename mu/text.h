// Text helpers: printf-style formatting, file names, and conversions between
// UTF-8, UTF-16 ("wide") and the system's narrow ("ANSI") code page.
//
// Wide text is UTF-16 in char16_t. The conversions stop at the first NUL, also
// inside a std::string; the other functions say how far they look.
#pragma once

#include <string>

namespace mu {

// The formatted text (vsnprintf rules), cut after 1023 characters.
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The part of a path after its last slash or backslash (the whole path when it has
// neither). The wide form returns UTF-8.
std::string ExtractFileName(const char* path);
std::string ExtractFileName(const char16_t* path);

// The file name without its extension: the text before the last dot of the file
// name, unless that dot is its first character (dir/archive.tar.gz gives
// archive.tar, dir/.profile gives .profile). The wide form returns UTF-8.
std::string ExtractFileStem(const char* path);
std::string ExtractFileStem(const char16_t* path);

// A copy of name with each of " * : < > ? | replaced by an underscore. Slashes and
// bytes 128 to 255 are left alone.
std::string SanitizeFileName(const std::string& name);

// Turns every slash and backslash into an underscore, in place. The string forms
// look at every character up to size(), the array form up to its NUL; null is
// accepted and left alone.
void ReplaceSlashes(std::string& text);
void ReplaceSlashes(std::u16string& text);
void ReplaceSlashes(char* text);

// UTF-8 to UTF-16; code points above U+FFFF become surrogate pairs. Throws
// std::range_error("bad conversion") on input that is not valid UTF-8 (overlong
// forms, encoded surrogates, values above U+10FFFF, stray or missing continuation
// bytes, a sequence cut off at the end).
std::u16string ConvertUtf8ToWide(const char* text);
std::u16string ConvertUtf8ToWide(const std::string& text);

// UTF-16 to UTF-8; never fails. A surrogate pair becomes one four-byte sequence, so
// the result converts back; a lone surrogate is written as a three-byte sequence.
std::string ConvertWideToUtf8(const char16_t* text);
std::string ConvertWideToUtf8(const std::u16string& text);

// Between UTF-8 and the system's narrow code page, through UTF-16; never fails.
// The narrow code page of this platform is UTF-8, so both directions pass valid
// text through unchanged and replace each invalid sequence by U+FFFD, as the
// platform conversion replaces characters the target lacks by its default character.
std::string ConvertUtf8ToAnsi(const char* text);
std::string ConvertUtf8ToAnsi(const std::string& text);
std::string ConvertAnsiToUtf8(const char* text);
std::string ConvertAnsiToUtf8(const std::string& text);

}  // namespace mu
