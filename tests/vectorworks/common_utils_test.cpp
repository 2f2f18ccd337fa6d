/*
 * Tests the shared helpers: registry access, path splitting, folder and file copies, named mutexes
 * and text conversions. The registry helpers are checked two ways. The CommonRegistry fixture
 * points LINK_REGISTRY_ROOT at a temporary folder, where each key is a folder and each value a
 * file. CommonRegistryAccess installs an in-memory registry through ScopedOverride, so a key can
 * be readable yet refuse full access. Named mutexes show up as files under XDG_RUNTIME_DIR, and
 * the conversions are split into strict ones that raise std::range_error and lenient ones that
 * truncate or stop.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/fakes.h"
#include "platform/override.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"
#include "vectorworks/common_utils/file_utils.h"
#include "vectorworks/common_utils/registry.h"

namespace {

using namespace common_utils;

// Points the file-backed registry at a fresh folder for one test.
struct CommonRegistry : ::testing::Test {
    // Declared before registryRoot so the folder exists, and its path is known, when the variable
    // is set.
    link_test::TempFolder root;
    link_test::ScopedEnvironment registryRoot{"LINK_REGISTRY_ROOT", root.str()};
    std::filesystem::path keyFolder(const std::string& subKey) const {
        // Where the folder-backed store keeps a key under the current-user software path;
        // keyFolder("") is the folder that holds all keys.
        return root / ("HKEY_CURRENT_USER/SOFTWARE/QZBRIDGE/" + subKey);
    }
};

// Missing keys and values answer false or an empty string, with no exception. A key's folder alone
// makes the key exist while its values are still missing.
TEST_F(CommonRegistry, MissingKeysAndValuesAreOrdinaryAnswers) {
    EXPECT_FALSE(reg_key_exists(u"common"));
    EXPECT_FALSE(reg_value_exists(u"common", u"first_visit"));
    EXPECT_EQ(reg_read_string(u"common", u"first_visit"), u"");
    std::filesystem::create_directories(keyFolder("common"));
    EXPECT_TRUE(reg_key_exists(u"common"));
    EXPECT_FALSE(reg_value_exists(u"common", u"first_visit"));
}

TEST_F(CommonRegistry, WrittenStringReadsBackAndIsStoredWithItsNul) {
    ASSERT_TRUE(reg_write_string(u"vectorworks_2027", u"first_visit", u"true"));
    EXPECT_TRUE(reg_key_exists(u"vectorworks_2027"));
    EXPECT_TRUE(reg_value_exists(u"vectorworks_2027", u"first_visit"));
    EXPECT_EQ(reg_read_string(u"vectorworks_2027", u"first_visit"), u"true");
    // "true" and its terminating NUL: five bytes.
    EXPECT_EQ(link_test::readText(keyFolder("vectorworks_2027") / "first_visit"),
              std::string("true\0", 5));
    // Writing one key leaves a key of another name without the value.
    EXPECT_FALSE(reg_value_exists(u"common", u"first_visit"));
}

TEST_F(CommonRegistry, AKeyThatCannotBeCreatedRaisesRegException) {
    std::filesystem::create_directories(keyFolder(""));
    // A plain file sits where the key's folder would go, so creating the key fails with code 5.
    link_test::writeText(keyFolder("blocked"), "a file where the key's folder would be");
    try {
        reg_write_string(u"blocked", u"first_visit", u"true");
        FAIL() << "no exception";
    } catch (const winreg::RegException& e) {
        EXPECT_EQ(e.code().value(), 5);  // access denied
        // rfind from position 0 is a prefix test: the message starts with the failing call's name.
        EXPECT_EQ(std::string(e.what()).rfind("RegCreateKeyExW failed.", 0), 0u);
    }
    // With the variable empty there is no store: writing throws, while reading still answers an
    // empty string.
    registryRoot.set("LINK_REGISTRY_ROOT", "");  // no registry at all
    EXPECT_THROW(reg_write_string(u"common", u"first_visit", u"true"), std::exception);
    EXPECT_EQ(reg_read_string(u"common", u"first_visit"), u"");
}

// A key that passes the existence check (it opens for reading) but does not open with
// full access raises instead of reading as missing.
TEST(CommonRegistryAccess, AKeyThatExistsButCannotBeOpenedRaisesRegException) {
    platform::fakes::MemoryRegistry store;
    const auto user = platform::RegistryRoot::currentUser;
    store.set(user, "SOFTWARE\\QZBRIDGE\\locked", "first_visit", std::string("true\0", 5));
    // The locked key opens only for reading. The existence check passes, but the value reads need
    // full access and raise.
    store.readOnlyKeys.emplace(user, "SOFTWARE\\QZBRIDGE\\locked");
    store.set(user, "SOFTWARE\\QZBRIDGE\\open", "first_visit", std::string("true\0", 5));
    platform::ScopedOverride<platform::Registry> installed(store);

    EXPECT_TRUE(reg_key_exists(u"locked"));
    for (const auto& read : std::initializer_list<std::function<void()>>{
             [] { reg_value_exists(u"locked", u"first_visit"); },
             [] { reg_read_string(u"locked", u"missing"); }}) {
        try {
            read();
            ADD_FAILURE() << "no exception";
        } catch (const winreg::RegException& e) {
            EXPECT_EQ(e.code().value(), 5);  // access denied
        }
    }
    // The value was stored with its NUL, which the read drops.
    EXPECT_TRUE(reg_value_exists(u"open", u"first_visit"));
    EXPECT_EQ(reg_read_string(u"open", u"first_visit"), u"true");
    EXPECT_FALSE(reg_value_exists(u"absent", u"first_visit"));
    EXPECT_EQ(reg_read_string(u"absent", u"first_visit"), u"");
}

// In these cases a name with no dot gives the whole path back as its extension, and a path with no
// separator gives itself as parent. A trailing separator leaves an empty name, with the parent one
// folder up.
TEST(CommonPaths, SplitPathsAsTheSeparatorsSay) {
    struct Case {
        std::u16string path, parent, name, extension;
    } cases[] = {
        {u"/a/b/file.tar.gz", u"/a/b", u"file.tar.gz", u"gz"},
        {u"/a/b/", u"/a", u"", u"/a/b/"},
        {u"/a/b", u"/a", u"b", u"/a/b"},
        {u"name", u"name", u"name", u"name"},
        {u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parent_directory(c.path), c.parent);
        EXPECT_EQ(file_name_of(c.path), c.name);
        EXPECT_EQ(file_extension(c.path), c.extension);
    }
}

TEST(CommonFiles, CreateCopyAndDeleteFolders) {
    link_test::TempFolder temp;
    const std::u16string base = temp.path().u16string();
    EXPECT_TRUE(create_directories(base + u"/x/y/z"));
    EXPECT_TRUE(directory_exists(base + u"/x/y/z"));
    // Creating a folder that already exists still answers true.
    EXPECT_TRUE(create_directories(base + u"/x/y/z"));  // already there
    link_test::writeText(temp / "x/file.bin", std::string("\0\1\2", 3));
    EXPECT_TRUE(file_readable(base + u"/x/file.bin"));
    // A folder does not count as a readable file.
    EXPECT_FALSE(file_readable(base + u"/x/y"));
    EXPECT_TRUE(copy_file_into_directory(base + u"/x/file.bin", base + u"/x/y"));
    EXPECT_EQ(link_test::readText(temp / "x/y/file.bin"), std::string("\0\1\2", 3));
    // Copying fails when the source is missing or the destination folder does not exist.
    EXPECT_FALSE(copy_file_into_directory(base + u"/x/missing", base + u"/x/y"));
    EXPECT_FALSE(copy_file_into_directory(base + u"/x/file.bin", base + u"/x/none"));
    // copy_file_bytes takes a full destination path, unlike copy_file_into_directory, and keeps
    // the NUL bytes intact.
    EXPECT_TRUE(copy_file_bytes(base + u"/x/file.bin", base + u"/copy.bin"));
    EXPECT_EQ(link_test::readText(temp / "copy.bin"), std::string("\0\1\2", 3));
    EXPECT_TRUE(delete_directory_tree(base + u"/x"));
    EXPECT_FALSE(directory_exists(base + u"/x"));
}

TEST(CommonMutex, NamedMutexesOfOneNameExcludeEachOther) {
    link_test::TempFolder runtime;
    link_test::ScopedEnvironment variable("XDG_RUNTIME_DIR", runtime.str().c_str());
    // An empty name gives no mutex.
    EXPECT_FALSE(create_named_mutex(u""));
    auto first = create_named_mutex(u"QzSync \u00e9");
    auto second = create_named_mutex(u"QzSync \u00e9");
    ASSERT_TRUE(first && second);
    // The name in UTF-8 (U+00E9 is C3 A9), blanks and all escaped.
    EXPECT_TRUE(std::filesystem::is_regular_file(runtime / "mutex-QzSync%20%C3%A9"));
    EXPECT_TRUE(first->tryLock());
    EXPECT_FALSE(second->tryLock());
    // Destroying the first handle releases its lock, so the second can take it.
    first.reset();
    EXPECT_TRUE(second->tryLock());
}

TEST(CommonText, NarrowingKeepsTheLowByteOfEachUnit) {
    // é is U+00E9 and € is U+20AC: their low bytes are E9 and AC.
    EXPECT_EQ(wide_to_narrow_bytes(u"vectorworks"), "vectorworks");
    EXPECT_EQ(wide_to_narrow_bytes(u"A\u00e9\u20ac"), "A\xE9\xAC");
}

TEST(CommonText, StrictConversionsRaiseBadConversion) {
    // U+1F600 is D83D DE00 in UTF-16 and F0 9F 98 80 in UTF-8.
    EXPECT_EQ(utf16_to_utf8(u"\u00e9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8_to_wide("a\xC3\xA9\xE2\x82\xAC"), u"a\u00e9\u20ac");
    const std::u16string loneLead(1, char16_t(0xD83D)), loneTrail(1, char16_t(0xDE00));
    // A lone lead or trail surrogate, alone or between other characters, raises range_error with
    // the message bad conversion.
    for (const auto& bad : {loneLead, loneTrail, u"x" + loneLead + u"y"}) {
        try {
            utf16_to_utf8(bad);
            ADD_FAILURE() << "no exception";
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "bad conversion");
        }
    }
    for (const std::string bad : {"\xF0\x9F\x98\x80",  // beyond the BMP: not UCS-2
                                  "\xC3",              // cut short
                                  "\xC0\x80",          // overlong
                                  "\xE0\x80\x80",      // overlong
                                  "\xED\xA0\x80",      // an encoded surrogate
                                  "\x80", "a\xC3("}) {
        EXPECT_THROW(utf8_to_wide(bad), std::range_error) << bad;
    }
}

TEST(CommonText, LenientConversionsAndReplaceAll) {
    // The conversion stops at the first NUL, so the bytes after it are dropped.
    EXPECT_EQ(ansi_to_wide(std::string("ab\0cd", 5)), u"ab");
    EXPECT_EQ(utf8_cstr_to_wide("\xC3\xA9t\xC3\xA9"), u"\u00e9t\u00e9");
    // A null pointer reads as an empty string.
    EXPECT_EQ(utf8_cstr_to_wide(nullptr), u"");
    std::u16string text = u"aaa";
    // Inserted text is not searched again, so each of the three a's becomes aa once. The string is
    // changed in place as well as returned.
    EXPECT_EQ(replace_all_wide(text, u"a", u"aa"), u"aaaaaa");
    EXPECT_EQ(text, u"aaaaaa");
}

}  // namespace
