/*
 * Checks that process lookups and launches go through the platform's process-table and launcher
 * fakes, with UTF-16 paths and arguments turned into UTF-8 and nothing quoted or rewritten.
 */
#include "QzPlugin/process_utils.h"

#include <gtest/gtest.h>

#include "platform/fakes.h"
#include "platform/override.h"

namespace QzPlugin {
namespace {

TEST(ProcessUtils, NamesAndArgumentsReachThePlatformAsTheyStand) {
    platform::fakes::FakeProcessTable table;
    platform::fakes::RecordingLauncher launcher;
    platform::ScopedOverride<platform::ProcessTable> useTable(table);
    platform::ScopedOverride<platform::ProcessLauncher> useLauncher(launcher);

    table.running = {"ostrel.exe"};
    EXPECT_TRUE(isProcessRunning("ostrel.exe"));
    // Name matching is case-sensitive.
    EXPECT_FALSE(isProcessRunning("Ostrel.exe"));

    EXPECT_TRUE(launchProcess(u"/opt/r/qz_launcher.exe", {u"-a b \"c\"", u"\u00e9"}, u"/opt/r"));
    launcher.result = false;
    EXPECT_FALSE(launchProcess(u"/x", {}, u""));
    // The refused launch is still recorded, so two launches appear, and launchProcess returns
    // whatever the launcher reported.
    ASSERT_EQ(launcher.launches.size(), 2u);
    EXPECT_EQ(launcher.launches[0].executable, "/opt/r/qz_launcher.exe");
    EXPECT_EQ(launcher.launches[0].arguments, (std::vector<std::string>{"-a b \"c\"", "\xc3\xa9"}));
    EXPECT_EQ(launcher.launches[0].workingFolder, "/opt/r");
}

}  // namespace
}  // namespace QzPlugin
