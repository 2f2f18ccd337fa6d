// A material colour: three float channels, normally each in 0 to 1, read from the
// "#RRGGBB" texts of material descriptions.
#pragma once

namespace QzPlugin {

// 1 when x > 1, 0 when x < 0, else x (a NaN stays NaN).
float clampUnit(float x);

// One channel from two hexadecimal digit characters (high, low), already upper case:
// '0'..'9' give 0..9, every other character its code minus 55 ('A'..'F' give 10..15;
// nothing else is checked). The channel is (high * 16 + low) * (1 / 255 as a float).
float hexPairToUnit(char high, char low);

struct QzColor {
    float r = 0, g = 0, b = 0;

    QzColor() = default;
    QzColor(float r, float g, float b) : r(r), g(g), b(b) {}
    // Parses "#RRGGBB" (digits in either case). Throws std::runtime_error when text is
    // null, does not start with '#', or is not exactly 7 characters long (counted up to
    // 16); the message names the failed check.
    explicit QzColor(const char* text);

    // Component-wise sum and product, each result clamped with clampUnit.
    QzColor operator+(const QzColor& other) const;
    QzColor operator*(float factor) const;
};

}  // namespace QzPlugin
