// The demo's console log: what the process prints goes to the log while it is open, the
// table to the standard output as it was.
#include "tools/demo/console_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "tests/support/temp_folder.h"

namespace {

// What a descriptor, or a file by its path, is.
std::pair<dev_t, ino_t> identity(int fd) {
    struct stat s {};
    if (fstat(fd, &s) != 0)
        return {0, 0};
    return {s.st_dev, s.st_ino};
}
std::pair<dev_t, ino_t> identity(const std::filesystem::path& path) {
    struct stat s {};
    if (stat(path.c_str(), &s) != 0)
        return {0, 0};
    return {s.st_dev, s.st_ino};
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Nothing is asserted while the log is open: a failure printed then would land in it.
TEST(ConsoleLog, TakesTheProcessOutputAndGivesItBack) {
    link_test::TempFolder folder;
    const std::filesystem::path path = folder.path() / "console.log";
    const auto out = identity(STDOUT_FILENO), err = identity(STDERR_FILENO);
    std::pair<dev_t, ino_t> table, messages, outWhileOpen, errWhileOpen;
    std::string error;
    bool opened = false;
    ssize_t written = 0;
    {
        demo::ConsoleLog console;
        opened = console.open(path, error);
        if (opened) {
            table = identity(fileno(console.table()));
            messages = identity(fileno(console.messages()));
            outWhileOpen = identity(STDOUT_FILENO);
            errWhileOpen = identity(STDERR_FILENO);
            // Every way a loaded module prints; what goes through stdio's buffer of the
            // standard output may still be there when the log closes.
            std::printf("printed with printf\n");
            std::cout << "printed to std::cout\n";
            std::cerr << "printed to std::cerr\n";
            const char raw[] = "written to descriptor 2\n";
            written = write(STDERR_FILENO, raw, sizeof raw - 1);
        }
    }
    ASSERT_TRUE(opened) << error;
    EXPECT_EQ(written, 24);
    EXPECT_EQ(table, out);
    EXPECT_EQ(messages, err);
    EXPECT_EQ(outWhileOpen, identity(path));
    EXPECT_EQ(errWhileOpen, identity(path));
    EXPECT_EQ(identity(STDOUT_FILENO), out);
    EXPECT_EQ(identity(STDERR_FILENO), err);
    // Each line once; those through the buffer come when it is flushed.
    const std::string log = contents(path);
    EXPECT_EQ(log.size(), 20u + 21 + 21 + 24) << log;
    for (const char* line : {"printed with printf\n", "printed to std::cout\n",
                             "printed to std::cerr\n", "written to descriptor 2\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "in:\n" << log;
}

TEST(ConsoleLog, AFileThatCannotBeMadeChangesNothing) {
    const auto out = identity(STDOUT_FILENO);
    demo::ConsoleLog console;
    std::string error;
    EXPECT_FALSE(console.open("/nonexistent-folder/console.log", error));
    EXPECT_NE(error.find("/nonexistent-folder/console.log"), std::string::npos);
    EXPECT_FALSE(console.isOpen());
    EXPECT_EQ(console.table(), stdout);
    EXPECT_EQ(identity(STDOUT_FILENO), out);
}

}  // namespace
