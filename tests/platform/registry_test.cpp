/*
 * Tests FileRegistry, which keeps registry values as files under a root folder. The path is the
 * root's HKEY folder, then one folder per backslash-separated key part, then a file named after
 * the value that holds its raw bytes. The tests cover that layout and name matching that ignores
 * ASCII case. They also cover byte-exact values, refusal of names that would leave the tree,
 * rejection of non-regular or oversized files, and registry(), which takes its root from an
 * environment variable.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using link_test::ScopedEnvironment;
using link_test::TempFolder;
using link_test::writeText;

// Shorthands for the two roots and a deep key whose backslashes become nested folders.
constexpr auto user = RegistryRoot::currentUser;
constexpr auto machine = RegistryRoot::localMachine;
constexpr const char* uninstall =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Va Dirozo";

class FileStore : public ::testing::Test {
protected:
    // Each test gets a fresh folder, and store is built on it, so root must be declared first.
    TempFolder root;
    FileRegistry store{root.str()};

    int32_t read(RegistryRoot where, std::string_view key, std::string_view name,
                 std::string& value) {
        return store.queryValue(where, key, name, value);
    }
};

TEST_F(FileStore, ValuesLiveInTheirKeysFolderUnderTheirRoot) {
    ASSERT_TRUE(store.setValue(user, uninstall, "DisplayIcon", "/opt/va dirozo/qz_view.exe"));
    // currentUser maps to the HKEY_CURRENT_USER folder and every backslash to "/"; the value is
    // the whole file content.
    EXPECT_EQ(link_test::readText(root / "HKEY_CURRENT_USER/Software/Microsoft/Windows/"
                                         "CurrentVersion/Uninstall/Va Dirozo/DisplayIcon"),
              "/opt/va dirozo/qz_view.exe");

    EXPECT_TRUE(store.openKey(user, uninstall));
    // An ancestor of a written key also opens, because its folders exist along the path.
    EXPECT_TRUE(store.openKey(user, "Software"));
    EXPECT_FALSE(store.openKey(machine, uninstall));

    size_t size = 0;
    EXPECT_EQ(store.queryValueSize(user, uninstall, "DisplayIcon", size), registryOk);
    // 26 is the byte length of "/opt/va dirozo/qz_view.exe": 5 + 10 + 11.
    EXPECT_EQ(size, 26u);
    std::string value;
    EXPECT_EQ(read(user, uninstall, "DisplayIcon", value), registryOk);
    EXPECT_EQ(value, "/opt/va dirozo/qz_view.exe");
    EXPECT_EQ(store.queryValueSize(user, uninstall, "Missing", size), registryNotFound);
    EXPECT_EQ(read(user, uninstall, "Missing", value), registryNotFound);
    // The roots are separate trees, so the same key under machine is not found.
    EXPECT_EQ(read(machine, uninstall, "DisplayIcon", value), registryNotFound);
}

// Key parts and value names match without regard to ASCII letter case, as the target
// platform's registry matches them; other letters must match exactly.
TEST_F(FileStore, NamesMatchWithoutAsciiCase) {
    ASSERT_TRUE(store.setValue(user, uninstall, "DisplayIcon", "/opt/r/qz_view.exe"));
    ASSERT_TRUE(store.setValue(user, "K\\\xc3\xa9", "V", "e-acute"));
    const struct {
        const char* key;
        const char* name;
        const char* value;  // null: not found
    } cases[] = {
        {"SOFTWARE\\microsoft\\Windows\\CURRENTVERSION\\uninstall\\va dirozo", "displayicon",
         "/opt/r/qz_view.exe"},
        {uninstall, "DISPLAYICON", "/opt/r/qz_view.exe"},
        {"k\\\xc3\xa9", "v", "e-acute"},
        {"K\\\xc3\x89", "V", nullptr},  // only ASCII letters fold: U+00C9 is not U+00E9
        {"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Va_Dirozo", "DisplayIcon",
         nullptr},
    };
    for (const auto& c : cases) {
        std::string value;
        size_t size = 0;
        if (c.value) {
            EXPECT_TRUE(store.openKey(user, c.key)) << c.key;
            EXPECT_EQ(read(user, c.key, c.name, value), registryOk) << c.key << " " << c.name;
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(store.queryValueSize(user, c.key, c.name, size), registryOk);
            EXPECT_EQ(size, std::string(c.value).size());
        } else {
            EXPECT_EQ(read(user, c.key, c.name, value), registryNotFound) << c.key;
        }
    }

    // A write goes to the key and value of any spelling that exist; what is new takes
    // the spelling given.
    ASSERT_TRUE(store.setValue(user, "software\\NEW", "displayICON", "x"));
    ASSERT_TRUE(store.setValue(user, uninstall, "DISPLAYICON", "/other/qz_view.exe"));
    EXPECT_EQ(link_test::readText(root / "HKEY_CURRENT_USER/Software/NEW/displayICON"), "x");
    EXPECT_EQ(link_test::readText(root / "HKEY_CURRENT_USER/Software/Microsoft/Windows/"
                                         "CurrentVersion/Uninstall/Va Dirozo/DisplayIcon"),
              "/other/qz_view.exe");
    EXPECT_FALSE(std::filesystem::exists(root / "HKEY_CURRENT_USER/software"));

    // Of two spellings in the store, the one asked for exactly wins, else the first in
    // byte order.
    writeText(root / "HKEY_CURRENT_USER/Software/NEW/DisplayIcon", "y");
    std::string value;
    EXPECT_EQ(read(user, "Software\\NEW", "displayICON", value), registryOk);
    EXPECT_EQ(value, "x");
    EXPECT_EQ(read(user, "Software\\NEW", "DisplayIcon", value), registryOk);
    EXPECT_EQ(value, "y");
    EXPECT_EQ(read(user, "Software\\NEW", "displayicon", value), registryOk);
    EXPECT_EQ(value, "y");  // "DisplayIcon" sorts before "displayICON"
}

TEST_F(FileStore, ValuesKeepEveryByte) {
    // NUL, 0xFF and CR LF all come back unchanged, so no text translation takes place.
    const std::string bytes("a\0b\xff\r\n", 6);
    ASSERT_TRUE(store.setValue(machine, "K", "V", bytes));
    std::string value;
    EXPECT_EQ(read(machine, "K", "V", value), registryOk);
    EXPECT_EQ(value, bytes);
}

// Refused are "..", ".", empty parts from a doubled or trailing backslash, a "/" inside a part,
// and value names "../x", ".." and "". Reading, sizing and writing must all refuse them.
TEST_F(FileStore, NamesNeverReachOutsideTheTree) {
    writeText(root / "outside", "secret");
    const struct {
        const char* key;
        const char* name;
    } refused[] = {
        {"..", "outside"},    {"Software\\..\\..", "outside"},
        {"Software\\.", "x"}, {"Software\\\\x", "x"},
        {"Software\\", "x"},  {"a/b", "x"},
        {"Software", "../x"}, {"Software", ".."},
        {"Software", ""},
    };
    // A real value exists under Software, so not-found results come from the refusal and not from
    // an empty store.
    ASSERT_TRUE(store.setValue(user, "Software", "x", "inside"));
    for (const auto& c : refused) {
        std::string value;
        size_t size = 0;
        EXPECT_EQ(read(user, c.key, c.name, value), registryNotFound) << c.key << " " << c.name;
        EXPECT_EQ(store.queryValueSize(user, c.key, c.name, size), registryNotFound) << c.key;
        EXPECT_FALSE(store.setValue(user, c.key, c.name, "x")) << c.key << " " << c.name;
    }
    EXPECT_FALSE(store.openKey(user, ".."));
    EXPECT_EQ(link_test::readText(root / "outside"), "secret");
}

TEST_F(FileStore, OnlyRegularFilesOfBoundedSizeAreValues) {
    ASSERT_TRUE(store.setValue(user, "K\\Sub", "v", "1"));
    std::string value;
    // K\Sub made Sub a folder, and a folder is never read as a value.
    EXPECT_EQ(read(user, "K", "Sub", value), registryNotFound);  // a sub-key, not a value

    const std::string folder = root / "HKEY_CURRENT_USER/K";
    ASSERT_EQ(::mkfifo((folder + "/pipe").c_str(), 0600), 0);
    // A FIFO is not a regular file, so it is reported as not found.
    EXPECT_EQ(read(user, "K", "pipe", value), registryNotFound);  // and no wait on the pipe

    // One byte over registryValueLimit gives registryInvalidData for both size and read, while
    // exactly the limit is read whole.
    writeText(folder + "/big", std::string(registryValueLimit + 1, 'x'));
    size_t size = 0;
    EXPECT_EQ(store.queryValueSize(user, "K", "big", size), registryInvalidData);
    EXPECT_EQ(read(user, "K", "big", value), registryInvalidData);
    writeText(folder + "/limit", std::string(registryValueLimit, 'x'));
    EXPECT_EQ(read(user, "K", "limit", value), registryOk);
    EXPECT_EQ(value.size(), registryValueLimit);
}

TEST(Registry, RootComesFromTheEnvironmentAndUnsetIsEmpty) {
    TempFolder root;
    // A value written straight through FileRegistry is seen by registry() once the variable names
    // the same folder.
    ASSERT_TRUE(FileRegistry(root.str()).setValue(user, "K", "v", "x"));
    std::string value;
    {
        ScopedEnvironment set(registryRootVariable, root.str().c_str());
        EXPECT_TRUE(registry().openKey(user, "K"));
        EXPECT_EQ(registry().queryValue(user, "K", "v", value), registryOk);
        EXPECT_EQ(value, "x");
    }
    // Empty, which reads as unset.
    ScopedEnvironment clear(registryRootVariable, "");
    // With the root empty, no key opens, not even "", and nothing is found.
    EXPECT_FALSE(registry().openKey(user, "K"));
    EXPECT_FALSE(registry().openKey(user, ""));
    EXPECT_EQ(registry().queryValue(user, "K", "v", value), registryNotFound);
    // A FileRegistry on an empty root refuses to write.
    EXPECT_FALSE(FileRegistry("").setValue(user, "K", "v", "x"));
}

}  // namespace
}  // namespace platform
