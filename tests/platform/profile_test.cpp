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

TEST(Profile, ReadsFilesAndFallsBackWhenMissing) {
    link_test::TempFolder folder;
    link_test::writeText(folder / "config.ini", "[Version]\r\nInstallerVersion=2.11.0\r\n");
    EXPECT_EQ(readProfileString(folder / "config.ini", "Version", "InstallerVersion", "", 260),
              "2.11.0");
    EXPECT_EQ(readProfileString(folder / "missing.ini", "Version", "InstallerVersion", "d", 260),
              "d");
    EXPECT_EQ(readProfileString(folder.str(), "Version", "InstallerVersion", "", 260), "");
}

}  // namespace
}  // namespace platform
