// The renderer socket: the native link's TCP connection to the renderer on
// 127.0.0.1, opened for one exchange and closed after it.
//
// An exchange is an int32 command code, its payload and, for some commands, a
// reply. Values on the wire are little-endian: int32 and float32 of 4 bytes;
// strings sent as an int32 count of UTF-16 code units and the UTF-16LE bytes;
// strings received as an int32 byte count and that many bytes of UTF-8.
//
// Exchanges never overlap: whoever runs one holds the socket's exchange lock
// from connect to close (Exchange). Commands of the host's main thread and
// camera moves of the graphics thread therefore never interleave on one
// connection; a sender that finds another exchange open skips its own
// (Exchange::tryOpen), as the native senders always have.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/socket.h"

namespace QzPlugin {

class RendererLink;

// The largest reply string accepted from the renderer, in bytes. A longer one is
// not read: the reply is empty.
inline constexpr int32_t maxReplyStringBytes = 1 << 20;

// Reads exactly `count` bytes into `out`; false when they cannot all be had.
using ReceiveBytes = std::function<bool(void* out, std::size_t count)>;

// The reply decoders of RendererSocket::receiveInt32 and receiveString, over any
// byte source.
int32_t readReplyInt32(const ReceiveBytes& receive);
std::u16string readReplyString(const ReceiveBytes& receive);

class RendererSocket {
public:
    // The exchange lock, held from before connect to after close.
    class Exchange {
    public:
        // Waits for any open exchange to end (each is bounded by the socket's
        // time-outs).
        static Exchange open(RendererSocket& socket) { return Exchange(socket, false); }
        // Does not wait: the result is not owned when another exchange is open.
        static Exchange tryOpen(RendererSocket& socket) { return Exchange(socket, true); }
        // Closes the socket when the exchange still has it open.
        ~Exchange();
        Exchange(Exchange&&) = default;
        bool owned() const { return lock_.owns_lock(); }

    private:
        Exchange(RendererSocket& socket, bool tryOnly);
        RendererSocket* socket_;
        std::unique_lock<std::mutex> lock_;
    };

    // `link` null: the process-wide rendererLink(), whose port copy a failure
    // refreshes.
    explicit RendererSocket(RendererLink* link = nullptr) : link_(link) {}
    RendererSocket(const RendererSocket&) = delete;
    RendererSocket& operator=(const RendererSocket&) = delete;

    // The members below are for the holder of an Exchange only.

    // Connects to host():port. On success the socket is connected with its send
    // and receive time-outs. On failure it stays closed, the link's port copy is
    // read again from the port block, and the result is false. A closed socket
    // only is connected.
    bool connect(uint16_t port);
    // Clears the connected flag and closes the handle when open.
    void close();
    // Each send does nothing on a closed socket. A send that goes through sets
    // the connected flag; one that fails closes the socket, reads the link's
    // port again and clears the flag, so the rest of the exchange sends nothing.
    void sendInt32(int32_t value);
    void sendWString(
        const std::u16string& text);  // count, then the text (unsent when the count failed)
    void sendBytes(const void* data, int32_t length);
    // One int32 reply; -1 when it did not arrive whole in time.
    int32_t receiveInt32();
    // A reply string: empty when the count did not arrive, is 0 or less, or is
    // over maxReplyStringBytes, or when the bytes did not all arrive in time.
    // Otherwise the bytes as UTF-8 (up to a NUL among them). Receives neither
    // close the socket nor change the connected flag.
    std::u16string receiveString();

    bool isConnected() const { return connected_; }
    const std::string& host() const { return host_; }

    // The failure rule, for any code that sends on the socket itself. closeHandle
    // closes the handle when it is open (nothing otherwise). checkSendResult takes
    // a send's result, a byte count or sendFailed: true for anything but
    // sendFailed; on sendFailed it closes the socket, reads the link's port again,
    // clears the connected flag and gives false.
    static constexpr int64_t sendFailed = -1;
    static void closeHandle(platform::TcpSocket& handle);
    bool checkSendResult(int64_t result);

    // Time-outs of the next connections.
    void setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds send,
                     std::chrono::milliseconds receive);

private:
    RendererLink& link();
    bool sendAll(const void* data, std::size_t count);

    RendererLink* link_;
    std::mutex exchange_;
    platform::TcpSocket sock_;
    const std::string host_ = "127.0.0.1";
    std::atomic<bool> connected_ = false;
    std::chrono::milliseconds connectTimeout_{5000};
    std::chrono::milliseconds sendTimeout_{10000};
    std::chrono::milliseconds receiveTimeout_{30000};
};

// The process-wide renderer socket.
RendererSocket& rendererSocket();

// One exchange as the native senders run it: reads the status block into the
// link (sending nothing when it is absent or its status is 0), skips when another
// exchange is open, connects to the link's port, runs `body` (the command code,
// the payload and any reply), and closes. True when `body` ran; whether its
// sends went through shows only in what the renderer did.
bool runSenderExchange(RendererSocket& socket, RendererLink& link,
                       const std::function<void(RendererSocket&)>& body);

// The same without the look at the status block: skips when another exchange is
// open, else connects to the link's port, runs `body` and closes. True when `body`
// ran.
bool runExchange(RendererSocket& socket, RendererLink& link,
                 const std::function<void(RendererSocket&)>& body);

}  // namespace QzPlugin
