// The facade's renderer-socket commands against the stand-in renderer, launched by the
// facade's own connect from a temporary install.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "QzPlugin/qz_reza_dive.h"
#include "QzPlugin/qz_sync_client.h"
#include "ms/client.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/scene.h"
#include "ms/scene_message.h"
#include "tests/QzPlugin/standin_install.h"

namespace QzPlugin {
namespace {

using test::exchangesOf;
using test::StandinInstall;

struct ClientDeleter {
    void operator()(QzSyncClient* client) const { client->destroy(); }
};
using ClientPtr = std::unique_ptr<QzSyncClient, ClientDeleter>;

// Connects through the facade as the host does; the renderer is launched.
ClientPtr connectClient(const StandinInstall& install) {
    int32_t mode = 1;
    setSyncMode(&mode);
    EXPECT_TRUE(setInstallFolder(fromUtf8(install.folder()).c_str()));
    EXPECT_EQ(connectRenderer(u"/tmp/doc.vwx"), 0);
    EXPECT_EQ(startRenderSession("127.0.0.1", 1, 300000, "VectorWorks"), 0);
    ClientPtr client(createSyncClient());
    client->setSceneSettings(0.1f, 3, 0);
    client->setModelPath(u"/tmp/doc.vwx");
    EXPECT_EQ(client->openModel(), 0);
    return client;
}

TEST(QzSyncClientRenderer, CommandsOnTheSocket) {
    StandinInstall install("2.11.0", true, {"--int-reply", "3", "--string-reply", "answer"});
    ClientPtr client = connectClient(install);
    EXPECT_EQ(getSessionPort(), install.first("started")["second_port"].get<int>());

    const float block[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    client->sendCamera(block, 0.75f);
    auto camera = exchangesOf(install, 5, 1);
    ASSERT_EQ(camera.size(), 1u);
    // The nine floats 1..9 little-endian, from python3 struct.pack('<9f', ...).hex().
    EXPECT_EQ(camera[0]["blocks"][0],
              "0000803f0000004000004040000080400000a0400000c0400000e0400000004100001041");
    EXPECT_EQ(camera[0]["floats"][0], 0.75);
    EXPECT_EQ(camera[0]["strings"][0], "/tmp/doc.vwx[M_Realtime]");
    EXPECT_FALSE(camera[0].contains("error"));

    // An empty document name sends nothing and keeps the views.
    client->addView(u"v1", u"s1", block, 1.0f);
    client->addView(u"v2", u"s2", block, 2.0f);
    client->sendViews(u"");
    client->sendViews(u"doc");
    client->sendViews(u"doc");
    auto views = exchangesOf(install, 4, 2);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[0]["strings"], nlohmann::json({"doc", "v1", "s1", "v2", "s2"}));
    EXPECT_EQ(views[0]["ints"], nlohmann::json({2}));
    EXPECT_EQ(views[0]["floats"], nlohmann::json({1.0, 2.0}));
    EXPECT_EQ(views[1]["ints"], nlohmann::json({0}));

    client->sendParameterSetB();
    client->sendParameterSetC();
    client->sendTextPair(u"a", u"b");
    EXPECT_EQ(exchangesOf(install, 12, 1).at(0)["strings"][0],
              R"({"model_file_path":"/tmp/doc.vwx[M_Realtime]"})");
    EXPECT_EQ(exchangesOf(install, 22, 1).at(0)["strings"][0], "null");
    EXPECT_EQ(exchangesOf(install, 6, 1).at(0)["strings"], nlohmann::json({"a", "b"}));

    client->addCameraAnimation(u"Cam1");
    client->addKeyFrame(QzSync::CameraTrack, u"Cam1", 2.0);
    client->sendCameraAnimations();
    EXPECT_EQ(exchangesOf(install, 18, 1).at(0)["strings"][0],
              R"({"CameraAnimations":[{"FrameData":[{"T":2.0}],"Name":"Cam1"}]})");
    EXPECT_EQ(client->addKeyFrame(QzSync::CameraTrack, u"Cam1", 3.0), -1);

    char16_t small[3] = {u'x', u'x', u'x'};
    EXPECT_EQ(client->requestModelText(small, 3), 7);  // "answer" + NUL does not fit
    EXPECT_EQ(small[0], u'x');
    char16_t text[8] = {};
    EXPECT_EQ(client->requestModelText(text, 8), 7);
    EXPECT_EQ(std::u16string(text), u"answer");
    EXPECT_EQ(exchangesOf(install, 10, 2).at(0)["strings"][0], "/tmp/doc.vwx[M_Realtime]");

    EXPECT_EQ(client->submitText(u"t"), 3);
    EXPECT_EQ(client->submitText(nullptr), 0);
    EXPECT_EQ(exchangesOf(install, 9, 1).size(), 1u);
}

TEST(QzSyncClientRenderer, NegativeAnswerIsStoredAsZero) {
    StandinInstall install("2.11.0", true, {"--int-reply", "-5"});
    ClientPtr client = connectClient(install);
    EXPECT_EQ(client->submitText(u"t"), 0);
    EXPECT_EQ(client->link()->lastSubmitAnswer(), 0);
}

// With no status block nothing is sent and nothing waits.
TEST(QzSyncClientRenderer, NoRendererNoExchange) {
    test::ScopedShmPrefix prefix;
    int32_t mode = 1;
    setSyncMode(&mode);
    ClientPtr client(createSyncClient());
    const float block[9] = {};
    client->sendCamera(block, 1.0f);
    client->sendParameterSetA();
    EXPECT_FALSE(rendererSocket().isConnected());
    char16_t text[4] = {u'x'};
    EXPECT_EQ(client->requestModelText(text, 4), -1);
    EXPECT_EQ(text[0], u'x');
}

}  // namespace
}  // namespace QzPlugin

namespace QzPlugin {
namespace {

// The scene the renderer holds, read back from its scene server.
std::shared_ptr<ms::Scene> rendererScene() {
    ms::ClientSettings settings;
    settings.port = getSessionPort();
    settings.timeout_ms = 30000;
    ms::Client client(settings);
    return client.sendGet(ms::GetMessage());
}

struct Received {
    std::map<std::string, size_t> triangles;       // mesh path -> triangle count
    std::map<std::string, std::set<int32_t>> ids;  // mesh path -> material ids of its faces
    std::map<std::string, int32_t> materials;      // material name -> id
};

// The entry under `key`, or nothing: a mesh or material the renderer lacks must not
// read as one with no triangles or id 0.
template <class Map>
std::optional<typename Map::mapped_type> entry(const Map& map, const std::string& key) {
    const auto found = map.find(key);
    if (found == map.end())
        return std::nullopt;
    return found->second;
}

Received received(const ms::Scene& scene) {
    Received r;
    for (const auto& entity : scene.entities)
        if (auto mesh = std::dynamic_pointer_cast<ms::Mesh>(entity)) {
            r.triangles[mesh->path] = mesh->indices.size() / 3;
            r.ids[mesh->path].insert(mesh->material_ids.begin(), mesh->material_ids.end());
        }
    for (const auto& asset : scene.assets)
        if (std::dynamic_pointer_cast<ms::Material>(asset))
            r.materials[asset->name] = asset->id;
    return r;
}

// One object: a quad (2 triangles), or with `fan` a fan of `fan` triangles.
void handOver(QzSyncClient& client, int i, int triangles) {
    const std::u16string name = u"obj" + fromUtf8(std::to_string(i));
    const std::u16string material = u"mat" + fromUtf8(std::to_string(i % 5));
    const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, float(i), 0, 0, 1};
    std::vector<float> positions, normals, uvs;
    std::vector<int32_t> indices;
    for (int v = 0; v < triangles + 2; ++v) {
        positions.insert(positions.end(), {float(v), float(v * v % 7), 0});
        normals.insert(normals.end(), {0, 0, 1});
        uvs.insert(uvs.end(), {float(v), 0});
    }
    for (int t = 0; t < triangles; ++t) indices.insert(indices.end(), {0, t + 1, t + 2});
    client.beginObject(name.c_str(), matrix, true);
    client.addMesh(material.c_str(), int32_t(positions.size() / 3), positions.data(),
                   normals.data(), uvs.data(), int32_t(indices.size()), indices.data(), 0);
    client.endObject();
}

// The host's road through the facade alone: connect (launching the renderer), open the
// model, hand over 100 objects with materials, flush; then one edit and one removal.
TEST(QzSyncClientRenderer, EndToEnd) {
    StandinInstall install;
    ClientPtr client = connectClient(install);
    for (int m = 0; m < 5; ++m) {
        const std::u16string material = u"mat" + fromUtf8(std::to_string(m));
        client->beginMaterial(material.c_str());
        client->setMaterialType(material.c_str(), 0);
        client->setMaterialFloat(material.c_str(), u"roughness", 0.25f * float(m));
    }
    for (int i = 0; i < 100; ++i) handOver(*client, i, 2);
    // A transfer that did not reach the renderer whole (it stopped answering, say) ends
    // the test here, apart from what the renderer holds.
    ASSERT_TRUE(client->flush()) << "the first transfer did not reach the renderer";

    auto scene = rendererScene();
    ASSERT_NE(scene, nullptr);
    const Received first = received(*scene);
    // Material ids are given in order of first use; "No Material" holds 0. An absent
    // entry prints as nullopt, an empty mesh as 0 triangles.
    for (int m = 0; m < 5; ++m) {
        const std::string name = "mat" + std::to_string(m);
        EXPECT_EQ(entry(first.materials, name), std::optional<int32_t>(m + 1)) << name;
    }
    EXPECT_EQ(entry(first.materials, "No Material"), std::optional<int32_t>(0));
    for (int i = 0; i < 100; ++i) {
        const std::string path = "/obj" + std::to_string(i);
        EXPECT_EQ(entry(first.triangles, path), std::optional<size_t>(2)) << path;
        EXPECT_EQ(entry(first.ids, path), std::optional(std::set<int32_t>{i % 5 + 1})) << path;
    }

    handOver(*client, 7, 5);
    client->removeObject(u"obj9");
    auto& entities = dynamic_cast<QzRezaDive&>(*client->link()).entityManager();
    std::vector<std::string> dirty;
    for (const auto& entity : entities.getDirtyGeometries()) dirty.push_back(entity->path);
    EXPECT_EQ(dirty, std::vector<std::string>{"/obj7"});
    ASSERT_EQ(entities.getDeleted().size(), 1u);
    EXPECT_EQ(entities.getDeleted()[0].name, "/obj9");
    ASSERT_TRUE(client->flush()) << "the edit did not reach the renderer";

    scene = rendererScene();
    ASSERT_NE(scene, nullptr);
    Received second = received(*scene);
    Received expected = first;
    expected.triangles["/obj7"] = 5;
    expected.triangles.erase("/obj9");
    expected.ids.erase("/obj9");
    EXPECT_EQ(second.triangles, expected.triangles);
    EXPECT_EQ(second.ids, expected.ids);
    EXPECT_EQ(second.materials, expected.materials);

    const float block[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    client->sendCamera(block, 0.5f);
    auto camera = exchangesOf(install, 5, 1);
    ASSERT_EQ(camera.size(), 1u);
    EXPECT_EQ(camera[0]["blocks"][0],
              "0000803f0000004000004040000080400000a0400000c0400000e0400000004100001041");
    EXPECT_EQ(camera[0]["floats"][0], 0.5);

    client->addLight(u"L1");
    client->setEntityFloat(QzSync::Light, u"L1", u"brightness", 2.0f);
    client->setEntityString(QzSync::Light, u"L1", u"type", u"Spot");
    client->setLightGroup(u"0", u"doc");
    client->sendLights();
    auto lights = exchangesOf(install, 14, 1);
    ASSERT_EQ(lights.size(), 1u);
    // Written out by hand: keys in byte order, compact.
    EXPECT_EQ(lights[0]["strings"][0],
              R"({"groups":[{"id":"0","name":"doc"}],"lights":[{"brightness":2.0,"type":"Spot"}],)"
              R"("model_file_path":"/tmp/doc.vwx[M_Realtime]"})");
}

}  // namespace
}  // namespace QzPlugin
