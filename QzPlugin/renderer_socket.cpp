/*
 * Frames commands to the renderer over a local TCP socket and decodes its replies. An Exchange
 * holds the socket's mutex from connect to close, and its destructor closes the socket, so one
 * exchange at a time uses the connection. Every send passes through sendAll and checkSendResult.
 * On failure these close the handle, have the link reread its port and clear the connected flag,
 * and later sends then stop at the closed handle. Reply decoding is in free functions over any
 * byte source, so it runs without a socket.
 */
#include "QzPlugin/renderer_socket.h"

#include <algorithm>
#include <vector>

#include "QzPlugin/renderer_link.h"
#include "QzPlugin/text_conversion.h"

namespace QzPlugin {

namespace {

constexpr std::size_t replyStep = 4096;

void putInt32(uint8_t* out, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    // Writes the four bytes lowest first: 0x01020304 goes out as 04 03 02 01, and a negative value
    // goes out as its two's-complement bits.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

int32_t getInt32(const uint8_t* in) {
    return static_cast<int32_t>(uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 |
                                uint32_t(in[3]) << 24);
}

}  // namespace

// The lock is taken in the initializer, so a try-only Exchange is already owned or not when
// construction ends.
RendererSocket::Exchange::Exchange(RendererSocket& socket, bool tryOnly)
    : socket_(&socket),
      lock_(tryOnly ? std::unique_lock(socket.exchange_, std::try_to_lock)
                    : std::unique_lock(socket.exchange_)) {}

RendererSocket::Exchange::~Exchange() {
    // Only the owner closes. A try-open that lost, or a moved-from Exchange, has no lock and
    // leaves the other exchange's connection alone.
    if (lock_.owns_lock())
        socket_->close();
}

RendererLink& RendererSocket::link() {
    return link_ ? *link_ : rendererLink();
}

void RendererSocket::setTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds send,
                                 std::chrono::milliseconds receive) {
    connectTimeout_ = connect;
    sendTimeout_ = send;
    receiveTimeout_ = receive;
}

bool RendererSocket::connect(uint16_t port) {
    using Result = platform::TcpSocket::ConnectResult;
    const Result result = sock_.connect(host_, port, connectTimeout_);
    // A bad address changes neither the flag nor the link. A failed connection clears the flag and
    // has the link reread its port block before the next try.
    if (result == Result::BadAddress)
        return false;
    if (result == Result::Failed) {
        connected_ = false;
        link().readPort(false);
        return false;
    }
    // Time-outs are applied per connection, so setTimeouts takes effect at the next connect.
    sock_.setTimeouts(sendTimeout_, receiveTimeout_);
    connected_ = true;
    return true;
}

void RendererSocket::close() {
    connected_ = false;
    sock_.close();
}

void RendererSocket::closeHandle(platform::TcpSocket& handle) {
    if (handle.isOpen())
        handle.close();
}

bool RendererSocket::checkSendResult(int64_t result) {
    if (result != sendFailed)
        return true;
    closeHandle(sock_);
    link().readPort(false);
    connected_ = false;
    return false;
}

bool RendererSocket::sendAll(const void* data, std::size_t count) {
    if (!sock_.isOpen())
        return false;
    const bool sent = sock_.sendAll(data, count);
    // The platform call reports only success or failure, so it is mapped to the byte count or
    // sendFailed to share the failure rule with outside senders.
    if (!checkSendResult(sent ? static_cast<int64_t>(count) : sendFailed))
        return false;
    connected_ = true;
    return true;
}

void RendererSocket::sendInt32(int32_t value) {
    uint8_t bytes[4];
    putInt32(bytes, value);
    sendAll(bytes, 4);
}

void RendererSocket::sendWString(const std::u16string& text) {
    uint8_t count[4];
    // The count is in UTF-16 code units, not bytes: u"ab" sends 2, then 61 00 62 00.
    putInt32(count, static_cast<int32_t>(text.size()));
    if (!sendAll(count, 4) || text.empty())
        return;
    std::vector<uint8_t> bytes(text.size() * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Each code unit goes low byte first, whatever the host byte order.
        bytes[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    sendAll(bytes.data(), bytes.size());
}

void RendererSocket::sendBytes(const void* data, int32_t length) {
    if (length > 0)
        sendAll(data, static_cast<std::size_t>(length));
}

int32_t readReplyInt32(const ReceiveBytes& receive) {
    uint8_t bytes[4];
    // A short or timed-out read gives -1, the same value as a genuine -1 reply.
    return receive(bytes, 4) ? getInt32(bytes) : -1;
}

std::u16string readReplyString(const ReceiveBytes& receive) {
    const int32_t count = readReplyInt32(receive);
    // -1 stands for a failed count as well as for a negative one: both are empty.
    if (count <= 0 || count > maxReplyStringBytes)
        return {};
    // Taken in steps, so a count that promises more than arrives holds at most one
    // step more than what came.
    std::string text;
    // With a count of 10000 the steps are 4096, 4096 and 1808. The string grows only before each
    // step's receive.
    for (std::size_t done = 0; done < static_cast<std::size_t>(count);) {
        const std::size_t step = std::min(replyStep, static_cast<std::size_t>(count) - done);
        text.resize(done + step);
        if (!receive(text.data() + done, step))
            return {};
        done += step;
    }
    return fromUtf8(text);
}

int32_t RendererSocket::receiveInt32() {
    return readReplyInt32(
        [this](void* out, std::size_t count) { return sock_.receiveAll(out, count); });
}

std::u16string RendererSocket::receiveString() {
    return readReplyString(
        [this](void* out, std::size_t count) { return sock_.receiveAll(out, count); });
}

RendererSocket& rendererSocket() {
    static RendererSocket socket;
    return socket;
}

bool runSenderExchange(RendererSocket& socket, RendererLink& link,
                       const std::function<void(RendererSocket&)>& body) {
    // An unreadable status block or a status of 0 means no exchange is attempted.
    if (!readRendererStatus(link, false) || link.getStatus() == 0)
        return false;
    return runExchange(socket, link, body);
}

bool runExchange(RendererSocket& socket, RendererLink& link,
                 const std::function<void(RendererSocket&)>& body) {
    auto exchange = RendererSocket::Exchange::tryOpen(socket);
    if (!exchange.owned())
        return false;
    // With no port copy, or after a failed connect, body still runs, on a closed socket where
    // sendAll sends nothing.
    if (const std::optional<uint16_t> port = link.getPort())
        socket.connect(*port);
    body(socket);
    return true;
}

}  // namespace QzPlugin
