// The RezaDive session against the stand-in scene server in this process: the
// open-model request, its status polls and their bounds.
#include "QzPlugin/render_session.h"

#include <gtest/gtest.h>

#include <sstream>

#include "QzPlugin/constants.h"
#include "QzPlugin/renderer_link.h"
#include "QzPlugin/renderer_socket.h"
#include "ms/transform.h"
#include "platform/fakes.h"
#include "platform/override.h"
#include "tools/standin_renderer/scene_server.h"

namespace QzPlugin {
namespace {

using namespace std::chrono_literals;
using Script = std::vector<std::vector<std::string>>;

const std::string kClientName = "/docs/Bürohaus.vwx[M_Realtime]";

class RenderSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_.start(0);
        link_.setSyncMode(1);
        link_.setClientName(u"/docs/Bürohaus.vwx");
        session_.configure(server_.port(), 5000, "VectorWorks");
    }

    // Starts a transfer of one transform on the session's sender.
    void startTransfer() {
        ms::AsyncSceneSender& sender = session_.sender();
        sender.on_prepare = [&sender] {
            auto transform = ms::Transform::create();
            transform->path = "/a";
            sender.transforms.push_back(transform);
        };
        sender.start();
    }

    // Requests of one endpoint that the session sent.
    size_t count(const std::string& endpoint) const { return server_.requests(endpoint).size(); }

    standin::SceneServer server_;
    RendererSocket socket_{&link_};
    RendererLink link_{&socket_};
    RenderSession session_{&link_};
};

TEST_F(RenderSessionTest, OpenModelGivesTheCodeOfTheFinalReply) {
    struct Case {
        Script script;
        int32_t expected;
        size_t queries;
    };
    const Case cases[] = {
        {{{"OK"}}, openModelOk, 1},
        {{{"NOT_OPEN"}}, openModelNotOpen, 1},
        {{{"RENDERING"}}, openModelRendering, 1},
        {{{"USER_CANCEL"}}, openModelUserCancel, 1},
        {{{"MODEL_INVALID"}}, openModelInvalid, 1},
        {{{"WAIT"}, {"WAIT"}, {"OK"}}, openModelOk, 3},
        {{{"WAIT"}, {"RENDERING"}}, openModelRendering, 2},
        {{{}, {}, {"MODEL_INVALID"}}, openModelInvalid, 3},  // two replies without texts
        {{{"OK", "ignored"}}, openModelOk, 1},
        {{{"ok"}}, openModelUnknownReply, 1},
        {{{"WAIT "}}, openModelUnknownReply, 1},
        {{{""}}, openModelUnknownReply, 1},
        {{{"Bogus"}}, openModelUnknownReply, 1},
    };
    for (const Case& c : cases) {
        server_.clearRequests();
        server_.setQueryScript(c.script);
        EXPECT_EQ(session_.openModel(), c.expected) << c.script.front().size();
        EXPECT_EQ(count("fence"), 2u);
        EXPECT_EQ(count("query"), c.queries);
    }
}

// One probe before each request; a begin fence that carries the client name and
// the open flag, an empty end fence; message ids counting on from the session's
// counter, all under the configured session id.
TEST_F(RenderSessionTest, RequestsOnTheWire) {
    ASSERT_EQ(session_.openModel(), openModelOk);
    EXPECT_EQ(count("protocol_version"), 2u);
    const auto fences = server_.requests("fence");
    ASSERT_EQ(fences.size(), 2u);
    const auto& begin = dynamic_cast<const ms::FenceMessage&>(*fences[0].message);
    const auto& end = dynamic_cast<const ms::FenceMessage&>(*fences[1].message);
    EXPECT_EQ(begin.type, ms::FenceMessage::FenceType::Begin);
    EXPECT_EQ(begin.client_name, "VectorWorks");
    EXPECT_EQ(begin.model_name, kClientName);
    EXPECT_TRUE(begin.open_request);
    EXPECT_EQ(end.type, ms::FenceMessage::FenceType::End);
    EXPECT_EQ(end.client_name, "");
    EXPECT_EQ(end.model_name, "");
    EXPECT_FALSE(end.open_request);
    const auto queries = server_.requests("query");
    const auto& query = dynamic_cast<const ms::QueryMessage&>(*queries.at(0).message);
    EXPECT_EQ(query.query_type, 6);
    EXPECT_EQ(begin.message_id, 0);
    EXPECT_EQ(end.message_id, 1);
    EXPECT_EQ(query.message_id, 2);
    for (const ms::Message* message :
         {static_cast<const ms::Message*>(&begin), static_cast<const ms::Message*>(&end),
          static_cast<const ms::Message*>(&query)})
        EXPECT_EQ(message->session_id, session_.sender().session_id);
    EXPECT_EQ(session_.messageCounter(), 3);
}

TEST_F(RenderSessionTest, ConfigureDrawsANewSessionIdAndKeepsCounting) {
    ASSERT_EQ(session_.openModel(), openModelOk);
    const int32_t first = session_.sender().session_id;
    session_.configure(server_.port(), 300000, "VectorWorks");
    EXPECT_NE(session_.sender().session_id, first);  // equal with odds of 1 in 1.9e9
    EXPECT_GE(session_.sender().session_id, 0);
    EXPECT_LE(session_.sender().session_id, 0x70000000);
    EXPECT_EQ(session_.sender().model_name, kClientName);
    EXPECT_EQ(session_.sender().client_settings.server, "127.0.0.1");
    EXPECT_EQ(session_.sender().client_settings.timeout_ms, 300000);
    EXPECT_EQ(session_.sender().client_settings.stall_ms, 10000);
    SessionTimings timings = session_.timings();
    timings.stallLimit = 250ms;
    session_.setTimings(timings);
    session_.configure(server_.port(), 300000, "VectorWorks");
    EXPECT_EQ(session_.sender().client_settings.stall_ms, 250);
    EXPECT_EQ(session_.messageCounter(), 3);
    ASSERT_EQ(session_.openModel(), openModelOk);
    EXPECT_EQ(session_.messageCounter(), 6);
}

// A server that does not pass the probe gets nothing else: 8.
TEST_F(RenderSessionTest, ProbeFailureIsUndelivered) {
    struct Case {
        const char* name;
        std::function<void(standin::SceneServer&)> breakServer;
    };
    const Case cases[] = {
        {"refused", [](auto& server) { server.refuse("protocol_version", 503); }},
        {"other version", [](auto& server) { server.setVersionReply("125"); }},
        {"malformed session id", [](auto& server) { server.setSessionIdHeader("abc"); }},
        {"stopped", [](auto& server) { server.stop(); }},
    };
    for (const Case& c : cases) {
        c.breakServer(server_);
        server_.clearRequests();
        EXPECT_EQ(session_.openModel(), openModelRequestFailed) << c.name;
        EXPECT_EQ(count("fence") + count("query"), 0u) << c.name;
        EXPECT_NE(session_.sendRequest("x"), "") << c.name;
        EXPECT_NE(session_.query(), statusNullReply) << c.name;
    }
}

TEST_F(RenderSessionTest, WaitEndsAtItsLimit) {
    server_.setQueryScript({{"WAIT"}});
    platform::fakes::FakeClock clock;
    platform::ScopedOverride<platform::Clock> clockOverride(clock);
    SessionTimings timings;
    timings.waitLimit = 1s;
    session_.setTimings(timings);
    EXPECT_EQ(session_.openModel(), openModelWait);
    // One query, then one more per 10 ms pause until a whole second has passed.
    EXPECT_EQ(count("query"), 102u);
    EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>(100, 10ms));
}

// Queries that bring back no status are repeated with a pause, and not for ever.
TEST_F(RenderSessionTest, RepliesWithoutStatusEndAtTheirLimit) {
    std::ostringstream otherVersion;
    ms::ResponseMessage response;
    response.protocol_version = 125;
    response.text = {"OK"};
    response.serialize(otherVersion);

    struct Case {
        const char* name;
        std::function<void(standin::SceneServer&)> setUp;
    };
    const Case cases[] = {
        {"empty text list", [](auto& server) { server.setQueryScript({{}}); }},
        {"status 500", [](auto& server) { server.refuse("query", 500); }},
        {"not a response", [](auto& server) { server.setRawQueryReply("\x01\x02"); }},
        {"other protocol version",
         [&](auto& server) { server.setRawQueryReply(otherVersion.str()); }},
    };
    for (const Case& c : cases) {
        standin::SceneServer server;
        server.start(0);
        c.setUp(server);
        session_.configure(server.port(), 5000, "VectorWorks");
        platform::fakes::FakeClock clock;
        platform::ScopedOverride<platform::Clock> clockOverride(clock);
        SessionTimings timings;
        timings.emptyReplyPause = 100ms;
        timings.emptyReplyLimit = 1s;
        session_.setTimings(timings);
        EXPECT_EQ(session_.openModel(), openModelUnknownReply) << c.name;
        EXPECT_EQ(server.requests("query").size(), 11u) << c.name;
        EXPECT_EQ(clock.sleeps, std::vector<std::chrono::milliseconds>(10, 100ms)) << c.name;
    }
}

// The caller's proceed is asked before each request of the open (a probe goes before the
// fence pair and before each query): once it answers false, nothing more goes out and the
// open gives 8. Each row lets `allowed` asks pass.
TEST_F(RenderSessionTest, AnOpenStoppedByItsCallerSendsNothingMore) {
    struct Case {
        Script script;
        size_t allowed;
        int32_t expected;
        size_t probes;
        size_t fences;
        size_t queries;
    };
    const Script waitWaitOk = {{"WAIT"}, {"WAIT"}, {"OK"}};
    const Case cases[] = {
        {waitWaitOk, 0, openModelRequestFailed, 0, 0, 0},
        {waitWaitOk, 1, openModelRequestFailed, 1, 0, 0},
        {waitWaitOk, 2, openModelRequestFailed, 1, 1, 0},
        {waitWaitOk, 3, openModelRequestFailed, 1, 2, 0},
        {waitWaitOk, 4, openModelRequestFailed, 2, 2, 0},
        {waitWaitOk, 5, openModelRequestFailed, 2, 2, 1},
        {waitWaitOk, 6, openModelRequestFailed, 3, 2, 1},
        {waitWaitOk, 7, openModelRequestFailed, 3, 2, 2},
        {waitWaitOk, 8, openModelRequestFailed, 4, 2, 2},
        {waitWaitOk, 9, openModelOk, 4, 2, 3},
        // A reply without status is asked again after its pause, unless stopped.
        {{{}, {"OK"}}, 5, openModelRequestFailed, 2, 2, 1},
        {{{}, {"OK"}}, 7, openModelOk, 3, 2, 2},
    };
    SessionTimings timings;
    timings.emptyReplyPause = 1ms;
    session_.setTimings(timings);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.script.size() << " replies, " << c.allowed);
        server_.clearRequests();
        server_.setQueryScript(c.script);
        size_t asked = 0;
        EXPECT_EQ(session_.openModel([&] { return asked++ < c.allowed; }), c.expected);
        EXPECT_EQ(count("protocol_version"), c.probes);
        EXPECT_EQ(count("fence"), c.fences);
        EXPECT_EQ(count("query"), c.queries);
    }

    // Stopped while a transfer runs: the open gives up its wait at once, before the
    // transfer ends, and sends nothing.
    server_.clearRequests();
    server_.setDelay("set", 30s);
    startTransfer();
    EXPECT_EQ(session_.openModel([] { return false; }), openModelRequestFailed);
    EXPECT_TRUE(session_.sender().isSending());
    server_.setDelay("set", 0ms);
    server_.releaseDelayed();
    session_.sender().wait();
    for (const auto& request : server_.requests()) {
        const auto* fence = dynamic_cast<const ms::FenceMessage*>(request.message.get());
        EXPECT_FALSE(fence && fence->open_request);
    }
}

// An open request waits for the scene transfer that is running, so the two never
// overlap on the server.
TEST_F(RenderSessionTest, OpenRequestWaitsForTheRunningTransfer) {
    server_.setDelay("set", 300ms);
    startTransfer();
    EXPECT_EQ(session_.openModel(), openModelOk);

    const auto requests = server_.requests();
    size_t lastTransfer = 0, openRequest = requests.size();
    for (size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].endpoint == "set")
            lastTransfer = i + 1;  // its end fence follows
        const auto* fence = dynamic_cast<const ms::FenceMessage*>(requests[i].message.get());
        if (fence && fence->open_request && openRequest == requests.size())
            openRequest = i;
    }
    ASSERT_LT(openRequest, requests.size());
    EXPECT_GT(openRequest, lastTransfer);
}

}  // namespace
}  // namespace QzPlugin

namespace QzPlugin {
namespace {

// The request, repeated while its result is the one named: each try is a probe and, when
// that passes, a fence pair.
TEST_F(RenderSessionTest, PollRequestRepeatsWhileTheResultIsTheOneNamed) {
    server_.refuse("protocol_version", 503);
    const std::string refused = session_.sendRequest("x");
    ASSERT_NE(refused, "");
    server_.refuse("protocol_version", 200);

    struct Case {
        const char* name;
        std::string expected;  // the result polled past
        bool keepPolling;
        size_t refusedSleeps;  // the probe is refused until this many sleeps
        std::string result;
        size_t probes, fences, sleeps;
    };
    const Case cases[] = {
        {"accepted at once", "WAIT", true, 0, "", 1, 2, 0},
        {"not kept polling", "", false, 0, "", 1, 2, 0},
        // Refused three times (the server takes probes again at the second pause), then
        // accepted, with the pause that follows every repeated try.
        {"refused until accepted", refused, true, 2, "", 4, 2, 3},
        {"refused past the limit", refused, true, 1000, refused, 102, 0, 100},
        {"refused, not kept polling", refused, false, 1000, refused, 1, 0, 0},
        // Polling past success sends a fence pair on every try until the limit.
        {"accepted past the limit", "", true, 0, "", 102, 204, 100},
    };
    for (const Case& c : cases) {
        platform::fakes::FakeClock clock;
        platform::ScopedOverride<platform::Clock> clockOverride(clock);
        SessionTimings timings;
        timings.waitLimit = 1s;
        session_.setTimings(timings);
        server_.refuse("protocol_version", c.refusedSleeps > 0 ? 503 : 200);
        clock.onSleep = [&](size_t n) {
            if (n == c.refusedSleeps)
                server_.refuse("protocol_version", 200);
        };
        server_.clearRequests();
        EXPECT_EQ(session_.pollRequestWhile(1, "open", c.expected, c.keepPolling), c.result)
            << c.name;
        EXPECT_EQ(count("protocol_version"), c.probes) << c.name;
        EXPECT_EQ(count("fence"), c.fences) << c.name;
        EXPECT_EQ(clock.sleeps.size(), c.sleeps) << c.name;
        for (const auto& fence : server_.requests("fence")) {
            const auto& message = dynamic_cast<const ms::FenceMessage&>(*fence.message);
            if (message.type == ms::FenceMessage::FenceType::Begin) {
                EXPECT_EQ(message.model_name, "open") << c.name;
            }
        }
    }
}

}  // namespace
}  // namespace QzPlugin
