// The whole live link: the simulated host plays its document to the module's listener
// and observers, the connector ships the scene to a stand-in renderer running in this
// process, and the renderer's scene server tells what arrived after each step.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "QzPlugin/qz_sync_client.h"
#include "ms/mesh.h"
#include "ms/scene.h"
#include "ms/scene_message.h"
#include "ms/transform.h"
#include "tests/QzPlugin/standin_install.h"
#include "tests/vectorworks/host_fixture.h"
#include "tests/vectorworks/scene_builder.h"
#include "tools/standin_renderer/native_renderer.h"
#include "vectorworks/module/connector_operations.h"
#include "vectorworks/sync_tool_event_sink.h"

namespace link_test {
namespace {

using namespace std::chrono_literals;
using QzPlugin::test::StandinInstall;
using QzVantrelForVectorWorks::QzSyncTool_EventSink;

// Two materials; one triangle tessellation placed twice, and a quad placed once.
simulated_host::GraphicsScene houseScene() {
    simulated_host::GraphicsScene scene;
    scene.materials = twoMaterials();
    scene.tessellations = {{{2, 1}, {triangleSubPart()}}, {{2, 2}, {quadSubPart()}}};
    scene.objects = {placedObject({3, 1}, {2, 1}, {1, 1}, 0),
                     placedObject({3, 2}, {2, 1}, {1, 1}, 10),
                     placedObject({3, 3}, {2, 2}, {1, 2}, 20)};
    return scene;
}

// The entities of the scene-protocol requests the renderer received: "mesh <path>",
// "transform <path>" for each set entity, "delete <path>" for each deleted one.
std::vector<std::string> received(standin::SceneServer& server) {
    std::vector<std::string> lines;
    for (const auto& request : server.requests()) {
        if (auto set = std::dynamic_pointer_cast<ms::SetMessage>(request.message)) {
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

// The renderer's model: each mesh with its triangle count, each instance with its source
// and x position.
std::set<std::string> model(standin::SceneServer& server) {
    std::set<std::string> lines;
    const auto scene = server.scene();  // held: the loop views its entities
    for (const auto& entity : scene->entities) {
        if (auto mesh = std::dynamic_pointer_cast<ms::Mesh>(entity))
            lines.insert("mesh " + mesh->path + " " + std::to_string(mesh->indices.size() / 3));
        else if (auto transform = std::dynamic_pointer_cast<ms::Transform>(entity))
            lines.insert("instance " + transform->path + " of " + transform->reference +
                         " x=" + std::to_string(int(transform->position.x)));
    }
    return lines;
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
            vectorworks::VgsListener::Limits limits;
            limits.sleep = [](std::chrono::milliseconds) {};  // no progress hold
            host.runOnMain([&] {
                sink = new QzSyncTool_EventSink(nullptr, std::make_shared<vectorworks::VgsListener>(
                                                             vectorworks::makeObservers, limits));
            });
            host.activateTool(*sink);
        }
        host.runOnMain([&] { sink->onModeBarButton(0); }, std::chrono::minutes(3));
    }

    StandinInstall install;
    std::unique_ptr<standin::NativeRenderer> renderer;
    QzSyncTool_EventSink* sink = nullptr;
};

const std::string kTriangleMesh = "/2/1/normal/materials/slot_1_1";
const std::string kQuadMesh = "/2/2/normal/materials/slot_1_2";

TEST_F(LiveLinkTest, StartSyncsTheDocumentAnEditSendsOnlyItsChangeAndStopSendsNothing) {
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

}  // namespace
}  // namespace link_test
