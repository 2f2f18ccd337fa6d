// The operations the module installs over the renderer connector, against the stand-in
// renderer: connecting, replacing and failing, the start and stop commands through the
// simulated host, and the forwarding operations as the renderer receives them.
#include "vectorworks/module/connector_operations.h"

#include <gtest/gtest.h>

#include "QzPlugin/qz_sync_client.h"
#include "ms/client.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/scene.h"
#include "ms/scene_message.h"
#include "ms/transform.h"
#include "tests/QzPlugin/standin_install.h"
#include "tests/support/scoped_environment.h"
#include "tests/vectorworks/host_fixture.h"

namespace link_test {
namespace {

using QzPlugin::test::exchangesOf;
using QzPlugin::test::StandinInstall;
using vectorworks::connectorSyncClient;
using vectorworks::getPluginContext;

class ConnectorOperationsTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        vectorworks::installConnectorOperations(vectorworks::syncClientOps());
        documentPath = (folder.path() / "House.vwx").string();
        host.setDocument(simulated_host::describeDocument("file " + documentPath + R"(
            layer Design-1 design perspective
            active Design-1
        )"));
    }
    void TearDown() override {
        vectorworks::destroySyncClient();
        HostTest::TearDown();
    }

    // The connector keeps its install folder process-wide; point it at this install.
    static void useInstall(const StandinInstall& install) {
        ASSERT_TRUE(QzPlugin::setInstallFolder(QzPlugin::fromUtf8(install.folder()).c_str()));
    }
    std::u16string path() const { return mu::ConvertUtf8ToWide(documentPath); }
    // Connects on the host's main thread, as the start command does; the host aborts
    // the program should it not return in time.
    int32_t connect() {
        int32_t result = -1;
        host.runOnMain([&] { result = vectorworks::connectSyncClient(path()); },
                       std::chrono::minutes(3));
        return result;
    }
    // The model path the renderer is told: the document path marked for the live link.
    std::string modelPath() const { return documentPath + "[M_Realtime]"; }

    std::string documentPath;
};

// Runs the stand-in as a renderer started before the link, and waits until its scene
// server answers: the connect's availability probe then meets a renderer that is up,
// not one still starting on a loaded machine. False when it never answers.
bool runAnsweringRenderer(StandinInstall& install) {
    install.run("qz_halcyn.exe", {});
    const nlohmann::json started = install.first("started");
    if (!started.is_object())
        return false;
    ms::ClientSettings settings;
    settings.port = started["second_port"].get<uint16_t>();
    return QzPlugin::test::eventually([&] { return ms::Client(settings).isServerAvailable(1000); });
}

// The scene the renderer holds, read back from its scene server.
std::shared_ptr<ms::Scene> rendererScene() {
    ms::ClientSettings settings;
    settings.port = QzPlugin::getSessionPort();
    settings.timeout_ms = 30000;
    ms::Client client(settings);
    return client.sendGet(ms::GetMessage());
}

TEST_F(ConnectorOperationsTest, ConnectCreatesOneClientAndTheNextConnectReplacesIt) {
    {
        StandinInstall install;
        useInstall(install);
        EXPECT_EQ(connect(), 0);
        ASSERT_NE(connectorSyncClient(), nullptr);
        EXPECT_EQ(QzPlugin::syncMode(), 1);
        EXPECT_EQ(vectorworks::openModel(), 0);
        // The renderer runs now: connecting again replaces the client.
        EXPECT_EQ(connect(), 0);
        EXPECT_NE(connectorSyncClient(), nullptr);
        EXPECT_EQ(vectorworks::openModel(), 0);
    }

    // Nothing installed: the connect procedure's own code, the old client destroyed and
    // no new one; opening the model then answers at once without a renderer.
    QzPlugin::test::ScopedShmPrefix prefix;
    link_test::TempFolder store;
    link_test::ScopedEnvironment registry(platform::registryRootVariable, store.str().c_str());
    QzPlugin::setInstallFolder(u"");
    EXPECT_EQ(connect(), 1);
    EXPECT_EQ(connectorSyncClient(), nullptr);
    EXPECT_EQ(vectorworks::openModel(), 9);
    vectorworks::destroySyncClient();  // none: nothing happens
    EXPECT_EQ(connectorSyncClient(), nullptr);
}

TEST_F(ConnectorOperationsTest, WithoutAClientEveryOperationIsCalm) {
    ASSERT_EQ(connectorSyncClient(), nullptr);
    const vectorworks::Matrix16 matrix{};
    const float three[9] = {};
    vectorworks::beginObject(u"o", matrix, 1);
    vectorworks::addMesh(u"m", 3, three, three, three, 3, std::array<int32_t, 3>{0, 1, 2}.data());
    vectorworks::endObject();
    vectorworks::instanceObject(u"o", u"i", matrix, 1);
    vectorworks::removeObject(u"o");
    vectorworks::addTriangle(u"o", three, three, three);
    vectorworks::beginMaterial(u"m");
    vectorworks::setMaterialFloat(u"m", u"k", 1);
    vectorworks::addLight(u"L");
    vectorworks::setLightTransform(u"L", matrix);
    vectorworks::setLightGroup(u"0", u"doc");
    vectorworks::sendLights();
    vectorworks::sendCamera({}, 1);
    vectorworks::addView(u"v", u"v", {}, 1);
    vectorworks::sendViews();
    vectorworks::flushSyncClient();
    EXPECT_EQ(vectorworks::openModel(), 9);
    EXPECT_EQ(connectorSyncClient(), nullptr);
}

// The designer's road: the start button connects (renderer launched, session
// configured, model opened), the second click stops and leaves the client in place.
TEST_F(ConnectorOperationsTest, StartAgainstTheRendererAndStopThroughTheHost) {
    StandinInstall install;
    useInstall(install);
    host.runOnMain([] { getPluginContext().dispatchModeBarButton(0); }, std::chrono::minutes(3));
    EXPECT_TRUE(getPluginContext().toggleState(0));
    EXPECT_EQ(contextCalls, std::vector<std::string>{"start"});
    EXPECT_TRUE(host.alerts().empty());
    EXPECT_EQ(getPluginContext().pendingMessage(), u"");
    ASSERT_NE(connectorSyncClient(), nullptr);
    EXPECT_EQ(install.count("started"), 1);
    ASSERT_EQ(trackedEvents(), std::vector<std::string>{"S_start"});
    EXPECT_EQ(kitLog->events[0].second["qz_version"], "2.11.0");
    EXPECT_EQ(vectorworks::openModel(), 0);

    host.runOnMain([] { getPluginContext().dispatchModeBarButton(0); });
    EXPECT_FALSE(getPluginContext().toggleState(0));
    EXPECT_EQ(contextCalls, (std::vector<std::string>{"start", "stop"}));
    EXPECT_NE(connectorSyncClient(), nullptr);
}

// What the observers and commands hand over reaches the renderer as they meant it.
TEST_F(ConnectorOperationsTest, ForwardingOperationsReachTheRenderer) {
    StandinInstall install;
    useInstall(install);
    ASSERT_TRUE(runAnsweringRenderer(install));
    ASSERT_EQ(connect(), 0);

    vectorworks::beginMaterial(u"Brick");
    vectorworks::setMaterialType(u"Brick", 0);
    vectorworks::setMaterialFloat(u"Brick", u"roughness", 0.5f);
    // A quad at the origin, then an instance of it moved by (5, 0, 0), and a second
    // object that is removed after the first flush.
    const vectorworks::Matrix16 identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const vectorworks::Matrix16 moved{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
    const float positions[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const float normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float uvs[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    const int32_t indices[6] = {0, 1, 2, 0, 2, 3};
    for (const char16_t* name : {u"quad", u"spare"}) {
        vectorworks::beginObject(name, identity, 1);
        vectorworks::addMesh(u"Brick", 4, positions, normals, uvs, 6, indices);
        vectorworks::endObject();
    }
    vectorworks::instanceObject(u"quad", u"copy", moved, 1);
    vectorworks::flushSyncClient();

    auto scene = rendererScene();
    ASSERT_NE(scene, nullptr);
    std::map<std::string, size_t> triangles;
    std::map<std::string, int32_t> materials;
    std::shared_ptr<ms::Transform> copy;
    for (const auto& entity : scene->entities) {
        if (auto mesh = std::dynamic_pointer_cast<ms::Mesh>(entity))
            triangles[mesh->path] = mesh->indices.size() / 3;
        else if (auto transform = std::dynamic_pointer_cast<ms::Transform>(entity);
                 transform && transform->path == "/copy")
            copy = transform;
    }
    for (const auto& asset : scene->assets)
        if (std::dynamic_pointer_cast<ms::Material>(asset))
            materials[asset->name] = asset->id;
    // Each material rides on a hidden one-triangle carrier mesh.
    const std::map<std::string, size_t> carriers{{"/Brick_mtlCache", 1},
                                                 {"/No Material_mtlCache", 1}};
    auto withCarriers = [&](std::map<std::string, size_t> meshes) {
        meshes.insert(carriers.begin(), carriers.end());
        return meshes;
    };
    EXPECT_EQ(triangles, withCarriers({{"/quad", 2}, {"/spare", 2}}));
    // Ids in order of first use after "No Material".
    EXPECT_EQ(materials, (std::map<std::string, int32_t>{{"No Material", 0}, {"Brick", 1}}));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->reference, "/quad");
    EXPECT_EQ(copy->position.x, 5.0f);

    vectorworks::removeObject(u"spare");
    vectorworks::flushSyncClient();
    scene = rendererScene();
    ASSERT_NE(scene, nullptr);
    triangles.clear();
    for (const auto& entity : scene->entities)
        if (auto mesh = std::dynamic_pointer_cast<ms::Mesh>(entity))
            triangles[mesh->path] = mesh->indices.size() / 3;
    EXPECT_EQ(triangles, withCarriers({{"/quad", 2}}));

    // Lights are entity kind 1 by name; the transform goes under its own key.
    vectorworks::addLight(u"Sun");
    vectorworks::setLightInt(u"Sun", u"on", 1);
    vectorworks::setLightFloat(u"Sun", u"brightness", 2.0f);
    vectorworks::setLightString(u"Sun", u"type", u"Spot");
    vectorworks::setLightTransform(u"Sun", moved);
    vectorworks::addLight(u"Gone");
    vectorworks::removeLight(u"Gone");
    vectorworks::setLightGroup(u"0", u"House.vwx");
    vectorworks::sendLights();
    auto lights = exchangesOf(install, 14, 1);
    ASSERT_EQ(lights.size(), 1u);
    // Written out by hand: keys in byte order, compact.
    EXPECT_EQ(lights[0]["strings"][0],
              R"({"groups":[{"id":"0","name":"House.vwx"}],"lights":[{"brightness":2.0,"on":1,)"
              R"("transform":[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,5.0,0.0,0.0,1.0],)"
              R"("type":"Spot"}],"model_file_path":")" +
                  modelPath() + R"("})");

    vectorworks::sendCamera({1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.5f);
    auto camera = exchangesOf(install, 5, 1);
    ASSERT_EQ(camera.size(), 1u);
    // The nine floats 1..9 little-endian, from python3 struct.pack('<9f', ...).hex().
    EXPECT_EQ(camera[0]["blocks"][0],
              "0000803f0000004000004040000080400000a0400000c0400000e0400000004100001041");
    EXPECT_EQ(camera[0]["floats"][0], 0.5);
    EXPECT_EQ(camera[0]["strings"][0], modelPath());

    // The views go under the active document's file name.
    vectorworks::addView(u"North", u"North", {1, 2, 3, 4, 5, 6, 7, 8, 9}, 1.5f);
    vectorworks::sendViews();
    auto views = exchangesOf(install, 4, 1);
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]["strings"], nlohmann::json({"House.vwx", "North", "North"}));
    EXPECT_EQ(views[0]["floats"], nlohmann::json({1.5}));
}

}  // namespace
}  // namespace link_test
