// The facade's renderer-socket commands against the stand-in renderer, launched by the
// facade's own connect from a temporary install.
#include <gtest/gtest.h>

#include "QzPlugin/qz_sync_client.h"
#include "tests/QzPlugin/standin_install.h"

namespace QzPlugin {
namespace {

using test::eventually;
using test::StandinInstall;

struct ClientDeleter {
    void operator()(QzSyncClient* client) const { client->destroy(); }
};
using ClientPtr = std::unique_ptr<QzSyncClient, ClientDeleter>;

// The stand-in's exchanges of one command, once there are `count` of them.
std::vector<nlohmann::json> exchangesOf(const StandinInstall& install, int command, size_t count) {
    std::vector<nlohmann::json> found;
    eventually([&] {
        found.clear();
        for (const nlohmann::json& line : install.exchanges())
            if (line["command"] == command)
                found.push_back(line);
        return found.size() >= count;
    });
    return found;
}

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
