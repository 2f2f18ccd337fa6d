// The link's reading of the status and port blocks (short blocks, whole unsigned
// ports, "no port" apart from every port value), its status lines, and the connect
// procedure against blocks made in this process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "QzPlugin/constants.h"
#include "QzPlugin/renderer_mappings.h"
#include "platform/fakes.h"
#include "tests/QzPlugin/standin_install.h"
#include "tools/standin_renderer/renderer_blocks.h"

namespace QzPlugin {
namespace {

using platform::SharedMemory;
using test::LocalLink;

// A block of `size` bytes holding `bytes` (cut to the size).
std::optional<SharedMemory> makeBlock(std::string_view name, size_t size, std::string bytes) {
    auto block = SharedMemory::create(name, size);
    bytes.resize(size, '\0');
    if (block && size > 0)
        block->write(0, bytes.data(), size);
    return block;
}

class RendererLinkTest : public ::testing::Test {
protected:
    ~RendererLinkTest() override {
        SharedMemory::remove(statusMappingName);
        SharedMemory::remove(portMappingName);
        SharedMemory::remove(secondPortMappingName);
    }
    test::ScopedShmPrefix prefix_;
    LocalLink local_;
};

TEST_F(RendererLinkTest, ShortStatusBlockIsUnreadable) {
    // Status 4, refusal 1, and two bytes more that are not read.
    const std::string bytes("\x04\x00\x01\x00\x07\x07", 6);
    std::optional<SharedMemory> block;  // the renderer holds its block while it runs
    for (size_t size = 0; size <= 6; ++size) {
        block = makeBlock(statusMappingName, size, bytes);
        const bool readable = size >= 4;
        EXPECT_EQ(local_.link.readStatus(false), readable) << size;
        EXPECT_EQ(local_.link.getStatus(), readable ? 4 : 0) << size;
        if (readable) {
            EXPECT_TRUE(local_.link.isRefused()) << size;
        }
    }
    EXPECT_TRUE(SharedMemory::remove(statusMappingName));
    EXPECT_FALSE(local_.link.readStatus(false));
    EXPECT_EQ(local_.link.getStatus(), 0);
    // A block left by a renderer that has gone reads as none.
    block = makeBlock(statusMappingName, 4, bytes);
    ASSERT_TRUE(local_.link.readStatus(false));
    block.reset();
    EXPECT_FALSE(local_.link.readStatus(false));
    EXPECT_EQ(local_.link.getStatus(), 0);
    EXPECT_FALSE(isStatusMappingPresent());
}

TEST_F(RendererLinkTest, RefusalIsItsLowByteAndIsClearedOnRequest) {
    struct Case {
        const char* bytes;
        bool refused;
    };
    const Case cases[] = {{"\x01\x00\x01\x00", true},
                          {"\x01\x00\x00\x01", false},  // high byte only
                          {"\x01\x00\xff\xff", true},
                          {"\x01\x00\x00\x00", false}};
    for (const Case& c : cases) {
        auto block = makeBlock(statusMappingName, 4, std::string(c.bytes, 4));
        ASSERT_TRUE(local_.link.readStatus(false));
        EXPECT_EQ(local_.link.isRefused(), c.refused);
        ASSERT_TRUE(local_.link.readStatus(true));
        EXPECT_EQ(local_.link.isRefused(), c.refused);  // what was read before clearing
        uint8_t words[4];
        ASSERT_TRUE(block->read(0, words, 4));
        EXPECT_EQ(words[2] | words[3] << 8, 0);
        EXPECT_EQ(words[0], 1);
    }
}

// Ports above 32767 are whole ports; 0 and 0xFFFF (the renderer's int16 -1, "no port
// yet") are none, and reading one of them drops the port read before.
TEST_F(RendererLinkTest, PortsAreWholeUnsignedValues) {
    EXPECT_FALSE(local_.link.getPort());  // nothing read yet
    struct Case {
        const char* bytes;  // little-endian
        std::optional<uint16_t> port;
    };
    const Case cases[] = {
        {"\x01\x00", 1},
        {"\xff\x7f", 32767},
        {"\x00\x80", 32768},
        {"\x40\x9c", 40000},
        {"\xff\xff", std::nullopt},
        {"\xfe\xff", 65534},
        {"\x00\x00", std::nullopt},
    };
    for (const bool second : {false, true}) {
        for (const Case& c : cases) {
            const auto block = makeBlock(second ? secondPortMappingName : portMappingName, 2,
                                         std::string(c.bytes, 2));
            EXPECT_TRUE(local_.link.readPort(second));
            EXPECT_EQ(local_.link.getPort(second), c.port) << second;
        }
    }
}

TEST_F(RendererLinkTest, ShortOrAbsentPortBlockIsAnError) {
    auto block = makeBlock(portMappingName, 2, "\x40\x9c");
    ASSERT_TRUE(local_.link.readPort(false));
    for (const size_t size : {0, 1}) {
        block = makeBlock(portMappingName, size, "\x41\x9c");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(local_.link.readPort(false)) << size;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Port share mem error!\n");
        EXPECT_EQ(local_.link.getPort(), 40000) << size;  // the copy stays as it was
    }
    SharedMemory::remove(portMappingName);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(local_.link.readPort(false));
    testing::internal::GetCapturedStdout();
}

// A running renderer whose blocks cannot be read, or that publishes port 0.
TEST_F(RendererLinkTest, ConnectToARendererWithBadBlocks) {
    platform::fakes::FakeProcessTable processes;
    platform::ScopedOverride<platform::ProcessTable> processOverride(processes);
    platform::fakes::MemoryRegistry registry;
    platform::ScopedOverride<platform::Registry> registryOverride(registry);
    struct Case {
        const char* name;
        size_t statusSize;
        size_t portSize;
        const char* port;
        int32_t expected;
    };
    const Case cases[] = {
        {"short status block", 2, 2, "\x40\x9c", connectStartFailed},
        {"short port block", 4, 1, "\x40", connectStartFailed},
        {"port 0", 4, 2, "\x00\x00", connectNoPort},
    };
    local_.link.setTimings(test::quickTimings());
    for (const Case& c : cases) {
        auto status =
            makeBlock(statusMappingName, c.statusSize, std::string("\x01\x00\x00\x00", 4));
        auto port = makeBlock(portMappingName, c.portSize, std::string(c.port, 2));
        testing::internal::CaptureStdout();
        EXPECT_EQ(local_.link.connect(), c.expected) << c.name;
        testing::internal::GetCapturedStdout();
    }
}

// The published port decides whether the handshake goes out: 0 and 0xFFFF give 8 with
// no connection tried, neither by the procedure nor by sendHandshake; a real port takes
// both handshakes. A listener on 65535, where 0xFFFF would lead as a whole port, records
// any connection there when that port is free here; a tried and failed connection
// shows as "Socket cannot connect!".
TEST_F(RendererLinkTest, ConnectOnlyToAPublishedPort) {
    platform::fakes::FakeProcessTable processes;
    platform::ScopedOverride<platform::ProcessTable> processOverride(processes);
    platform::fakes::MemoryRegistry registry;
    platform::ScopedOverride<platform::Registry> registryOverride(registry);
    platform::TcpListener renderer;
    ASSERT_TRUE(renderer.listen());
    platform::TcpListener highest;
    const bool watchHighest = highest.listen(0xFFFF);
    struct Case {
        const char* name;
        std::optional<uint16_t> word;  // nothing: the renderer listener's port
        int32_t expected;
    };
    const Case cases[] = {
        {"0xFFFF", 0xFFFF, connectNoPort},
        {"0", 0, connectNoPort},
        {"real port", std::nullopt, connectOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standin::RendererBlocks blocks;
        ASSERT_TRUE(blocks.setStatus(1));
        ASSERT_TRUE(blocks.publishPort(c.word.value_or(renderer.port())));
        platform::fakes::FakeClock clock;  // the renderer accepts at the first look
        clock.onSleep = [&](size_t) { blocks.setStatus(4); };
        platform::ScopedOverride<platform::Clock> clockOverride(clock);
        local_.link.setTimings(test::quickTimings());

        testing::internal::CaptureStdout();  // failures print there: check after it
        const int32_t result = local_.link.connect();
        const bool shaken = local_.link.sendHandshake();
        const std::string output = testing::internal::GetCapturedStdout();
        const bool connects = c.expected == connectOk;
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(shaken, connects);
        EXPECT_EQ(output.find("Socket cannot connect!"), std::string::npos) << output;
        EXPECT_EQ(local_.link.getPort().has_value(), connects);
        if (watchHighest) {
            EXPECT_FALSE(highest.accept(std::chrono::milliseconds(0)));
        }
        for (int handshake = 0; handshake < 2; ++handshake) {
            auto connection = renderer.accept(connects ? std::chrono::milliseconds(30000)
                                                       : std::chrono::milliseconds(0));
            ASSERT_EQ(connection.has_value(), connects) << handshake;
            if (!connection)
                break;
            connection->setTimeouts(std::chrono::seconds(30), std::chrono::seconds(30));
            uint8_t command[4] = {};
            ASSERT_TRUE(connection->receiveAll(command, 4));
            EXPECT_EQ(command[0] | command[1] << 8 | command[2] << 16 | command[3] << 24, 3);
        }
    }
}

// The renderer's updater starting during each wait of the connect procedure (the
// renderer ends for the update: after the readiness wait its status block goes with it):
// 5 while the updater runs without the launcher, 7 while the launcher runs.
TEST_F(RendererLinkTest, UpdaterDuringEachWaitOfTheConnectProcedure) {
    platform::fakes::FakeProcessTable processes;
    platform::ScopedOverride<platform::ProcessTable> processOverride(processes);
    platform::fakes::MemoryRegistry registry;
    platform::ScopedOverride<platform::Registry> registryOverride(registry);
    platform::TcpListener listener;  // takes the handshake
    ASSERT_TRUE(listener.listen());

    enum Wait { readiness, port, answer };
    const std::set<std::string> updater = {"ostrel.exe"};
    const std::set<std::string> both = {"ostrel.exe", "qz_launcher.exe"};
    const std::set<std::string> launcher = {"qz_launcher.exe"};
    const struct {
        Wait wait;
        std::set<std::string> running;
        int32_t expected;
    } cases[] = {
        {readiness, updater, connectUpdaterRunning},
        {readiness, both, connectStartFailed},
        {readiness, launcher, connectStartFailed},
        {port, updater, connectUpdaterRunning},
        {port, both, connectStartFailed},
        {port, launcher, connectStartFailed},
        {answer, updater, connectUpdaterRunning},
        {answer, both, connectStartFailed},
        {answer, launcher, connectStartFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.wait << " " << c.running.size());
        standin::RendererBlocks blocks;
        ASSERT_TRUE(blocks.setStatus(c.wait == answer ? 1 : 0));
        ASSERT_TRUE(blocks.publishPort(listener.port()));
        processes.running.clear();
        platform::fakes::FakeClock clock;
        platform::ScopedOverride<platform::Clock> clockOverride(clock);
        clock.onSleep = [&](size_t sleep) {
            if (c.wait == port && sleep == 1) {  // ready, but the port is not published yet
                blocks.setStatus(1);
                SharedMemory::remove(portMappingName);
                return;
            }
            if (sleep == (c.wait == port ? 2u : 1u)) {
                processes.running = c.running;
                if (c.wait != readiness)
                    SharedMemory::remove(statusMappingName);
            }
        };
        ConnectTimings timings = test::quickTimings();
        timings.readinessLimit = std::chrono::seconds(1);
        local_.link.setTimings(timings);
        testing::internal::CaptureStdout();
        EXPECT_EQ(local_.link.connect(), c.expected);
        testing::internal::GetCapturedStdout();
        // The 7 of the readiness wait comes at its limit; the others at once.
        EXPECT_EQ(clock.sleeps.size(), c.wait == readiness && c.expected == connectStartFailed
                                           ? 50u
                                           : (c.wait == port ? 2u : 1u));
        if (c.wait == answer)
            listener.accept(std::chrono::seconds(30));  // the handshake's connection
    }
}

// The status lines are written narrow: when they are a process's first output, the
// narrow lines written after them still arrive (a wide first write would turn standard
// output wide and swallow them). Run in a child whose standard output is reopened on a
// pipe, which leaves its orientation unset as at the start of a process.
TEST_F(RendererLinkTest, SyncStatusLinesLeaveStandardOutputNarrow) {
    auto status = makeBlock(statusMappingName, 4, std::string("\x01\x00\x00\x00", 4));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::cout.flush();
    std::fflush(stdout);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(fds[0]);
        const std::string pipePath = "/proc/self/fd/" + std::to_string(fds[1]);
        if (!std::freopen(pipePath.c_str(), "w", stdout) || std::fwide(stdout, 0) != 0)
            ::_exit(2);
        const bool ready = local_.link.isSyncReady();
        std::printf("host line\n");
        std::cout << "connector line" << std::endl;
        std::fflush(stdout);
        ::_exit(ready ? 0 : 1);
    }
    ::close(fds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(got));
    ::close(fds[0]);
    int exitStatus = 0;
    ASSERT_EQ(::waitpid(child, &exitStatus, 0), child);
    EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
    EXPECT_EQ(output, "Sync status\n1\nhost line\nconnector line\n");
}

TEST_F(RendererLinkTest, ClientNameCarriesTheRealtimeMarkInSyncModeOne) {
    local_.link.setClientName(u"/a/b.vwx");
    EXPECT_EQ(local_.link.getClientName(), u"/a/b.vwx");
    local_.link.setSyncMode(1);
    local_.link.setClientName(u"/a/b.vwx");
    EXPECT_EQ(local_.link.getClientName(), u"/a/b.vwx[M_Realtime]");
}

TEST(RendererMappings, DecodersNeedTheWholeWords) {
    const uint8_t bytes[] = {0xfe, 0xff, 0x01, 0x80};
    for (size_t size = 0; size <= 4; ++size) {
        const auto status = decodeStatusBlock(bytes, size);
        EXPECT_EQ(status.has_value(), size >= 4) << size;
        const auto port = decodePortBlock(bytes, size);
        EXPECT_EQ(port.has_value(), size >= 2) << size;
    }
    const StatusWords words = *decodeStatusBlock(bytes, 4);
    EXPECT_EQ(words.status, -2);
    EXPECT_EQ(words.refusal, -32767);
    EXPECT_EQ(*decodePortBlock(bytes, 2), 65534);
    EXPECT_FALSE(decodeStatusBlock(nullptr, 4));
}

}  // namespace
}  // namespace QzPlugin
