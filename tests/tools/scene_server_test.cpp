#include "tools/standin_renderer/scene_server.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ms/client.h"
#include "ms/file_asset.h"
#include "ms/instance_info.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/message.h"
#include "ms/scene_message.h"
#include "ms/transform.h"
#include "tools/standin_renderer/request_body.h"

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

// What the server sends until it closes the connection (or 20 s pass).
std::string readToClose(Poco::Net::StreamSocket& socket) {
    socket.setReceiveTimeout(Poco::Timespan(20, 0));
    std::string reply;
    char buffer[4096];
    try {
        for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;)
            reply.append(buffer, size_t(n));
    } catch (const Poco::Exception&) {
    }
    return reply;
}

// Sends `request` as raw bytes (one byte every `trickle` when not zero, stopping early
// when the server closes the connection), shuts the sending side when `shut` (else keeps
// the connection open), then reads until the server closes it.
std::string exchangeRaw(uint16_t port, const std::string& request,
                        std::chrono::milliseconds trickle = 0ms, bool shut = false) {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
    try {
        if (trickle.count() == 0) {
            socket.sendBytes(request.data(), int(request.size()));
        } else {
            for (char c : request) {
                if (socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ))
                    break;  // the server answered or closed
                socket.sendBytes(&c, 1);
                std::this_thread::sleep_for(trickle);
            }
        }
        if (shut)
            socket.shutdownSend();
    } catch (const Poco::Exception&) {
    }
    return readToClose(socket);
}

// The status line of a raw reply without its version: "400 Bad Request".
std::string statusOf(const std::string& reply) {
    const size_t space = reply.find(' ');
    const size_t end = reply.find("\r\n");
    if (space == std::string::npos || end == std::string::npos || end < space)
        return reply.substr(0, 40);
    return reply.substr(space + 1, end - space - 1);
}

// The bytes of a message or an entity.
template <class T>
std::string bytesOf(const T& m) {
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

std::shared_ptr<ms::Transform> transform(const std::string& path, int32_t external_id = -1) {
    auto t = ms::Transform::create(path);
    t->external_id = external_id;
    t->updateDataFlags();
    return t;
}

// A mesh of the given faces (corner counts) over enough points; with no counts,
// a triangle list of `corners` indices.
std::shared_ptr<ms::Mesh> mesh(const std::string& path, std::vector<int32_t> counts,
                               int32_t corners = 0) {
    auto m = ms::Mesh::create(path);
    for (int32_t c : counts) corners += c;
    std::vector<int32_t> indices(static_cast<size_t>(corners));
    for (int32_t i = 0; i < corners; ++i) indices[size_t(i)] = i;
    std::vector<mu::float3> points(static_cast<size_t>(corners), mu::float3{1, 2, 3});
    m->points.assign(points.data(), points.data() + points.size());
    m->indices.assign(indices.data(), indices.data() + indices.size());
    m->face_vertex_counts.assign(counts.data(), counts.data() + counts.size());
    m->updateDataFlags();
    return m;
}

template <class A>
std::shared_ptr<A> asset(const char* name, int32_t id) {
    auto a = A::create();
    a->name = name;
    a->id = id;
    return a;
}

std::vector<std::string> pathsOf(const std::vector<std::shared_ptr<ms::Transform>>& entities) {
    std::vector<std::string> paths;
    for (const auto& e : entities) paths.push_back(e->path);
    return paths;
}

std::vector<std::string> namesOf(const std::vector<std::shared_ptr<ms::Asset>>& assets) {
    std::vector<std::string> names;
    for (const auto& a : assets) names.push_back(a->name);
    return names;
}

TEST_F(SceneServerTest, SetsAndDeletesBuildTheModelByPathAndId) {
    ms::Client client(settingsFor(server.port()));
    ms::SetMessage first;
    first.scene->settings = {2, 100.0f};
    first.scene->assets = {asset<ms::Material>("wood", 1), asset<ms::Material>("old", 2),
                           asset<ms::FileAsset>("notes.txt", -1)};
    first.scene->entities = {transform("/b"), transform("/a", 7), mesh("/m", {3, 4, 5})};
    auto info = ms::InstanceInfo::create();
    info->path = "/i";
    first.scene->instance_infos = {info};
    first.scene->instance_meshes = {mesh("/src", {3})};
    ASSERT_TRUE(client.sendSet(first));

    // A second set replaces the mesh by path and the asset with id 2 by id.
    ms::SetMessage second;
    second.scene->assets = {asset<ms::Material>("steel", 2)};
    second.scene->entities = {mesh("/m", {}, 9)};
    ASSERT_TRUE(client.sendSet(second));

    auto scene = server.scene();
    EXPECT_EQ(scene->settings, (ms::SceneSettings{0, 1.0f}));
    EXPECT_EQ(pathsOf(scene->entities), (std::vector<std::string>{"/a", "/b", "/m"}));
    EXPECT_EQ(namesOf(scene->assets), (std::vector<std::string>{"wood", "steel", "notes.txt"}));
    EXPECT_EQ(scene->instance_infos.size(), 1u);
    EXPECT_EQ(pathsOf(scene->instance_meshes), std::vector<std::string>{"/src"});
    EXPECT_EQ(server.summary().triangles, 3u);

    // Entities by path or external id, assets by id or (without one) by name,
    // instance infos by path.
    ms::DeleteMessage del;
    del.entities = {{"/b", -1}, {"/moved", 7}, {"/none", -1}};
    del.materials = {{"anything", 1}, {"notes.txt", -1}};
    del.instances = {{"/i", -1}};
    ASSERT_TRUE(client.sendDelete(del));
    scene = server.scene();
    EXPECT_EQ(pathsOf(scene->entities), std::vector<std::string>{"/m"});
    EXPECT_EQ(namesOf(scene->assets), std::vector<std::string>{"steel"});
    EXPECT_TRUE(scene->instance_infos.empty());

    server.clearScene();
    EXPECT_TRUE(server.scene()->entities.empty());
    EXPECT_EQ(server.summary().bytes_received, 0u);
}

TEST_F(SceneServerTest, SummaryCountsWhatTheModelHolds) {
    ms::Client client(settingsFor(server.port()));
    ms::SetMessage set;
    set.scene->assets = {asset<ms::Material>("m1", 1), asset<ms::Material>("m2", 2),
                         asset<ms::FileAsset>("f", 3)};
    // Polygons of 3, 4 and 5 corners make 1 + 2 + 3 triangles; a line and a
    // point make none; a triangle list of 6 indices makes 2.
    set.scene->entities = {transform("/t"), mesh("/m1", {3, 4, 5, 2, 1}), mesh("/m2", {}, 6)};
    ASSERT_TRUE(client.sendSet(set));
    ASSERT_TRUE(client.sendFence(ms::FenceMessage()));

    const SceneSummary summary = server.summary();
    EXPECT_EQ(summary.entities_by_type, (std::map<int32_t, size_t>{{1, 1}, {4, 2}}));
    EXPECT_EQ(summary.meshes, 2u);
    EXPECT_EQ(summary.triangles, 8u);
    EXPECT_EQ(summary.assets, 3u);
    EXPECT_EQ(summary.materials, 2u);
    const uint64_t bytes = bytesOf(set).size() + bytesOf(ms::FenceMessage()).size();
    EXPECT_EQ(summary.bytes_received, bytes);
    EXPECT_EQ(formatSummary(summary),
              "entities: 3 (transform 1, mesh 2)\n"
              "meshes: 2, triangles: 8\n"
              "materials: 2 (assets 3), instance infos: 0, instance meshes: 0\n"
              "bytes received: " +
                  std::to_string(bytes) + "\n");
}

TEST_F(SceneServerTest, LargeBodiesAreAppliedWithoutBeingRecorded) {
    server.setRecordLimit(100);
    ms::Client client(settingsFor(server.port()));
    ms::SetMessage set;
    set.scene->entities = {mesh("/big", {}, 30)};
    ASSERT_TRUE(client.sendSet(set));
    const auto requests = server.requests("set");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body_size, int64_t(bytesOf(set).size()));
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_FALSE(requests[0].message);
    EXPECT_EQ(requests[0].decode_error, "");
    EXPECT_EQ(pathsOf(server.scene()->entities), std::vector<std::string>{"/big"});

    // The model's objects view the received buffer, which they keep alive.
    server.clearRequests();
    EXPECT_EQ(server.summary().triangles, 10u);
    EXPECT_TRUE(client.sendGet(ms::GetMessage()));
}

TEST_F(SceneServerTest, BodiesOverTheMaximumAreRefusedUnread) {
    server.setMaxBodySize(64);
    ms::Client client(settingsFor(server.port()));
    ms::SetMessage set;
    set.scene->entities = {mesh("/m", {3})};
    EXPECT_FALSE(client.sendSet(set));
    const auto requests = server.requests("set");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].decode_error, "body too large");
    EXPECT_TRUE(server.scene()->entities.empty());
}

TEST_F(SceneServerTest, MalformedScenesAreRefusedAndLeaveTheModelAlone) {
    ms::SetMessage set;
    set.scene->entities = {transform("/t")};
    std::string body = bytesOf(set);
    body[20] ^= 1;  // the scene's stored hash
    const Reply reply = post(server.port(), "set", body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(server.requests("set").at(0).decode_error, "[RezaDive] scene hash doesn't match");
    EXPECT_TRUE(server.scene()->entities.empty());
}

TEST_F(SceneServerTest, BodyLengthsToldUnsoundlyAndErrorsAreAnsweredWithTheirReasons) {
    server.setMaxBodySize(1000);
    const std::string fence = bytesOf(ms::FenceMessage());
    const auto hex = [](size_t n) {
        std::ostringstream out;
        out << std::hex << n;
        return out.str();
    };
    const struct {
        const char* name;
        std::string request;
        const char* status;
    } cases[] = {
        {"LengthNotANumber", "POST /fence HTTP/1.1\r\nContent-Length: 2x\r\n\r\nab",
         "400 Bad Request"},
        {"LengthOverflowing",
         "POST /fence HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         "400 Bad Request"},
        {"LengthNegative", "POST /fence HTTP/1.1\r\nContent-Length: -4\r\n\r\nabcd",
         "400 Bad Request"},
        // Both framed so that a server going by the first length or by the chunks
        // would read a whole fence.
        {"TwoDifferentLengths",
         "POST /fence HTTP/1.1\r\nContent-Length: " + std::to_string(fence.size()) +
             "\r\nContent-Length: " + std::to_string(fence.size() + 1) + "\r\n\r\n" + fence,
         "400 Bad Request"},
        {"LengthWithChunkedCoding",
         "POST /fence HTTP/1.1\r\nContent-Length: " + std::to_string(fence.size()) +
             "\r\nTransfer-Encoding: chunked\r\n\r\n" + hex(fence.size()) + "\r\n" + fence +
             "\r\n0\r\n\r\n",
         "400 Bad Request"},
        {"SameLengthTwice",
         "POST /fence HTTP/1.1\r\nContent-Length: " + std::to_string(fence.size()) +
             "\r\nContent-Length: " + std::to_string(fence.size()) + "\r\n\r\n" + fence,
         "200 OK"},
        {"MalformedBody", "POST /fence HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd",
         "400 Bad Request"},
        {"TooLarge", "POST /fence HTTP/1.1\r\nContent-Length: 1001\r\n\r\n",
         "413 Request Entity Too Large"},
        {"UnknownEndpoint", "POST /nothing HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "404 Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusOf(exchangeRaw(server.port(), c.request)), c.status);
    }
}

TEST_F(SceneServerTest, ChunkedBodyIsReadNoFurtherThanTheLimit) {
    server.setMaxBodySize(1000);
    std::string request = "POST /set HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 16; ++i) request += "1000\r\n" + std::string(0x1000, 'x') + "\r\n";
    request += "0\r\n\r\n";
    EXPECT_EQ(statusOf(exchangeRaw(server.port(), request)), "413 Request Entity Too Large");
    const auto requests = server.requests("set");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body_size, 1001);  // one byte past the limit tells enough
}

// The chunked decoder on exact bytes, given all at once and a byte at a time: the body
// it reads and why that is not whole.
TEST(ChunkedBody, ReadsToItsLastChunkAndTellsWhyABodyIsNotWhole) {
    const std::string stopped = "chunked body ended before its last chunk";
    const std::string in_trailer = "chunked body ended inside its trailer";
    const std::string malformed = "malformed chunked coding";
    const uint64_t none = UINT64_MAX;
    const struct {
        const char* name;
        std::string wire;
        uint64_t limit;
        std::string body;
        std::string error;
    } cases[] = {
        {"SeveralChunks", "3\r\nabc\r\n5\r\ndefgh\r\n0\r\n\r\n", none, "abcdefgh", ""},
        // 0x0a = 10 and 0x0B = 11 bytes.
        {"HexOfBothCases", "0a\r\n0123456789\r\nB\r\nABCDEFGHIJK\r\n000\r\n\r\n", none,
         "0123456789ABCDEFGHIJK", ""},
        {"Extensions", "4 ;a=1\r\nabcd\r\n2\t;b;c=\"d\"\r\nef\r\n0;e\r\n\r\n", none, "abcdef", ""},
        {"Trailer", "3\r\nabc\r\n0\r\nX-One: 1\r\nX-Two: 2\r\n\r\n", none, "abc", ""},
        {"BareLf", "3\nabc\n2\r\nde\n0\n\n", none, "abcde", ""},
        {"Empty", "0\r\n\r\n", none, "", ""},
        {"NoBytes", "", none, "", stopped},
        {"CutBeforeTheLastChunk", "3\r\nabc\r\n", none, "abc", stopped},
        {"CutInsideASizeLine", "3\r\nabc\r\n0", none, "abc", stopped},
        {"CutInsideAChunk", "5\r\nabc", none, "abc", stopped},
        {"CutBetweenCrAndLf", "3\r\nabc\r", none, "abc", stopped},
        {"CutAfterTheLastChunk", "3\r\nabc\r\n0\r\n", none, "abc", in_trailer},
        {"CutInsideTheTrailer", "3\r\nabc\r\n0\r\nX-One: 1\r\nX-Tw", none, "abc", in_trailer},
        {"SizeNotHex", "g\r\nabc\r\n0\r\n\r\n", none, "", malformed},
        {"SizeNegative", "3\r\nabc\r\n-3\r\ndef\r\n0\r\n\r\n", none, "abc", malformed},
        {"SizeLineEmpty", "\r\n3\r\nabc\r\n0\r\n\r\n", none, "", malformed},
        {"SizeAfterABlank", " 3\r\nabc\r\n0\r\n\r\n", none, "", malformed},
        {"SizeWithJunk", "3x\r\nabc\r\n0\r\n\r\n", none, "", malformed},
        {"ChunkLongerThanItsSize", "3\r\nabcd\r\n0\r\n\r\n", none, "abc", malformed},
        {"CrWithoutLf", "3\r\nabc\rx\n0\r\n\r\n", none, "abc", malformed},
        // Sizes of 21 and 18 hex digits (2^84 - 1, 2^68 + 3): what arrives is their data.
        {"SizeFarPastItsBytes", std::string(21, 'f') + "\r\nabc", none, "abc", stopped},
        {"SizePast2To64", "100000000000000003\r\nabc\r\n0\r\n\r\n", none, "abc\r\n0\r\n\r\n",
         stopped},
        // A line holds 4096 bytes before its LF.
        {"SizeLineOfTheMostBytes", "3;" + std::string(4094, 'x') + "\nabc\n0\n\n", none, "abc", ""},
        {"SizeLineOneByteTooLong", "3;" + std::string(4095, 'x') + "\nabc\n0\n\n", none, "",
         malformed},
        {"TrailerFieldTooLong", "3\nabc\n0\nX: " + std::string(4094, 'y') + "\n\n", none, "abc",
         malformed},
        // At the limit the rest is left unread, malformed or not.
        {"LimitReachedInsideAChunk", "3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", 5, "abcde", ""},
        {"LimitReachedAtAChunkEnd", "3\r\nabc\r\nzz", 3, "abc", ""},
        {"LimitNotReached", "3\r\nabc\r\n3\r\ndef\r\n", 7, "abcdef", stopped},
    };
    for (const auto& c : cases) {
        for (const size_t piece : {c.wire.size() + 1, size_t(1)}) {
            SCOPED_TRACE(std::string(c.name) + (piece == 1 ? " byte by byte" : " at once"));
            size_t given = 0;
            std::string error = "unset";
            const auto body = readChunkedBody(
                [&](char* to, size_t max) {
                    const size_t n = std::min({piece, max, c.wire.size() - given});
                    c.wire.copy(to, n, given);
                    given += n;
                    return n;
                },
                c.limit, error);
            EXPECT_EQ(std::string(body.data(), body.size()), c.body);
            EXPECT_EQ(error, c.error);
            // No size from the wire sizes the storage ahead of its bytes.
            EXPECT_LE(body.capacity(), size_t(64) << 10);
        }
    }
}

// Posts `body` to "/set" with its whole length announced, in pieces that end at
// `cuts` with a pause after each; the bytes after `sent` are never sent (the sending
// side is shut instead). Returns the status line of the reply.
std::string postInPieces(uint16_t port, const std::string& body, const std::vector<size_t>& cuts,
                         size_t sent) {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
    const std::string header =
        "POST /set HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    socket.sendBytes(header.data(), int(header.size()));
    size_t at = 0;
    for (size_t cut : cuts) {
        socket.sendBytes(body.data() + at, int(cut - at));
        at = cut;
        std::this_thread::sleep_for(20ms);
    }
    socket.sendBytes(body.data() + at, int(sent - at));
    if (sent < body.size())
        socket.shutdownSend();
    return statusOf(readToClose(socket));
}

TEST_F(SceneServerTest, BodiesAreDecodedAsTheyArrive) {
    ms::SetMessage set;
    set.scene->entities = {transform("/t"), mesh("/m", {}, 3000)};
    const std::string whole = bytesOf(set);
    ASSERT_GT(whole.size(), 36000u);  // points and indices of 12 KB each
    // Header 20 bytes, scene hash 8, flags 4, settings 8, entity count 4: the first
    // entity's type tag follows at 44.
    std::string damaged = whole;
    damaged[44] = 99;
    const struct {
        const char* name;
        const std::string& body;
        std::vector<size_t> cuts;
        size_t sent;
        const char* status;
        const char* decode_error;
        size_t entities;
    } cases[] = {
        {"WholeInPieces", whole, {30, 1000, 20000}, whole.size(), "200 OK", "", 2},
        // Refused from its first entity on, answered once all of it has arrived.
        {"DamagedEarly",
         damaged,
         {50},
         damaged.size(),
         "400 Bad Request",
         "Entity::create() failed",
         0},
        {"CutShortInsideAnArray",
         whole,
         {1000},
         20000,
         "400 Bad Request",
         "body shorter than its Content-Length",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.clearScene();
        EXPECT_EQ(postInPieces(server.port(), c.body, c.cuts, c.sent), c.status);
        const auto requests = server.requests("set");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, c.body.substr(0, c.sent));
        EXPECT_EQ(requests[0].body_size, int64_t(c.sent));
        EXPECT_EQ(requests[0].decode_error, c.decode_error);
        const auto scene = server.scene();
        ASSERT_EQ(scene->entities.size(), c.entities);
        if (c.entities == 2) {  // "/m" comes first by path
            EXPECT_EQ(bytesOf(*scene->entities[0]), bytesOf(*set.scene->entities[1]));
        }
    }
}

// The head of a POST to `target` announcing `length` bytes of body.
std::string headOf(const std::string& target, size_t length) {
    return "POST /" + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

// Sends a POST of `body` to `target` announcing `length` bytes, shuts the sending side
// when `shut` (else keeps the connection open), and reads until the server closes it.
std::string postAnnouncing(uint16_t port, const std::string& target, const std::string& body,
                           size_t length, bool shut) {
    return exchangeRaw(port, headOf(target, length) + body, 0ms, shut);
}

// The status line of the reply to a whole POST of `body` to `target`.
std::string statusOfPost(uint16_t port, const std::string& target, const std::string& body) {
    return statusOf(postAnnouncing(port, target, body, body.size(), true));
}

// Message bytes put together by hand from the wire layout: little-endian int32 and
// uint64; a string is its uint32 length, its bytes and zero padding to a multiple of 4.
std::string le32(int32_t v) {
    const auto u = uint32_t(v);
    return {char(u & 0xff), char((u >> 8) & 0xff), char((u >> 16) & 0xff), char(u >> 24)};
}

// Version, session id, message id, a zero timestamp: 20 bytes.
std::string headerBytes(int32_t session, int32_t id, int32_t version = 126) {
    return le32(version) + le32(session) + le32(id) + std::string(8, '\0');
}

enum FenceType : int32_t { kBegin = 1, kEnd = 2 };

// A fence without names: the header, the type, two empty strings, a padded false.
std::string fenceBytes(int32_t session, int32_t id, FenceType type) {
    return headerBytes(session, id) + le32(type) + le32(0) + le32(0) + le32(0);
}

// A delete of one entity by its path of 2 characters: the header, a list of one
// identifier (the path padded to 4, external id -1), two empty lists; 44 bytes.
std::string deleteBytes(int32_t session, int32_t id, const std::string& path,
                        int32_t version = 126) {
    return headerBytes(session, id, version) + le32(1) + le32(2) + path + std::string(2, '\0') +
           le32(-1) + le32(0) + le32(0);
}

class SceneServerRefusalTest : public SceneServerTest {
protected:
    // Sets "/a" and "/b" outside any transfer.
    void setBoth() {
        ms::SetMessage both;
        both.scene->entities = {transform("/a"), transform("/b")};
        ASSERT_EQ(statusOfPost(server.port(), "set", bytesOf(both)), "200 OK");
    }
    std::vector<std::string> paths() const { return pathsOf(server.scene()->entities); }
};

// A body that is refused inside a transfer refuses the whole transfer, whatever is wrong
// with it: after a begin fence, an accepted delete of "/a" and the bad body, the end fence
// is refused and the scene keeps "/a". What is recorded of the bad body is what arrived,
// with the cause of its refusal; the next transfer is applied.
TEST_F(SceneServerRefusalTest, ABadBodyRefusesItsWholeTransfer) {
    server.setMaxBodySize(1000);
    // The bad message is session 5's third.
    const std::string del = deleteBytes(5, 3, "/b");
    ASSERT_EQ(del.size(), 44u);
    ms::SetMessage set;
    set.session_id = 5;
    set.message_id = 3;
    set.scene->entities = {transform("/t")};
    const std::string message = bytesOf(set);
    const int64_t message_size = int64_t(message.size());
    const std::string chunked = "POST /delete HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string over(1001 - 44, 'x');
    const struct {
        const char* name;
        std::string endpoint;
        std::string request;
        bool shut;
        std::chrono::milliseconds idle_timeout, request_deadline;
        const char* status;  // empty: closed unanswered
        bool recorded;       // false: refused before the request was read
        int64_t content_length;
        std::string body;  // as recorded: empty for a body over the maximum
        int64_t body_size;
        const char* decode_error;
    } cases[] = {
        {"CutAfterTheHeader", "delete", headOf("delete", 44) + del.substr(0, 27), true, 5s, 30s,
         "400 Bad Request", true, 44, del.substr(0, 27), 27,
         "body shorter than its Content-Length"},
        {"CutInsideTheHeader", "set", headOf("set", 44) + del.substr(0, 12), true, 5s, 30s,
         "400 Bad Request", true, 44, del.substr(0, 12), 12,
         "body shorter than its Content-Length"},
        {"CutInsideTheHeaderUntilTheIdleTimeout", "delete",
         headOf("delete", 44) + del.substr(0, 12), false, 200ms, 30s, "400 Bad Request", true, 44,
         del.substr(0, 12), 12, "body shorter than its Content-Length"},
        {"WholeMessageShortOfItsLength", "set", headOf("set", message.size() + 10) + message, true,
         5s, 30s, "400 Bad Request", true, message_size + 10, message, message_size,
         "body shorter than its Content-Length"},
        {"WholeMessageShortOfItsLengthUntilTheIdleTimeout", "set",
         headOf("set", message.size() + 1) + message, false, 200ms, 30s, "400 Bad Request", true,
         message_size + 1, message, message_size, "body shorter than its Content-Length"},
        // Past the deadline nothing more goes out on the connection.
        {"WholeMessageShortOfItsLengthUntilTheRequestDeadline", "set",
         headOf("set", message.size() + 1) + message, false, 5s, 300ms, "", true, message_size + 1,
         message, message_size, "body shorter than its Content-Length"},
        {"TrailingBytesWithinTheLength", "set", headOf("set", message.size() + 3) + message + "xyz",
         false, 5s, 30s, "400 Bad Request", true, message_size + 3, message + "xyz",
         message_size + 3, "bytes after the message"},
        // A header, then an entity list whose first path claims 1000 bytes.
        {"NotDecodingAfterItsHeader", "delete",
         headOf("delete", 28) + headerBytes(5, 3) + le32(1) + le32(1000), true, 5s, 30s,
         "400 Bad Request", true, 28, headerBytes(5, 3) + le32(1) + le32(1000), 28,
         "truncated or malformed body"},
        {"OfAnotherProtocolVersion", "delete", headOf("delete", 44) + deleteBytes(5, 3, "/b", 125),
         true, 5s, 30s, "400 Bad Request", true, 44, deleteBytes(5, 3, "/b", 125), 44,
         "Protocol version doesn't match"},
        // The whole message in two chunks (0x14 = 20, 0x18 = 24 bytes), no last chunk.
        {"ChunkedWithoutItsLastChunk", "delete",
         chunked + "14\r\n" + del.substr(0, 20) + "\r\n18\r\n" + del.substr(20) + "\r\n", true, 5s,
         30s, "400 Bad Request", true, -1, del, 44, "chunked body ended before its last chunk"},
        // One chunk of 0x2c = 44 bytes of which 30 come.
        {"ChunkedUntilTheIdleTimeout", "delete", chunked + "2c\r\n" + del.substr(0, 30), false,
         200ms, 30s, "400 Bad Request", true, -1, del.substr(0, 30), 30,
         "chunked body ended before its last chunk"},
        {"ChunkedEndingInsideItsTrailer", "delete", chunked + "2c\r\n" + del + "\r\n0\r\n", true,
         5s, 30s, "400 Bad Request", true, -1, del, 44, "chunked body ended inside its trailer"},
        {"ChunkedMalformed", "delete", chunked + "14\r\n" + del.substr(0, 20) + "\r\nxyz\r\n", true,
         5s, 30s, "400 Bad Request", true, -1, del.substr(0, 20), 20, "malformed chunked coding"},
        {"NoLengthUntilTheIdleTimeout", "delete", "POST /delete HTTP/1.1\r\n\r\n" + del, false,
         200ms, 30s, "400 Bad Request", true, -1, del, 44,
         "body without a length stopped before the connection closed"},
        // Refused unread.
        {"OverTheMaximum", "delete", headOf("delete", 1001), true, 5s, 30s,
         "413 Request Entity Too Large", true, 1001, "", 0, "body too large"},
        // 0x3e9 = 1001 bytes: one past the maximum.
        {"ChunkedOverTheMaximum", "delete", chunked + "3e9\r\n" + del + over + "\r\n0\r\n\r\n",
         true, 5s, 30s, "413 Request Entity Too Large", true, -1, "", 1001, "body too large"},
        {"LengthsThatDisagree", "delete",
         "POST /delete HTTP/1.1\r\nContent-Length: 44\r\nContent-Length: 45\r\n\r\n" + del, true,
         5s, 30s, "400 Bad Request", true, -1, "", 0, "body length told unsoundly"},
        {"LengthNotANumber", "delete", "POST /delete HTTP/1.1\r\nContent-Length: 4x\r\n\r\n" + del,
         true, 5s, 30s, "400 Bad Request", false, 0, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearScene();
        setBoth();
        ASSERT_EQ(statusOfPost(server.port(), "fence", fenceBytes(5, 1, kBegin)), "200 OK");
        ASSERT_EQ(statusOfPost(server.port(), "delete", deleteBytes(5, 2, "/a")), "200 OK");
        server.clearRequests();

        server.setIdleTimeout(c.idle_timeout);
        server.setRequestDeadline(c.request_deadline);
        EXPECT_EQ(statusOf(exchangeRaw(server.port(), c.request, 0ms, c.shut)), c.status);
        server.setIdleTimeout(5s);
        server.setRequestDeadline(30s);
        const auto requests = server.requests(c.endpoint);
        ASSERT_EQ(requests.size(), c.recorded ? 1u : 0u);
        if (c.recorded) {
            const ReceivedRequest& r = requests[0];
            EXPECT_EQ(r.content_length, c.content_length);
            EXPECT_EQ(r.body, c.body);
            EXPECT_EQ(r.body_size, c.body_size);
            EXPECT_EQ(r.decode_error, c.decode_error);
            EXPECT_FALSE(r.message);
        }

        EXPECT_EQ(statusOfPost(server.port(), "fence", fenceBytes(5, 4, kEnd)), "409 Conflict");
        EXPECT_EQ(paths(), (std::vector<std::string>{"/a", "/b"}));
        EXPECT_EQ(server.transferCounts().abandoned, 1u);
        EXPECT_EQ(server.orderViolations(),
                  std::vector<std::string>{"session 5: end fence after a refused message"});

        // The next transfer, its begin fence ended by the connection's close and its
        // delete in chunks of 20 and 24 bytes with an extension and a trailer.
        const std::string next = deleteBytes(5, 6, "/a");
        EXPECT_EQ(statusOf(exchangeRaw(server.port(),
                                       "POST /fence HTTP/1.1\r\n\r\n" + fenceBytes(5, 5, kBegin),
                                       0ms, true)),
                  "200 OK");
        EXPECT_EQ(statusOf(exchangeRaw(server.port(), chunked + "14;x=y\r\n" + next.substr(0, 20) +
                                                          "\r\n18\r\n" + next.substr(20) +
                                                          "\r\n0\r\nX-Trailer: z\r\n\r\n")),
                  "200 OK");
        EXPECT_EQ(statusOfPost(server.port(), "fence", fenceBytes(5, 7, kEnd)), "200 OK");
        EXPECT_EQ(paths(), std::vector<std::string>{"/b"});
        EXPECT_EQ(server.transferCounts().applied, 1u);
    }
}

// A refused body whose header names its session refuses that session's transfer alone; one
// whose header did not arrive refuses every open transfer, since it may belong to any.
TEST_F(SceneServerRefusalTest, ABodyWithoutItsHeaderRefusesEveryOpenTransfer) {
    const struct {
        const char* name;
        size_t sent;  // of the 44 bytes of session 6's delete of "/c"
        const char* end5;
        const char* end6;
        std::vector<std::string> paths;
    } cases[] = {
        {"HeaderArrived", 20, "200 OK", "409 Conflict", {"/b"}},
        {"HeaderCut", 19, "409 Conflict", "409 Conflict", {"/a", "/b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearScene();
        setBoth();
        // Session 5 deletes "/a", session 6 "/b".
        ASSERT_EQ(statusOfPost(server.port(), "fence", fenceBytes(5, 1, kBegin)), "200 OK");
        ASSERT_EQ(statusOfPost(server.port(), "fence", fenceBytes(6, 1, kBegin)), "200 OK");
        ASSERT_EQ(statusOfPost(server.port(), "delete", deleteBytes(5, 2, "/a")), "200 OK");
        ASSERT_EQ(statusOfPost(server.port(), "delete", deleteBytes(6, 2, "/b")), "200 OK");
        EXPECT_EQ(statusOf(postAnnouncing(server.port(), "delete",
                                          deleteBytes(6, 3, "/c").substr(0, c.sent), 44, true)),
                  "400 Bad Request");
        EXPECT_EQ(statusOfPost(server.port(), "fence", fenceBytes(5, 4, kEnd)), c.end5);
        EXPECT_EQ(statusOfPost(server.port(), "fence", fenceBytes(6, 4, kEnd)), c.end6);
        EXPECT_EQ(paths(), c.paths);
    }
}

// Bytes past the announced length belong to no request: the body of that length is taken.
TEST_F(SceneServerTest, BytesPastTheAnnouncedLengthAreNotPartOfTheBody) {
    ms::SetMessage set;
    set.scene->entities = {transform("/t")};
    const std::string message = bytesOf(set);
    EXPECT_EQ(statusOf(postAnnouncing(server.port(), "set", message + "xyz", message.size(), true)),
              "200 OK");
    const auto requests = server.requests("set");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, message);
    EXPECT_EQ(pathsOf(server.scene()->entities), std::vector<std::string>{"/t"});
}

TEST_F(SceneServerTest, AClientThatTricklesItsRequestIsCutOffAtTheDeadline) {
    server.setRequestDeadline(500ms);
    // One byte every 50 ms, well within the per-read time-out: the header alone would
    // take 20 s.
    const std::string request =
        "POST /fence HTTP/1.1\r\nX-Pad: " + std::string(400, 'a') + "\r\n\r\n";
    const auto start = std::chrono::steady_clock::now();
    exchangeRaw(server.port(), request, 50ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace standin
