/*
 * Tests the text helpers: printf-style formatting with a length cut, file name and stem extraction
 * from UTF-8 and UTF-16 paths, file name sanitizing, slash replacement, and conversions between
 * UTF-8, UTF-16 and the ANSI form, which here behaves as UTF-8 with replacement marks. Each test
 * runs a table of inputs against expected outputs. Decoding must reject malformed UTF-8 with a
 * std::range_error. Encoding writes unpaired surrogates as three-byte sequences. Every scalar
 * value must round trip, and every conversion stops at an embedded NUL.
 */
#include "mu/text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace mu {
namespace {

// Byte and unit sequences below are the Unicode encoding forms, checked with
// python3: str.encode("utf-8"), str.encode("utf-16-be") and "surrogatepass".

TEST(FormatString, FormatsAndCutsAt1023Characters) {
    EXPECT_EQ(FormatString("%d-%s-%.2f", 42, "ab", 1.5), "42-ab-1.50");
    EXPECT_EQ(FormatString("%s", ""), "");
    const std::string long_text(2000, 'x');
    // The 2000-character argument comes back as the opening '<' plus 1022 characters, 1023 in all,
    // and the closing '>' is lost: an overlong result is cut, not rejected.
    EXPECT_EQ(FormatString("<%s>", long_text.c_str()), "<" + std::string(1022, 'x'));
}

TEST(FileNames, NameAndStemOfNarrowAndWidePaths) {
    struct Case {
        const char* path;
        const char16_t* wide_path;
        const char* name;
        const char* stem;
    };
    // Each case gives one path in UTF-8 and in UTF-16, and both overloads must return the same
    // UTF-8 name and stem. Both '/' and '\' separate directories, so dots in directory names never
    // count. The stem drops only the last dot and what follows it. A name whose only dot is its
    // first character keeps it whole, while a trailing dot is dropped ("x." gives "x").
    const Case cases[] = {
        {"C:\\dir/sub\\file.txt", u"C:\\dir/sub\\file.txt", "file.txt", "file"},
        {"file.txt", u"file.txt", "file.txt", "file"},
        {"dir/", u"dir/", "", ""},
        {"", u"", "", ""},
        {"dir/archive.tar.gz", u"dir/archive.tar.gz", "archive.tar.gz", "archive.tar"},
        {"dir.old/readme", u"dir.old/readme", "readme", "readme"},
        {"dir/.profile", u"dir/.profile", ".profile", ".profile"},
        {"a.b/c", u"a.b/c", "c", "c"},
        {"c.tar.gz", u"c.tar.gz", "c.tar.gz", "c.tar"},
        {".hidden", u".hidden", ".hidden", ".hidden"},
        {"x.", u"x.", "x.", "x"},
        {"d\\\xC3\xA9t\xC3\xA9.obj", u"d\\\u00E9t\u00E9.obj", "\xC3\xA9t\xC3\xA9.obj",
         "\xC3\xA9t\xC3\xA9"},
        // A character beyond U+FFFF comes out as one four-byte sequence.
        {"x/\xF0\x9F\x98\x80.png", u"x/\U0001F600.png", "\xF0\x9F\x98\x80.png", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
        EXPECT_EQ(ExtractFileName(c.wide_path), c.name) << c.path;
        EXPECT_EQ(ExtractFileStem(c.path), c.stem) << c.path;
        EXPECT_EQ(ExtractFileStem(c.wide_path), c.stem) << c.path;
    }
}

TEST(FileNames, SanitizeReplacesExactlySevenCharacters) {
    // Slashes, control bytes, DEL and bytes above 0x7F pass through unchanged, so only the seven
    // listed characters become underscores.
    EXPECT_EQ(SanitizeFileName("a\"b*c:d<e>f?g|h/i\\j\x01k\x7F\x80\xFF"),
              "a_b_c_d_e_f_g_h/i\\j\x01k\x7F\x80\xFF");
    const std::string seven = "\"*:<>?|";
    // Each of the 256 byte values is sanitized on its own, proving that no byte outside the seven
    // is replaced.
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        const bool replaced = seven.find(static_cast<char>(byte)) != std::string::npos;
        EXPECT_EQ(SanitizeFileName(one), replaced ? "_" : one) << byte;
    }
}

TEST(FileNames, ReplaceSlashesInEveryForm) {
    // ReplaceSlashes rewrites both '/' and '\' as '_' in place, with overloads for std::string,
    // std::u16string and a NUL-terminated char array.
    std::string text = "a/b\\c";
    ReplaceSlashes(text);
    EXPECT_EQ(text, "a_b_c");

    std::string with_nul("a/\0b\\", 5);  // every character, also after the NUL
    ReplaceSlashes(with_nul);
    EXPECT_EQ(with_nul, std::string("a_\0b_", 5));

    std::u16string wide = u"\\\u00E9/x";
    ReplaceSlashes(wide);
    EXPECT_EQ(wide, u"_\u00E9_x");

    char array[] = "p/q\\r";
    ReplaceSlashes(array);
    EXPECT_STREQ(array, "p_q_r");
    // A null char pointer is accepted: the call must return without touching memory.
    ReplaceSlashes(static_cast<char*>(nullptr));
}

TEST(Utf8ToWide, DecodesEveryLength) {
    struct Case {
        const char* utf8;
        std::u16string wide;
    };
    // The cases take the smallest and largest value of each UTF-8 length; four-byte sequences
    // decode to a surrogate pair of two UTF-16 units.
    const Case cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC2\x80", u"\u0080"},
        {"\xC3\xA9", u"\u00E9"},
        {"\xDF\xBF", u"\u07FF"},
        {"\xE0\xA0\x80", u"\u0800"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
        {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
    };
    for (const Case& c : cases) EXPECT_EQ(ConvertUtf8ToWide(c.utf8), c.wide) << c.utf8;
}

TEST(Utf8ToWide, InvalidInputRaisesBadConversion) {
    const char* invalid[] = {
        "\xC3",              // cut off at the end
        "a\xE2\x82",         // cut off after two of three bytes
        "\x80",              // stray continuation byte
        "\xC0\x80",          // overlong NUL
        "\xC1\xBF",          // overlong
        "\xE0\x9F\xBF",      // overlong three-byte form
        "\xF0\x8F\xBF\xBF",  // overlong four-byte form
        "\xED\xA0\xBD",      // an encoded surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xF5\x80\x80\x80",
        "\xFF",
        "\xC3\x28",  // second byte is not a continuation
    };
    // Each input must throw std::range_error with exactly the message "bad conversion"; returning
    // normally records a failure, and any other exception type escapes the catch and fails the
    // test.
    for (const char* text : invalid) {
        try {
            ConvertUtf8ToWide(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "bad conversion");
        }
    }
}

TEST(WideToUtf8, PairsBecomeOneSequenceAndLoneSurrogatesThree) {
    struct Case {
        std::u16string wide;
        std::string utf8;
    };
    // Encoding does not validate surrogates. A high unit directly followed by a low unit becomes
    // one four-byte sequence, and any other surrogate is written alone as three bytes.
    const Case cases[] = {
        {u"", ""},
        {u"\u007F", "\x7F"},
        {u"\u0080", "\xC2\x80"},
        {u"\u07FF", "\xDF\xBF"},
        {u"\u0800", "\xE0\xA0\x80"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
        {{0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {{0xD83D}, "\xED\xA0\xBD"},                      // lone high surrogate
        {{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},  // low before high: no pair
        {{0xD83D, 'a', 0xDE00},
         "\xED\xA0\xBD"
         "a\xED\xB8\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConvertWideToUtf8(c.wide), c.utf8);
        // The pointer overload reads up to the terminating NUL, which no case contains before its
        // end, so both forms must agree.
        EXPECT_EQ(ConvertWideToUtf8(c.wide.c_str()), c.utf8);
    }
}

TEST(Conversions, RoundTripEveryCodePoint) {
    std::string utf8;
    std::u16string wide;
    // Starts at U+0001 because conversions stop at a NUL, and skips the surrogate range, which has
    // no scalar values. For c above U+FFFF the pair is D800 + ((c - 0x10000) >> 10) and DC00 + (c
    // & 0x3FF); for c = 0x10000 that gives D800, DC00.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        utf8 =
            ConvertWideToUtf8(c < 0x10000 ? std::u16string(1, char16_t(c))
                                          : std::u16string{char16_t(0xD800 + ((c - 0x10000) >> 10)),
                                                           char16_t(0xDC00 + (c & 0x3FF))});
        wide = ConvertUtf8ToWide(utf8);
        ASSERT_EQ(ConvertWideToUtf8(wide), utf8) << std::hex << uint32_t(c);
        // ASSERT stops at the first failing value, so one fault cannot flood the log over a
        // million iterations. The length steps from 1 to 4 bytes at U+0080, U+0800 and U+10000.
        ASSERT_EQ(utf8.size(), c < 0x80 ? 1u : c < 0x800 ? 2u : c < 0x10000 ? 3u : 4u);
    }
}

TEST(Conversions, StopAtTheFirstNul) {
    // Both strings hold five units with a NUL in the middle; every conversion returns only the two
    // units before it.
    const std::string narrow("ab\0cd", 5);
    const std::u16string wide(u"ab\0cd", 5);
    EXPECT_EQ(ConvertUtf8ToWide(narrow), u"ab");
    EXPECT_EQ(ConvertWideToUtf8(wide), "ab");
    EXPECT_EQ(ConvertUtf8ToAnsi(narrow), "ab");
    EXPECT_EQ(ConvertAnsiToUtf8(narrow), "ab");
}

TEST(Conversions, AnsiIsUtf8HereAndInvalidBytesBecomeReplacementCharacters) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Valid UTF-8 passes through both directions unchanged, and invalid input becomes U+FFFD
    // marks, EF BF BD in UTF-8. A sequence cut off at the end gives one mark. The encoded
    // surrogate gives three, because after the rejected second byte each remaining byte counts
    // separately. The non-continuation byte after C3 is kept as '('.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                              // one cut-off sequence, one mark
        {"\xED\xA0\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // ED A0 fails at A0
        {"\xC3(", "\xEF\xBF\xBD("},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConvertUtf8ToAnsi(c.in), c.out) << c.in;
        EXPECT_EQ(ConvertAnsiToUtf8(std::string(c.in)), c.out) << c.in;
    }
}

}  // namespace
}  // namespace mu
