// Text conversions of the connector between UTF-16 ("wide"), UTF-8 and the system's
// narrow code page (UTF-8 on this platform). None throws: a lone surrogate in wide
// text and each invalid sequence in narrow text become U+FFFD.
#pragma once

#include <string>

namespace QzPlugin {

// UTF-8 of the text up to its NUL; empty for null.
std::string toUtf8(const char16_t* text);
// UTF-8 of the string's characters up to the first embedded NUL.
std::string toUtf8(const std::u16string& text);
// UTF-8 of the whole string by its length, embedded NULs included.
std::string toUtf8Sized(const std::u16string& text);

// UTF-16 of the UTF-8 text up to its NUL; empty for null.
std::u16string fromUtf8(const char* text);
// UTF-16 of the string's bytes up to the first embedded NUL.
std::u16string fromUtf8(const std::string& text);

// UTF-16 of text in the system's narrow code page.
std::u16string ansiToWide(const std::string& text);

// Replaces every occurrence of pattern in text, searching on after each inserted
// replacement (so a replacement that contains the pattern is not replaced again).
// An empty pattern leaves the text unchanged.
void replaceAll(std::u16string& text, const std::u16string& pattern,
                const std::u16string& replacement);

}  // namespace QzPlugin
