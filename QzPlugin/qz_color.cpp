/*
 * Parses "#RRGGBB" colours into float channels and clamps the results of colour arithmetic. The
 * constructor checks null, the leading '#' and the length in that order, upper-cases the seven
 * characters, then converts each digit pair with hexPairToUnit.
 */
#include "QzPlugin/qz_color.h"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>

namespace QzPlugin {

namespace {

// The message of a failed check: condition, line of the check, function and file.
[[noreturn]] void fail(const char* condition, int line) {
    throw std::runtime_error(std::string(condition) + "\nLine: " + std::to_string(line) +
                             "\tFunction: QzColor::QzColor\nFile: QzPlugin\\QzMaterial");
}

int hexDigit(char c) {
    const int d = static_cast<unsigned char>(c) - '0';
    // Letters map by code minus 55, so 'A' (65) gives 10 and 'F' gives 15.
    return (d >= 0 && d <= 9) ? d : static_cast<unsigned char>(c) - 55;
}

}  // namespace

float clampUnit(float x) {
    if (x > 1.0f)
        return 1.0f;
    if (x < 0.0f)
        return 0.0f;
    return x;
}

float hexPairToUnit(char high, char low) {
    return static_cast<float>(hexDigit(high) * 16 + hexDigit(low)) * (1.0f / 255.0f);
}

QzColor::QzColor(const char* text) {
    if (text == nullptr)
        fail("str == nullptr", 231);
    if (text[0] != '#')
        fail("str[0] != '#'", 232);
    // strnlen stops at 16, so an overlong text is rejected without being scanned to its end.
    if (strnlen(text, 16) != 7)
        fail("strnlen_s(str, 16) != 7", 233);
    // Only indices 1 to 6 are read later, so no terminating NUL is needed.
    char upper[7];
    for (int i = 0; i < 7; ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
    // For "#ff8000": r = 255/255 = 1, g = 128/255 ≈ 0.502, b = 0.
    r = hexPairToUnit(upper[1], upper[2]);
    g = hexPairToUnit(upper[3], upper[4]);
    b = hexPairToUnit(upper[5], upper[6]);
}

QzColor QzColor::operator+(const QzColor& o) const {
    return {clampUnit(r + o.r), clampUnit(g + o.g), clampUnit(b + o.b)};
}

QzColor QzColor::operator*(float f) const {
    return {clampUnit(r * f), clampUnit(g * f), clampUnit(b * f)};
}

}  // namespace QzPlugin
