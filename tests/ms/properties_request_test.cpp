// The live-edit properties request: its message and reply record on the wire,
// and the client exchange against the stand-in scene server, with its time-out
// and its abort.
#include "ms/properties_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "golden_bytes.h"
#include "ms/client.h"
#include "ms/transform.h"
#include "stream_helpers.h"
#include "tools/standin_renderer/scene_server.h"

namespace ms {
namespace {

using test::Bytes;
using test::fromHex;
using test::Input;

using Clock = std::chrono::steady_clock;

// Fixed header fields session 5, message 6 and timestamp 7, which the wire cases below expect as
// 05000000 06000000 0700000000000000; the settings stay default-constructed unless a case passes
// its own.
ServerLiveEditRequest request(SceneSettings settings = {}) {
    ServerLiveEditRequest r;
    r.session_id = 5;
    r.message_id = 6;
    r.timestamp = 7;
    r.scene_settings = settings;
    return r;
}

// One Int property "p" = 7 in [0, 10], no entities, message "ok".
LiveEditReply sampleReply() {
    LiveEditReply reply;
    reply.properties.resize(1);
    reply.properties[0].path = "p";
    // Stores the value 7 with its range, and the golden bytes show this range written as the
    // doubles 0.0 and 10.0.
    reply.properties[0].set(int32_t(7), 0.0f, 10.0f);
    reply.message = "ok";
    return reply;
}

// Worked out with struct.pack: count 1; type 0, extra 0, string_b "", path "p",
// min 0.0, max 10.0 (doubles), value (u32 4, int 7), string_c "", string_d "";
// entity count 0; message "ok".
const Bytes kSampleReply = fromHex(
    "01000000 00000000 00000000 00000000 01000000 70000000 0000000000000000 0000000000002440"
    "04000000 07000000 00000000 00000000 00000000 02000000 6f6b0000");

std::string toString(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

TEST(ServerLiveEditRequest, WireIsTheHeaderAndTheTwoSettings) {
    // pack('<iiiQ', 126, 5, 6, 7) + pack('<if', handedness, scale)
    const struct {
        SceneSettings settings;
        const char* hex;
    } cases[] = {
        {{}, "7e000000 05000000 06000000 0700000000000000 00000000 0000803f"},
        {{3, 0.01f}, "7e000000 05000000 06000000 0700000000000000 03000000 0ad7233c"},
    };
    // Each case is checked both ways: the written bytes must match exactly, and reading them back
    // must restore the header ids and the settings.
    for (const auto& c : cases) {
        const ServerLiveEditRequest r = request(c.settings);
        EXPECT_EQ(test::written([&](std::ostream& os) { r.serialize(os); }), fromHex(c.hex));

        // A fresh object, so every field compared below can only come from the bytes; the
        // timestamp is not compared.
        ServerLiveEditRequest back;
        auto in = test::makeInput(Input::Plain, fromHex(c.hex));
        ASSERT_TRUE(back.deserialize(*in));
        EXPECT_EQ(back.session_id, 5);
        EXPECT_EQ(back.message_id, 6);
        EXPECT_EQ(back.scene_settings, c.settings);
    }
}

// A first word of 0x7f instead of 126 throws ProtocolVersionError rather than returning false.
TEST(ServerLiveEditRequest, AnotherVersionThrowsAndAShortBodyFails) {
    Bytes bytes = fromHex("7f000000 05000000 06000000 0700000000000000 00000000 0000803f");
    ServerLiveEditRequest r;
    auto in = test::makeInput(Input::Plain, bytes);
    EXPECT_THROW(r.deserialize(*in), ProtocolVersionError);

    // With the version restored and the last byte dropped, the body is one byte short, and that
    // gives a plain false instead of a throw.
    bytes[0] = 0x7e;
    bytes.pop_back();
    in = test::makeInput(Input::Plain, bytes);
    EXPECT_FALSE(r.deserialize(*in));
}

TEST(LiveEditReply, WritesGoldenBytesAndReadsThemFromEitherStream) {
    EXPECT_EQ(test::written([](std::ostream& os) { sampleReply().serialize(os); }), kSampleReply);
    for (Input input : {Input::Memory, Input::Plain}) {
        SCOPED_TRACE(test::inputName(input));
        LiveEditReply back;
        // The preset "old" shows that a successful read overwrites the message.
        back.message = "old";
        auto in = test::makeInput(input, kSampleReply);
        ASSERT_TRUE(back.deserialize(*in));
        ASSERT_EQ(back.properties.size(), 1u);
        EXPECT_EQ(back.properties[0].path, "p");
        EXPECT_EQ(*back.properties[0].get<int32_t>(), 7);
        EXPECT_EQ(back.properties[0].max_value, 10.0);
        EXPECT_TRUE(back.entities.empty());
        EXPECT_EQ(back.message, "ok");
    }
}

TEST(LiveEditReply, EntitiesTravelByTheirTags) {
    LiveEditReply reply;
    auto t = Transform::create("/a/b");
    t->position = {1, 2, 3};
    // Called after the position changes and before the reply is serialized.
    t->updateDataFlags();
    reply.entities = {t};
    const Bytes bytes = test::written([&](std::ostream& os) { reply.serialize(os); });

    LiveEditReply back;
    auto in = test::makeInput(Input::Plain, bytes);
    ASSERT_TRUE(back.deserialize(*in));
    ASSERT_EQ(back.entities.size(), 1u);
    EXPECT_EQ(back.entities[0]->getType(), EntityType::Transform);
    EXPECT_EQ(back.entities[0]->path, "/a/b");

    // Tag 0 is no entity kind: the factory's error.
    Bytes unknown = fromHex("00000000 01000000 00000000");
    in = test::makeInput(Input::Plain, unknown);
    // These bytes hold a property count of 0, an entity count of 1 and then tag 0, so the throw
    // comes from the entity factory and not from a short read.
    EXPECT_THROW(back.deserialize(*in), std::runtime_error);
}

// Every prefix from empty up to one byte short of the whole reply must fail on both stream kinds;
// the full length is left out because it reads whole.
TEST(LiveEditReply, EveryTruncationFailsTheStream) {
    for (Input input : {Input::Memory, Input::Plain}) {
        for (size_t n = 0; n < kSampleReply.size(); ++n) {
            LiveEditReply back;
            auto in = test::makeInput(input, Bytes(kSampleReply.begin(), kSampleReply.begin() + n));
            EXPECT_FALSE(back.deserialize(*in)) << test::inputName(input) << " " << n;
        }
    }
}

class LiveEditClientTest : public ::testing::Test {
protected:
    // Port 0 leaves the choice of port to the server; settings() then reads the real port, so it
    // only works after SetUp has run.
    void SetUp() override { server.start(0); }

    ClientSettings settings(int32_t timeout_ms = 5000) const {
        ClientSettings s;
        s.port = server.port();
        s.timeout_ms = timeout_ms;
        return s;
    }

    // Waits until the server has received `n` properties requests.
    void awaitRequests(size_t n) const {
        // Polls every 5 ms for at most 5 s; the assertion after the loop fails the test if the
        // server fell short.
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (server.requests("request_properties").size() < n && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(server.requests("request_properties").size(), n);
    }

    standin::SceneServer server;
};

TEST_F(LiveEditClientTest, StoresTheReplyAndPostsTheRequestWithItsSlash) {
    server.setLiveEditReply(toString(kSampleReply));
    Client client(settings());
    ASSERT_TRUE(client.requestLiveEditProperties(request({2, 0.5f})));
    ASSERT_EQ(client.properties.size(), 1u);
    EXPECT_EQ(client.properties[0].path, "p");
    EXPECT_EQ(*client.properties[0].get<int32_t>(), 7);
    EXPECT_EQ(client.message, "ok");

    // The server's record shows what went over the wire: a target with the leading slash, an
    // octet-stream content type, and a body it decoded back into the sent settings.
    const auto received = server.requests("request_properties");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].target, "/request_properties");
    EXPECT_EQ(received[0].content_type, "application/octet-stream");
    const auto* r = dynamic_cast<const ServerLiveEditRequest*>(received[0].message.get());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->scene_settings, (SceneSettings{2, 0.5f}));
}

// A 404 with a whole body returns false yet still replaces the fields. A 200 with an empty or cut
// body returns false and keeps "before" with no properties, so the status decides the result and
// the body decides the fields.
TEST_F(LiveEditClientTest, TheStatusDecidesTheResultAWholeBodyTheFields) {
    const struct {
        int status;
        std::string body;
        bool result;
        bool replaced;
    } cases[] = {
        {200, toString(kSampleReply), true, true},
        {404, toString(kSampleReply), false, true},
        {200, "", false, false},
        {200, toString(kSampleReply).substr(0, 20), false, false},
        {500, "<html></html>", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.setLiveEditReply(c.body, c.status);
        Client client(settings());
        client.message = "before";
        EXPECT_EQ(client.requestLiveEditProperties(request()), c.result);
        EXPECT_EQ(client.message, c.replaced ? "ok" : "before");
        EXPECT_EQ(client.properties.size(), c.replaced ? 1u : 0u);
    }
}

TEST_F(LiveEditClientTest, ASilentServerCostsTheTimeOutNotForEver) {
    // The server holds the reply for 10 s while the client waits at most 200 ms, so anything under
    // 3 s shows the time-out ended the wait.
    server.setDelay("request_properties", std::chrono::seconds(10));
    Client client(settings(200));
    const auto begin = Clock::now();
    EXPECT_FALSE(client.requestLiveEditProperties(request()));
    EXPECT_LT(Clock::now() - begin, std::chrono::seconds(3));
}

TEST_F(LiveEditClientTest, AbortEndsOnlyItsOwnClientsRequest) {
    server.setLiveEditReply(toString(kSampleReply));
    server.setDelay("request_properties", std::chrono::milliseconds(1500));
    Client aborted(settings()), other(settings());
    auto first = std::async(std::launch::async,
                            [&] { return aborted.requestLiveEditProperties(request()); });
    auto second =
        std::async(std::launch::async, [&] { return other.requestLiveEditProperties(request()); });
    // Both requests must be held by the server before the abort, so the abort meets a request that
    // is in flight rather than one not yet sent.
    awaitRequests(2);

    const auto begin = Clock::now();
    aborted.abort();
    EXPECT_FALSE(first.get());
    // The aborted call returns well before the 1500 ms delay ends, while the other client still
    // gets its reply after the delay.
    EXPECT_LT(Clock::now() - begin, std::chrono::milliseconds(1000));
    // The other request is untouched and gets its reply when the delay ends.
    EXPECT_TRUE(second.get());
    EXPECT_EQ(other.message, "ok");
}

TEST_F(LiveEditClientTest, AbortWithNothingInFlightOnlyStopsLaterRequests) {
    Client idle(settings());
    // A second abort is harmless, and the abort still makes the later request fail without sending
    // it, which the count of 1 below confirms.
    idle.abort();
    idle.abort();
    EXPECT_FALSE(idle.requestLiveEditProperties(request()));
    // The aborted client's request never reached the server; a fresh one does.
    Client fresh(settings());
    EXPECT_TRUE(fresh.requestLiveEditProperties(request()));
    EXPECT_EQ(server.requests("request_properties").size(), 1u);
}

TEST_F(LiveEditClientTest, AnUnreachableServerGivesFalse) {
    // The port is taken while the server runs, so after stop() the client targets a port with
    // nothing behind it and fails within its 500 ms.
    ClientSettings s = settings(500);
    server.stop();
    Client client(s);
    EXPECT_FALSE(client.requestLiveEditProperties(request()));
}

}  // namespace
}  // namespace ms
