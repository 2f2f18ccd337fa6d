// TCP over IPv4 BSD sockets, for the renderer's native link on the local
// machine: a client connection with bounded connect, send and receive, and a
// listener for the renderer's side.
//
// Sockets are non-blocking underneath; every operation waits with poll for at
// most its time-out, so a peer that stops answering never holds a caller for
// longer than that. Sends never raise SIGPIPE.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

class TcpSocket {
public:
    enum class ConnectResult {
        Connected,
        BadAddress,  // the host text is not a dotted IPv4 address; nothing was opened
        Failed,      // refused, unreachable or timed out; the socket stays closed
    };

    TcpSocket() = default;
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket();

    // Closes any open connection, then connects to host:port within
    // `timeout`. `host` is a dotted IPv4 address ("127.0.0.1").
    ConnectResult connect(const std::string& host, uint16_t port,
                          std::chrono::milliseconds timeout);
    bool isOpen() const { return fd_ >= 0; }
    void close();

    // The whole time one sendAll or receiveAll may take; 5 s each by default.
    void setTimeouts(std::chrono::milliseconds send, std::chrono::milliseconds receive);

    // Sends all `count` bytes. False when the socket is closed, the peer went
    // away or the send time-out ran out first; the connection is left open
    // for the caller to close.
    bool sendAll(const void* data, std::size_t count);
    // Receives exactly `count` bytes, however many reads that takes. False when
    // the socket is closed, the peer closed or failed before all arrived, or
    // the receive time-out ran out first.
    bool receiveAll(void* out, std::size_t count);

private:
    friend class TcpListener;
    explicit TcpSocket(int fd) : fd_(fd) {}

    int fd_ = -1;
    std::chrono::milliseconds send_timeout_{5000};
    std::chrono::milliseconds receive_timeout_{5000};
};

// Listens on 127.0.0.1.
class TcpListener {
public:
    TcpListener() = default;
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    ~TcpListener();

    // Starts listening on 127.0.0.1:port; port 0 picks a free port. False when
    // the port cannot be bound.
    bool listen(uint16_t port = 0);
    // The port listened on; 0 when not listening.
    uint16_t port() const { return port_; }
    // Waits up to `timeout` for a connection; nothing when none came.
    std::optional<TcpSocket> accept(std::chrono::milliseconds timeout);
    void close();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace platform
