/*
 * Tests how knownFolders() resolves the local application-data folder and the temporary folder
 * from environment variables. ScopedEnvironment sets the variables for one case and restores them
 * afterwards.
 */
#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_environment.h"

namespace platform {
namespace {

using link_test::ScopedEnvironment;

// The order is the override, then XDG_DATA_HOME, then HOME with "/.local/share" added. Relative
// values and "/" are skipped and trailing slashes are trimmed. When none is usable the result is
// "".
TEST(KnownFolders, LocalAppDataFromOverrideThenXdgThenHome) {
    // "" reads as unset (tests never unset a variable).
    const struct {
        const char* override;
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/o/app", "/x/data", "/h", "/o/app"},
        {"/o/app//", "", "", "/o/app"},
        {"", "/x/data/", "/h", "/x/data"},
        {"relative", "/x/data", "/h", "/x/data"},
        {"", "", "/h/", "/h/.local/share"},
        {"", "data", "/h", "/h/.local/share"},
        // No base folder: never the file-system root.
        {"/", "/", "/", ""},
        {"", "", "", ""},
        {"", "", "h", ""},
    };
    for (const auto& c : cases) {
        ScopedEnvironment variables{
            {localAppDataVariable, c.override}, {"XDG_DATA_HOME", c.xdg}, {"HOME", c.home}};
        EXPECT_EQ(knownFolders().localAppData(), c.expected)
            << "'" << c.override << "' '" << c.xdg << "' '" << c.home << "'";
    }
}

// TMPDIR is used only when it is absolute and not the root, with any trailing slash dropped;
// otherwise the result is "/tmp".
TEST(KnownFolders, TemporaryFromTmpdirElseTmp) {
    const std::pair<const char*, std::string> cases[] = {
        {"/var/t/", "/var/t"}, {"", "/tmp"}, {"t", "/tmp"}, {"/", "/tmp"}};
    for (const auto& [tmpdir, expected] : cases) {
        ScopedEnvironment t("TMPDIR", tmpdir);
        EXPECT_EQ(knownFolders().temporary(), expected);
    }
}

}  // namespace
}  // namespace platform
