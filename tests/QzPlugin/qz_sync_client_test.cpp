#include "QzPlugin/qz_sync_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QzPlugin/qz_material.h"
#include "QzPlugin/qz_reza_dive.h"
#include "QzPlugin/renderer_link.h"
#include "QzPlugin/text_conversion.h"
#include "platform/fakes.h"
#include "platform/override.h"
#include "platform/registry.h"
#include "tests/QzPlugin/fake_channel.h"
#include "tests/QzPlugin/standin_install.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"
#include "tools/standin_renderer/renderer_blocks.h"

namespace QzPlugin {
namespace {

struct ClientDeleter {
    void operator()(QzSyncClient* client) const { client->destroy(); }
};
using ClientPtr = std::unique_ptr<QzSyncClient, ClientDeleter>;

ClientPtr newClient(int32_t mode) {
    setSyncMode(&mode);
    return ClientPtr(createSyncClient());
}

TEST(QzSyncClient, EntityParametersByKind) {
    for (int32_t mode : {0, 1}) {
        ClientPtr client = newClient(mode);
        QzSync& link = *client->link();

        // A light that was never added is not created by setting its parameter.
        client->setEntityFloat(QzSync::Light, u"Lamp", u"brightness", 2.0f);
        EXPECT_TRUE(link.lights().empty());

        // The parameter sets ignore the name.
        client->setEntityInt(QzSync::ParamSetB, u"anything", u"k", 7);
        client->setEntityInt(QzSync::ParamSetA, nullptr, u"k", 8);
        client->setEntityInt(QzSync::ParamSetC, u"", u"k", 9);
        EXPECT_EQ(link.paramSetB().parameters().find(u"k")->intAt(0), 7);
        EXPECT_EQ(link.paramSetA().parameters().find(u"k")->intAt(0), 8);
        EXPECT_EQ(link.paramSetC().parameters().find(u"k")->intAt(0), 9);

        client->addLight(u"Lamp");
        client->setEntityString(QzSync::Light, u"Lamp", u"type", u"Spot");
        const auto* type = link.lights().at(u"Lamp")->parameters().find(u"type");
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->data.size(), 10u);  // four letters and the NUL
        const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
        client->setEntityFloats(QzSync::Light, u"Lamp", u"transform", matrix, 16);
        EXPECT_EQ(link.lights().at(u"Lamp")->parameters().find(u"transform")->elementCount(), 16u);

        // Adding it again leaves one light with no parameters.
        client->addLight(u"Lamp");
        EXPECT_EQ(link.lights().size(), 1u);
        EXPECT_TRUE(link.lights().at(u"Lamp")->parameters().params().empty());

        client->removeLight(u"Lamp");
        client->removeLight(u"Lamp");  // absent: nothing
        EXPECT_TRUE(link.lights().empty());

        // Clearing a camera track's parameters through the entity operations does nothing.
        client->addCameraAnimation(u"Cam");
        client->setEntityInt(QzSync::CameraTrack, u"Cam", u"Loop", 1);
        client->clearEntity(QzSync::CameraTrack, u"Cam");
        client->removeEntityParam(QzSync::CameraTrack, u"Cam", u"Loop");
        EXPECT_NE(link.findCameraAnimation(QzSync::CameraTrack, u"Cam")->find(u"Loop"), nullptr);

        client->setLightGroup(u"0", u"doc");
        client->setLightGroup(u"0", u"doc2");
        EXPECT_EQ(link.lightGroups().at(u"0"), u"doc2");
        client->removeLightGroup(u"9");
        client->removeLightGroup(u"0");
        EXPECT_TRUE(link.lightGroups().empty());
    }
}

TEST(QzSyncClient, MaterialsByTheLinkName) {
    ClientPtr client = newClient(0);
    SceneCache& cache = *client->link()->sceneCache();

    client->beginMaterial(u"wood/oak");
    client->setMaterialFloat(u"wood/oak", u"roughness", 0.5f);
    client->setMaterialString(u"wood/oak", u"label", u"ab");
    client->beginMaterial(u"wood/oak");  // exists: nothing
    QzMaterial* material = cache.findQzMaterial(u"wood@oak");
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->find(u"roughness")->floatAt(0), 0.5f);
    EXPECT_EQ(material->find(u"label")->data.size(), 6u);
    EXPECT_FALSE(cache.hasMaterial(u"wood/oak"));

    client->removeMaterialParam(u"wood/oak", u"label");
    EXPECT_EQ(material->find(u"label"), nullptr);
    client->clearMaterial(u"wood/oak");
    EXPECT_TRUE(material->params().empty());

    // A plain material takes no parameters; its XML is replaced.
    client->addMaterialXml(u"plain", u"<a/>");
    client->setMaterialInt(u"plain", u"k", 1);
    EXPECT_EQ(cache.findQzMaterial(u"plain"), nullptr);
    client->addMaterialXml(u"plain", u"<b/>");
    EXPECT_EQ(cache.findMaterial(u"plain")->toXml(), u"<b/>");
    // A typed material keeps its parameters when XML comes for its name.
    client->setMaterialInt(u"wood/oak", u"k", 3);
    client->addMaterialXml(u"wood/oak", u"<c/>");
    EXPECT_EQ(material->find(u"k")->intAt(0), 3);

    // Unknown names do nothing.
    client->setMaterialFloat(u"none", u"k", 1.0f);
    client->clearMaterial(u"none");
    EXPECT_FALSE(cache.hasMaterial(u"none"));
}

TEST(QzSyncClient, UnknownHandleIsAFalseResult) {
    ClientPtr client = newClient(0);
    Instance stranger;
    EXPECT_FALSE(client->queueRemovalByHandle(&stranger));
    EXPECT_FALSE(client->queueRemovalByHandle(nullptr));
}

TEST(QzSyncClient, KeyFramesThroughTheFacade) {
    ClientPtr client = newClient(1);
    client->addCameraAnimation(u"Cam");
    EXPECT_EQ(client->addKeyFrame(QzSync::CameraTrack, u"Cam", 1.0), 0);
    EXPECT_EQ(client->addKeyFrame(QzSync::CameraTrack, u"Cam", 2.0), 1);
    EXPECT_EQ(client->addKeyFrame(QzSync::Light, u"Cam", 3.0), -1);
    EXPECT_EQ(client->findKeyFrame(QzSync::CameraTrack, u"Cam", 2.0), 1);
    const double key[5] = {1, 2, 3, 4, 5};
    client->setKeyFrameCurve(QzSync::CameraTrack, u"Cam", u"X", 1, key);
    client->setKeyFrameCurve(QzSync::CameraTrack, u"Cam", u"X", 1, nullptr);
    QzAnimationEntity* track = client->link()->findCameraAnimation(QzSync::CameraTrack, u"Cam");
    EXPECT_EQ(track->keyFrame(1)->find(u"X")->elementCount(), 5u);
    QzAnimationKeyFrame same(2.0);  // the five values in their order, as one group
    same.setCurves(u"X", key, 1);
    EXPECT_EQ(track->keyFrame(1)->toJson(), same.toJson());
    client->clearKeyFrameParams(QzSync::CameraTrack, u"Cam", 1);
    EXPECT_TRUE(track->keyFrame(1)->params().empty());
    client->clearKeyFrames(QzSync::CameraTrack, u"Cam");
    EXPECT_EQ(track->keyFrameCount(), 0);
    client->removeCameraAnimation(u"Cam");
    EXPECT_EQ(client->addKeyFrame(QzSync::CameraTrack, u"Cam", 1.0), -1);
}

TEST(QzSyncClient, ModelPathsAndModes) {
    ClientPtr native = newClient(0);
    native->setModelPath(u"C:\\a.vwx");
    EXPECT_EQ(native->link()->modelPath(), u"C:\\a.vwx");
    EXPECT_EQ(rendererLink().getModelPath(), u"C:\\a.vwx");
    native->setProxyModelPath(u"Q");
    EXPECT_EQ(native->link()->modelPath(), u"Q");
    EXPECT_EQ(native->link()->openCommandCode(), 17);
    EXPECT_EQ(rendererLink().getModelPath(), u"C:\\a.vwx");

    ClientPtr scene = newClient(1);
    EXPECT_NE(dynamic_cast<QzRezaDive*>(scene->link()), nullptr);
    scene->setModelPath(u"C:\\a.vwx");
    EXPECT_EQ(scene->link()->modelPath(), u"C:\\a.vwx[M_Realtime]");
    EXPECT_EQ(scene->link()->paramSetA().modelFilePath(), u"C:\\a.vwx[M_Realtime]");
    EXPECT_EQ(rendererLink().getModelPath(), u"C:\\a.vwx");

    // The mode is read at construction; modes other than 1 build the native link.
    int32_t other = 5;
    setSyncMode(&other);
    ClientPtr odd(createSyncClient());
    EXPECT_EQ(dynamic_cast<QzRezaDive*>(odd->link()), nullptr);
    EXPECT_NE(odd->link()->sceneCache(), nullptr);
}

TEST(QzSyncClient, FreeFunctionsWithoutRenderer) {
    link_test::TempFolder store;
    link_test::ScopedEnvironment registry(platform::registryRootVariable, store.str().c_str());
    int32_t mode = 0;
    setSyncMode(&mode);
    EXPECT_EQ(startRenderSession("127.0.0.1", 1, 10, "x"), 0);
    EXPECT_EQ(getSessionPort(), defaultSessionPort);
    EXPECT_STREQ(libraryVersion(), "0.6.0.0");

    mode = 1;
    setSyncMode(&mode);
    rendererLink().setInstallFolder(u"");
    EXPECT_EQ(connectRenderer(u"C:\\a.vwx"), 1);  // nothing installed
    EXPECT_EQ(rendererLink().getClientName(), u"C:\\a.vwx[M_Realtime]");
    mode = 0;
    setSyncMode(&mode);
    EXPECT_EQ(connectRenderer(u"C:\\a.vwx"), 1);
    EXPECT_EQ(rendererLink().getClientName(), u"C:\\a.vwx");

    char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(copyRendererVersion(buffer, 4), 1);
    EXPECT_EQ(buffer[0], u'\0');
}

}  // namespace
}  // namespace QzPlugin

namespace QzPlugin {
namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// With a refusal word, its low byte is stored and the word cleared in the status block;
// without a pointer the word stays.
TEST(QzSyncClient, RendererStatusStoresTheRefusalWordsLowByte) {
    test::ScopedShmPrefix prefix;
    standin::RendererBlocks blocks;
    const struct {
        int16_t refusal;
        uint8_t stored;
    } cases[] = {{0, 0}, {1, 1}, {0x0100, 0}, {0x0203, 3}};
    for (const auto& c : cases) {
        ASSERT_TRUE(blocks.setStatus(4));
        ASSERT_TRUE(blocks.setRefusal(c.refusal));
        EXPECT_EQ(getRendererStatus(nullptr), 4) << c.refusal;
        EXPECT_EQ(blocks.refusal(), c.refusal);
        uint8_t refusal = 0xEE;
        EXPECT_EQ(getRendererStatus(&refusal), 4) << c.refusal;
        EXPECT_EQ(refusal, c.stored) << c.refusal;
        EXPECT_EQ(blocks.refusal(), 0) << c.refusal;
    }
    blocks.removeAll();
    uint8_t refusal = 0xEE;
    EXPECT_EQ(getRendererStatus(&refusal), 0);
}

// The operations that depend on the installed version: port 4242 is the second port the
// renderer publishes, 11 the open command of 2.4 and later, the instance-paths transfer
// likewise. A version with a part that is not a number where one is compared is older
// than every threshold.
TEST(QzSyncClient, VersionDependentOperations) {
    test::ScopedShmPrefix prefix;
    standin::RendererBlocks blocks;
    ASSERT_TRUE(blocks.publishSecondPort(4242));
    ASSERT_TRUE(blocks.publishPort(4243));  // the native open needs a port
    ASSERT_TRUE(rendererLink().readPort(false));
    link_test::TempFolder folder;
    platform::fakes::MemoryRegistry registry;
    platform::ScopedOverride<platform::Registry> useRegistry(registry);
    registry.set(platform::RegistryRoot::currentUser, toUtf8(std::u16string(rendererUninstallKey)),
                 "DisplayIcon", folder / "qz_view.exe");
    const struct {
        const char* version;
        uint16_t port;
        int32_t openCommand;
        bool paths;
    } cases[] = {
        {"2.11.0", 4242, 11, true},
        {"2.10", defaultSessionPort, 11, true},
        {"2.3", defaultSessionPort, 7, false},
        {"v2.11", defaultSessionPort, 7, false},
        {"2..7", defaultSessionPort, 7, false},
        {"", 4242, 11, true},
    };
    for (const auto& c : cases) {
        link_test::writeText(folder / "config.ini",
                             std::string("[Version]\nInstallerVersion=") + c.version + "\n");
        EXPECT_EQ(getSessionPort(), c.port) << c.version;

        ClientPtr client = newClient(0);
        test::FakeChannel channel;
        client->link()->setRendererChannel(&channel);
        EXPECT_EQ(client->openModelByVersion(), openModelUnknownReply) << c.version;  // no answer
        ASSERT_GE(channel.log.size(), 2u);
        EXPECT_EQ(channel.log[1], "int " + std::to_string(c.openCommand)) << c.version;

        channel.log.clear();
        const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const float uvs[6] = {0, 0, 1, 0, 0, 1};
        const int32_t indices[3] = {0, 1, 2};
        client->addMeshToCache(u"m", positions, 9, nullptr, 0, uvs, 6, nullptr, 0, indices, 3);
        ASSERT_TRUE(client->link()->addInstance(u"m", u"M", kIdentity, u"/p"));
        client->flushByVersion();
        // The transfer ends with the index count and its answer, then the instance paths
        // (1 and two answers) or the one last answer.
        ASSERT_GE(channel.log.size(), 3u) << c.version;
        const std::vector<std::string> tail(channel.log.end() - 3, channel.log.end());
        const std::vector<std::string> expected = {c.paths ? "int 1" : "int 3", "receive int",
                                                   "receive int"};
        EXPECT_EQ(tail, expected) << c.version;
        client->link()->setRendererChannel(nullptr);
    }
}

// The session's port is the second published port of a 2.11 renderer, one above 32767
// included; a block holding 0 or 0xFFFF (the renderer's -1, no port yet) names none, so
// the session goes to the default port, as without a block.
TEST(QzSyncClient, SessionPortFromTheSecondPortBlock) {
    test::ScopedShmPrefix prefix;
    link_test::TempFolder folder;
    link_test::writeText(folder / "config.ini", "[Version]\nInstallerVersion=2.11.0\n");
    platform::fakes::MemoryRegistry registry;
    platform::ScopedOverride<platform::Registry> useRegistry(registry);
    registry.set(platform::RegistryRoot::currentUser, toUtf8(std::u16string(rendererUninstallKey)),
                 "DisplayIcon", folder / "qz_view.exe");
    const struct {
        std::optional<uint16_t> published;
        uint16_t port;
    } cases[] = {
        {40000, 40000},
        {0xFFFF, defaultSessionPort},
        {0, defaultSessionPort},
        {std::nullopt, defaultSessionPort},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.published ? std::to_string(*c.published) : "no block");
        standin::RendererBlocks blocks;
        if (c.published) {
            ASSERT_TRUE(blocks.publishSecondPort(*c.published));
        }
        EXPECT_EQ(getSessionPort(), c.port);
    }
}

// The native model commands go out on the published port only: once the port block holds
// 0 or 0xFFFF the link keeps no port, and each command gives 8 without a connection tried.
// The channel records every connection tried; no listener could see one to port 0.
TEST(QzSyncClient, NativeModelCommandsOnlyOnAPublishedPort) {
    test::ScopedShmPrefix prefix;
    platform::fakes::MemoryRegistry registry;  // no version: at least every minimum
    platform::ScopedOverride<platform::Registry> useRegistry(registry);
    standin::RendererBlocks blocks;
    const std::string real = "connect 4242";
    const struct {
        const char* name;
        uint16_t word;
        int32_t result;
        std::vector<std::string> connects;
    } cases[] = {
        {"real port", 4242, openModelUnknownReply, {real, real, real}},  // no answer: 7
        {"0", 0, openModelRequestFailed, {}},
        {"0xFFFF", 0xFFFF, openModelRequestFailed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(blocks.publishPort(c.word));
        ASSERT_TRUE(rendererLink().readPort(false));
        ClientPtr client = newClient(0);
        client->setModelPath(u"/tmp/doc.vwx");
        test::FakeChannel channel;
        client->link()->setRendererChannel(&channel);
        EXPECT_EQ(client->openModel(), c.result);
        EXPECT_EQ(client->openModelByVersion(), c.result);
        EXPECT_EQ(client->sendModelCommand8(), c.result);
        EXPECT_FALSE(client->isModelOpen());
        std::vector<std::string> connects;
        for (const std::string& line : channel.log)
            if (line.rfind("connect ", 0) == 0)
                connects.push_back(line);
        EXPECT_EQ(connects, c.connects);
        client->link()->setRendererChannel(nullptr);
    }
}

// A native open whose connection fails gives its exchange back: a handshake on the same
// socket from the same thread goes through (it would wait for ever on a kept exchange,
// so a watchdog ends the test program then).
TEST(QzSyncClient, FailedNativeOpenLeavesTheSocketFree) {
    test::ScopedShmPrefix prefix;
    platform::TcpListener renderer, closed;
    ASSERT_TRUE(renderer.listen());
    ASSERT_TRUE(closed.listen());
    const uint16_t closedPort = closed.port();
    closed.close();
    standin::RendererBlocks blocks;
    ASSERT_TRUE(blocks.setStatus(1));
    ASSERT_TRUE(blocks.publishPort(closedPort));
    ASSERT_TRUE(rendererLink().readPort(false));
    ClientPtr client = newClient(0);
    client->setModelPath(u"/tmp/doc.vwx");

    auto steps = std::async(std::launch::async, [&] {
        const int32_t opened = client->openModel();
        blocks.publishPort(renderer.port());
        rendererLink().readPort(false);
        return std::pair(opened, rendererLink().sendHandshake());
    });
    if (steps.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fprintf(stderr, "The handshake after a failed native open never ended.\n");
        std::abort();
    }
    const auto [opened, shaken] = steps.get();
    EXPECT_EQ(opened, openModelRequestFailed);
    EXPECT_FALSE(client->isModelOpen());
    EXPECT_TRUE(shaken);
    auto connection = renderer.accept(std::chrono::seconds(30));
    ASSERT_TRUE(connection);
    connection->setTimeouts(std::chrono::seconds(30), std::chrono::seconds(30));
    uint8_t command[4] = {};
    ASSERT_TRUE(connection->receiveAll(command, 4));
    EXPECT_EQ(command[0], 3);
}

}  // namespace
}  // namespace QzPlugin
