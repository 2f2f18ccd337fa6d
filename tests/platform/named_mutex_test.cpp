/*
 * Tests NamedMutex, a lock shared by processes through a file in a per-user runtime folder. The
 * tests cover the escaping of names into file names, refused names, and locking between handles of
 * one process. They also check that a link in the file's place is never followed and that an open
 * folder falls back to a private one. Exclusion between processes is checked with Child, a forked
 * process driven by one-byte orders over a pipe. Another test checks that a killed holder releases
 * the mutex.
 */
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using platform::NamedMutex;
namespace fs = std::filesystem;

// Letters, digits, '.', '-' and '_' stay as they are; every other byte becomes %XX in upper-case
// hex, so "/" gives %2F and a NUL gives %00.
TEST(NamedMutex, FileNamesKeepPlainBytesAndEscapeTheRest) {
    const struct {
        std::string name, file;
    } cases[] = {
        {"Qz.Sync-1_a", "mutex-Qz.Sync-1_a"},    {"../x", "mutex-..%2Fx"},
        {"Local\\a b", "mutex-Local%5Ca%20b"},   {"\xC3\xA9", "mutex-%C3%A9"},  // U+00E9 in UTF-8
        {std::string("a\0b", 3), "mutex-a%00b"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::namedMutexFileName(c.name), c.file) << c.name;
}

// The runtime folder of one test: a fresh private folder named by XDG_RUNTIME_DIR.
class NamedMutexFolder : public ::testing::Test {
protected:
    link_test::TempFolder runtime;
    // The variable is built from runtime, so runtime must be declared first; the environment is
    // restored before the folder is removed.
    link_test::ScopedEnvironment variable{"XDG_RUNTIME_DIR", runtime.str().c_str()};
};

TEST_F(NamedMutexFolder, NamesThatAreRefusedAndHandlesOfOneProcess) {
    // An empty name and a 201-byte name are refused, while 200 bytes are accepted.
    EXPECT_FALSE(NamedMutex::open(""));
    EXPECT_FALSE(NamedMutex::open(std::string(201, 'a')));
    auto first = NamedMutex::open(std::string(200, 'a'));
    ASSERT_TRUE(first);
    EXPECT_TRUE(fs::is_regular_file(runtime / ("mutex-" + std::string(200, 'a'))));

    // Two handles exclude each other; a handle that holds the mutex takes it again.
    auto second = NamedMutex::open(std::string(200, 'a'));
    ASSERT_TRUE(second);
    EXPECT_TRUE(first->tryLock());
    // Taking it again through the handle that holds it succeeds at once, even with a zero wait.
    EXPECT_TRUE(first->lock(0ms));
    EXPECT_FALSE(second->tryLock());
    EXPECT_FALSE(second->lock(20ms));
    // A single unlock releases it even after two takes, so takes are not counted.
    first->unlock();
    EXPECT_TRUE(second->tryLock());
    first.reset();
    second.reset();  // closing releases
    // A new handle can take the mutex, showing that closing second gave up its hold.
    EXPECT_TRUE(NamedMutex::open(std::string(200, 'a'))->tryLock());
}

TEST_F(NamedMutexFolder, ALinkWhereTheFileWouldBeIsNeverFollowed) {
    link_test::TempFolder elsewhere;
    fs::create_symlink(elsewhere / "target", runtime / "mutex-linked");
    // With a symlink where the file would be, open fails and the link's target is never created.
    EXPECT_FALSE(NamedMutex::open("linked"));
    EXPECT_FALSE(fs::exists(elsewhere / "target"));
}

// A runtime folder with mode 0755 is open to others, so the file goes in TMPDIR under "qzvantrel-"
// plus the effective user id, in a folder with mode 0700.
TEST(NamedMutexFallback, AFolderOpenToOthersGivesWayToAPrivateOneInTheTemporaryFolder) {
    link_test::TempFolder runtime, temporary;
    fs::permissions(runtime.path(), fs::perms(0755));
    link_test::ScopedEnvironment variable("XDG_RUNTIME_DIR", runtime.str().c_str());
    link_test::ScopedEnvironment tmp("TMPDIR", temporary.str().c_str());
    ASSERT_TRUE(NamedMutex::open("m"));
    const fs::path folder = temporary / ("qzvantrel-" + std::to_string(::geteuid()));
    EXPECT_TRUE(fs::is_regular_file(folder / "mutex-m"));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(runtime / "mutex-m"));
}

// A second process that opens the same mutex and follows orders from a pipe.
class Child {
public:
    // The child opens `name`, takes the mutex and answers 'L'; then, for each order:
    // 'u' unlock and answer 'U'; 't' try to take it and answer '1' or '0'; 'x' end.
    explicit Child(const std::string& name) {
        // When a pipe cannot be made, pid_ stays -1, so the destructor waits for no child.
        if (::pipe(orders_) != 0 || ::pipe(answers_) != 0) {
            ADD_FAILURE() << "no pipe";
            return;
        }
        pid_ = ::fork();
        // The child ends with _exit, so the parent's test framework state and destructors never
        // run in it.
        if (pid_ == 0) {
            ::close(orders_[1]);
            ::close(answers_[0]);
            auto mutex = NamedMutex::open(name);
            if (!mutex || !mutex->lock(10s))
                ::_exit(1);
            answer('L');
            // The loop ends on 'x' or when the parent closes its end of the order pipe and read
            // returns 0.
            for (char order; ::read(orders_[0], &order, 1) == 1 && order != 'x';) {
                if (order == 'u') {
                    mutex->unlock();
                    answer('U');
                } else if (order == 't') {
                    answer(mutex->tryLock() ? '1' : '0');
                }
            }
            ::_exit(0);
        }
        ::close(orders_[0]);
        ::close(answers_[1]);
    }
    ~Child() {
        ::close(orders_[1]);  // ends the order loop of a child still running
        ::close(answers_[0]);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }

    // An order of 0 writes nothing and only reads the next answer, as used for the child's first
    // 'L'. A failed write or read returns 0.
    char ask(char order) {
        if (order && ::write(orders_[1], &order, 1) != 1)
            return 0;
        char reply = 0;
        return ::read(answers_[0], &reply, 1) == 1 ? reply : 0;
    }
    // SIGKILL gives the child no chance to unlock, so any release must come from the process
    // ending; pid_ = -1 stops a second waitpid in the destructor.
    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // Runs in the child; if the answer cannot be written, the child exits with status 2.
    void answer(char reply) {
        if (::write(answers_[1], &reply, 1) != 1)
            ::_exit(2);
    }
    int orders_[2] = {-1, -1};
    int answers_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST_F(NamedMutexFolder, TwoProcessesExcludeEachOther) {
    auto mine = NamedMutex::open("shared");
    ASSERT_TRUE(mine);
    Child child("shared");
    ASSERT_EQ(child.ask(0), 'L');  // the child holds it
    EXPECT_FALSE(mine->tryLock());
    EXPECT_FALSE(mine->lock(30ms));
    ASSERT_EQ(child.ask('u'), 'U');
    EXPECT_TRUE(mine->lock(10s));
    // While this process holds the mutex, the child's try fails.
    EXPECT_EQ(child.ask('t'), '0');  // now this process holds it
    mine->unlock();
    EXPECT_EQ(child.ask('t'), '1');
}

TEST_F(NamedMutexFolder, AHolderThatDiesReleasesTheMutex) {
    auto mine = NamedMutex::open("abandoned");
    ASSERT_TRUE(mine);
    Child child("abandoned");
    ASSERT_EQ(child.ask(0), 'L');
    EXPECT_FALSE(mine->tryLock());
    child.kill();
    // The dead holder's lock is gone, so this handle takes the mutex well within 10 s.
    EXPECT_TRUE(mine->lock(10s));
}

}  // namespace
