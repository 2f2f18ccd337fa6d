// The link's JSON documents and the bytes of its socket senders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QzPlugin/qz_sync.h"
#include "QzPlugin/renderer_channel.h"
#include "QzPlugin/text_conversion.h"

namespace QzPlugin {
namespace {

// Row-major 4x4 identity; the proxy-model document prints it back as sixteen doubles in the same
// order.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Collects every byte sent.
class BytesChannel : public RendererChannel {
public:
    std::string bytes;
    bool connect(uint16_t) override { return true; }
    void close() override {}
    // Writes the int's four bytes in host order, the same way int32Bytes builds expected bytes, so
    // the two always agree.
    void sendInt32(int32_t v) override { sendBytes(&v, 4); }
    // The prefix counts UTF-16 units, not bytes; the payload follows at two bytes per unit.
    void sendWString(const std::u16string& t) override {
        sendInt32(static_cast<int32_t>(t.size()));
        sendBytes(t.data(), 2 * t.size());
    }
    void sendBytes(const void* d, size_t n) override {
        bytes.append(static_cast<const char*>(d), n);
    }
    // No answers are simulated: any read gets -1 or an empty string.
    int32_t receiveInt32() override { return -1; }
    std::u16string receiveString() override { return {}; }
};

// The bytes of an int32 and of a wide string, little-endian.
std::string int32Bytes(int32_t v) {
    return std::string(reinterpret_cast<const char*>(&v), 4);
}
// Mirrors sendWString's framing: "Doc" becomes the count 3 followed by 6 bytes of UTF-16, 10 bytes
// in all.
std::string wide(const std::string& utf8) {
    const std::u16string t = fromUtf8(utf8);
    return int32Bytes(int32_t(t.size())) +
           std::string(reinterpret_cast<const char*>(t.data()), 2 * t.size());
}

class SceneDocumentsTest : public ::testing::Test {
protected:
    // Each test starts from an empty scene cache. With the flag 1, the documents show the path as
    // "/d/doc.vwx[M_Realtime]", and every send lands in channel.bytes.
    void SetUp() override {
        link.resetSceneCache();
        link.setModelPath(u"/d/doc.vwx", 1);
        link.setRendererChannel(&channel);
    }
    QzSync link;
    BytesChannel channel;
};

// With no lights or scenes, both documents hold only model_file_path.
TEST_F(SceneDocumentsTest, LightsAndScenes) {
    EXPECT_EQ(link.lightsDocument(), R"({"model_file_path":"/d/doc.vwx[M_Realtime]"})");
    EXPECT_EQ(link.scenesDocument(), R"({"model_file_path":"/d/doc.vwx[M_Realtime]"})");
    link.setLightGroup(u"0", u"Dokument ü");
    link.addLight(u"L1");
    link.lights()[u"L1"]->parameters().setFloat(u"intensity", 0.1f);
    link.lights()[u"L1"]->parameters().setInt(u"type", 2);
    link.addScene(u"S");
    link.scenes()[u"S"]->parameters().setInt(u"k", 1);
    // 0.1f widened to double prints as 0.10000000149011612; keys sorted; UTF-8 unescaped.
    EXPECT_EQ(link.lightsDocument(), R"({"groups":[{"id":"0","name":"Dokument ü"}],)"
                                     R"("lights":[{"intensity":0.10000000149011612,"type":2}],)"
                                     R"("model_file_path":"/d/doc.vwx[M_Realtime]"})");
    EXPECT_EQ(link.scenesDocument(),
              R"({"model_file_path":"/d/doc.vwx[M_Realtime]","scenes":[{"k":1}]})");

    // Kinds: 1 the light, 2 the scene; 4 and unknown names change nothing.
    link.removeEntityParam(4, u"L1", u"type");
    // A missing scene name is ignored rather than failing.
    link.removeEntityParam(2, u"nobody", u"k");
    EXPECT_NE(link.lights()[u"L1"]->parameters().find(u"type"), nullptr);
    link.removeEntityParam(1, u"L1", u"type");
    EXPECT_EQ(link.lights()[u"L1"]->parameters().find(u"type"), nullptr);
    link.clearEntityParams(2, u"S");
    EXPECT_TRUE(link.scenes()[u"S"]->parameters().params().empty());
    // Adding an existing name replaces the entry, dropping its parameters.
    link.addLight(u"L1");  // replaced by an empty one
    EXPECT_TRUE(link.lights()[u"L1"]->parameters().params().empty());

    link.sendLights();
    // The document is built again after sending and still matches, so sending leaves the lights
    // and groups in place, unlike proxy models and plants.
    EXPECT_EQ(channel.bytes, int32Bytes(14) + wide(link.lightsDocument()));
}

TEST_F(SceneDocumentsTest, ProxyModels) {
    channel.bytes.clear();
    link.sendProxyModels();
    // Not even the command number 19 is written.
    EXPECT_EQ(channel.bytes, "");  // an empty map sends nothing at all
    const float size[3] = {1, 2.5f, 0.1f};
    link.addProxyModel(u"tree", kIdentity, size);
    // Taken before sending, because sendProxyModels empties the map.
    const std::string document = link.proxyModelsDocument();
    EXPECT_EQ(
        document,
        R"({"from_qz_orlo":true,"model_file_path":"/d/doc.vwx[M_Realtime]",)"
        R"("proxy_models":[{"id":"tree","real_world_size":[1.0,2.5,0.10000000149011612],)"
        R"("transform":[1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0]}]})");
    link.sendProxyModels();
    EXPECT_EQ(channel.bytes, int32Bytes(19) + wide(document));
    EXPECT_TRUE(link.proxyModels().empty());
}

TEST_F(SceneDocumentsTest, PlantsAreClampedKeptToSixAndTheLastParamsWin) {
    link.sendPlants();
    EXPECT_EQ(channel.bytes, "");
    // Out-of-range values are clamped: density 5 becomes 1.0, scale 0.01 becomes 0.1 (printed
    // widened from float), and random_height -3 becomes 0.0. Integers are written back as doubles.
    EXPECT_TRUE(link.addPlant(
        u"Grass", u"p1",
        R"({"density":5,"scale":0.01,"random_height":-3,"z_scale":100,"min_distance":100})"));
    EXPECT_EQ(link.plantsDocument(),
              R"({"model_file_path":"/d/doc.vwx[M_Realtime]","spread_plants":[{"material_name":)"
              R"("Grass","params":{"density":1.0,"min_distance":100.0,"random_height":0.0,)"
              R"("scale":0.10000000149011612,"z_scale":100.0},"proxy_model_id":["p1"]}]})");
    // The same material gains a second proxy id. Its params are replaced, and booleans are
    // accepted as numbers: true gives 1.0, false gives 0.0.
    EXPECT_TRUE(link.addPlant(
        u"Grass", u"p2",
        R"({"density":true,"scale":1.5,"random_height":0.25,"z_scale":2,"min_distance":false})"));
    const std::string two = link.plantsDocument();
    EXPECT_EQ(two,
              R"({"model_file_path":"/d/doc.vwx[M_Realtime]","spread_plants":[{"material_name":)"
              R"("Grass","params":{"density":1.0,"min_distance":0.0,"random_height":0.25,)"
              R"("scale":1.5,"z_scale":2.0},"proxy_model_id":["p1","p2"]}]})");
    const std::string params =
        R"({"density":0,"scale":1,"random_height":0,"z_scale":1,"min_distance":1})";
    // The repeated id "more" is stored four times, bringing Grass to six entries.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(link.addPlant(u"Grass", u"more", params));
    // The seventh is refused, and the count stays at six.
    EXPECT_FALSE(link.addPlant(u"Grass", u"seventh", params));
    EXPECT_EQ(link.plants().at(u"Grass").size(), 6u);

    link.sendPlants();
    // Only the command number 20 is checked; the map is emptied by the send.
    EXPECT_EQ(channel.bytes.substr(0, 4), int32Bytes(20));
    EXPECT_TRUE(link.plants().empty());
}

TEST_F(SceneDocumentsTest, MalformedPlantParamsAreRejected) {
    // Cases in order: empty, not JSON, not an object, a bare number, a missing key, a string, null
    // or array value, a value above float range, and one that overflows a double.
    const char* cases[] = {
        "",
        "not json",
        "[1,2]",
        "5",
        R"({"density":0,"scale":1,"random_height":0,"z_scale":1})",  // min_distance missing
        R"({"density":"0","scale":1,"random_height":0,"z_scale":1,"min_distance":1})",
        R"({"density":null,"scale":1,"random_height":0,"z_scale":1,"min_distance":1})",
        R"({"density":[0],"scale":1,"random_height":0,"z_scale":1,"min_distance":1})",
        R"({"density":0,"scale":1,"random_height":0,"z_scale":1e39,"min_distance":1})",
        R"({"density":0,"scale":1,"random_height":0,"z_scale":1,"min_distance":-1e400})",
    };
    // Streaming the case text names the failing input in the test log.
    for (const char* text : cases) EXPECT_FALSE(link.addPlant(u"G", u"p", text)) << text;
    EXPECT_TRUE(link.plants().empty());
}

TEST_F(SceneDocumentsTest, CameraViewsAndStringPairBytes) {
    const float block[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    link.sendCamera(block, 45.0f);
    // 36 bytes are nine floats of four bytes each, sent raw.
    const std::string blockBytes(reinterpret_cast<const char*>(block), 36);
    const float fov = 45.0f, viewFov = 30.0f;
    const std::string fovBytes(reinterpret_cast<const char*>(&fov), 4);
    // Command 5, the nine floats, the field of view as a float, then the model path as a wide
    // string.
    EXPECT_EQ(channel.bytes,
              int32Bytes(5) + blockBytes + fovBytes + wide("/d/doc.vwx[M_Realtime]"));

    channel.bytes.clear();
    link.addView(u"v", u"w", block, viewFov);
    link.sendViews(u"");
    EXPECT_EQ(channel.bytes, "");  // no document name: nothing, and the view stays
    ASSERT_EQ(link.views().size(), 1u);
    link.sendViews(u"Doc");
    // Command 4, the document name, the view count, the view's two strings, its nine floats and
    // its own field of view.
    EXPECT_EQ(channel.bytes, int32Bytes(4) + wide("Doc") + int32Bytes(1) + wide("v") + wide("w") +
                                 blockBytes +
                                 std::string(reinterpret_cast<const char*>(&viewFov), 4));
    EXPECT_TRUE(link.views().empty());

    channel.bytes.clear();
    link.sendStringPair(u"a", u"");
    // An empty second string is sent as a zero count with no payload.
    EXPECT_EQ(channel.bytes, int32Bytes(6) + wide("a") + int32Bytes(0));

    channel.bytes.clear();
    link.paramSetC().parameters().setInt(u"x", 3);
    link.sendParameterSetC();
    // Command 22 carries the parameters as a JSON document.
    EXPECT_EQ(channel.bytes, int32Bytes(22) + wide(R"({"x":3})"));
}

TEST_F(SceneDocumentsTest, InstancePaths) {
    SceneCache* cache = link.sceneCache();
    // An empty cache gives the JSON null literal, not an empty object.
    EXPECT_EQ(QzSync::instancePathsDocument(*cache), "null");
    // The mesh has no vertex data at all; only its name matters for the path.
    link.addMesh(u"m", {}, {}, {}, {}, {});
    link.addInstance(u"m", u"M", kIdentity, u"a/b");
    // The path joins the instance's path and the second name with "/": "a/b" and "M" give "a/b/M".
    // This form returns UTF-16.
    EXPECT_EQ(link.buildInstancePathsJson(*cache), u"{\"instance_paths\":[\"a/b/M\"]}");
}

}  // namespace
}  // namespace QzPlugin
