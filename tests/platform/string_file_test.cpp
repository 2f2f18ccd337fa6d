/*
 * Checks parseStringFile and loadStringFile. A text of key = value lines, with # comments, blank
 * lines, trimmed blanks, backslash escapes, an optional UTF-8 byte order mark and UTF-8 text,
 * parses into a StringTable of UTF-16 values. Any malformed line fails the whole parse with an
 * error naming its 1-based line number, and it leaves the table empty, even of entries it held
 * before. Loading reads a file from disk and refuses a missing one and one over
 * kMaxStringFileBytes.
 */
#include "platform/string_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace platform {
namespace {

TEST(StringFile, ParsesEntries) {
    struct Case {
        const char* name;
        std::string text;
        StringTable expected;
    };
    const Case cases[] = {
        {"empty", "", {}},
        {"comments and blank lines", "# c\n\n  \t\n# k = v\n", {}},
        {"blanks trimmed", "  key_1 \t=  some text  \r\n", {{"key_1", u"some text"}}},
        {"empty text", "k=\n", {{"k", u""}}},
        {"equals in text", "k = a=b\n", {{"k", u"a=b"}}},
        {"escapes", R"(k = a\nb\tc\\d)", {{"k", u"a\nb\tc\\d"}}},
        {"byte order mark", "\xEF\xBB\xBFk = v", {{"k", u"v"}}},
        // U+00E9 (2 bytes), U+20AC (3 bytes), U+1F600 (4 bytes, surrogate pair D83D DE00).
        {"utf-8", "k = \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {{"k", u"\u00E9\u20AC\U0001F600"}}},
        {"two keys", "b = 2\na = 1\n", {{"a", u"1"}, {"b", u"2"}}},
    };
    for (const auto& c : cases) {
        StringTable table;
        std::string error;
        // The error is streamed with the case name, so a case refused by mistake shows the
        // parser's reason.
        EXPECT_TRUE(parseStringFile(c.text, table, error)) << c.name << ": " << error;
        EXPECT_EQ(table, c.expected) << c.name;
    }
}

TEST(StringFile, RejectsMalformedLinesNamingTheLine) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"a = 1\nno equals\n", "line 2: missing '='"},
        {" = v", "line 1: empty key"},
        {"a-b = v", "line 1: invalid key character"},
        {"\n\nk = a\\q", "line 3: invalid escape"},
        {"k = a\\", "line 1: invalid escape"},
        {"k = 1\nk = 2", "line 2: duplicate key"},
        {"k = \xC0\xAF", "line 1: invalid UTF-8"},          // overlong '/'
        {"k = \xED\xA0\x80", "line 1: invalid UTF-8"},      // encoded surrogate
        {"k = \xF4\x90\x80\x80", "line 1: invalid UTF-8"},  // above U+10FFFF
        {"k = \xE2\x82", "line 1: invalid UTF-8"},          // cut off
        {"k = \x80", "line 1: invalid UTF-8"},              // stray continuation
    };
    for (const auto& c : cases) {
        // The table starts with an entry, so each case also shows that a failed parse clears what
        // the table held rather than keeping it.
        StringTable table{{"old", u"x"}};
        std::string error;
        EXPECT_FALSE(parseStringFile(c.text, table, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_TRUE(table.empty()) << c.text;
    }
}

TEST(StringFile, LoadsFromDiskAndRefusesMissingOrOversizedFiles) {
    link_test::TempFolder folder;
    link_test::writeText(folder / "good.vwstrings", "title = Hello\n");
    // One byte over the limit and made only of comment characters, so its size alone is what
    // refuses it.
    link_test::writeText(folder / "big.vwstrings", std::string(kMaxStringFileBytes + 1, '#'));

    StringTable table;
    std::string error;
    ASSERT_TRUE(loadStringFile(folder / "good.vwstrings", table, error)) << error;
    EXPECT_EQ(table, (StringTable{{"title", u"Hello"}}));
    EXPECT_FALSE(loadStringFile(folder / "missing.vwstrings", table, error));
    EXPECT_FALSE(loadStringFile(folder / "big.vwstrings", table, error));
    // Only the oversized file's error is checked for wording; the missing file just has to fail.
    EXPECT_NE(error.find("too large"), std::string::npos);
}

}  // namespace
}  // namespace platform
