#include "ms/deadline_session.h"

#include <Poco/Exception.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timespan.h>

#include <chrono>
#include <optional>

namespace ms {
namespace {

using Clock = std::chrono::steady_clock;

// A stream socket that gives each operation at most the time left until its deadline.
// The socket's time-out is set again only when it has run for a while since it was last
// set (kRefresh), so an operation may end at most that much after the deadline.
class DeadlineSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    explicit DeadlineSocketImpl(std::optional<Clock::time_point> deadline) : deadline_(deadline) {}

    using StreamSocketImpl::connect;
    using StreamSocketImpl::receiveBytes;
    using StreamSocketImpl::sendBytes;

    void connect(const Poco::Net::SocketAddress& address) override {
        if (deadline_)
            StreamSocketImpl::connect(address, left());
        else
            StreamSocketImpl::connect(address);
    }
    void connect(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout) override {
        StreamSocketImpl::connect(address, deadline_ ? left() : timeout);
    }
    int sendBytes(const void* buffer, int length, int flags) override {
        if (deadline_)
            refresh(send_set_, [this](const Poco::Timespan& t) { setSendTimeout(t); });
        return StreamSocketImpl::sendBytes(buffer, length, flags);
    }
    int receiveBytes(void* buffer, int length, int flags) override {
        if (deadline_)
            refresh(receive_set_, [this](const Poco::Timespan& t) { setReceiveTimeout(t); });
        return StreamSocketImpl::receiveBytes(buffer, length, flags);
    }

private:
    static constexpr auto kRefresh = std::chrono::milliseconds(5);

    // What is left until the deadline; throws when nothing is.
    Poco::Timespan left() const {
        const auto us =
            std::chrono::duration_cast<std::chrono::microseconds>(*deadline_ - Clock::now())
                .count();
        if (us <= 0)
            throw Poco::TimeoutException("request time-out");
        return Poco::Timespan(us);
    }

    // Sets one direction's time-out to what is left, unless it was set moments ago.
    template <class Set>
    void refresh(std::optional<Clock::time_point>& last, Set&& set) {
        const Poco::Timespan remaining = left();
        const auto now = Clock::now();
        if (!last || now - *last >= kRefresh) {
            set(remaining);
            last = now;
        }
    }

    std::optional<Clock::time_point> deadline_;
    std::optional<Clock::time_point> send_set_;
    std::optional<Clock::time_point> receive_set_;
};

std::optional<Clock::time_point> deadlineAfter(int32_t timeout_ms) {
    if (timeout_ms <= 0)
        return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(timeout_ms);
}

}  // namespace

DeadlineSession::DeadlineSession(const std::string& host, uint16_t port, int32_t timeout_ms)
    : HTTPClientSession(
          Poco::Net::StreamSocket(new DeadlineSocketImpl(deadlineAfter(timeout_ms)))) {
    setHost(host);
    setPort(port);
    setTimeout(Poco::Timespan(Poco::Timespan::TimeDiff(timeout_ms) * 1000));
}

}  // namespace ms
