#include "platform/known_folders.h"

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"

namespace platform {
namespace {

using link_test::ScopedEnvironment;

TEST(KnownFolders, LocalAppDataFromOverrideThenXdgThenHome) {
    const struct {
        const char* override;
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/o/app", "/x/data", "/h", "/o/app"},
        {"/o/app//", nullptr, nullptr, "/o/app"},
        {nullptr, "/x/data/", "/h", "/x/data"},
        {"relative", "/x/data", "/h", "/x/data"},
        {"", "", "/h/", "/h/.local/share"},
        {nullptr, "data", "/h", "/h/.local/share"},
        // No base folder: never the file-system root.
        {"/", "/", "/", ""},
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, "h", ""},
    };
    for (const auto& c : cases) {
        ScopedEnvironment o(localAppDataVariable, c.override), x("XDG_DATA_HOME", c.xdg),
            h("HOME", c.home);
        EXPECT_EQ(knownFolders().localAppData(), c.expected)
            << (c.override ? c.override : "-") << " " << (c.xdg ? c.xdg : "-") << " "
            << (c.home ? c.home : "-");
    }
}

TEST(KnownFolders, TemporaryFromTmpdirElseTmp) {
    const std::pair<const char*, std::string> cases[] = {
        {"/var/t/", "/var/t"}, {nullptr, "/tmp"}, {"", "/tmp"}, {"t", "/tmp"}, {"/", "/tmp"}};
    for (const auto& [tmpdir, expected] : cases) {
        ScopedEnvironment t("TMPDIR", tmpdir);
        EXPECT_EQ(knownFolders().temporary(), expected);
    }
}

}  // namespace
}  // namespace platform
