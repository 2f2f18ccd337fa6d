// The renderer socket's bytes on the wire, its replies, its failure rule and its
// one-exchange-at-a-time rule, against loopback listeners and the stand-in's
// native listener in this process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "tests/QzPlugin/standin_install.h"
#include "tools/standin_renderer/native_renderer.h"
#include "tools/standin_renderer/renderer_blocks.h"

namespace QzPlugin {
namespace {

using namespace std::chrono_literals;
using test::LocalLink;

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : bytes) text += {digits[byte >> 4], digits[byte & 15]};
    return text;
}

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Accepts one connection and returns everything sent on it until the peer closed.
std::string drain(platform::TcpListener& listener) {
    auto connection = listener.accept(30s);
    if (!connection)
        return "no connection";
    connection->setTimeouts(30s, 30s);
    std::string bytes;
    char byte;
    while (connection->receiveAll(&byte, 1)) bytes.push_back(byte);
    return bytes;
}

class RendererSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(listener_.listen());
        ASSERT_TRUE(blocks_.setStatus(1));
        ASSERT_TRUE(blocks_.publishPort(listener_.port()));
        ASSERT_TRUE(local_.link.readPort(false));
    }

    test::ScopedShmPrefix prefix_;
    platform::TcpListener listener_;
    standin::RendererBlocks blocks_;
    LocalLink local_;
};

TEST_F(RendererSocketTest, HandshakeBytes) {
    // Expected bytes from python3: struct.pack('<i', 3) + struct.pack('<i', units)
    // + name.encode('utf-16-le').
    struct Case {
        std::u16string document;
        int32_t syncMode;
        const char* hex;
    };
    const Case cases[] = {
        {u"C:\\Docs\\Haus ä.vwx", 1,
         "030000001e00000043003a005c0044006f00630073005c0048006100750073002000e4002e0076007700"
         "78005b004d005f005200650061006c00740069006d0065005d00"},
        // A character outside the basic plane goes as its two code units.
        {u"/m/🏠.vwx", 0, "03000000090000002f006d002f003cd8e0df2e00760077007800"},
        {u"", 0, "0300000000000000"},
    };
    for (const Case& c : cases) {
        local_.link.setSyncMode(c.syncMode);
        local_.link.setClientName(c.document);
        std::string received;
        std::thread server([&] { received = drain(listener_); });
        EXPECT_TRUE(local_.link.sendHandshake());
        server.join();
        EXPECT_EQ(hexOf(received), c.hex);
        EXPECT_FALSE(local_.socket.isConnected());
    }
}

TEST_F(RendererSocketTest, CameraCommandBytes) {
    // python3: struct.pack('<i', 5) + struct.pack('<9f', 1, 2, 3, .5, -.5, 0, 0, 0, 1)
    // + struct.pack('<f', 60) + struct.pack('<i', 8) + '/m/a.vwx'.encode('utf-16-le')
    const char* expected =
        "050000000000803f00000040000040400000003f000000bf0000000000000000000000000000803f0000"
        "7042080000002f006d002f0061002e00760077007800";
    const float camera[9] = {1, 2, 3, 0.5f, -0.5f, 0, 0, 0, 1};
    std::string received;
    std::thread server([&] { received = drain(listener_); });
    const bool ran = runSenderExchange(local_.socket, local_.link, [&](RendererSocket& socket) {
        socket.sendInt32(5);
        socket.sendBytes(camera, sizeof camera);
        const float fieldOfView = 60;
        socket.sendBytes(&fieldOfView, 4);
        socket.sendWString(u"/m/a.vwx");
        EXPECT_TRUE(socket.isConnected());
    });
    server.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(hexOf(received), expected);
    EXPECT_FALSE(local_.socket.isConnected());
}

// Replies as the renderer might send them, then close or go quiet.
struct ReplyCase {
    const char* name;
    std::string sent;
    bool silent;  // the peer sends nothing more but keeps the connection open
};

class RendererReplyTest : public RendererSocketTest {
protected:
    // Connects, lets the peer send `c.sent`, and runs `receive`.
    template <class Receive>
    void exchange(const ReplyCase& c, Receive receive) {
        SCOPED_TRACE(c.name);
        local_.socket.setTimeouts(5s, 5s, 200ms);
        std::thread server([&] {
            auto connection = listener_.accept(30s);
            ASSERT_TRUE(connection);
            connection->sendAll(c.sent.data(), c.sent.size());
            if (c.silent)
                std::this_thread::sleep_for(1s);  // well past the receive time-out
        });
        auto exchange = RendererSocket::Exchange::open(local_.socket);
        ASSERT_TRUE(local_.socket.connect(listener_.port()));
        receive();
        EXPECT_TRUE(local_.socket.isConnected());  // receives change nothing
        local_.socket.close();
        server.join();
    }
};

TEST_F(RendererReplyTest, Int32Replies) {
    const std::pair<ReplyCase, int32_t> cases[] = {
        {{"whole", fromHex("2a000000"), false}, 42},
        {{"negative", fromHex("f9ffffff"), false}, -7},
        {{"nothing, closed", "", false}, -1},
        {{"short, closed", fromHex("2a00"), false}, -1},
        {{"short, silent", fromHex("2a00"), true}, -1},
    };
    for (const auto& [c, expected] : cases)
        exchange(c, [&] { EXPECT_EQ(local_.socket.receiveInt32(), expected); });
}

TEST_F(RendererReplyTest, StringReplies) {
    const std::string mebibyte(1 << 20, 'a');
    const std::pair<ReplyCase, std::u16string> cases[] = {
        // "Grüße" is 7 bytes of UTF-8: 47 72 c3 bc c3 9f 65.
        {{"utf-8", fromHex("070000004772c3bcc39f65"), false}, u"Grüße"},
        {{"at the limit", fromHex("00001000") + mebibyte, false},
         std::u16string(mebibyte.begin(), mebibyte.end())},
        // One byte over the limit, all of them sent: refused all the same.
        {{"over the limit", fromHex("01001000") + mebibyte + "b", false}, u""},
        {{"zero count", fromHex("00000000"), false}, u""},
        {{"negative count", fromHex("f9ffffff"), false}, u""},
        {{"short count", fromHex("0700"), false}, u""},
        {{"cut off, closed", fromHex("0a000000") + "abc", false}, u""},
        {{"cut off, silent", fromHex("0a000000") + "abc", true}, u""},
    };
    for (const auto& [c, expected] : cases)
        exchange(c, [&] { EXPECT_EQ(local_.socket.receiveString(), expected); });
}

TEST_F(RendererSocketTest, FailedSendEndsTheExchangeAndRereadsThePort) {
    auto exchange = RendererSocket::Exchange::open(local_.socket);
    ASSERT_TRUE(local_.socket.connect(listener_.port()));
    listener_.accept(30s)->close();           // the renderer drops the connection
    ASSERT_TRUE(blocks_.publishPort(40001));  // and publishes another port

    const std::string block(64 << 10, 'x');
    for (int i = 0; i < 1000 && local_.socket.isConnected(); ++i)
        local_.socket.sendBytes(block.data(), static_cast<int32_t>(block.size()));
    EXPECT_FALSE(local_.socket.isConnected());
    EXPECT_EQ(local_.link.getPort(), 40001);
    // Later sends of the exchange do nothing and leave the flag down.
    local_.socket.sendInt32(5);
    local_.socket.sendWString(u"x");
    EXPECT_FALSE(local_.socket.isConnected());
}

// The port read again after a failed connect is the one published now; a block that
// holds 0xFFFF (no port yet) leaves none, and the next exchange connects nowhere.
TEST_F(RendererSocketTest, FailedConnectRereadsThePort) {
    platform::TcpListener other;
    ASSERT_TRUE(other.listen());
    const uint16_t closedPort = other.port();
    other.close();
    const struct {
        uint16_t published;
        std::optional<uint16_t> port;
    } cases[] = {{40002, 40002}, {0xFFFF, std::nullopt}};
    for (const auto& c : cases) {
        ASSERT_TRUE(local_.link.readPort(false));
        ASSERT_TRUE(blocks_.publishPort(c.published));
        {
            auto exchange = RendererSocket::Exchange::open(local_.socket);
            EXPECT_FALSE(local_.socket.connect(closedPort));
            EXPECT_FALSE(local_.socket.isConnected());
        }
        EXPECT_EQ(local_.link.getPort(), c.port) << c.published;
        ASSERT_TRUE(blocks_.publishPort(listener_.port()));
    }
    // No port: the exchange runs its body on a closed socket, which sends nothing.
    bool connected = true;
    EXPECT_TRUE(runExchange(local_.socket, local_.link,
                            [&](RendererSocket& socket) { connected = socket.isConnected(); }));
    EXPECT_FALSE(connected);
    EXPECT_FALSE(listener_.accept(std::chrono::milliseconds(0)));
}

TEST_F(RendererSocketTest, ClosedSocketSendsNothing) {
    local_.socket.sendInt32(5);
    local_.socket.sendWString(u"abc");
    local_.socket.sendBytes("abcd", 4);
    EXPECT_FALSE(local_.socket.isConnected());
    EXPECT_EQ(local_.socket.receiveInt32(), -1);
    EXPECT_EQ(local_.socket.receiveString(), u"");
}

// The failure rule on its own: any send result but the failure passes; the failure
// closes the socket, rereads the port and clears the flag, on an open or a closed socket.
TEST_F(RendererSocketTest, SendResultRule) {
    const struct {
        int64_t result;
        bool open;  // before the check
        bool passes;
    } cases[] = {
        {4, true, true},   {0, true, true},  {-2, true, true},   {INT64_MAX, true, true},
        {-1, true, false}, {4, false, true}, {-1, false, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(blocks_.publishPort(listener_.port()));
        ASSERT_TRUE(local_.link.readPort(false));
        auto exchange = RendererSocket::Exchange::open(local_.socket);
        if (c.open) {
            ASSERT_TRUE(local_.socket.connect(listener_.port()));
            listener_.accept(30s);
        }
        ASSERT_TRUE(blocks_.publishPort(40003));
        EXPECT_EQ(local_.socket.checkSendResult(c.result), c.passes) << c.result;
        EXPECT_EQ(local_.socket.isConnected(), c.open && c.passes) << c.result;
        EXPECT_EQ(local_.link.getPort(), c.passes ? listener_.port() : 40003) << c.result;
    }
    // After a failed send on an open socket the rest of the exchange sends nothing.
    auto exchange = RendererSocket::Exchange::open(local_.socket);
    ASSERT_TRUE(local_.socket.connect(listener_.port()));
    auto peer = listener_.accept(30s);
    ASSERT_TRUE(peer);
    EXPECT_FALSE(local_.socket.checkSendResult(RendererSocket::sendFailed));
    local_.socket.sendInt32(5);
    EXPECT_FALSE(local_.socket.isConnected());
    peer->setTimeouts(1s, 1s);
    char byte;
    EXPECT_FALSE(peer->receiveAll(&byte, 1));  // closed, with nothing sent

    platform::TcpSocket handle;
    RendererSocket::closeHandle(handle);  // a closed handle stays closed
    EXPECT_FALSE(handle.isOpen());
    ASSERT_EQ(handle.connect("127.0.0.1", listener_.port(), 30s),
              platform::TcpSocket::ConnectResult::Connected);
    RendererSocket::closeHandle(handle);
    EXPECT_FALSE(handle.isOpen());
}

TEST_F(RendererSocketTest, SenderSkipsWhileAnotherExchangeIsOpenOrNoRendererRuns) {
    std::atomic<bool> holding = false, release = false;
    std::thread holder([&] {
        auto exchange = RendererSocket::Exchange::open(local_.socket);
        holding = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(test::eventually([&] { return holding.load(); }));
    bool ran = false;
    EXPECT_FALSE(
        runSenderExchange(local_.socket, local_.link, [&](RendererSocket&) { ran = true; }));
    release = true;
    holder.join();
    EXPECT_FALSE(ran);

    // Status 0, then no status block at all: nothing is sent.
    ASSERT_TRUE(blocks_.setStatus(0));
    EXPECT_FALSE(
        runSenderExchange(local_.socket, local_.link, [&](RendererSocket&) { ran = true; }));
    blocks_.removeAll();
    EXPECT_FALSE(
        runSenderExchange(local_.socket, local_.link, [&](RendererSocket&) { ran = true; }));
    EXPECT_FALSE(ran);
}

// Camera moves from one thread and commands from another, each waiting for its
// turn: every exchange reaches the renderer whole.
TEST(RendererSocketExchanges, ConcurrentExchangesNeverInterleave) {
    test::ScopedShmPrefix prefix;
    standin::NativeRenderer renderer(standin::RendererOptions{});
    ASSERT_TRUE(renderer.start());
    LocalLink local;
    ASSERT_TRUE(
        test::eventually([&] { return local.link.readPort(false) && local.link.getPort(); }));

    constexpr int kEach = 40;
    const float camera[9] = {};
    auto cameraMoves = [&] {
        for (int i = 0; i < kEach; ++i) {
            auto exchange = RendererSocket::Exchange::open(local.socket);
            local.socket.connect(*local.link.getPort());
            local.socket.sendInt32(5);
            local.socket.sendBytes(camera, sizeof camera);
            const float fieldOfView = 45;
            local.socket.sendBytes(&fieldOfView, 4);
            local.socket.sendWString(u"/model.vwx");
        }
    };
    auto lights = [&] {
        for (int i = 0; i < kEach; ++i) {
            auto exchange = RendererSocket::Exchange::open(local.socket);
            local.socket.connect(*local.link.getPort());
            local.socket.sendInt32(14);
            local.socket.sendWString(u"{\"lights\":[]}");
        }
    };
    std::thread graphics(cameraMoves), main(lights);
    graphics.join();
    main.join();

    ASSERT_TRUE(test::eventually([&] { return renderer.exchanges().size() == 2 * kEach; }));
    int cameras = 0;
    for (const standin::NativeExchange& exchange : renderer.exchanges()) {
        EXPECT_EQ(exchange.error, "");
        cameras += exchange.command == 5;
    }
    EXPECT_EQ(cameras, kEach);
}

}  // namespace
}  // namespace QzPlugin
