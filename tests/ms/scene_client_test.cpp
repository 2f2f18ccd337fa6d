// The scene requests of ms::Client against the stand-in scene server.
#include <Poco/Net/ServerSocket.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ms/client.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/scene.h"
#include "ms/scene_message.h"
#include "ms/transform.h"
#include "mu/streams.h"
#include "tools/standin_renderer/scene_server.h"

namespace ms {
namespace {

// Builds a transform at `path` with position (1, 2, 3); external_id defaults to -1 and is given as
// 40 for /root/a, so the delete below can name it by id alone.
std::shared_ptr<Transform> transform(const std::string& path, int32_t external_id = -1) {
    auto t = Transform::create(path);
    t->external_id = external_id;
    t->position = {1, 2, 3};
    t->updateDataFlags();
    return t;
}

// One face of four corners over the unit square, with the points in order 0 to 3; the server's
// summary counts it as two triangles, and a second quad built at another path serves as the
// reference hash.
std::shared_ptr<Mesh> quad(const std::string& path) {
    auto mesh = Mesh::create(path);
    const mu::float3 points[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    const int32_t indices[] = {0, 1, 2, 3};
    const int32_t counts[] = {4};
    mesh->points.assign(points, points + 4);
    mesh->indices.assign(indices, indices + 4);
    mesh->face_vertex_counts.assign(counts, counts + 1);
    mesh->updateDataFlags();
    return mesh;
}

// Every material carries one _Glossiness property of 0.5 besides its name and id; the id is what
// the delete request names.
std::shared_ptr<Material> material(const char* name, int32_t id) {
    auto m = Material::create();
    m->name = name;
    m->id = id;
    m->setProperty(MaterialProperty("_Glossiness", 0.5f));
    return m;
}

// The bytes a message writes through serialize, which the server must receive unchanged as the
// request body.
std::string bytesOf(const Message& m) {
    std::ostringstream out;
    m.serialize(out);
    return out.str();
}

class SceneClientTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port; settings() reads the chosen one back, so each test
    // talks to its own server.
    void SetUp() override { server.start(0); }

    ClientSettings settings() const {
        ClientSettings s;
        s.port = server.port();
        s.timeout_ms = 5000;
        return s;
    }

    standin::SceneServer server;
};

TEST_F(SceneClientTest, SendsASceneDeletesPartOfItAndReadsTheRestBack) {
    Client client(settings());
    SetMessage set;
    set.scene->settings = {1, 0.01f};
    set.scene->assets = {material("wood", 1), material("steel", 2)};
    set.scene->entities = {transform("/root"), transform("/root/a", 40), transform("/root/b"),
                           quad("/root/quad")};
    ASSERT_TRUE(client.sendSet(set));

    const auto sets = server.requests("set");
    ASSERT_EQ(sets.size(), 1u);
    // The request goes to the "set" target as a binary body, and its length header must match the
    // bytes that arrived.
    EXPECT_EQ(sets[0].target, "set");
    EXPECT_EQ(sets[0].content_type, "application/octet-stream");
    EXPECT_EQ(sets[0].body, bytesOf(set));
    EXPECT_EQ(sets[0].content_length, int64_t(sets[0].body.size()));

    DeleteMessage del;
    // /root/b is named by path with id -1; "/renamed" carries id 40, and the read-back below shows
    // /root/a gone, so an id given with the identifier is matched even when the path differs.
    del.entities = {Identifier("/root/b", -1), Identifier("/renamed", 40)};
    // An empty name with id 2 removes "steel", which leaves "wood" as the only asset.
    del.materials = {Identifier("", 2)};
    ASSERT_TRUE(client.sendDelete(del));
    EXPECT_EQ(server.requests("delete").at(0).body, bytesOf(del));

    auto scene = client.sendGet(GetMessage());
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->settings, set.scene->settings);
    ASSERT_EQ(scene->assets.size(), 1u);
    EXPECT_EQ(scene->assets[0]->name, "wood");
    // Of the four entities, /root/a and /root/b are gone, which leaves /root and the mesh in the
    // order they were sent.
    ASSERT_EQ(scene->entities.size(), 2u);
    EXPECT_EQ(scene->entities[0]->path, "/root");
    auto mesh = std::dynamic_pointer_cast<Mesh>(scene->entities[1]);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->path, "/root/quad");
    ASSERT_EQ(mesh->points.size(), 4u);
    EXPECT_EQ(std::as_const(mesh->points)[2].x, 1.0f);
    // The mesh read back hashes the same as a fresh quad at another path, so the geometry survived
    // the round trip and the hash does not take the path in.
    EXPECT_EQ(mesh->hash(), quad("/q")->hash());

    const standin::SceneSummary summary = server.summary();
    EXPECT_EQ(summary.meshes, 1u);
    // The one quad face of four corners counts as two triangles.
    EXPECT_EQ(summary.triangles, 2u);
    EXPECT_EQ(summary.materials, 1u);
}

// A set message of one mesh with `points` points.
SetMessage setWithPoints(size_t points) {
    SetMessage set;
    auto mesh = Mesh::create("/m");
    mesh->points.resize(points);
    for (size_t i = 0; i < points; ++i) mesh->points[i] = {float(i), 1, 2};
    mesh->updateDataFlags();
    set.scene->entities = {mesh};
    return set;
}

// Bodies that fit the client's reused buffer (16 KiB kept, grown up to 256 KiB) go out
// from it, longer ones are streamed; either way the server gets exactly the serialised
// bytes, on both sides of both sizes too, and a small body after a long one.
TEST_F(SceneClientTest, SetBodiesOfEverySizeArriveWhole) {
    constexpr size_t kKept = 16 * 1024;
    constexpr size_t kBuffer = 256 * 1024;
    const size_t base = bytesOf(setWithPoints(0)).size();
    // Each added point adds 12 bytes (three floats), so with base b, n points need b + 12n bytes;
    // integer division gives the largest n that still fits 16 KiB, and one more point passes it.
    const size_t kept_fitting = (kKept - base) / 12;  // 12 bytes a point
    const size_t last_fitting = (kBuffer - base) / 12;
    Client client(settings());
    // The list ends with 10 points again, so a small body follows the body four times the buffer
    // size on the same client.
    for (const size_t points : {size_t{10}, kept_fitting, kept_fitting + 1, last_fitting,
                                last_fitting + 1, 4 * last_fitting, size_t{10}}) {
        SCOPED_TRACE(points);
        server.clearRequests();
        const SetMessage set = setWithPoints(points);
        const std::string expected = bytesOf(set);
        // Checks that the 12-byte step holds: bodies up to last_fitting points fit the 256 KiB
        // buffer and the next one does not.
        EXPECT_EQ(expected.size() <= kBuffer, points <= last_fitting);
        ASSERT_TRUE(client.sendSet(set));
        const auto sets = server.requests("set");
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].content_length, int64_t(expected.size()));
        // Compared through ==, so a mismatch does not print bodies several hundred KiB long.
        EXPECT_TRUE(sets[0].body == expected);
    }
}

TEST_F(SceneClientTest, GetFailsOnAnErrorStatusOrAMalformedScene) {
    Client client(settings());
    SetMessage set;
    set.scene->entities = {quad("/q")};
    ASSERT_TRUE(client.sendSet(set));
    // The first 20 bytes are the message header (version, session, message id, timestamp), so the
    // rest is the scene alone, as a get reply carries it.
    std::string good = server.requests("set").at(0).body.substr(20);  // the bare scene

    std::string badHash = good;
    // Flipping one bit of the scene's leading hash field makes the stored hash disagree with the
    // content.
    badHash[0] ^= 1;
    std::string unknownTag = good;
    unknownTag[24] = 9;  // the mesh's type tag
    const struct {
        const char* name;
        std::optional<std::string> reply;
        int status;
    } cases[] = {
        {"ErrorPage", std::nullopt, 500},
        {"NotFound", std::nullopt, 404},
        {"HashMismatch", badHash, 200},
        {"UnknownTag", unknownTag, 200},
        {"Truncated", good.substr(0, good.size() - 3), 200},
        {"Empty", std::string(), 200},
    };
    // Each case swaps in a raw reply body (none for the error statuses) and the status the server
    // answers with.
    for (const auto& c : cases) {
        server.setRawGetReply(c.reply);
        server.refuse("get", c.status);
        // Set before every call: a failed get must leave error_message as it was rather than write
        // its own text.
        client.error_message = "kept";
        std::shared_ptr<Scene> scene;
        // A malformed reply must come back as a null scene, not as an exception out of sendGet.
        EXPECT_NO_THROW(scene = client.sendGet(GetMessage())) << c.name;
        EXPECT_FALSE(scene) << c.name;
        EXPECT_EQ(client.getErrorMessage(), "kept") << c.name;
    }
    // Restoring status 200 with the unmodified scene shows that the failures came from the mangled
    // bytes alone.
    server.refuse("get", 200);
    server.setRawGetReply(good);
    EXPECT_TRUE(client.sendGet(GetMessage()));
}

TEST_F(SceneClientTest, RefusedOrUnreachableSetAndDeleteReturnFalse) {
    // Both requests are answered with status 500; the client reports false and again writes no
    // error message.
    server.refuse("set", 500);
    server.refuse("delete", 500);
    Client client(settings());
    client.error_message = "kept";
    EXPECT_FALSE(client.sendSet(SetMessage()));
    EXPECT_FALSE(client.sendDelete(DeleteMessage()));
    EXPECT_EQ(client.getErrorMessage(), "kept");

    ClientSettings closed = settings();
    // Binding port 0 and then closing the socket leaves a port that was free a moment ago and has
    // no listener, so each request fails to connect.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    closed.port = socket.address().port();
    socket.close();
    Client unreachable(closed);
    EXPECT_FALSE(unreachable.sendSet(SetMessage()));
    EXPECT_FALSE(unreachable.sendDelete(DeleteMessage()));
    EXPECT_FALSE(unreachable.sendGet(GetMessage()));
    // A connection failure sets no error message either.
    EXPECT_EQ(unreachable.getErrorMessage(), "");
}

}  // namespace
}  // namespace ms
