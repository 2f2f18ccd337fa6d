#include "ms/deadline_socket.h"

#include <Poco/Exception.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include "ms/tsan.h"

namespace ms {
namespace {

constexpr auto kRefresh = std::chrono::milliseconds(5);

// Marks the end of one use of a socket, however the use ends (see ~DeadlineSocketImpl).
struct UseDone {
    void* socket;
    ~UseDone() { tsan::release(socket); }
};

std::optional<DeadlineSocketImpl::Clock::time_point> deadlineAfter(int32_t timeout_ms) {
    if (timeout_ms <= 0)
        return std::nullopt;
    return DeadlineSocketImpl::Clock::now() + std::chrono::milliseconds(timeout_ms);
}

}  // namespace

DeadlineSocketImpl::DeadlineSocketImpl(std::optional<Clock::time_point> deadline)
    : deadline_(deadline) {}

DeadlineSocketImpl::DeadlineSocketImpl(poco_socket_t sockfd, Clock::time_point deadline)
    : StreamSocketImpl(sockfd), deadline_(deadline) {}

DeadlineSocketImpl::~DeadlineSocketImpl() {
    tsan::acquire(this);
}

void DeadlineSocketImpl::connect(const Poco::Net::SocketAddress& address) {
    const UseDone done{this};
    if (deadline_)
        StreamSocketImpl::connect(address, left());
    else
        StreamSocketImpl::connect(address);
}

void DeadlineSocketImpl::connect(const Poco::Net::SocketAddress& address,
                                 const Poco::Timespan& timeout) {
    const UseDone done{this};
    Poco::Timespan t = timeout;
    if (deadline_ && (t.totalMicroseconds() <= 0 || left() < t))
        t = left();
    StreamSocketImpl::connect(address, t);
}

int DeadlineSocketImpl::sendBytes(const void* buffer, int length, int flags) {
    const UseDone done{this};
    if (deadline_)
        refresh(send_, true);
    return StreamSocketImpl::sendBytes(buffer, length, flags);
}

int DeadlineSocketImpl::receiveBytes(void* buffer, int length, int flags) {
    const UseDone done{this};
    if (deadline_)
        refresh(receive_, false);
    return StreamSocketImpl::receiveBytes(buffer, length, flags);
}

void DeadlineSocketImpl::setSendTimeout(const Poco::Timespan& timeout) {
    const UseDone done{this};
    send_ = {timeout, std::nullopt};
    StreamSocketImpl::setSendTimeout(timeout);
}

void DeadlineSocketImpl::setReceiveTimeout(const Poco::Timespan& timeout) {
    const UseDone done{this};
    receive_ = {timeout, std::nullopt};
    StreamSocketImpl::setReceiveTimeout(timeout);
}

Poco::Timespan DeadlineSocketImpl::left() const {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(*deadline_ - Clock::now()).count();
    if (us <= 0)
        throw Poco::TimeoutException("deadline passed");
    return Poco::Timespan(us);
}

void DeadlineSocketImpl::refresh(Direction& direction, bool send) {
    Poco::Timespan t = left();
    const auto now = Clock::now();
    if (direction.applied && now - *direction.applied < kRefresh)
        return;
    if (direction.limit.totalMicroseconds() > 0 && direction.limit < t)
        t = direction.limit;
    if (send)
        StreamSocketImpl::setSendTimeout(t);
    else
        StreamSocketImpl::setReceiveTimeout(t);
    direction.applied = now;
}

DeadlineSession::DeadlineSession(const std::string& host, uint16_t port, int32_t timeout_ms)
    : HTTPClientSession(
          Poco::Net::StreamSocket(new DeadlineSocketImpl(deadlineAfter(timeout_ms)))) {
    setHost(host);
    setPort(port);
    setTimeout(Poco::Timespan(Poco::Timespan::TimeDiff(timeout_ms) * 1000));
}

}  // namespace ms
