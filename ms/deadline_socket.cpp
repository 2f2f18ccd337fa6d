/*
 * Implements the deadline socket and the HTTP session built on it. Every public operation holds a
 * UseDone marker, so the ThreadSanitizer release happens on every exit, exceptions included, and
 * pairs with the acquire in the destructor. Each connect, send or receive works out the shorter of
 * the time left and the stall limit; sends and receives also cap it by the user's own time-out for
 * that direction, which the overridden setters only record.
 */
#include "ms/deadline_socket.h"

#include <Poco/Exception.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include <algorithm>

#include "mu/tsan.h"

namespace ms {
namespace {

constexpr auto kRefresh = std::chrono::milliseconds(5);

// Marks the end of one use of a socket, however the use ends (see ~DeadlineSocketImpl).
struct UseDone {
    void* socket;
    ~UseDone() { mu::tsan::release(socket); }
};

std::optional<DeadlineSocketImpl::Clock::time_point> deadlineAfter(int32_t timeout_ms) {
    if (timeout_ms <= 0)
        return std::nullopt;
    return DeadlineSocketImpl::Clock::now() + std::chrono::milliseconds(timeout_ms);
}

}  // namespace

DeadlineSocketImpl::DeadlineSocketImpl(std::optional<Clock::time_point> deadline,
                                       std::chrono::milliseconds stall)
    : deadline_(deadline), stall_(stall) {}

DeadlineSocketImpl::DeadlineSocketImpl(poco_socket_t sockfd, Clock::time_point deadline)
    : StreamSocketImpl(sockfd), deadline_(deadline), stall_(0) {}

DeadlineSocketImpl::~DeadlineSocketImpl() {
    mu::tsan::acquire(this);
}

void DeadlineSocketImpl::connect(const Poco::Net::SocketAddress& address) {
    const UseDone done{this};
    if (const auto limit = operationLimit())
        StreamSocketImpl::connect(address, *limit);
    else
        StreamSocketImpl::connect(address);
}

void DeadlineSocketImpl::connect(const Poco::Net::SocketAddress& address,
                                 const Poco::Timespan& timeout) {
    const UseDone done{this};
    Poco::Timespan t = timeout;
    // A non-positive caller time-out means none, so the limit replaces it; otherwise the shorter
    // wins, e.g. 10 s asked with 3 s left connects with 3 s.
    if (const auto limit = operationLimit(); limit && (t.totalMicroseconds() <= 0 || *limit < t))
        t = *limit;
    StreamSocketImpl::connect(address, t);
}

int DeadlineSocketImpl::sendBytes(const void* buffer, int length, int flags) {
    const UseDone done{this};
    if (deadline_ || stall_.count() > 0)
        refresh(send_, true);
    return StreamSocketImpl::sendBytes(buffer, length, flags);
}

int DeadlineSocketImpl::receiveBytes(void* buffer, int length, int flags) {
    const UseDone done{this};
    if (deadline_ || stall_.count() > 0)
        refresh(receive_, false);
    return StreamSocketImpl::receiveBytes(buffer, length, flags);
}

void DeadlineSocketImpl::setSendTimeout(const Poco::Timespan& timeout) {
    const UseDone done{this};
    // Clearing the applied time makes the next send apply the new limit at once instead of waiting
    // out kRefresh.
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

std::optional<Poco::Timespan> DeadlineSocketImpl::operationLimit() const {
    std::optional<Poco::Timespan> limit;
    if (deadline_)
        limit = left();
    // Milliseconds to microseconds: a stall of 250 ms becomes 250000.
    const Poco::Timespan stall(Poco::Timespan::TimeDiff(stall_.count()) * 1000);
    if (stall_.count() > 0 && (!limit || stall < *limit))
        limit = stall;
    return limit;
}

void DeadlineSocketImpl::refresh(Direction& direction, bool send) {
    // Callers come here only when a deadline or a positive stall exists, so the limit is present;
    // working it out before the early return lets left() throw past the deadline even within
    // kRefresh of the last apply.
    Poco::Timespan t = *operationLimit();
    const auto now = Clock::now();
    if (direction.applied && now - *direction.applied < kRefresh)
        return;
    if (direction.limit.totalMicroseconds() > 0 && direction.limit < t)
        t = direction.limit;
    // The base setters are called directly because the overrides would store this computed value
    // as the user's own time-out and clear the applied time.
    if (send)
        StreamSocketImpl::setSendTimeout(t);
    else
        StreamSocketImpl::setReceiveTimeout(t);
    direction.applied = now;
}

DeadlineSession::DeadlineSession(const std::string& host, uint16_t port, int32_t timeout_ms,
                                 int32_t stall_ms)
    : HTTPClientSession(Poco::Net::StreamSocket(new DeadlineSocketImpl(
          deadlineAfter(timeout_ms), std::chrono::milliseconds(std::max(stall_ms, 0))))) {
    setHost(host);
    setPort(port);
    setTimeout(Poco::Timespan(Poco::Timespan::TimeDiff(timeout_ms) * 1000));
}

}  // namespace ms
