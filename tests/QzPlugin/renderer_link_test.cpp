// The link's reading of the status and port blocks: short blocks, whole unsigned
// ports, "no port" apart from every port value.
#include <gtest/gtest.h>

#include <optional>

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

TEST_F(RendererLinkTest, PortsAreWholeUnsignedValues) {
    EXPECT_FALSE(local_.link.getPort());  // nothing read yet
    struct Case {
        const char* bytes;  // little-endian
        std::optional<uint16_t> port;
    };
    const Case cases[] = {
        {"\x01\x00", 1},     {"\xff\x7f", 32767}, {"\x00\x80", 32768},
        {"\x40\x9c", 40000}, {"\xff\xff", 65535}, {"\x00\x00", std::nullopt},  // 0 is no port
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
