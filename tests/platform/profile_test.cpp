#include "platform/profile.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace platform {
namespace {

TEST(Profile, ReadsByThePlatformsRules) {
    const struct {
        std::string text;
        const char* section;
        const char* key;
        std::string expected;
    } cases[] = {
        {"[Version]\nInstallerVersion=2.11.0\n", "Version", "InstallerVersion", "2.11.0"},
        {"[version]\ninstallerVERSION=2.7", "Version", "InstallerVersion", "2.7"},
        {"  [Version]\n\t InstallerVersion \t=  2.7 \t\n", "Version", "InstallerVersion", "2.7"},
        {"[V]\nk=\"a b\"", "V", "k", "a b"},
        {"[V]\nk='a'", "V", "k", "a"},
        {"[V]\nk= \" a \" ", "V", "k", " a "},
        {"[V]\nk=\"a'", "V", "k", "\"a'"},
        {"[V]\nk=\"", "V", "k", "\""},
        {"[V]\nk=a \"b\" c", "V", "k", "a \"b\" c"},
        {"[V]\nk=\"\"", "V", "k", ""},
        {"[V]\n;k=1\nk=2", "V", "k", "2"},
        {"[V]\n  ; k=1\nk=2", "V", "k", "2"},
        {"[V]\nk=1 ; note", "V", "k", "1 ; note"},
        {"[V]\nk=1\nk=2", "V", "k", "1"},
        {"[V]\nk=a=b", "V", "k", "a=b"},
        {"[V]\nk=", "V", "k", ""},
        {"[V]\nk\nk=3", "V", "k", "3"},
        {"[V]\na=1\n[W]\nk=0\n[v]\nk=2", "V", "k", "2"},
        {"[V]\r\nk=1\r\n", "V", "k", "1"},
        {"[V]\rk=1\r", "V", "k", "1"},
        {"\xEF\xBB\xBF[V]\nk=1", "V", "k", "1"},
        {"[V]\nk=\xc3\xa9", "V", "k", "\xc3\xa9"},
        // Not found: fall back.
        {"[Other]\nk=1\n[V]\nj=2", "V", "k", "fallback"},
        {"k=1\n[V]", "V", "k", "fallback"},
        {"[ V ]\nk=1", "V", "k", "fallback"},
        {"[V\nk=1", "V", "k", "fallback"},
        {"", "V", "k", "fallback"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(profileString(c.text, c.section, c.key, "fallback", 260), c.expected)
            << '"' << c.text << '"';
}

// Capacities count UTF-16 code units and keep one for the NUL.
TEST(Profile, ResultsAreCutToTheBuffer) {
    const struct {
        std::string value;
        size_t capacity;
        std::string expected;
    } cases[] = {
        {std::string(300, 'a'), 260, std::string(259, 'a')},
        {std::string(259, 'a'), 260, std::string(259, 'a')},
        {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 3,
         "\xe2\x82\xac\xe2\x82\xac"},                  // three euro signs
        {"\xf0\x9f\x98\x80x", 3, "\xf0\x9f\x98\x80"},  // a surrogate pair takes two units
        {"\xf0\x9f\x98\x80x", 2, ""},                  // and is never cut in half
        {"\xf0\x9f"
         "ab",
         3, "\xf0\x9f"},  // broken sequence: one unit per byte
        {"abc", 1, ""},
        {"abc", 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(profileString("[V]\nk=" + c.value, "V", "k", "", c.capacity), c.expected)
            << c.value << " " << c.capacity;
    }
    EXPECT_EQ(profileString("", "V", "k", "abc", 2), "a");
}

// A file saved as UTF-16LE with its byte-order mark reads like the UTF-8 one. The bytes
// are the UTF-16LE code units of the text, little end first (python3:
// text.encode('utf-16-le')).
TEST(Profile, Utf16LittleEndianFilesReadLikeUtf8) {
    const struct {
        const char* name;
        std::string bytes;  // after the byte-order mark FF FE
        std::string expected;
    } cases[] = {
        {"ascii", std::string("[\0V\0]\0\r\0\n\0k\0=\0002\0.\0007\0\r\0\n\0", 24), "2.7"},
        {"case and blanks", std::string("[\0v\0]\0\n\0 \0K\0 \0=\0 \0'\0a\0'\0", 24), "a"},
        // U+00E9, U+20AC and U+1F600 (the pair D83D DE00) become their UTF-8 bytes.
        {"beyond ascii", std::string("[\0V\0]\0\n\0k\0=\0\xe9\0\xac\x20\x3d\xd8\x00\xde", 20),
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        // A lone surrogate reads as U+FFFD; an odd last byte is ignored.
        {"lone surrogate", std::string("[\0V\0]\0\n\0k\0=\0\x00\xdcx\0y", 17), "\xef\xbf\xbdx"},
        {"no entry", std::string("[\0V\0]\0", 6), "fallback"},
        {"empty", "", "fallback"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(profileString("\xFF\xFE" + c.bytes, "V", "k", "fallback", 260), c.expected)
            << c.name;
    // The same text without the mark is not UTF-16: its NULs hide the section.
    EXPECT_EQ(profileString(cases[0].bytes, "V", "k", "fallback", 260), "fallback");
    // Capacities count the decoded code units: U+1F600 takes two.
    EXPECT_EQ(profileString("\xFF\xFE" + cases[2].bytes, "V", "k", "", 3), "\xc3\xa9\xe2\x82\xac");
}

TEST(Profile, ReadsFilesAndFallsBackWhenMissing) {
    link_test::TempFolder folder;
    link_test::writeText(folder / "config.ini", "[Version]\r\nInstallerVersion=2.11.0\r\n");
    EXPECT_EQ(readProfileString(folder / "config.ini", "Version", "InstallerVersion", "", 260),
              "2.11.0");
    EXPECT_EQ(readProfileString(folder / "missing.ini", "Version", "InstallerVersion", "d", 260),
              "d");
    EXPECT_EQ(readProfileString(folder.str(), "Version", "InstallerVersion", "", 260), "");
    // "\xFF\xFE" + "[Version]\r\nInstallerVersion=2.11.0\r\n" in UTF-16LE.
    std::string wide = "\xFF\xFE";
    for (char c : std::string("[Version]\r\nInstallerVersion=2.11.0\r\n")) wide += {c, '\0'};
    link_test::writeText(folder / "wide.ini", wide);
    EXPECT_EQ(readProfileString(folder / "wide.ini", "Version", "InstallerVersion", "", 260),
              "2.11.0");
}

}  // namespace
}  // namespace platform
