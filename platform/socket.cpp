/*
 * Wraps IPv4 TCP sockets in two owners of a descriptor: TcpSocket for one connection, and
 * TcpListener for the loopback side, whose accept hands out TcpSocket objects. Every descriptor
 * runs non-blocking, and each blocking step (connect, send, receive, accept) becomes a loop that
 * retries on EINTR and, on EAGAIN, waits in poll until one deadline fixed at the start of the
 * call. A descriptor of -1 means closed, and closeFd keeps that rule so close, destructors and
 * moves can follow one another in any order.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

bool setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Milliseconds left until `deadline`, at least 0, for poll.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A passed deadline gives 0 because a negative count would make poll wait without limit; the
    // cast truncates, so 1.9 ms left becomes 1.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits until fd is ready for `events` or the deadline passes; false on
// time-out or error.
bool waitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        // The wait is worked out again on each pass, so a retry after EINTR only waits for what is
        // left of the same deadline.
        const int n = poll(&entry, 1, remainingMs(deadline));
        if (n > 0)
            return true;  // errors and hang-ups show in the following call
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// Takes the variable by reference and leaves it at -1, so closing the same descriptor a second
// time does nothing.
void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : fd_(other.fd_), send_timeout_(other.send_timeout_), receive_timeout_(other.receive_timeout_) {
    other.fd_ = -1;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        send_timeout_ = other.send_timeout_;
        receive_timeout_ = other.receive_timeout_;
        other.fd_ = -1;
    }
    return *this;
}

TcpSocket::~TcpSocket() {
    close();
}

void TcpSocket::close() {
    closeFd(fd_);
}

void TcpSocket::setTimeouts(std::chrono::milliseconds send, std::chrono::milliseconds receive) {
    send_timeout_ = send;
    receive_timeout_ = receive;
}

TcpSocket::ConnectResult TcpSocket::connect(const std::string& host, uint16_t port,
                                            std::chrono::milliseconds timeout) {
    // Any earlier connection is closed first, so every failure below leaves the socket closed.
    close();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_pton returns 1 only for a valid dotted address; a name such as "localhost" gives
    // BadAddress before any socket exists.
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return ConnectResult::BadAddress;

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ConnectResult::Failed;
    if (!setNonBlocking(fd)) {
        closeFd(fd);
        return ConnectResult::Failed;
    }
    const auto deadline = Clock::now() + timeout;
    // A non-blocking connect normally fails with EINPROGRESS; a loopback connect may also succeed
    // at once and skip the wait.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int error = errno;
        if (error == EINPROGRESS) {
            socklen_t length = sizeof error;
            // Once the socket is writable, SO_ERROR holds the outcome of the handshake, 0 on
            // success; a poll time-out or failure is reported as ETIMEDOUT.
            if (!waitReady(fd, POLLOUT, deadline) ||
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = ETIMEDOUT;
        }
        if (error != 0) {
            closeFd(fd);
            return ConnectResult::Failed;
        }
    }
    // Commands are small and the renderer waits for each: send them at once.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fd_ = fd;
    return ConnectResult::Connected;
}

bool TcpSocket::sendAll(const void* data, std::size_t count) {
    if (fd_ < 0)
        return false;
    const auto deadline = Clock::now() + send_timeout_;
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < count) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t n = ::send(fd_, bytes + done, count - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Only a full send buffer leads to waiting; any other error ends the call at once.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd_, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

bool TcpSocket::receiveAll(void* out, std::size_t count) {
    if (fd_ < 0)
        return false;
    const auto deadline = Clock::now() + receive_timeout_;
    auto* bytes = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::recv(fd_, bytes + done, count - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd_, POLLIN, deadline))
            continue;
        return false;  // peer closed (0), failed, or out of time
    }
    return true;
}

TcpListener::~TcpListener() {
    close();
}

bool TcpListener::listen(uint16_t port) {
    close();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The listener is made non-blocking so accept4 returns EAGAIN rather than blocking and accept
    // can wait in poll; getsockname reports the port actually bound, which is how listen(0) learns
    // the port the system picked.
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0 || !setNonBlocking(fd) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        closeFd(fd);
        return false;
    }
    fd_ = fd;
    port_ = ntohs(address.sin_port);
    return true;
}

std::optional<TcpSocket> TcpListener::accept(std::chrono::milliseconds timeout) {
    if (fd_ < 0)
        return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // On Linux an accepted socket does not inherit O_NONBLOCK, so SOCK_NONBLOCK asks for it;
        // the new TcpSocket starts with the default 5000 ms timeouts.
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0)
            return TcpSocket(fd);
        // ECONNABORTED means a pending connection went away before it was taken; another may still
        // arrive before the deadline.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(fd_, POLLIN, deadline))
            continue;
        return std::nullopt;
    }
}

void TcpListener::close() {
    closeFd(fd_);
    port_ = 0;
}

}  // namespace platform
