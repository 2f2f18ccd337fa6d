/*
 * Drives Client against a standin::SceneServer on a loopback port. The tests check the HTTP
 * requests it sends, the messages the server decodes from them, its return values and the error
 * text each failure leaves. Each ClientTest starts the server on a free port, and settings points
 * a client at it. refuse, setDelay and the reply setters shape the server's next answers. The
 * ClientDeadline tests replace the server with raw Poco sockets, a peer that replies one byte at a
 * time and a listener that never accepts. They show that the whole-request time-out and the stall
 * limit each end a request.
 */
#include "ms/client.h"

#include <Poco/Exception.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "ms/properties_request.h"
#include "tools/standin_renderer/scene_server.h"

namespace ms {
namespace {

using namespace std::chrono_literals;

// A port on which nothing listens: bound once to learn a free one, then closed.
uint16_t closedPort() {
    // Port 0 lets the system pick a free port. Once the socket closes nothing listens there, so a
    // later connection attempt is refused.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const uint16_t port = socket.address().port();
    socket.close();
    return port;
}

// isServerAvailable ends its error messages with the server's address in this form. The query
// errors checked below carry no such suffix.
std::string suffix(uint16_t port) {
    return " [127.0.0.1:" + std::to_string(port) + "]";
}

class ClientTest : public ::testing::Test {
protected:
    // Port 0 takes any free port; settings reads the bound port back through server.port().
    void SetUp() override { server.start(0); }

    ClientSettings settings() const {
        ClientSettings s;
        s.port = server.port();
        s.timeout_ms = 2000;
        s.client_name = "VectorWorks";
        return s;
    }

    QueryMessage statusQuery() const {
        QueryMessage q;
        q.query_type = 6;
        q.session_id = 11;
        return q;
    }

    standin::SceneServer server;
};

TEST_F(ClientTest, ProbeAcceptsVersion126AndReadsTheSessionId) {
    server.setSessionIdHeader("42");
    Client client(settings());
    client.error_message = "stale";
    // A successful probe clears the earlier error text and stores the session id header's value as
    // a number.
    EXPECT_TRUE(client.isServerAvailable(1000));
    EXPECT_EQ(client.getErrorMessage(), "");
    EXPECT_EQ(client.server_session_id, 42);

    const auto requests = server.requests("protocol_version");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/protocol_version");
    EXPECT_EQ(requests[0].http_version, "HTTP/1.0");

    // The body is read as its leading number.
    server.setVersionReply("126\r\n");
    EXPECT_TRUE(client.isServerAvailable(1000)) << client.getErrorMessage();
}

TEST_F(ClientTest, ProbeWithoutSessionHeaderTakesMinusOne) {
    server.setSessionIdHeader(std::nullopt);
    Client client(settings());
    client.server_session_id = 5;
    EXPECT_TRUE(client.isServerAvailable(1000));
    // Without a session id header the probe still succeeds, but it overwrites the earlier 5 with
    // -1.
    EXPECT_EQ(client.server_session_id, -1);
}

TEST_F(ClientTest, ProbeFailuresNameTheServer) {
    const struct {
        const char* name;
        std::string version_body;
        int refusal;
        const char* error;
    } cases[] = {
        {"OlderVersion", "125", 200, "Version doesn't match server."},
        {"NotANumber", "hello", 200, "Version doesn't match server."},
        {"Overflowing", "99999999999999999999", 200, "Version doesn't match server."},
        {"Refused", "126", 503, "Server is not working."},
    };
    // refuse with status 200 lets the probe get a normal reply, so the version body alone decides.
    // A smaller version, text and a number too large all count as a mismatch, while status 503
    // fails with its own message.
    for (const auto& c : cases) {
        server.setVersionReply(c.version_body);
        server.refuse("protocol_version", c.refusal);
        Client client(settings());
        EXPECT_FALSE(client.isServerAvailable(1000)) << c.name;
        EXPECT_EQ(client.getErrorMessage(), c.error + suffix(server.port())) << c.name;
    }
}

TEST_F(ClientTest, ProbeOfAClosedPortReportsTheNetworkError) {
    ClientSettings s = settings();
    s.port = closedPort();
    Client client(s);
    EXPECT_FALSE(client.isServerAvailable(1000));
    // A refused connection reports the network error text, followed by the same address suffix.
    EXPECT_EQ(client.getErrorMessage(), "Connection refused" + suffix(s.port));
}

TEST_F(ClientTest, ProbeTimesOut) {
    server.setDelay("protocol_version", 3s);
    Client client(settings());
    const auto start = std::chrono::steady_clock::now();
    // The probe's own 150 ms argument bounds the wait, not the 2 s from settings. The call returns
    // well before the server's 3 s delay ends.
    EXPECT_FALSE(client.isServerAvailable(150));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(client.getErrorMessage(),
              "Could not reach server (timeout)." + suffix(server.port()));
}

TEST_F(ClientTest, ProbeLetsANonNumericSessionIdThrough) {
    Client client(settings());
    server.setSessionIdHeader("abc");
    // A bad session id header escapes as an exception rather than a false return: invalid_argument
    // for text, out_of_range for a value too large.
    EXPECT_THROW(client.isServerAvailable(1000), std::invalid_argument);
    server.setSessionIdHeader("99999999999");
    EXPECT_THROW(client.isServerAvailable(1000), std::out_of_range);
}

TEST_F(ClientTest, FenceIsPostedWithItsExactLength) {
    Client client(settings());
    FenceMessage fence;
    fence.type = FenceMessage::FenceType::Begin;
    fence.client_name = client.settings.client_name;
    fence.model_name = "/models/house.vwx";
    fence.open_request = true;
    fence.session_id = 11;
    fence.message_id = 4;
    EXPECT_TRUE(client.sendFence(fence));

    const auto requests = server.requests("fence");
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "fence");
    EXPECT_EQ(r.http_version, "HTTP/1.0");
    EXPECT_EQ(r.content_type, "application/octet-stream");
    // The fence goes out as a POST to the target fence, with no leading slash, and with an Expect:
    // 100-continue header. Its Content-Length equals the bytes actually sent.
    EXPECT_TRUE(r.expect_continue);
    // 20 header + 4 type + (4 + 11 + 1) client + (4 + 17 + 3) model + 4 flag
    EXPECT_EQ(r.content_length, 68);
    EXPECT_EQ(r.body.size(), 68u);
    auto read = std::dynamic_pointer_cast<FenceMessage>(r.message);
    ASSERT_TRUE(read) << r.decode_error;
    EXPECT_EQ(read->type, FenceMessage::FenceType::Begin);
    EXPECT_EQ(read->client_name, "VectorWorks");
    EXPECT_EQ(read->model_name, "/models/house.vwx");
    EXPECT_TRUE(read->open_request);
    EXPECT_EQ(read->session_id, 11);
    EXPECT_EQ(read->message_id, 4);
}

TEST_F(ClientTest, RefusedOrUnreachableFenceReturnsFalseAndKeepsTheErrorText) {
    FenceMessage fence;
    fence.type = FenceMessage::FenceType::End;
    server.refuse("fence", 500);
    Client client(settings());
    client.error_message = "previous";
    EXPECT_FALSE(client.sendFence(fence));
    // On failure sendFence leaves error_message as it was. The refused case keeps "previous", and
    // the server saw exactly one request, with no retry.
    EXPECT_EQ(client.getErrorMessage(), "previous");
    EXPECT_EQ(server.requests("fence").size(), 1u);

    ClientSettings s = settings();
    s.port = closedPort();
    Client unreachable(s);
    EXPECT_FALSE(unreachable.sendFence(fence));
    // An unreachable fence also sets no text, so the new client's message stays empty.
    EXPECT_EQ(unreachable.getErrorMessage(), "");
}

TEST_F(ClientTest, CommandCarriesItsTextAndReturnsTheReply) {
    server.setCommandReply("done");
    Client client(settings());
    EditorCommandMessage command;
    command.command_type = 2;
    command.setText("select /root/box");
    std::string reply = "old";
    EXPECT_TRUE(client.sendCommand(command, reply));
    EXPECT_EQ(reply, "done");

    const auto requests = server.requests("command");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "command");
    // The server decodes the full body back into an EditorCommandMessage carrying the same type
    // and text.
    EXPECT_EQ(requests[0].content_length, 280);
    auto read = std::dynamic_pointer_cast<EditorCommandMessage>(requests[0].message);
    ASSERT_TRUE(read) << requests[0].decode_error;
    EXPECT_EQ(read->command_type, 2);
    EXPECT_STREQ(read->getText(), "select /root/box");

    server.refuse("command", 400);
    // On refusal sendCommand returns false and also clears the caller's reply string.
    EXPECT_FALSE(client.sendCommand(command, reply));
    EXPECT_EQ(reply, "");
}

TEST_F(ClientTest, QueryWaitsThroughWaitReplies) {
    server.setQueryScript({{"WAIT"}, {"WAIT"}, {"OK", "model"}});
    Client client(settings());
    std::shared_ptr<ResponseMessage> reply;
    int queries = 0;
    // Polls at most ten times, sleeping 10 ms after each WAIT. The script answers WAIT, WAIT and
    // then OK, so the loop breaks on the third query with queries at 2.
    for (; queries < 10; ++queries) {
        reply = client.query(statusQuery());
        ASSERT_TRUE(reply) << client.getErrorMessage();
        if (reply->text.empty() || reply->text[0] != "WAIT")
            break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(queries, 2);
    EXPECT_EQ(reply->text, (std::vector<std::string>{"OK", "model"}));

    const auto requests = server.requests("query");
    // Every poll resends the same 24-byte status query, decoded identically by the server.
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.target, "query");
        EXPECT_EQ(r.content_length, 24);
        auto q = std::dynamic_pointer_cast<QueryMessage>(r.message);
        ASSERT_TRUE(q) << r.decode_error;
        EXPECT_EQ(q->query_type, 6);
        EXPECT_EQ(q->session_id, 11);
    }
}

TEST_F(ClientTest, QueryFailuresReturnNullWithTheirText) {
    Client client(settings());
    server.refuse("query", 404);
    // Status 404 maps to "Server is stopped." Afterwards, refuse with 200 restores normal replies
    // for the next case.
    EXPECT_EQ(client.query(statusQuery()), nullptr);
    EXPECT_EQ(client.getErrorMessage(), "Server is stopped.");
    server.refuse("query", 200);

    // A reply cut inside its second string does not pass as a response.
    ResponseMessage partial;
    partial.text = {"OK", "WAIT"};
    std::ostringstream out;
    partial.serialize(out);
    server.setRawQueryReply(out.str().substr(0, 34));
    EXPECT_EQ(client.query(statusQuery()), nullptr);
    EXPECT_EQ(client.getErrorMessage(), "Malformed reply from server.");

    ClientSettings s = settings();
    s.port = closedPort();
    Client unreachable(s);
    EXPECT_EQ(unreachable.query(statusQuery()), nullptr);
    // An unreachable query reports the bare network text, without the address suffix the probe
    // adds.
    EXPECT_EQ(unreachable.getErrorMessage(), "Connection refused");
}

TEST_F(ClientTest, QueryTimesOutWithItsOwnTimeout) {
    server.setDelay("query", 3s);
    Client client(settings());
    const auto start = std::chrono::steady_clock::now();
    // The second argument of query, 150 ms, overrides the 2 s from settings for this one call.
    EXPECT_EQ(client.query(statusQuery(), 150), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(client.getErrorMessage(), "Could not reach server (timeout).");
}

TEST_F(ClientTest, QueryLetsAVersionMismatchThrough) {
    ResponseMessage reply;
    reply.protocol_version = 125;
    reply.text = {"OK"};
    std::ostringstream out;
    reply.serialize(out);
    server.setRawQueryReply(out.str());
    Client client(settings());
    // A reply carrying protocol version 125 makes query throw runtime_error rather than return
    // null. ADD_FAILURE marks the case where nothing is thrown.
    try {
        client.query(statusQuery());
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Protocol version doesn't match");
    }
}

// A peer that accepts one connection at a time and answers each request one byte every
// 50 ms (a reply that never ends), until the client goes away or the peer is dropped.
class TricklingPeer {
public:
    TricklingPeer() : socket_(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        // The thread starts in the constructor body, after socket_ is bound and stop_ is
        // initialized, so run never sees either unset.
        thread_ = std::thread([this] { run(); });
    }
    ~TricklingPeer() {
        // run checks stop_ at least every 50 ms, both in the accept poll and before each byte, so
        // join returns soon after.
        stop_ = true;
        thread_.join();
    }
    uint16_t port() const { return socket_.address().port(); }

private:
    void run() {
        while (!stop_) {
            // Waiting at most 50 ms lets the loop notice stop_ even when no client ever connects.
            if (!socket_.poll(Poco::Timespan(0, 50000), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket peer = socket_.acceptConnection();
            // The header never ends with a blank line, so the client never sees a complete
            // response. At one byte per 50 ms its 4120 bytes would take about 206 s.
            const std::string reply = "HTTP/1.0 200 OK\r\nX-Pad: " + std::string(4096, 'a');
            try {
                for (size_t i = 0; i < reply.size() && !stop_; ++i) {
                    // The socket is readable yet holds no bytes, which ends this connection and
                    // returns the peer to its accept loop.
                    if (peer.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ) &&
                        peer.available() == 0)
                        break;  // the client closed its end
                    char discard[4096];
                    // Drains whatever the client sent, so the client's request is read while the
                    // reply trickles out.
                    if (peer.available() > 0)
                        peer.receiveBytes(discard, sizeof discard);
                    peer.sendBytes(&reply[i], 1);
                    std::this_thread::sleep_for(50ms);
                }
            } catch (const Poco::Exception&) {
            }
        }
    }

    Poco::Net::ServerSocket socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(ClientDeadline, TheTimeOutBoundsTheWholeRequestAgainstATricklingPeer) {
    // Each byte comes long before a per-operation time-out of 1 s would strike, and the
    // reply would take minutes: only a time-out of the whole request ends it.
    TricklingPeer peer;
    ClientSettings s;
    s.port = peer.port();
    s.timeout_ms = 1000;
    const struct {
        const char* name;
        std::function<bool(Client&)> request;
    } cases[] = {
        {"probe", [](Client& c) { return c.isServerAvailable(1000); }},
        {"query", [](Client& c) { return c.query(QueryMessage()) != nullptr; }},
        {"fence", [](Client& c) { return c.sendFence(FenceMessage()); }},
        {"properties",
         [](Client& c) { return c.requestLiveEditProperties(ServerLiveEditRequest()); }},
    };
    // Each request kind gets a fresh client against the same peer. Each must fail within 10 s,
    // even though the full reply would take over three minutes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(s);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(c.request(client));
        // Generous for a loaded machine, far below the reply's own length.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
}

// A peer that stops answering: the stall limit ends each request long before the whole
// request's time-out, whether the request waits for a reply or cannot hand over its body
// (a peer that does not read). Bytes that keep moving never trip it: a trickling reply
// runs until the whole request's time-out.
// 64 MiB of zeros in 1 MiB pieces: more than the socket buffers take.
class LargeBody final : public BodySource {
public:
    // Must equal the total that next hands out: 64 pieces of 2^20 bytes each, 64 MiB.
    int64_t length() override { return int64_t(kPieces) * kPiece.size(); }
    // Hands out the same zero-filled piece on each call until 64 have gone, then returns false to
    // end the body. The pointer stays valid for as long as this LargeBody lives.
    bool next(const char*& data, size_t& size) override {
        if (sent_ == kPieces)
            return false;
        ++sent_;
        data = kPiece.data();
        size = kPiece.size();
        return true;
    }

private:
    static constexpr int kPieces = 64;
    const std::string kPiece = std::string(1u << 20, '\0');
    // Counts the pieces handed out so far, from 0 up to kPieces.
    int sent_ = 0;
};

TEST(ClientDeadline, TheStallLimitEndsARequestOnceNoByteHasMoved) {
    // The listener is bound and listening but never accepts. Nothing ever reads from it or
    // replies.
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));  // never accepts
    TricklingPeer trickling;
    FenceMessage large;
    large.model_name.assign(64u << 20, 'x');  // more than the socket buffers take
    const struct {
        const char* name;
        uint16_t port;
        const FenceMessage* fence;
        int32_t timeout_ms;
        bool trickles;
        bool fromSource;  // the body comes from a BodySource (a transfer's set messages)
    } cases[] = {
        {"no reply", silent.address().port(), nullptr, 60000, false, false},
        {"body not read", silent.address().port(), &large, 60000, false, false},
        {"trickled reply", trickling.port(), nullptr, 2000, true, false},
        {"body from a source not read", silent.address().port(), nullptr, 60000, false, true},
    };
    // Every case uses a 300 ms stall limit. The silent cases have a 60 s time-out, so finishing
    // under 10 s shows the stall limit ended them. The trickling peer sends a byte every 50 ms,
    // below that limit, so only its 2 s time-out can end it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClientSettings s;
        s.port = c.port;
        s.timeout_ms = c.timeout_ms;
        s.stall_ms = 300;
        Client client(s);
        const auto start = std::chrono::steady_clock::now();
        if (c.fromSource) {
            LargeBody body;
            // The body source is a local that outlives the whole sendBody call, keeping the pieces
            // it hands out valid.
            EXPECT_FALSE(client.sendBody("set", body));
        } else {
            EXPECT_FALSE(client.sendFence(c.fence ? *c.fence : FenceMessage()));
        }
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 10s);  // generous for a loaded machine, far below 60 s
        // 1900 ms is the 2000 ms time-out less 100 ms of slack.
        if (c.trickles) {
            EXPECT_GE(took, 1900ms);  // the whole time-out, not the stall limit, ended it
        }
    }
}

}  // namespace
}  // namespace ms
