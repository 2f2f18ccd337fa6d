#include "platform/process_table.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ProcessEntries, StateLetterFollowsTheLastParenthesis) {
    const struct {
        std::string stat;
        char state;
    } cases[] = {
        {"1234 (sleep) S 1 1234", 'S'},
        {"1234 (a) b) Z 1", 'Z'},  // names may hold ") "
        {"1234 (x) R", 'R'},
        {"1234 (x)", '\0'},
        {"1234 (x) ", '\0'},
        {"1234 (x)Z", '\0'},
        {"1234 x S", '\0'},
        {"", '\0'},
    };
    for (const auto& c : cases) EXPECT_EQ(processStateOf(c.stat), c.state) << c.stat;
}

TEST(ProcessEntries, ExecutableNames) {
    const std::pair<std::string, std::string> cmdlines[] = {
        {std::string("/opt/r/qz_launcher.exe\0-pluginFile=/a b\0", 37), "qz_launcher.exe"},
        {std::string("ostrel.exe\0", 11), "ostrel.exe"},
        {"/no/terminator", "terminator"},
        {"dir/", ""},
        {"", ""},
    };
    for (const auto& [cmdline, name] : cmdlines) EXPECT_EQ(programNameOf(cmdline), name);

    const std::pair<std::string, std::string> links[] = {
        {"/opt/r/qz_launcher.exe", "qz_launcher.exe"},
        {"/opt/r/ostrel.exe (deleted)", "ostrel.exe"},
        {" (deleted)", " (deleted)"},
        {"/x", "x"},
    };
    for (const auto& [target, name] : links) EXPECT_EQ(executableNameOf(target), name);
}

TEST(ProcessTable, FindsThisProgramByItsExactName) {
    EXPECT_TRUE(processTable().isRunning("platform_tests"));
    EXPECT_FALSE(processTable().isRunning("PLATFORM_TESTS"));
    EXPECT_FALSE(processTable().isRunning("platform_test"));
    EXPECT_FALSE(processTable().isRunning(""));
}

}  // namespace
}  // namespace platform
