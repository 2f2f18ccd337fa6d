// Sockets whose time-out bounds a whole exchange: connect, every send and every receive
// together end at one deadline, so that a peer that stalls or trickles bytes cannot hold
// an exchange longer than its time-out. A stall limit may also end an exchange early,
// once no byte has moved for that long (a peer that stopped answering).
#pragma once

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/StreamSocketImpl.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ms {

// A stream socket that gives each connect, send and receive at most the time left until
// its deadline, and no longer than the stall limit or a time-out set on the socket when
// those are shorter. Past the deadline each operation throws Poco::TimeoutException, and
// so does a connect, send or receive that moved no byte within the stall limit. The
// time-out is set again only when it has run for a few milliseconds since it was last
// set, so an operation ends at most that much after the deadline.
class DeadlineSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    using Clock = std::chrono::steady_clock;

    // An unconnected socket; no deadline when `deadline` is empty, no stall limit when
    // `stall` is not positive.
    explicit DeadlineSocketImpl(std::optional<Clock::time_point> deadline,
                                std::chrono::milliseconds stall = {});
    // An accepted connection, taking over `sockfd`.
    DeadlineSocketImpl(poco_socket_t sockfd, Clock::time_point deadline);

    using StreamSocketImpl::connect;
    using StreamSocketImpl::receiveBytes;
    using StreamSocketImpl::sendBytes;

    void connect(const Poco::Net::SocketAddress& address) override;
    void connect(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout) override;
    int sendBytes(const void* buffer, int length, int flags) override;
    int receiveBytes(void* buffer, int length, int flags) override;
    void setSendTimeout(const Poco::Timespan& timeout) override;
    void setReceiveTimeout(const Poco::Timespan& timeout) override;

protected:
    // The socket is shared by reference count, and the last owner to let go may be on
    // another thread than the last use: the (uninstrumented) library's count orders them,
    // which ThreadSanitizer is told here and at the end of each operation (mu/tsan.h).
    ~DeadlineSocketImpl() override;

private:
    // One direction's time-out as set by the socket's user, and when it was last applied.
    struct Direction {
        Poco::Timespan limit;  // zero: none
        std::optional<Clock::time_point> applied;
    };

    // What is left until the deadline; throws when nothing is.
    Poco::Timespan left() const;
    // The longest one operation may take now: the time left and the stall limit, the
    // shorter; none when the socket has neither.
    std::optional<Poco::Timespan> operationLimit() const;
    // Applies min(left, the direction's own time-out) unless it was applied moments ago.
    void refresh(Direction& direction, bool send);

    std::optional<Clock::time_point> deadline_;
    std::chrono::milliseconds stall_;
    Direction send_;
    Direction receive_;
};

// An HTTP client session on a DeadlineSocketImpl.
class DeadlineSession : public Poco::Net::HTTPClientSession {
public:
    // A session to host:port whose socket operations end `timeout_ms` from now, or once
    // one of them has moved no byte for `stall_ms` (when positive). The session's own
    // time-outs are set to `timeout_ms` as well; a non-positive time-out sets no
    // deadline, only those.
    DeadlineSession(const std::string& host, uint16_t port, int32_t timeout_ms,
                    int32_t stall_ms = 0);
};

}  // namespace ms
