/*
 * Tests the process launcher and reapLaunchedProcesses. A missing executable or a missing working
 * folder is refused, while /bin/true starts with arguments that include a space and an empty
 * string. Reaping counts each ended child once.
 */
#include "platform/process_launcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/temp_folder.h"

namespace platform {
namespace {

TEST(ProcessLauncher, StartsOnlyWhatCanRunWhereAsked) {
    link_test::TempFolder folder;
    ProcessLauncher& launcher = processLauncher();
    EXPECT_FALSE(launcher.launch(folder / "missing", {}, folder.str()));
    EXPECT_FALSE(launcher.launch("/bin/true", {}, folder / "missing"));
    ASSERT_TRUE(launcher.launch("/bin/true", {"a b", ""}, folder.str()));

    // The ended child is collected; poll for up to a minute.
    int reaped = 0;
    // Up to 3000 tries of 20 ms each, which is one minute.
    for (int i = 0; i < 3000 && reaped == 0; ++i) {
        reaped = reapLaunchedProcesses();
        if (reaped == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(reaped, 1);
    // A second reap finds nothing, so the child was counted only once.
    EXPECT_EQ(reapLaunchedProcesses(), 0);
}

}  // namespace
}  // namespace platform
