/*
 * Tests the text helpers that read process entries in the /proc forms for stat lines, command
 * lines and executable links. It also tests processTable().isRunning and findProcesses, including
 * how a shared-memory prefix in the environment limits which processes count.
 */
#include "platform/process_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "tests/support/scoped_environment.h"

namespace platform {
namespace {

// The state is the character after the last ")" and one space. "(x) " has nothing after the space,
// "(x)Z" has no space, and text without parentheses gives '\0'.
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
    // Command lines are NUL-separated, and the name is the last path part of the first field, so
    // "dir/" gives "".
    const std::pair<std::string, std::string> cmdlines[] = {
        {std::string("/opt/r/qz_launcher.exe\0-pluginFile=/a b\0", 37), "qz_launcher.exe"},
        {std::string("ostrel.exe\0", 11), "ostrel.exe"},
        {"/no/terminator", "terminator"},
        {"dir/", ""},
        {"", ""},
    };
    for (const auto& [cmdline, name] : cmdlines) EXPECT_EQ(programNameOf(cmdline), name);

    // A trailing " (deleted)" is removed, but a target made only of that suffix is kept as it is.
    const std::pair<std::string, std::string> links[] = {
        {"/opt/r/qz_launcher.exe", "qz_launcher.exe"},
        {"/opt/r/ostrel.exe (deleted)", "ostrel.exe"},
        {" (deleted)", " (deleted)"},
        {"/x", "x"},
    };
    for (const auto& [target, name] : links) EXPECT_EQ(executableNameOf(target), name);
}

TEST(ProcessTable, FindsThisProgramByItsExactName) {
    // The match is exact and case-sensitive, so neither a case change nor a shorter prefix of the
    // test binary's name matches.
    EXPECT_TRUE(processTable().isRunning("platform_tests"));
    EXPECT_FALSE(processTable().isRunning("PLATFORM_TESTS"));
    EXPECT_FALSE(processTable().isRunning("platform_test"));
    EXPECT_FALSE(processTable().isRunning(""));
}

// A private run (a shared-memory prefix) sees only the processes started with its prefix;
// without one, every process counts.
TEST(ProcessTable, APrivateRunSeesOnlyItsOwnProcesses) {
    // Using this process's pid keeps the prefix apart from other test runs.
    const std::string ours = "run" + std::to_string(getpid()) + "_";
    const std::string entry = std::string(kSharedMemoryPrefixVariable) + "=" + ours;
    char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
    // The spawned sleep gets an environment holding only the prefix variable.
    char* const envp[] = {const_cast<char*>(entry.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, envp), 0);

    const struct {
        std::string prefix;
        bool found;
    } cases[] = {
        {"", true},  // reads as unset
        {ours, true},
        {"other_", false},
    };
    // This process's own prefix variable selects which processes count; "" reads as unset, so
    // every process counts.
    for (const auto& c : cases) {
        link_test::ScopedEnvironment prefix(kSharedMemoryPrefixVariable, c.prefix);
        const std::vector<int> found = findProcesses("sleep");
        EXPECT_EQ(std::find(found.begin(), found.end(), child) != found.end(), c.found)
            << "'" << c.prefix << "'";
    }
    // Kills and reaps the sleep so that no process is left behind.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace platform
