#include "QzPlugin/text_conversion.h"

#include <string_view>

#include "mu/text.h"

namespace QzPlugin {
namespace {

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// UTF-8 of text that holds no NUL; lone surrogates become U+FFFD first, since the
// shared converter would write them as they are.
std::string pieceToUtf8(std::u16string_view text) {
    std::u16string clean(text);
    for (size_t i = 0; i < clean.size(); ++i) {
        if (isHighSurrogate(clean[i]) && i + 1 < clean.size() && isLowSurrogate(clean[i + 1]))
            ++i;
        else if (isHighSurrogate(clean[i]) || isLowSurrogate(clean[i]))
            clean[i] = u'\uFFFD';
    }
    return mu::ConvertWideToUtf8(clean);
}

}  // namespace

std::string toUtf8(const char16_t* text) {
    return text ? pieceToUtf8(text) : std::string();
}

std::string toUtf8(const std::u16string& text) {
    return pieceToUtf8(std::u16string_view(text.c_str()));
}

std::string toUtf8Sized(const std::u16string& text) {
    std::string out;
    std::u16string_view rest(text);
    for (;;) {
        const size_t nul = rest.find(u'\0');
        out += pieceToUtf8(rest.substr(0, nul));
        if (nul == std::u16string_view::npos)
            return out;
        out += '\0';
        rest.remove_prefix(nul + 1);
    }
}

std::u16string fromUtf8(const char* text) {
    // Recoding first turns every invalid sequence into U+FFFD, so the strict
    // converter cannot throw.
    return text ? mu::ConvertUtf8ToWide(mu::ConvertAnsiToUtf8(text)) : std::u16string();
}

std::u16string fromUtf8(const std::string& text) {
    return fromUtf8(text.c_str());
}

std::u16string ansiToWide(const std::string& text) {
    return fromUtf8(text);
}

void replaceAll(std::u16string& text, const std::u16string& pattern,
                const std::u16string& replacement) {
    if (pattern.empty())
        return;
    for (size_t at = text.find(pattern); at != std::u16string::npos;
         at = text.find(pattern, at + replacement.size()))
        text.replace(at, pattern.size(), replacement);
}

}  // namespace QzPlugin
