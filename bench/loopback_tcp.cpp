/*
 * Times a plain loopback TCP transfer. The constructor connects a sender to a receiver through a
 * throwaway listener, then starts a reader thread that adds every received byte to `received_`
 * under the mutex. `send` writes all its bytes and blocks on the condition variable until that
 * count covers them. The destructor shuts the sender's write side so the reader ends before both
 * sockets close.
 */
#include "bench/loopback_tcp.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace bench {
namespace {

// Passes a non-negative result through so calls can be wrapped inline; otherwise throws with the
// call's name.
int check(int result, const char* what) {
    if (result < 0)
        throw std::runtime_error(what);
    return result;
}

}  // namespace

LoopbackTcp::LoopbackTcp() {
    const int listener = check(::socket(AF_INET, SOCK_STREAM, 0), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    check(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), "bind");
    check(::listen(listener, 1), "listen");
    // The zeroed address binds port 0, so this reads back the port the kernel chose before
    // connecting to it.
    check(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), "getsockname");
    sender_ = check(::socket(AF_INET, SOCK_STREAM, 0), "socket");
    check(::connect(sender_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), "connect");
    receiver_ = check(::accept(listener, nullptr, nullptr), "accept");
    ::close(listener);
    reader_ = std::thread([this] { read(); });
}

LoopbackTcp::~LoopbackTcp() {
    ::shutdown(sender_, SHUT_WR);  // the reader sees the end and returns
    reader_.join();
    ::close(sender_);
    ::close(receiver_);
}

void LoopbackTcp::read() {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        // Returns 0 once the destructor shuts down the sender, and negative on an error; either
        // ends the thread.
        const ssize_t got = ::recv(receiver_, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            return;
        std::lock_guard lock(mutex_);
        received_ += uint64_t(got);
        received_cv_.notify_one();
    }
}

void LoopbackTcp::send(const char* data, size_t size) {
    uint64_t target = 0;
    {
        std::lock_guard lock(mutex_);
        // The target is taken before sending, so no byte of this send is already counted in the
        // baseline.
        target = received_ + size;
    }
    while (size > 0) {
        const ssize_t sent = ::send(sender_, data, size, 0);
        if (sent <= 0)
            throw std::runtime_error("send");
        data += sent;
        size -= size_t(sent);
    }
    std::unique_lock lock(mutex_);
    received_cv_.wait(lock, [&] { return received_ >= target; });
}

}  // namespace bench
