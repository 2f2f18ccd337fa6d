/*
 * Exercises the TCP wrappers over loopback, with Pair giving each test a listener, a connected
 * client and the accepted server side. sendAll and receiveAll must move an exact byte count across
 * partial transfers, whether the data is larger than the socket buffers or trickles in byte by
 * byte. They must return false on a time-out, on a peer closing mid-value, on a peer gone away and
 * on a socket never opened. Connect and accept outcomes are checked on their own.
 */
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::TcpListener;
using platform::TcpSocket;

// A connected pair over loopback: the client side and the accepted side.
struct Pair {
    TcpListener listener;
    TcpSocket client;
    TcpSocket server;

    // Failures are recorded with EXPECT, since a constructor cannot end the test early; server
    // stays default-constructed when accept returns nothing.
    Pair() {
        EXPECT_TRUE(listener.listen());
        EXPECT_EQ(client.connect("127.0.0.1", listener.port(), 10s),
                  TcpSocket::ConnectResult::Connected);
        auto accepted = listener.accept(10s);
        EXPECT_TRUE(accepted);
        if (accepted)
            server = std::move(*accepted);
    }
};

TEST(TcpSocket, LargeValueArrivesWhole) {
    Pair pair;
    // Larger than the socket buffers, so both sides loop over partial sends and reads.
    std::vector<uint8_t> sent(8 << 20);
    // iota on uint8_t wraps after 255, so the 8 MiB repeat 0..255 and a dropped or shifted chunk
    // fails the final comparison.
    std::iota(sent.begin(), sent.end(), uint8_t{0});
    std::vector<uint8_t> received(sent.size());
    pair.client.setTimeouts(30s, 30s);
    pair.server.setTimeouts(30s, 30s);
    // The receive runs on its own thread because sendAll cannot finish once both socket buffers
    // are full unless the other end drains them meanwhile.
    std::thread reader(
        [&] { EXPECT_TRUE(pair.server.receiveAll(received.data(), received.size())); });
    EXPECT_TRUE(pair.client.sendAll(sent.data(), sent.size()));
    reader.join();
    EXPECT_EQ(received, sent);
}

TEST(TcpSocket, ValueTrickledByteByByteArrivesWhole) {
    Pair pair;
    // Little-endian 3, sent as four one-byte sends 20 ms apart, so receiveAll has to join several
    // short reads.
    const uint8_t value[4] = {0x03, 0x00, 0x00, 0x00};
    std::thread writer([&] {
        for (uint8_t byte : value) {
            pair.server.sendAll(&byte, 1);
            std::this_thread::sleep_for(20ms);
        }
    });
    int32_t received = 0;
    pair.client.setTimeouts(30s, 30s);
    EXPECT_TRUE(pair.client.receiveAll(&received, 4));
    writer.join();
    EXPECT_EQ(received, 3);
}

TEST(TcpSocket, ReceiveEndsOnTimeOutAndOnPeerClose) {
    {
        Pair pair;
        pair.client.setTimeouts(1s, 100ms);
        const auto start = std::chrono::steady_clock::now();
        int32_t value = 0;
        EXPECT_FALSE(pair.client.receiveAll(&value, 4));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);  // ended, not hung
    }
    {
        Pair pair;
        pair.server.sendAll("\x01\x02", 2);  // half a value, then the peer goes
        pair.server.close();
        pair.client.setTimeouts(30s, 30s);
        int32_t value = 0;
        EXPECT_FALSE(pair.client.receiveAll(&value, 4));
    }
}

TEST(TcpSocket, SendToAPeerThatWentAwayFailsWithoutSignal) {
    Pair pair;
    pair.server.close();
    pair.client.setTimeouts(5s, 5s);
    const std::vector<uint8_t> block(64 << 10);
    bool failed = false;
    // The first sends can still land in the local buffer after the peer closed, so it keeps
    // sending up to 1000 blocks of 64 KiB until one fails.
    for (int i = 0; i < 1000 && !failed; ++i)
        failed = !pair.client.sendAll(block.data(), block.size());
    EXPECT_TRUE(failed);
}

TEST(TcpSocket, ClosedSocketNeitherSendsNorReceives) {
    TcpSocket socket;
    int32_t value = 5;
    EXPECT_FALSE(socket.isOpen());
    EXPECT_FALSE(socket.sendAll(&value, 4));
    EXPECT_FALSE(socket.receiveAll(&value, 4));
}

TEST(TcpSocket, ConnectOutcomes) {
    TcpListener listener;
    ASSERT_TRUE(listener.listen());
    const uint16_t closedPort = listener.port();
    listener.close();

    struct Case {
        const char* host;
        TcpSocket::ConnectResult expected;
    };
    // A host name, even localhost, counts as a bad address, as do truncated and empty text; every
    // outcome must also leave the socket closed.
    const Case cases[] = {
        {"localhost", TcpSocket::ConnectResult::BadAddress},
        {"127.0.0", TcpSocket::ConnectResult::BadAddress},
        {"", TcpSocket::ConnectResult::BadAddress},
        {"127.0.0.1", TcpSocket::ConnectResult::Failed},  // nobody listens there any more
    };
    for (const Case& c : cases) {
        TcpSocket socket;
        EXPECT_EQ(socket.connect(c.host, closedPort, 5s), c.expected) << c.host;
        EXPECT_FALSE(socket.isOpen()) << c.host;
    }
}

TEST(TcpListener, AcceptEndsWhenNobodyComes) {
    TcpListener listener;
    ASSERT_TRUE(listener.listen());
    EXPECT_NE(listener.port(), 0);
    EXPECT_FALSE(listener.accept(50ms));
    listener.close();
    EXPECT_EQ(listener.port(), 0);
    EXPECT_FALSE(listener.accept(50ms));
}

}  // namespace
