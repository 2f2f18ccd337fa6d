/*
 * Checks the UTF-16 to UTF-8 converters, their reverse and replaceAll against fixed cases. Every
 * entry point must agree on each case. Lone or misordered surrogates and invalid UTF-8 become
 * U+FFFD, and only the sized variant keeps embedded NULs.
 */
#include "QzPlugin/text_conversion.h"

#include <gtest/gtest.h>

namespace QzPlugin {
namespace {

// Expected UTF-8 bytes from python3: s.encode("utf-8").hex().
TEST(TextConversion, WideToUtf8) {
    const struct {
        std::u16string wide;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"abc", "abc"},
        {u"\u00e9", "\xc3\xa9"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string{char16_t(0xD800), u'a'},
         "\xef\xbf\xbd"
         "a"},                                                      // lone high
        {std::u16string{u'a', char16_t(0xDC00)}, "a\xef\xbf\xbd"},  // lone low
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, "\xef\xbf\xbd\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        // With no NUL inside, the string, pointer and sized forms must give identical bytes.
        EXPECT_EQ(toUtf8(c.wide), c.utf8);
        EXPECT_EQ(toUtf8(c.wide.c_str()), c.utf8);
        EXPECT_EQ(toUtf8Sized(c.wide), c.utf8);
    }
    // A null pointer converts to an empty string instead of being read.
    EXPECT_EQ(toUtf8(static_cast<const char16_t*>(nullptr)), "");
}

TEST(TextConversion, EmbeddedNulEndsPlainConversionOnly) {
    // The explicit length 4 keeps both NULs in the string.
    const std::u16string text(u"a\0\u00e9\0", 4);
    EXPECT_EQ(toUtf8(text), "a");
    // All four units are converted; the accented letter takes two bytes, so five bytes result.
    EXPECT_EQ(toUtf8Sized(text), std::string("a\0\xc3\xa9\0", 5));
    EXPECT_EQ(fromUtf8(std::string("ab\0c", 4)), u"ab");
}

TEST(TextConversion, Utf8ToWideReplacesInvalidSequences) {
    const struct {
        std::string utf8;
        std::u16string wide;
    } cases[] = {
        {"", u""},
        {"\xc3\xa9", u"\u00e9"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},
        {"a\xff"
         "b",
         u"a\uFFFDb"},
        {"\xc3", u"\uFFFD"},                      // cut off
        {"\xc0\xaf", u"\uFFFD\uFFFD"},            // overlong
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fromUtf8(c.utf8), c.wide);
        EXPECT_EQ(fromUtf8(c.utf8.c_str()), c.wide);
        // ansiToWide is expected to match fromUtf8 on every case here.
        EXPECT_EQ(ansiToWide(c.utf8), c.wide);
    }
    EXPECT_EQ(fromUtf8(static_cast<const char*>(nullptr)), u"");
}

TEST(TextConversion, ReplaceAllSearchesOnAfterEachReplacement) {
    const struct {
        std::u16string text, pattern, replacement, expected;
    } cases[] = {
        {u"a/b/c", u"/", u"@", u"a@b@c"}, {u"aaa", u"a", u"aa", u"aaaaaa"},
        {u"abcabc", u"bc", u"", u"aa"},   {u"abc", u"", u"x", u"abc"},
        {u"", u"a", u"b", u""},           {u"xyx", u"xyx", u"x", u"x"},
    };
    for (const auto& c : cases) {
        std::u16string text = c.text;
        // The search resumes after the inserted text: "aaa" with a→aa gives six a's rather than
        // looping. An empty pattern changes nothing.
        replaceAll(text, c.pattern, c.replacement);
        EXPECT_EQ(text, c.expected);
    }
}

}  // namespace
}  // namespace QzPlugin
