/*
 * Checks that QzColor parses "#RRGGBB" texts into unit float channels, throws for malformed texts
 * with a message naming the failed check, and clamps each channel after addition and scaling.
 */
#include "QzPlugin/qz_color.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace QzPlugin {
namespace {

TEST(QzColorTest, ParsesHexTexts) {
    // Channel = byte * float(1/255); e.g. 0x80 * 0.003921569f = 0.50196...
    struct Case {
        const char* text;
        float r, g, b;
    };
    const Case cases[] = {
        {"#FFFFFF", 1, 1, 1},
        {"#ffffff", 1, 1, 1},
        {"#FF8000", 1, 128 * (1.0f / 255.0f), 0},
        {"#a0522D", 160 * (1.0f / 255.0f), 82 * (1.0f / 255.0f), 45 * (1.0f / 255.0f)},
        // Not rejected: 'G' counts as 71 - 55 = 16, so r = (16 * 16 + 16) / 255.
        {"#GG0000", 272 * (1.0f / 255.0f), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QzColor color(c.text);
        EXPECT_EQ(color.r, c.r);
        EXPECT_EQ(color.g, c.g);
        EXPECT_EQ(color.b, c.b);
    }
    // Parsing does not clamp: the "GG" pair yields 272 / 255, about 1.0667.
    EXPECT_NEAR(QzColor("#GG0000").r, 1.0667f, 1e-4f);
    EXPECT_EQ(hexPairToUnit('8', '0'), 128 * (1.0f / 255.0f));
}

TEST(QzColorTest, MalformedTextsThrowTheFailedCheck) {
    const std::string where = "\tFunction: QzColor::QzColor\nFile: QzPlugin\\QzMaterial";
    struct Case {
        const char* text;
        std::string message;
    };
    // The checks run in order: null, then the leading '#', then the length. So "FFFFFFF" and the
    // empty text fail on the '#' and never reach the length check. strnlen_s stops counting at 16,
    // so the twenty-one-character text fails only on its length.
    const Case cases[] = {
        {nullptr, "str == nullptr\nLine: 231" + where},
        {"FFFFFFF", "str[0] != '#'\nLine: 232" + where},
        {"", "str[0] != '#'\nLine: 232" + where},
        {"#FFFFF", "strnlen_s(str, 16) != 7\nLine: 233" + where},
        {"#FFFFFF0", "strnlen_s(str, 16) != 7\nLine: 233" + where},
        {"#FFFFFFFFFFFFFFFFFFFF", "strnlen_s(str, 16) != 7\nLine: 233" + where},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        try {
            QzColor color(c.text);
            ADD_FAILURE() << "no exception";
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST(QzColorTest, SumAndProductClampEachChannel) {
    // In red, 0.8 + 0.5 = 1.3 clamps to 1, while green and blue pass through at 0.8.
    const QzColor sum = QzColor(0.8f, 0.8f, 0.8f) + QzColor(0.5f, 0, 0);
    EXPECT_EQ(sum.r, 1.0f);
    EXPECT_EQ(sum.g, 0.8f);
    EXPECT_EQ(sum.b, 0.8f);
    // A negative factor drives every channel below zero, so all three clamp to 0.
    const QzColor negative = QzColor(0.2f, 0.5f, 1) * -1.0f;
    EXPECT_EQ(negative.r, 0.0f);
    EXPECT_EQ(negative.g, 0.0f);
    EXPECT_EQ(negative.b, 0.0f);
    const QzColor half = QzColor(1, 0.5f, 0.25f) * 0.5f;
    EXPECT_EQ(half.r, 0.5f);
    EXPECT_EQ(half.g, 0.25f);
    EXPECT_EQ(half.b, 0.125f);
    EXPECT_EQ(clampUnit(1.5f), 1.0f);
    EXPECT_EQ(clampUnit(-0.1f), 0.0f);
    EXPECT_EQ(clampUnit(0.3f), 0.3f);
}

}  // namespace
}  // namespace QzPlugin
