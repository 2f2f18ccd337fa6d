// An HTTP client session whose time-out bounds the whole request: connect, every send
// and every receive together end at one deadline, so that a peer that stalls or trickles
// bytes cannot hold a request longer than its time-out.
#pragma once

#include <Poco/Net/HTTPClientSession.h>

#include <cstdint>
#include <string>

namespace ms {

class DeadlineSession : public Poco::Net::HTTPClientSession {
public:
    // A session to host:port whose socket operations end `timeout_ms` from now; past the
    // deadline each throws Poco::TimeoutException. The session's own time-outs are set to
    // `timeout_ms` as well; a non-positive time-out sets no deadline, only those.
    DeadlineSession(const std::string& host, uint16_t port, int32_t timeout_ms);
};

}  // namespace ms
