#include "tools/standin_renderer/scene_server.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ms/client.h"
#include "ms/message.h"

namespace standin {
namespace {

using namespace std::chrono_literals;

struct Reply {
    int status = 0;
    std::string body;
};

// Posts raw bytes, so that tests can send what no ms::Client would.
Reply post(uint16_t port, const std::string& target, const std::string& body) {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    session.setTimeout(Poco::Timespan(2, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, target);
    request.setContentLength(std::streamsize(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    Reply reply;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), reply.body);
    reply.status = response.getStatus();
    return reply;
}

std::string bytesOf(const ms::Message& m) {
    std::ostringstream out;
    m.serialize(out);
    return out.str();
}

ms::ClientSettings settingsFor(uint16_t port) {
    ms::ClientSettings s;
    s.port = port;
    s.timeout_ms = 2000;
    return s;
}

TEST(SceneServer, StartsOnAFreePortAndStopsCleanly) {
    SceneServer server;
    EXPECT_FALSE(server.running());
    server.start(0);
    ASSERT_NE(server.port(), 0);
    EXPECT_TRUE(server.running());
    EXPECT_THROW(server.start(0), std::logic_error);

    SceneServer second;
    EXPECT_THROW(second.start(server.port()), Poco::Exception);
    EXPECT_FALSE(second.running());

    server.stop();
    EXPECT_EQ(server.port(), 0);
    server.stop();
    server.start(0);
    ms::Client client(settingsFor(server.port()));
    EXPECT_TRUE(client.isServerAvailable(1000)) << client.getErrorMessage();
}

class SceneServerTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(0); }
    SceneServer server;
};

TEST_F(SceneServerTest, RecordsAndDecodesWhatItReceives) {
    ms::FenceMessage fence;
    fence.type = ms::FenceMessage::FenceType::End;
    const std::string good = bytesOf(fence);
    ms::QueryMessage query;
    query.protocol_version = 125;

    const struct {
        const char* name;
        std::string target;
        std::string body;
        int status;
        std::string decode_error;  // empty: decoded
    } cases[] = {
        {"Fence", "fence", good, 200, ""},
        {"FenceWithSlash", "/fence", good, 200, ""},
        {"TruncatedFence", "fence", good.substr(0, 30), 400, "truncated or malformed body"},
        {"TrailingBytes", "fence", good + "xx", 400, "bytes after the message"},
        {"OtherVersion", "query", bytesOf(query), 400, "Protocol version doesn't match"},
        {"UnknownEndpoint", "nothing", "abc", 404, ""},
    };
    for (const auto& c : cases) {
        server.clearRequests();
        const Reply reply = post(server.port(), c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        const ReceivedRequest& r = requests[0];
        EXPECT_EQ(r.target, c.target) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
        EXPECT_EQ(r.content_length, int64_t(c.body.size())) << c.name;
        EXPECT_EQ(r.decode_error, c.decode_error) << c.name;
        EXPECT_EQ(r.message != nullptr, c.status == 200) << c.name;
    }
    EXPECT_EQ(server.requests("fence").size(), 0u);
}

TEST_F(SceneServerTest, QueryScriptRepeatsItsLastReply) {
    server.setQueryScript({{"WAIT"}, {"OK"}});
    ms::Client client(settingsFor(server.port()));
    ms::QueryMessage query;
    std::vector<std::string> firsts;
    for (int i = 0; i < 4; ++i) {
        auto reply = client.query(query);
        ASSERT_TRUE(reply) << client.getErrorMessage();
        ASSERT_EQ(reply->text.size(), 1u);
        firsts.push_back(reply->text[0]);
    }
    EXPECT_EQ(firsts, (std::vector<std::string>{"WAIT", "OK", "OK", "OK"}));

    server.setQueryScript({});
    auto empty = client.query(query);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->text.empty());
}

TEST_F(SceneServerTest, StopCutsADelayedReplyShort) {
    server.setDelay("fence", 30s);
    ms::ClientSettings s = settingsFor(server.port());
    s.timeout_ms = 60000;
    std::atomic<int> result{-1};
    std::thread sender([&] {
        ms::Client client(s);
        result = client.sendFence(ms::FenceMessage()) ? 1 : 0;
    });
    while (server.requests("fence").empty()) std::this_thread::sleep_for(5ms);
    const auto start = std::chrono::steady_clock::now();
    server.stop();
    sender.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(result, 0);
}

TEST_F(SceneServerTest, ConcurrentClientsAreAllRecorded) {
    constexpr int kThreads = 6, kEach = 5;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ms::Client client(settingsFor(server.port()));
            for (int i = 0; i < kEach; ++i) {
                ms::FenceMessage fence;
                fence.session_id = t;
                fence.message_id = i;
                ok += client.sendFence(fence) ? 1 : 0;
                server.requests();  // readers run beside the handlers
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, kThreads * kEach);
    const auto requests = server.requests("fence");
    ASSERT_EQ(requests.size(), size_t(kThreads * kEach));
    std::vector<int> seen(kThreads, 0);
    for (const auto& r : requests) {
        ASSERT_TRUE(r.message) << r.decode_error;
        ++seen.at(r.message->session_id);
    }
    EXPECT_EQ(seen, std::vector<int>(kThreads, kEach));
}

}  // namespace
}  // namespace standin
