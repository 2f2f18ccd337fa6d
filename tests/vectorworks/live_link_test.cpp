// The whole live link: the simulated host plays its document to the module's listener
// and observers, the connector ships the scene to a stand-in renderer running in this
// process, and the renderer's scene server tells what arrived after each step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "QzPlugin/qz_sync_client.h"
#include "QzPlugin/render_session.h"
#include "QzPlugin/text_conversion.h"
#include "ms/material.h"
#include "ms/mesh.h"
#include "ms/scene.h"
#include "ms/scene_message.h"
#include "ms/transform.h"
#include "mu/debug.h"
#include "tests/QzPlugin/standin_install.h"
#include "tests/support/scoped_environment.h"
#include "tests/vectorworks/host_fixture.h"
#include "tests/vectorworks/scene_builder.h"
#include "tools/standin_renderer/native_renderer.h"
#include "vectorworks/material_trace.h"
#include "vectorworks/module/connector_operations.h"
#include "vectorworks/sync_tool_event_sink.h"

namespace link_test {
namespace {

using namespace std::chrono_literals;
using QzPlugin::test::StandinInstall;
using QzVantrelForVectorWorks::QzSyncTool_EventSink;

// What the scene-protocol requests the renderer received carried: "material <name>" for
// each set material, "mesh <path>", "transform <path>" for each set entity, "delete
// <path>" for each deleted one.
std::vector<std::string> received(standin::SceneServer& server) {
    std::vector<std::string> lines;
    for (const auto& request : server.requests()) {
        if (auto set = std::dynamic_pointer_cast<ms::SetMessage>(request.message)) {
            for (const auto& asset : set->scene->assets)
                if (std::dynamic_pointer_cast<ms::Material>(asset))
                    lines.push_back("material " + asset->name);
            for (const auto& entity : set->scene->entities)
                lines.push_back(
                    (std::dynamic_pointer_cast<ms::Mesh>(entity) ? "mesh " : "transform ") +
                    entity->path);
        } else if (auto removal = std::dynamic_pointer_cast<ms::DeleteMessage>(request.message)) {
            for (const auto& entity : removal->entities) lines.push_back("delete " + entity.name);
        }
    }
    return lines;
}

// The renderer's model (modelLines).
std::set<std::string> model(standin::SceneServer& server) {
    const auto scene = server.scene();  // held: the lines are read from its entities
    return modelLines(*scene);
}

// The properties of the last material of that name the renderer received, each as text:
// strings as they stand, integers and floats in decimal (floats with 9 digits).
std::map<std::string, std::string> receivedMaterial(standin::SceneServer& server,
                                                    const std::string& name) {
    std::map<std::string, std::string> properties;
    for (const auto& request : server.requests()) {
        auto set = std::dynamic_pointer_cast<ms::SetMessage>(request.message);
        for (const auto& asset : set ? set->scene->assets : decltype(set->scene->assets){}) {
            auto material = std::dynamic_pointer_cast<ms::Material>(asset);
            if (!material || material->name != name)
                continue;
            properties.clear();
            for (int i = 0; i < material->getPropertyCount(); ++i) {
                const ms::MaterialProperty& p = *material->getProperty(i);
                std::string& text = properties[p.name];
                if (p.type == ms::MaterialProperty::Type::String) {
                    text.assign(p.data.data(), strnlen(p.data.data(), p.data.size()));
                } else if (p.type == ms::MaterialProperty::Type::Int) {
                    text = std::to_string(p.get<int32_t>());
                } else {
                    for (size_t k = 0; k < p.data.size() / sizeof(float); ++k) {
                        float v;
                        std::memcpy(&v, p.data.data() + k * sizeof v, sizeof v);
                        char number[32];
                        std::snprintf(number, sizeof number, "%s%.9g", k ? " " : "", v);
                        text += number;
                    }
                }
            }
        }
    }
    return properties;
}

// The points and triangle indices of a mesh the renderer holds, as "x,y,z" and index text.
std::pair<std::vector<std::string>, std::vector<int32_t>> meshGeometry(standin::SceneServer& server,
                                                                       const std::string& path) {
    std::pair<std::vector<std::string>, std::vector<int32_t>> geometry;
    const auto scene = server.scene();
    for (const auto& entity : scene->entities) {
        auto mesh = std::dynamic_pointer_cast<ms::Mesh>(entity);
        if (!mesh || mesh->path != path)
            continue;
        for (const auto& p : mesh->points) {
            char point[96];
            std::snprintf(point, sizeof point, "%g,%g,%g", p.x, p.y, p.z);
            geometry.first.push_back(point);
        }
        geometry.second.assign(mesh->indices.begin(), mesh->indices.end());
    }
    return geometry;
}

class LiveLinkTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        vectorworks::installConnectorOperations(vectorworks::syncClientOps());
        ASSERT_TRUE(QzPlugin::setInstallFolder(QzPlugin::fromUtf8(install.folder()).c_str()));
        auto document =
            simulated_host::describeDocument("file " + (folder.path() / "House.vwx").string() +
                                             "\nlayer Design-1 design perspective");
        document.graphics = houseScene();
        host.setDocument(std::move(document));
    }
    void TearDown() override {
        if (sink)
            host.runOnMain([&] { sink->release(); });
        vectorworks::destroySyncClient();
        if (renderer)
            renderer->stop();
        HostTest::TearDown();
    }

    void startRenderer(std::vector<std::vector<std::string>> queryReplies = {}) {
        standin::RendererOptions options;
        options.query_script = std::move(queryReplies);
        renderer = std::make_unique<standin::NativeRenderer>(options);
        ASSERT_TRUE(renderer->start()) << renderer->error();
        // The blocks are published on the renderer's own thread; the connector must find
        // them, or it launches a renderer of its own.
        ASSERT_TRUE(QzPlugin::test::eventually([] { return QzPlugin::isStatusMappingPresent(); }));
    }
    // Makes and activates the sink, then clicks start or stop; the main thread's limit
    // ends a hung click.
    void click() {
        if (!sink) {
            host.runOnMain([&] {
                sink = new QzSyncTool_EventSink(nullptr, std::make_shared<vectorworks::VgsListener>(
                                                             vectorworks::makeObservers, limits));
            });
            host.activateTool(*sink);
        }
        host.runOnMain([&] { sink->onModeBarButton(0); }, std::chrono::minutes(3));
    }

    // Starts the renderer and the link; the scene's full send is cleared from the
    // renderer's requests.
    void startLink() {
        startRenderer();
        click();
        ASSERT_TRUE(vectorworks::getPluginContext().toggleState(0));
        // The start returns once the first send is marked, which may be before the graphics
        // thread has left that change block.
        host.waitForGraphics();
        renderer->sceneServer().clearRequests();
    }

    // startLink with a host that returns from unregistering at once and a stop that waits
    // 20 ms for a call still running, so that a test can hold a call past the stop.
    void startLinkWithShortStop() {
        host.setUnregisterWaits(false);
        limits.unregister = 20ms;
        startLink();
    }

    StandinInstall install;
    std::unique_ptr<standin::NativeRenderer> renderer;
    QzSyncTool_EventSink* sink = nullptr;
    // The listener's limits, read when the first click makes the sink: no progress hold.
    vectorworks::VgsListener::Limits limits{.sleep = [](std::chrono::milliseconds) {}};
};

// A point, a spot and a profile light, each behind a light proxy whose host object
// (added to the host by addLightObjects) carries its display name.
std::vector<simulated_host::SceneLight> threeLights() {
    using namespace platform::vgs;
    return {{{20, 1},
             kPointLight,
             PointLightParameters{{1500, -2500, 1200}, {1, 0.8, 0.6}, 120},
             {90, 1}},
            {{20, 2},
             kSpotLight,
             SpotLightParameters{{2000, 1000, 2500}, {1, 0, 0}, {0, 1, 0.5}, 0, 0.35, 60},
             {90, 2}},
            {{20, 3},
             kProfileLight,
             ProfileLightParameters{
                 {0.5, 0.5, 1},
                 {{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {3000, 4000, 500, 1}}},
                 "IESNA:LM-63-2002\n[TEST] desk\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0\n",
                 12.5},
             {90, 3}}};
}

void addLightObjects(simulated_host::HostObjects& objects) {
    const std::pair<std::u16string, platform::vgs::HostId> lights[] = {
        {u"Desk lamp", {90, 1}}, {u"Porch", {90, 2}}, {u"Hall \u00dc", {90, 3}}};
    uint8_t n = 1;
    for (const auto& [name, proxy] : lights) {
        platform::host::ObjectUuid uuid{};
        uuid.fill(n++);
        objects.addLight(name, uuid, proxy);
    }
}

// The point light of threeLights as the renderer gets it, worked out by hand: its colour
// times 255, its position scaled by 0.1 with x and y exchanged, the name of its host
// object.
nlohmann::json deskLamp() {
    return {{"brightness", 120.0},
            {"group_id", "0"},
            {"id", "20_1"},
            {"light_color", {255.0, 204.0, 153.0}},
            {"light_name", "Desk lamp"},
            {"path", "Lights/20_1"},
            {"transform", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -250, 150, 120, 1}},
            {"type", 0}};
}

// The stand-in's exchanges of one renderer-socket command once there are `count` (the
// stand-in records an exchange after its connection closed).
std::vector<standin::NativeExchange> exchangesOf(standin::NativeRenderer& renderer, int32_t command,
                                                 size_t count) {
    std::vector<standin::NativeExchange> found;
    QzPlugin::test::eventually([&] {
        found.clear();
        for (auto& exchange : renderer.exchanges())
            if (exchange.command == command)
                found.push_back(exchange);
        return found.size() >= count;
    });
    return found;
}

// The lights of a lights document, by id; empty when the document does not parse.
std::map<std::string, nlohmann::json> lightsById(const standin::NativeExchange& exchange) {
    std::map<std::string, nlohmann::json> byId;
    if (exchange.strings.size() != 1)
        return byId;
    const auto document = nlohmann::json::parse(utf8(exchange.strings[0]), nullptr, false);
    if (!document.is_object() || !document.contains("lights"))
        return byId;
    for (const auto& light : document["lights"])
        if (light.is_object())
            byId[light.value("id", "")] = light;
    return byId;
}

// A camera exchange as the bytes on the socket, in hex: the command, the camera block,
// the field of view, and the model path as count and UTF-16LE.
std::string cameraFrameHex(const standin::NativeExchange& exchange) {
    std::string bytes(reinterpret_cast<const char*>(&exchange.command), 4);
    if (exchange.blocks.size() != 1 || exchange.floats.size() != 1 || exchange.strings.size() != 1)
        return "malformed";
    bytes += exchange.blocks[0];
    bytes.append(reinterpret_cast<const char*>(&exchange.floats[0]), 4);
    const int32_t units = int32_t(exchange.strings[0].size());
    bytes.append(reinterpret_cast<const char*>(&units), 4);
    for (char16_t unit : exchange.strings[0]) {
        bytes += char(unit & 0xff);
        bytes += char(unit >> 8);
    }
    std::string hex;
    for (unsigned char b : bytes) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

TEST_F(LiveLinkTest, StartSyncsTheDocumentAnEditSendsOnlyItsChangeAndStopSendsNothing) {
    // The trail of this test in a folder of its own, its lines also taken from the debug
    // output.
    ScopedEnvironment temporary("TMPDIR", folder.str().c_str());
    auto lines = std::make_shared<std::pair<std::mutex, std::string>>();
    const mu::DebugOutput previous = mu::SetDebugOutput([lines](std::string_view text) {
        std::lock_guard lock(lines->first);
        if (text.find(" event=") != std::string_view::npos)
            lines->second += text;
    });
    startRenderer();
    click();
    ASSERT_TRUE(vectorworks::getPluginContext().toggleState(0));
    auto& server = renderer->sceneServer();
    std::set<std::string> expected = {
        "mesh " + kTriangleMesh + " 1",
        "mesh " + kQuadMesh + " 2",
        "instance /3/1 of " + kTriangleMesh + " x=0",
        "instance /3/2 of " + kTriangleMesh + " x=10",
        "instance /3/3 of " + kQuadMesh + " x=20",
    };
    auto withoutCarriers = [](std::set<std::string> lines) {
        std::erase_if(lines, [](const std::string& line) {
            return line.find("_mtlCache") != std::string::npos;
        });
        return lines;
    };
    EXPECT_EQ(withoutCarriers(model(server)), expected);
    EXPECT_TRUE(server.orderViolations().empty());
    EXPECT_TRUE(host.alerts().empty());

    // A move sends the one instance.
    server.clearRequests();
    ASSERT_TRUE(
        host.moveObject({3, 2}, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {15, 0, 0, 1}}}));
    EXPECT_EQ(received(server), std::vector<std::string>{"transform /3/2"});
    expected.erase("instance /3/2 of " + kTriangleMesh + " x=10");
    expected.insert("instance /3/2 of " + kTriangleMesh + " x=15");
    EXPECT_EQ(withoutCarriers(model(server)), expected);

    // Deleting the quad's only object removes its instance and its mesh.
    server.clearRequests();
    ASSERT_TRUE(host.deleteObject({3, 3}));
    EXPECT_EQ(received(server), (std::vector<std::string>{"delete /3/3", "delete " + kQuadMesh}));
    expected.erase("mesh " + kQuadMesh + " 2");
    expected.erase("instance /3/3 of " + kQuadMesh + " x=20");
    EXPECT_EQ(withoutCarriers(model(server)), expected);

    // Stopping sends nothing, and later edits reach nobody.
    server.clearRequests();
    const size_t exchanges = renderer->exchanges().size();
    click();
    EXPECT_FALSE(vectorworks::getPluginContext().toggleState(0));
    // The stopped link's trail is whole in its file.
    mu::SetDebugOutput(previous);
    {
        std::lock_guard lock(lines->first);
        EXPECT_NE(lines->second.find(" event=NODE_BIND object=3/3 "), std::string::npos);
        EXPECT_EQ(readText(QzPlugin::toUtf8(vectorworks::traceLogPath())), lines->second);
    }
    ASSERT_TRUE(
        host.moveObject({3, 1}, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 0, 0, 1}}}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(renderer->exchanges().size(), exchanges);
    EXPECT_EQ(withoutCarriers(model(server)), expected);
}

TEST_F(LiveLinkTest, ARefusalAtTheFirstChangeBlockReachesAHostAlertThroughTheWorker) {
    // The connection opens the model; the first change block's check finds the
    // renderer busy rendering (open-model code 4).
    startRenderer({{"OK"}, {"RENDERING"}});
    click();  // returns: the failed check ends the initial-send wait
    ASSERT_TRUE(host.waitForRequest(60s));
    EXPECT_EQ(host.runPendingRequests(), 1);
    EXPECT_EQ(host.alerts(), std::vector<std::u16string>{text("qz_busy")});
    EXPECT_EQ(renderer->sceneServer().summary().meshes, 0u);
}

TEST_F(LiveLinkTest, TheHostsLightsReachTheRendererWithTheirNamesWhenTheLightsAreSent) {
    auto document = host.document();
    document.graphics.lights = threeLights();
    host.setDocument(std::move(document));
    addLightObjects(host.objects());
    startRenderer();
    click();
    ASSERT_TRUE(vectorworks::getPluginContext().toggleState(0));
    host.clickModeBarButton(*sink, 3);  // send the lights

    const auto sent = exchangesOf(*renderer, 14, 1);
    ASSERT_EQ(sent.size(), 1u);
    std::map<std::string, nlohmann::json> byId = lightsById(sent[0]);
    // The spot's rotation (turning (0, 0, -1) into (1, 0, 0)) is computed in float: its
    // columns are compared within a rounding error below.
    ASSERT_TRUE(byId.count("20_2"));
    const nlohmann::json spotTransform = byId["20_2"]["transform"];
    byId["20_2"].erase("transform");

    const std::string profilePath =
        (folder.path() / "user" / "VoDARivoro" / "House.vwx" / "5223364363801934704.ies").string();
    // Worked out by hand (python3 for the float values): colours times 255, positions
    // scaled by 0.1 with x and y exchanged, the cone twice 0.35 rad in degrees as float,
    // the profile matrix mapped row by row; the profile file named by the 64-bit FNV-1a
    // of its text.
    const nlohmann::json expected = {
        {"20_1", deskLamp()},
        {"20_2",
         {{"brightness", 60.0},
          {"group_id", "0"},
          {"id", "20_2"},
          {"light_color", {0.0, 255.0, 127.5}},
          {"light_cone_angle", 40.1070442199707},
          {"light_name", "Porch"},
          {"path", "Lights/20_2"},
          {"type", 1}}},
        {"20_3",
         {{"brightness", 12.5},
          {"group_id", "0"},
          {"id", "20_3"},
          {"light_color", {127.5, 127.5, 255.0}},
          {"light_name", "Hall \u00dc"},
          {"light_template", profilePath},
          {"path", "Lights/20_3"},
          {"transform", {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, -1, 0, 400, 300, 50, 1}},
          {"type", 1}}}};
    EXPECT_EQ(nlohmann::json(byId), expected);
    // Columns (0, 0, 1), (0, 1, 0), (-1, 0, 0), each with its first two rows exchanged;
    // the translation (100, 200, 250).
    const double spotExpected[16] = {0, 0, 1, 0, 1, 0, 0, 0, 0, -1, 0, 0, 100, 200, 250, 1};
    ASSERT_EQ(spotTransform.size(), 16u) << spotTransform;
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(spotTransform[i].get<double>(), spotExpected[i], 1e-6) << i;
    EXPECT_EQ(readText(profilePath), std::get<2>(threeLights()[2].parameters).profile);

    // A changed light is sent anew with its new values; a removed one is gone.
    auto brighter = threeLights()[0];
    std::get<0>(brighter.parameters).brightness = 240;
    ASSERT_TRUE(host.setLight(brighter));
    ASSERT_TRUE(host.removeLight({20, 2}));
    EXPECT_FALSE(host.removeLight({20, 2}));
    host.clickModeBarButton(*sink, 3);
    const auto again = exchangesOf(*renderer, 14, 2);
    ASSERT_EQ(again.size(), 2u);
    auto now = lightsById(again[1]);
    EXPECT_EQ(now.size(), 2u);
    EXPECT_EQ(now["20_1"].value("brightness", 0.0), 240.0);
    EXPECT_EQ(now["20_1"].value("light_name", ""), "Desk lamp");
    EXPECT_EQ(now.count("20_2"), 0u);
}

TEST_F(LiveLinkTest, WithCameraFollowingOnEachViewChangeReachesTheRendererSocket) {
    // A fixed document path: the model path is part of the camera command.
    auto document =
        simulated_host::describeDocument("file /d/House.vwx\nlayer Design-1 design perspective");
    document.graphics = houseScene();
    host.setDocument(std::move(document));
    startRenderer();
    click();
    ASSERT_TRUE(vectorworks::getPluginContext().toggleState(0));
    host.clickModeBarButton(*sink, 2);  // camera following on
    ASSERT_TRUE(vectorworks::getPluginContext().toggleState(2));

    host.moveCamera({{4000, -3000, 1650}, {-0.8, 0.6, 0}, {0, 0, 1}, {24, 16}, 35});
    auto cameras = exchangesOf(*renderer, 5, 1);
    ASSERT_EQ(cameras.size(), 1u);
    // python3: struct.pack('<i9ff', 5, -300, 400, 165, 0.6, -0.8, 0, 0, 0, 1,
    // 2*atan(24/70) in degrees) + struct.pack('<i', 24) + the path in UTF-16LE.
    EXPECT_EQ(cameraFrameHex(cameras[0]),
              "05000000000096c30000c843000025439a99193fcdcc4cbf0000000000000000000000000000803f"
              "ac651742180000002f0064002f0048006f007500730065002e007600770078005b004d005f005200"
              "650061006c00740069006d0065005d00");

    // Following off: the next view change is not sent; on again: the one after is.
    host.clickModeBarButton(*sink, 2);
    ASSERT_FALSE(vectorworks::getPluginContext().toggleState(2));
    host.moveCamera({{1, 2, 3}, {1, 0, 0}, {0, 0, 1}, {36, 24}, 50});
    host.clickModeBarButton(*sink, 2);
    host.moveCamera({{-200, 100, 50}, {0, 1, 0}, {0, 0, 1}, {36, 24}, 18});
    cameras = exchangesOf(*renderer, 5, 2);
    ASSERT_EQ(cameras.size(), 2u);
    // python3 as above: (10, -20, 5, 1, 0, 0, 0, 0, 1), 2*atan(36/36) = 90 degrees.
    EXPECT_EQ(cameraFrameHex(cameras[1]),
              "05000000000020410000a0c10000a0400000803f000000000000000000000000000000000000803f"
              "0000b442180000002f0064002f0048006f007500730065002e007600770078005b004d005f005200"
              "650061006c00740069006d0065005d00");
}

TEST_F(LiveLinkTest, AMaterialWhoseRecordChangedIsSentAnewWithItsNewValues) {
    // Brick stands behind a proxy: its host object has a transparency record of a kind
    // that makes nothing transparent.
    auto document = host.document();
    document.graphics.materials[0].proxy = {91, 1};
    host.setDocument(std::move(document));
    const auto brick = host.objects().addMaterial(u"Brick", platform::vgs::HostId{91, 1});
    const auto shader =
        host.objects().addShader(brick, platform::host::kShaderTransparency, 14, {});
    startLink();
    auto& server = renderer->sceneServer();

    // The record turns into a plain transparency of alpha 0.25, and the colour changes;
    // the event's alpha -1 leaves the record's alpha standing.
    host.objects().update(shader, [](simulated_host::HostObject& record) {
        record.fields[2] = {platform::host::kItemInt, 10};
        record.fields[4] = {platform::host::kItemReal, 0, false, 0.25};
    });
    simulated_host::SceneMaterial changed = twoMaterials()[0];
    changed.proxy = {91, 1};
    changed.color = {1, 0.5, 0, -1};
    ASSERT_TRUE(host.modifyMaterial(changed));
    simulated_host::SceneMaterial unknown;
    unknown.id = {1, 9};
    EXPECT_FALSE(host.modifyMaterial(unknown));

    EXPECT_EQ(received(server), std::vector<std::string>{"material Brick"});
    // By hand: (1, 0.5, 0) times 255 truncated is FF 7F 00; the opacity 1 - 0.25; a
    // transparent material keeps the record's defaults for specular (0.5), refraction (1)
    // and roughness (0), and takes the transparent template. The event has no images and
    // a normal strength of 0; no texture map is named.
    const std::map<std::string, std::string> expected = {{"name", "Brick"},
                                                         {"KeyForFurniture", "Brick"},
                                                         {"type", "template_transparent"},
                                                         {"Diffuse (Color)", "#FF7F00"},
                                                         {"Normal Map (opacity)", "0"},
                                                         {"Specular", "0.5"},
                                                         {"Opacity ", "0.75"},
                                                         {"Refraction", "1"},
                                                         {"Roughness Map (opacity)", "0"},
                                                         {"Diffuse Map", ""},
                                                         {"SpecularMap", ""},
                                                         {"Normal Map One", ""},
                                                         {"OpacityMap", ""},
                                                         {"Roughness Map", ""},
                                                         {"MetallicMap", ""},
                                                         {"Height Map", ""},
                                                         {"EmissiveMask", ""}};
    EXPECT_EQ(receivedMaterial(server, "Brick"), expected);
    EXPECT_TRUE(host.alerts().empty());
}

TEST_F(LiveLinkTest, NewGeometryForATessellationSendsItsOneMeshWhateverObjectsPlaceIt) {
    startLink();
    auto& server = renderer->sceneServer();

    // The quad, placed once, becomes a pentagon of three triangles.
    const auto pentagon = flatSubPart({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 3, 0}},
                                      {{0, 1, 2}, {0, 2, 3}, {3, 2, 4}});
    ASSERT_TRUE(host.modifyTessellation({{2, 2}, {pentagon}}));
    EXPECT_EQ(received(server), std::vector<std::string>{"mesh " + kQuadMesh});
    EXPECT_EQ(meshGeometry(server, kQuadMesh),
              (std::pair<std::vector<std::string>, std::vector<int32_t>>{
                  {"0,0,0", "2,0,0", "2,2,0", "0,2,0", "1,3,0"}, {0, 1, 2, 0, 2, 3, 3, 2, 4}}));

    // The triangle, placed twice, becomes a quad: one mesh, and the instances stand.
    server.clearRequests();
    ASSERT_TRUE(host.modifyTessellation({{2, 1}, {quadSubPart()}}));
    EXPECT_EQ(received(server), std::vector<std::string>{"mesh " + kTriangleMesh});
    EXPECT_EQ(meshGeometry(server, kTriangleMesh).second, (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(model(server).count("instance /3/2 of " + kTriangleMesh + " x=10"), 1u);

    EXPECT_FALSE(host.modifyTessellation({{2, 9}, {quadSubPart()}}));
    EXPECT_TRUE(host.alerts().empty());
}

TEST_F(LiveLinkTest, ANewObjectSendsItsInstanceAndANewTessellationItsMesh) {
    startLink();
    auto& server = renderer->sceneServer();

    // A second glass quad uses the mesh the renderer holds.
    ASSERT_TRUE(host.addObject(placedObject({3, 4}, {2, 2}, {1, 2}, 30)));
    EXPECT_EQ(received(server), std::vector<std::string>{"transform /3/4"});
    EXPECT_EQ(model(server).count("instance /3/4 of " + kQuadMesh + " x=30"), 1u);

    // A brick triangle of a tessellation of its own brings its mesh along.
    server.clearRequests();
    const std::string newMesh = "/2/3/normal/materials/slot_1_1";
    ASSERT_TRUE(host.addObject(placedObject({3, 5}, {2, 3}, {1, 1}, 40),
                               simulated_host::SceneTessellation{{2, 3}, {triangleSubPart()}}));
    EXPECT_EQ(received(server), (std::vector<std::string>{"mesh " + newMesh, "transform /3/5"}));
    const auto held = model(server);
    EXPECT_EQ(held.count("mesh " + newMesh + " 1"), 1u);
    EXPECT_EQ(held.count("instance /3/5 of " + newMesh + " x=40"), 1u);

    // An id the scene holds already is no new object.
    server.clearRequests();
    EXPECT_FALSE(host.addObject(placedObject({3, 5}, {2, 1}, {1, 1}, 50)));
    EXPECT_FALSE(host.addObject(placedObject({3, 6}, {2, 3}, {1, 1}, 50),
                                simulated_host::SceneTessellation{{2, 3}, {quadSubPart()}}));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(host.alerts().empty());
}

TEST_F(LiveLinkTest, ALightAddedMidSessionReachesTheRendererWithItsName) {
    addLightObjects(host.objects());
    startLink();
    auto& server = renderer->sceneServer();

    // The host asks for the light's proxy, then plays it, the light add and its values.
    host.clearCalls();
    ASSERT_TRUE(host.addLight(threeLights()[0]));
    EXPECT_EQ(host.callsStartingWith("graphics block"),
              std::vector<std::string>{"graphics block 5"});
    EXPECT_FALSE(host.addLight(threeLights()[0]));
    // Lights travel only when they are sent; the scene protocol carries nothing.
    EXPECT_TRUE(server.requests().empty());

    host.clickModeBarButton(*sink, 3);
    const auto sent = exchangesOf(*renderer, 14, 1);
    ASSERT_EQ(sent.size(), 1u);
    // As in the full send: the point light with the name of its host object.
    EXPECT_EQ(nlohmann::json(lightsById(sent[0])), nlohmann::json({{"20_1", deskLamp()}}));
    EXPECT_TRUE(host.alerts().empty());
}

// Answers the set requests waiting out a delay now, and later ones at once.
void answerSets(standin::SceneServer& server) {
    server.setDelay("set", 0ms);
    server.releaseDelayed();
}

// Where the stopped link's call is held when its link is replaced.
enum class HeldCall {
    BetweenOperations,  // in the observer, about to hand the connector its next operation
    InsideARequest,     // in a flush whose scene request the renderer holds
    AfterItsSend,       // its flush delivered, about to mark the initial send finished
};

// What replaces the link while the call is held.
enum class Replacement {
    StopThenStart,     // the sink's stop, then its start
    SecondSinkStarts,  // a second sink made for the tool starts, with the first still running
};

struct StopCase {
    HeldCall held;
    Replacement replacement;
};

void PrintTo(const StopCase& row, std::ostream* out) {
    *out << (row.held == HeldCall::BetweenOperations ? "held between operations"
             : row.held == HeldCall::InsideARequest  ? "held inside a request"
                                                     : "held after its send")
         << (row.replacement == Replacement::StopThenStart ? ", stop then start"
                                                           : ", a second sink starts");
}

// One graphics-thread call held past its link: a host that returns from unregistering at
// once, a retire that waits 20 ms for the call. The next start runs while the call is held,
// and the call is let go where it could do most harm: a call between operations once the
// new link's client is installed (and ends before the start registers its listener), a
// call after its send once the new listener waits for its initial send, a call inside a
// request once the start waits for it. The call belongs to the replaced link, whichever
// sink made it: nothing it does afterwards reaches a renderer, the old client or the new
// one, nothing is posted, and the new start returns only after its own initial send. A
// call inside a request ends that request and starts no other.
class LiveLinkStopTest : public LiveLinkTest, public testing::WithParamInterface<StopCase> {
protected:
    void TearDown() override {
        if (secondSink)
            host.runOnMain([&] { secondSink->release(); });
        LiveLinkTest::TearDown();
    }
    // A second sink for the tool, made and activated as the host does; its start button is
    // then clicked. It resets the buttons, so the click starts a link.
    void startSecondSink() {
        host.runOnMain([&] {
            secondSink = new QzSyncTool_EventSink(
                nullptr,
                std::make_shared<vectorworks::VgsListener>(vectorworks::makeObservers, limits));
        });
        host.activateTool(*secondSink);
        host.runOnMain([&] { secondSink->onModeBarButton(0); }, std::chrono::minutes(3));
    }

    QzSyncTool_EventSink* secondSink = nullptr;
};

TEST_P(LiveLinkStopTest, ACallHeldPastItsLinkReachesNoLaterLinkAndNothingOfItIsPosted) {
    using QzPlugin::test::eventually;
    const HeldCall held = GetParam().held;
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool instanceArmed = false;   // the next instance operation blocks
        bool flushArmed = false;      // the next flush blocks once delivered
        bool versionArmed = false;    // the next version check blocks
        bool blocked = false;         // an instance operation or flush does
        bool versionReached = false;  // the version check does
        bool released = false;        // the blocked operation may go on
        bool versionGo = false;       // the version check may go on
        std::vector<bool> flushes;    // each flush's result since the release
        // Blocks the calling operation when its flag was armed, until `go` is set.
        void holdIf(bool& armed, bool& reached, const bool& go) {
            std::unique_lock lock(mutex);
            if (!std::exchange(armed, false))
                return;
            reached = true;
            changed.notify_all();
            changed.wait_for(lock, 3min, [&] { return go; });
        }
        bool waitFor(const bool& flag) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, 1min, [&] { return flag; });
        }
        void set(bool& flag) {
            std::lock_guard lock(mutex);
            flag = true;
            changed.notify_all();
        }
    };
    // Shared with the operations, which the next test's set-up replaces.
    auto shared = std::make_shared<Shared>();
    auto& ops = vectorworks::syncClientOps();
    ops.instanceObject = [instance = ops.instanceObject, shared](
                             const std::u16string& source, const std::u16string& name,
                             const vectorworks::Matrix16& matrix, int32_t flag) {
        shared->holdIf(shared->instanceArmed, shared->blocked, shared->released);
        instance(source, name, matrix, flag);
    };
    ops.flush = [flush = ops.flush, shared] {
        const bool delivered = flush();
        shared->holdIf(shared->flushArmed, shared->blocked, shared->released);
        std::lock_guard lock(shared->mutex);
        shared->flushes.push_back(delivered);
        return delivered;
    };
    // The start checks the renderer's version after its connect installed the new client
    // and before it registers its listener.
    ops.rendererVersion = [version = ops.rendererVersion, shared] {
        shared->holdIf(shared->versionArmed, shared->versionReached, shared->versionGo);
        return version();
    };
    const auto release = [&] {
        {
            std::lock_guard lock(shared->mutex);
            shared->flushes.clear();
        }
        shared->set(shared->released);
    };
    startLinkWithShortStop();
    auto& server = renderer->sceneServer();
    const std::u16string messageBefore = vectorworks::getPluginContext().pendingMessage();
    std::future<bool> moving;
    std::future<std::vector<std::string>> starting;
    // However the test ends, the held call and the start go on before the futures wait.
    struct ReleaseAtEnd {
        std::function<void()> release;
        ~ReleaseAtEnd() { release(); }
    } releaseAtEnd{[&] {
        answerSets(server);
        release();
        shared->set(shared->versionGo);
    }};

    if (held == HeldCall::InsideARequest) {
        // The test, not the stall limit, ends the held request.
        QzPlugin::renderSession().sender().client_settings.stall_ms = 600000;
        server.setDelay("set", 10min);
    } else {
        std::lock_guard lock(shared->mutex);
        (held == HeldCall::BetweenOperations ? shared->instanceArmed : shared->flushArmed) = true;
    }
    moving = std::async(std::launch::async, [&] {
        return host.moveObject({3, 2}, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {15, 0, 0, 1}}},
                               3min);
    });
    if (held == HeldCall::InsideARequest)
        ASSERT_TRUE(eventually([&] { return !server.requests("set").empty(); }));
    else
        ASSERT_TRUE(shared->waitFor(shared->blocked));
    // The session of the replaced link's transfers.
    const int32_t stoppedSession = QzPlugin::renderSession().sender().session_id;
    if (GetParam().replacement == Replacement::StopThenStart) {
        click();  // stop: returns with the call still inside
        ASSERT_FALSE(vectorworks::getPluginContext().toggleState(0));
    }
    server.clearRequests();
    if (held == HeldCall::BetweenOperations)
        shared->set(shared->versionArmed);
    // The start; what the renderer had received when it returned.
    starting = std::async(std::launch::async, [&] {
        if (GetParam().replacement == Replacement::StopThenStart)
            click();
        else
            startSecondSink();
        return received(server);
    });
    if (held == HeldCall::InsideARequest) {
        // The start has taken the client from later calls and waits for the held one.
        ASSERT_TRUE(eventually([] { return vectorworks::connectorSyncClient() == nullptr; }));
        release();
        answerSets(server);
    } else if (held == HeldCall::BetweenOperations) {
        // The new link's client is installed and its listener not yet registered: the held
        // call goes on, and ends, meanwhile.
        ASSERT_TRUE(shared->waitFor(shared->versionReached));
        ASSERT_NE(vectorworks::connectorSyncClient(), nullptr);
        release();
        ASSERT_EQ(moving.wait_for(3min), std::future_status::ready);
        shared->set(shared->versionGo);
    } else {
        // The new link is made: its listener registered, its start waiting for its send.
        ASSERT_TRUE(
            eventually([&] { return host.callsStartingWith("registerListener").size() == 2; }));
        release();
    }
    ASSERT_EQ(starting.wait_for(3min), std::future_status::ready);
    ASSERT_EQ(moving.wait_for(3min), std::future_status::ready);
    EXPECT_TRUE(moving.get());
    host.waitForGraphics();

    // The start returned once its own initial send had reached the renderer: every
    // object, not only the one the held call moved.
    const std::vector<std::string> atStart = starting.get();
    for (const char* line : {"transform /3/1", "transform /3/2", "transform /3/3"})
        EXPECT_THAT(atStart, testing::Contains(line));
    EXPECT_TRUE(vectorworks::getPluginContext().toggleState(0));
    {
        // A call held before its flush flushes after the release and finds no client; one
        // held after its send had its flush delivered before the stop. Each flush of the
        // new link was delivered.
        std::lock_guard lock(shared->mutex);
        ASSERT_GE(shared->flushes.size(), 2u);
        EXPECT_EQ(shared->flushes.front(), held == HeldCall::AfterItsSend);
        for (size_t i = 1; i < shared->flushes.size(); ++i) EXPECT_TRUE(shared->flushes[i]) << i;
    }
    // The held request was the replaced link's last: no end fence followed it, nothing of
    // that transfer was applied.
    for (const auto& request : server.requests()) {
        if (request.message) {  // probes carry none
            EXPECT_NE(request.message->session_id, stoppedSession) << request.endpoint;
        }
    }
    // Nothing is posted to the worker, which would alert and stop the running link.
    EXPECT_EQ(vectorworks::getPluginContext().pendingMessage(), messageBefore);
    EXPECT_EQ(host.runPendingRequests(), 0);
    EXPECT_TRUE(host.alerts().empty());

    // The new link holds nothing of the held call: an edit sends only itself.
    server.clearRequests();
    ASSERT_TRUE(
        host.moveObject({3, 1}, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 0, 0, 1}}}));
    EXPECT_EQ(received(server), std::vector<std::string>{"transform /3/1"});
}

INSTANTIATE_TEST_SUITE_P(
    HeldCalls, LiveLinkStopTest, testing::ValuesIn([] {
        std::vector<StopCase> cases;
        for (HeldCall held :
             {HeldCall::BetweenOperations, HeldCall::InsideARequest, HeldCall::AfterItsSend})
            for (Replacement replacement :
                 {Replacement::StopThenStart, Replacement::SecondSinkStarts})
                cases.push_back({held, replacement});
        return cases;
    }()),
    [](const testing::TestParamInfo<StopCase>& info) {
        const char* held = info.param.held == HeldCall::BetweenOperations ? "BetweenOperations"
                           : info.param.held == HeldCall::InsideARequest  ? "InsideARequest"
                                                                          : "AfterItsSend";
        return std::string(held) + (info.param.replacement == Replacement::StopThenStart
                                        ? "_StopThenStart"
                                        : "_SecondSinkStarts");
    });

// A stop that leaves a call inside a request, with no start after it: the request in
// flight is the stopped link's last. Its transfer sends nothing more (no end fence, so the
// renderer applies none of it), and its failure is not posted.
TEST_F(LiveLinkTest, AStopLeavesTheRequestInFlightTheLastOfItsCall) {
    using QzPlugin::test::eventually;
    startLinkWithShortStop();
    auto& server = renderer->sceneServer();
    const std::set<std::string> modelBefore = model(server);
    const std::u16string messageBefore = vectorworks::getPluginContext().pendingMessage();
    // The test, not the stall limit, ends the held request.
    QzPlugin::renderSession().sender().client_settings.stall_ms = 600000;
    server.setDelay("set", 10min);
    std::future<bool> moving;
    // However the test ends, the held request is answered before the future waits.
    struct AnswerAtEnd {
        standin::SceneServer& server;
        ~AnswerAtEnd() { answerSets(server); }
    } answerAtEnd{server};
    moving = std::async(std::launch::async, [&] {
        return host.moveObject({3, 2}, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {15, 0, 0, 1}}},
                               3min);
    });
    ASSERT_TRUE(eventually([&] { return !server.requests("set").empty(); }));
    const int32_t stoppedSession = QzPlugin::renderSession().sender().session_id;
    click();  // stop: returns with the call still inside
    ASSERT_FALSE(vectorworks::getPluginContext().toggleState(0));
    server.clearRequests();
    answerSets(server);
    ASSERT_EQ(moving.wait_for(3min), std::future_status::ready);
    EXPECT_TRUE(moving.get());
    host.waitForGraphics();

    for (const auto& request : server.requests()) {
        if (request.message) {  // probes carry none
            EXPECT_NE(request.message->session_id, stoppedSession) << request.endpoint;
        }
    }
    EXPECT_EQ(model(server), modelBefore);
    EXPECT_EQ(vectorworks::getPluginContext().pendingMessage(), messageBefore);
    EXPECT_EQ(host.runPendingRequests(), 0);
    EXPECT_TRUE(host.alerts().empty());
}

// A call polling the renderer's "WAIT" when its stop returns asks before each query
// whether its client may still send: the stop ends the client's requests, so the call's
// open ends at once, not at the 1000 s limit of "WAIT", and the next start goes ahead.
TEST_F(LiveLinkTest, ACallPollingTheRenderersWaitEndsWithItsStop) {
    using QzPlugin::test::eventually;
    startLinkWithShortStop();
    auto& server = renderer->sceneServer();
    const std::u16string messageBefore = vectorworks::getPluginContext().pendingMessage();
    server.setQueryScript({{"WAIT"}});
    std::future<bool> moving;
    // However the test ends, the renderer answers again before the future waits.
    struct ReadyAtEnd {
        standin::SceneServer& server;
        ~ReadyAtEnd() { server.setQueryScript({{"OK"}}); }
    } readyAtEnd{server};
    moving = std::async(std::launch::async, [&] {
        return host.moveObject({3, 2}, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {15, 0, 0, 1}}},
                               3min);
    });
    // The edit's connection check polls.
    ASSERT_TRUE(eventually([&] { return server.requests("query").size() >= 2; }));
    click();  // stop: returns with the call still polling
    ASSERT_FALSE(vectorworks::getPluginContext().toggleState(0));
    // The call ended while the renderer still answers "WAIT", and asks no more.
    ASSERT_EQ(moving.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(moving.get());
    const size_t queries = server.requests("query").size();
    host.waitForGraphics();
    EXPECT_EQ(server.requests("query").size(), queries);
    EXPECT_EQ(vectorworks::getPluginContext().pendingMessage(), messageBefore);
    EXPECT_EQ(host.runPendingRequests(), 0);
    EXPECT_TRUE(host.alerts().empty());

    server.setQueryScript({{"OK"}});
    server.clearRequests();
    click();  // the next start
    EXPECT_TRUE(vectorworks::getPluginContext().toggleState(0));
    for (const char* line : {"transform /3/1", "transform /3/2", "transform /3/3"})
        EXPECT_THAT(received(server), testing::Contains(line));
}

// A connect takes the client from later operations and ends its requests: an operation
// that holds it (a flush outside any listener call) ends after the request it is in, which
// is its last. No end fence follows, the renderer applies none of its transfer, and the
// flush is not delivered.
TEST_F(LiveLinkTest, AConnectEndsTheTransferOfTheClientItReplacesAfterTheRequestInFlight) {
    using QzPlugin::test::eventually;
    startLink();
    auto& server = renderer->sceneServer();
    const std::set<std::string> modelBefore = model(server);
    // The test, not the stall limit, ends the held request.
    QzPlugin::renderSession().sender().client_settings.stall_ms = 600000;
    server.setDelay("set", 10min);
    std::future<bool> flushing;
    std::future<int32_t> connecting;
    // However the test ends, the held request is answered before the futures wait.
    struct AnswerAtEnd {
        standin::SceneServer& server;
        ~AnswerAtEnd() { answerSets(server); }
    } answerAtEnd{server};
    const vectorworks::Matrix16 moved{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 15, 0, 0, 1};
    vectorworks::instanceObject(QzPlugin::fromUtf8(kTriangleMesh.substr(1)), u"3/2", moved, 1);
    flushing = std::async(std::launch::async, [] { return vectorworks::flushSyncClient(); });
    ASSERT_TRUE(eventually([&] { return !server.requests("set").empty(); }));
    const int32_t replacedSession = QzPlugin::renderSession().sender().session_id;
    const std::u16string path = QzPlugin::fromUtf8((folder.path() / "House.vwx").string());
    connecting = std::async(std::launch::async, [&] {
        int32_t result = -1;
        host.runOnMain([&] { result = vectorworks::connectSyncClient(path); }, 3min);
        return result;
    });
    // The connect has taken the client and waits for the flush holding it.
    ASSERT_TRUE(eventually([] { return vectorworks::connectorSyncClient() == nullptr; }));
    server.clearRequests();
    answerSets(server);
    ASSERT_EQ(flushing.wait_for(3min), std::future_status::ready);
    EXPECT_FALSE(flushing.get());
    ASSERT_EQ(connecting.wait_for(3min), std::future_status::ready);
    EXPECT_EQ(connecting.get(), 0);
    for (const auto& request : server.requests()) {
        if (request.message) {  // probes carry none
            EXPECT_NE(request.message->session_id, replacedSession) << request.endpoint;
        }
    }
    EXPECT_EQ(model(server), modelBefore);
}

}  // namespace
}  // namespace link_test
