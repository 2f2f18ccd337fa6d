#include "platform/shared_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/scoped_environment.h"

namespace {

using platform::SharedMemory;

constexpr const char* kStatusName = "E35404FC215ED0F65A4EC1CCBB898CC8";

// Gives every test its own name prefix, so parallel test processes and left
// over blocks of earlier runs never meet; removes the test's blocks after it.
class SharedMemoryTest : public ::testing::Test {
protected:
    void TearDown() override { SharedMemory::remove(kStatusName); }
    std::string objectPath() const { return "/dev/shm/" + prefix_ + kStatusName; }

    std::string prefix_ = "shmtest" + std::to_string(getpid()) + "_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_";
    link_test::ScopedEnvironment prefixVariable_{platform::kSharedMemoryPrefixVariable, prefix_};
};

TEST(SharedMemoryName, AgreedNameWithoutPrefixAndWithIt) {
    // "" reads as unset.
    link_test::ScopedEnvironment prefix(platform::kSharedMemoryPrefixVariable, "");
    EXPECT_EQ(platform::sharedMemoryObjectName(kStatusName), "/E35404FC215ED0F65A4EC1CCBB898CC8");
    prefix.set(platform::kSharedMemoryPrefixVariable, "run7_");
    EXPECT_EQ(platform::sharedMemoryObjectName(kStatusName),
              "/run7_E35404FC215ED0F65A4EC1CCBB898CC8");
}

TEST_F(SharedMemoryTest, WriterAndReaderShareBytes) {
    auto writer = SharedMemory::create(kStatusName, 4);
    ASSERT_TRUE(writer);
    const uint8_t status[4] = {0x04, 0x00, 0x01, 0x00};  // status 4, refusal 1, little-endian
    ASSERT_TRUE(writer->write(0, status, 4));

    auto reader = SharedMemory::open(kStatusName, SharedMemory::Access::ReadWrite);
    ASSERT_TRUE(reader);
    uint8_t seen[4] = {};
    ASSERT_TRUE(reader->read(0, seen, 4));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(seen), 4),
              std::string(reinterpret_cast<const char*>(status), 4));
    // The reader clears the refusal word; the writer sees it.
    const uint16_t zero = 0;
    ASSERT_TRUE(reader->write(2, &zero, 2));
    uint16_t refusal = 0xFFFF;
    ASSERT_TRUE(writer->read(2, &refusal, 2));
    EXPECT_EQ(refusal, 0);

    auto readOnly = SharedMemory::open(kStatusName, SharedMemory::Access::ReadOnly);
    ASSERT_TRUE(readOnly);
    EXPECT_FALSE(readOnly->write(0, &zero, 2));
}

TEST_F(SharedMemoryTest, ReadsAndWritesStayInsideTheBlock) {
    auto block = SharedMemory::create(kStatusName, 3);
    ASSERT_TRUE(block);
    struct Case {
        size_t offset, count;
        bool fits;
    };
    const Case cases[] = {
        {0, 3, true},  {1, 2, true},  {3, 0, true},         {0, 4, false},
        {2, 2, false}, {4, 0, false}, {1, SIZE_MAX, false}, {SIZE_MAX, 1, false},
    };
    char buffer[8] = {};  // every fitting case is smaller; the others are refused untouched
    for (const Case& c : cases) {
        EXPECT_EQ(block->read(c.offset, buffer, c.count), c.fits) << c.offset << "+" << c.count;
        EXPECT_EQ(block->write(c.offset, buffer, c.count), c.fits) << c.offset << "+" << c.count;
    }
    EXPECT_EQ(block->size(), 3u);  // no write grew it
}

TEST_F(SharedMemoryTest, BlockShrunkByItsOwnerFailsReadsWithoutFault) {
    auto writer = SharedMemory::create(kStatusName, 4);
    ASSERT_TRUE(writer);
    auto reader = SharedMemory::open(kStatusName, SharedMemory::Access::ReadOnly);
    ASSERT_TRUE(reader);
    ASSERT_EQ(truncate(objectPath().c_str(), 1), 0);
    uint16_t word = 0;
    EXPECT_FALSE(reader->read(0, &word, 2));
    uint8_t byte = 0xFF;
    EXPECT_TRUE(reader->read(0, &byte, 1));
    EXPECT_EQ(byte, 0);
}

TEST_F(SharedMemoryTest, AbsentAndRemovedBlocksDoNotOpen) {
    EXPECT_FALSE(SharedMemory::open(kStatusName, SharedMemory::Access::ReadOnly));
    EXPECT_FALSE(SharedMemory::remove(kStatusName));
    auto block = SharedMemory::create(kStatusName, 2);
    ASSERT_TRUE(block);
    EXPECT_TRUE(SharedMemory::remove(kStatusName));
    EXPECT_FALSE(SharedMemory::open(kStatusName, SharedMemory::Access::ReadOnly));
    // What was open stays usable.
    const uint16_t port = 40000;
    EXPECT_TRUE(block->write(0, &port, 2));
}

// A fresh block, and a stale one of this user left readable by others with old
// content and another size: both come out owner-only, zeroed, of the asked size.
TEST_F(SharedMemoryTest, CreatedOwnerOnlyAndZeroed) {
    for (const bool stale : {false, true}) {
        SharedMemory::remove(kStatusName);
        if (stale) {
            const int fd = shm_open(platform::sharedMemoryObjectName(kStatusName).c_str(),
                                    O_RDWR | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            fchmod(fd, 0644);
            ASSERT_EQ(::write(fd, "\x07\x07\x07\x07\x07\x07", 6), 6);
            close(fd);
        }
        auto block = SharedMemory::create(kStatusName, 4);
        ASSERT_TRUE(block) << stale;
        struct stat info {};
        ASSERT_EQ(stat(objectPath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << stale;
        EXPECT_EQ(block->size(), 4u) << stale;
        uint32_t value = 0xFFFFFFFF;
        ASSERT_TRUE(block->read(0, &value, 4));
        EXPECT_EQ(value, 0u) << stale;
    }
}

// A block lives as long as its creator: dropping the creator's object, or the
// creating process ending (even killed), leaves an object that counts as absent,
// however long a reader holds it open. The next creator takes it over.
TEST_F(SharedMemoryTest, ABlockWhoseCreatorHasGoneCountsAsAbsent) {
    std::optional<SharedMemory> reader;
    {
        auto creator = SharedMemory::create(kStatusName, 4);
        ASSERT_TRUE(creator);
        const SharedMemory moved = std::move(*creator);  // the lock goes with the descriptor
        creator.reset();
        reader = SharedMemory::open(kStatusName, SharedMemory::Access::ReadOnly);
        ASSERT_TRUE(reader);
    }
    EXPECT_FALSE(SharedMemory::open(kStatusName, SharedMemory::Access::ReadOnly));
    EXPECT_EQ(reader->size(), 4u);  // a reader's handle keeps the bytes, not the block

    // Another process creates the block, says "connected" in it and is killed.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto block = SharedMemory::create(kStatusName, 4);
        const uint8_t connected[4] = {0x04, 0x00, 0x00, 0x00};
        const char ok = block && block->write(0, connected, 4) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        for (;;) pause();
    }
    close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    close(ready[0]);
    ASSERT_EQ(ok, 'y');
    auto held = SharedMemory::open(kStatusName, SharedMemory::Access::ReadWrite);
    ASSERT_TRUE(held);  // while the creator runs, a second handle is fine
    uint8_t status = 0;
    ASSERT_TRUE(held->read(0, &status, 1));
    EXPECT_EQ(status, 4);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int ended = 0;
    ASSERT_EQ(waitpid(child, &ended, 0), child);
    struct stat info {};
    EXPECT_EQ(stat(objectPath().c_str(), &info), 0) << "the object itself stays";
    EXPECT_FALSE(SharedMemory::open(kStatusName, SharedMemory::Access::ReadWrite));

    auto next = SharedMemory::create(kStatusName, 4);
    ASSERT_TRUE(next);
    auto fresh = SharedMemory::open(kStatusName, SharedMemory::Access::ReadOnly);
    ASSERT_TRUE(fresh);
    uint32_t words = 0xFFFFFFFF;
    ASSERT_TRUE(fresh->read(0, &words, 4));
    EXPECT_EQ(words, 0u);
}

TEST_F(SharedMemoryTest, AnotherUsersBlockIsNotTheRenderers) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a block to another user";
    auto block = SharedMemory::create(kStatusName, 4);
    ASSERT_TRUE(block);
    ASSERT_EQ(chown(objectPath().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(SharedMemory::open(kStatusName, SharedMemory::Access::ReadOnly));
    EXPECT_FALSE(SharedMemory::create(kStatusName, 4));
}

}  // namespace
