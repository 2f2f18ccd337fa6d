// The native scene stream: its exact bytes, its file writers and the shared-memory transfer
// against the stand-in renderer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QzPlugin/constants.h"
#include "QzPlugin/qz_sync.h"
#include "QzPlugin/renderer_socket_channel.h"
#include "QzPlugin/text_conversion.h"
#include "tests/QzPlugin/fake_channel.h"
#include "tests/QzPlugin/standin_install.h"
#include "tests/support/temp_folder.h"
#include "tools/standin_renderer/native_renderer.h"

namespace QzPlugin {
namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

using link_test::readText;

// One mesh "m" (three vertices, no normals, uvs, indices 0 1 2), one plain material "M"
// with the XML "<x/>", one identity instance "/p"; texture folder "tex", plug-in text "vw".
void oneMeshScene(QzSync& link) {
    SceneCache* cache = link.resetSceneCache();
    QzSync::setDccPluginInfo(u"vw");
    link.setSceneName(u"tex");
    cache->addMaterial(u"M", u"<x/>");
    link.addMesh(u"m", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {0, 0, 1, 0, 0, 1}, {}, {0, 1, 2});
    link.addInstance(u"m", u"M", kIdentity, u"/p");
}

TEST(SceneStreamTest, OneMeshSceneBytes) {
    QzSync link;
    oneMeshScene(link);
    std::string bytes;
    link.writeScene([&](const void* d, size_t n) { bytes.append(static_cast<const char*>(d), n); },
                    *link.sceneCache());
    // Worked out with python3 struct.pack: version 11, the header as UTF-16, one material,
    // one instance (names and the identity matrix), one mesh (9 floats, 0 normals, 6 uvs,
    // 0 extra bytes, 3 indices).
    const std::string expected = fromHex(
        "0b000000520000007b00220064006300630050006c007500670069006e0049006e0066006f0022003a00220076"
        "007700"
        "22002c0022006d006100740065007200690061006c00560065007200730069006f006e0022003a0031002c0022"
        "007400"
        "65007800740075007200650046006f006c0064006500720022003a00220074006500780022002c002200740072"
        "006900"
        "61006e0067006c00650043006f0075006e00740022003a0031007d0001000000010000004d00040000003c0078"
        "002f00"
        "3e0001000000010000006d00010000004d000000803f000000000000000000000000000000000000803f000000"
        "000000"
        "000000000000000000000000803f000000000000000000000000000000000000803f01000000010000006d0009"
        "000000"
        "0000803f0000004000004040000080400000a0400000c0400000e0400000004100001041000000000600000000"
        "00"
        "0000"
        "000000000000803f00000000000000000000803f0000000003000000000000000100000002000000");
    ASSERT_EQ(expected.size(), 376u);
    EXPECT_EQ(bytes, expected);

    // The file form is the same stream.
    link_test::TempFolder folder;
    const std::string path = folder.str() + "/scene.qzmesh";
    EXPECT_EQ(link.exportToFile(fromUtf8(path)), 0);
    EXPECT_EQ(readText(path), expected);
    // A missing folder: nothing is created and the failure shows.
    const std::string missing = folder.str() + "/absent/scene.qzmesh";
    EXPECT_EQ(link.exportToFile(fromUtf8(missing)), -1);
    EXPECT_FALSE(std::ifstream(missing).good());

    // Chunks: materials 8 + 2 + 8, instances 72 + 2 + 2, positions 36, the paths document
    // {"instance_paths":["/p/M"]} (27 units) 58: the largest is 76.
    EXPECT_EQ(QzSync::computeStreamSize(*link.sceneCache()), 76u);
    EXPECT_EQ(QzSync::instancePathsDocument(*link.sceneCache()), R"({"instance_paths":["/p/M"]})");
}

TEST(SceneStreamTest, HeaderAndMaterialsXmlFollowTheMaterialMode) {
    QzSync link;
    SceneCache* cache = link.resetSceneCache();
    QzSync::setDccPluginInfo(u"");
    EXPECT_EQ(link.buildHeaderJson(*cache),
              R"({"dccPluginInfo":"","materialVersion":1,"textureFolder":"","triangleCount":0})");
    cache->addMaterial(u"A", u"<a/>");
    EXPECT_EQ(link.buildMaterialsXml(), u"<a/>");
    link.setMaterialMode(1);
    EXPECT_EQ(link.buildHeaderJson(*cache),
              R"({"dccPluginInfo":"","materialVersion":2,"textureFolder":"","triangleCount":0})");
    EXPECT_EQ(link.buildMaterialsXml(), u"<QzMaterials_2>\n<a/></QzMaterials_2>\n");

    link_test::TempFolder folder;
    const std::string path = folder.str() + "/qzmaterial.xml";
    link.writeMaterialsXmlFile(fromUtf8(path));
    EXPECT_EQ(readText(path), "<QzMaterials_2>\r\n<a/></QzMaterials_2>\r\n");
}

TEST(SceneStreamTest, MappingCursorNeverWritesPastTheBlock) {
    test::ScopedShmPrefix prefix;
    auto block = platform::SharedMemory::create("cursor", 16);
    ASSERT_TRUE(block);
    MappingCursor cursor(*block);
    const std::string ten = "0123456789";
    EXPECT_TRUE(cursor.write(ten.data(), 10));
    EXPECT_FALSE(cursor.write(ten.data(), 10));  // 20 > 16: refused whole
    EXPECT_EQ(cursor.offset(), 10u);
    EXPECT_FALSE(cursor.ok());
    EXPECT_FALSE(cursor.write(ten.data(), 1));  // stays refused
    char back[16];
    ASSERT_TRUE(block->read(0, back, 16));
    EXPECT_EQ(std::string(back, 16), ten + std::string(6, '\0'));
    platform::SharedMemory::remove("cursor");
}

// A scene mapping's size is 32 bits: a transfer that needs more is refused before
// anything is mapped (a block already under the name keeps its size) or sent.
TEST(SceneStreamTest, TransferAbove32BitsIsRefusedWhole) {
    EXPECT_TRUE(QzSync::fitsSceneMapping(0xFFFFFFFFull));
    EXPECT_FALSE(QzSync::fitsSceneMapping(0x100000000ull));

    test::ScopedShmPrefix prefix;
    QzSync link;
    oneMeshScene(link);
    test::FakeChannel channel;
    link.setRendererChannel(&channel);
    const std::string name = toUtf8(std::u16string(sceneMappingName));
    // Held to the end: a block lives as long as its creator's handle.
    const auto existing = platform::SharedMemory::create(name, 4);
    ASSERT_TRUE(existing);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(link.transferSharedMemory(*link.sceneCache(), false, 0x100000000ull));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Scene transfer stopped"),
              std::string::npos);
    EXPECT_TRUE(channel.log.empty());
    const auto block = platform::SharedMemory::open(name, platform::SharedMemory::Access::ReadOnly);
    ASSERT_TRUE(block);
    EXPECT_EQ(block->size(), 4u);
    platform::SharedMemory::remove(name);
}

// The link on a socket of its own, connected to an in-process stand-in renderer.
class SceneTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(renderer.start());
        channel = std::make_unique<RendererSocketChannel>(local.socket);
        link.setRendererChannel(channel.get());
        link.setModelPath(u"/doc.vwx", 0);
    }
    // Opens the model, runs `sync`, closes, and returns the one transfer received.
    standin::NativeTransfer transfer(const std::function<void()>& sync) {
        const size_t before = renderer.transfers().size();
        EXPECT_EQ(link.sendModelCommand(renderer.nativePort(), 7), 0);
        sync();
        link.closeConnection();
        EXPECT_TRUE(test::eventually([&] { return renderer.transfers().size() == before + 1; }));
        return renderer.transfers().back();
    }

    test::ScopedShmPrefix prefix;
    standin::NativeRenderer renderer{standin::RendererOptions{}};
    test::LocalLink local;
    std::unique_ptr<RendererSocketChannel> channel;
    QzSync link;
};

TEST_F(SceneTransferTest, OneMeshSceneArrivesWhole) {
    oneMeshScene(link);
    link.addMesh(u"unused", {0, 0, 0}, {}, {0, 0}, {}, {});  // in no instance: not sent
    // A smaller block left under the scene mapping's name is taken over and sized anew.
    const std::string name = toUtf8(std::u16string(sceneMappingName));
    // Held to the end: a block lives as long as its creator's handle.
    const auto existing = platform::SharedMemory::create(name, 4);
    ASSERT_TRUE(existing);

    const standin::NativeTransfer t = transfer([&] { link.syncRaw(false); });
    EXPECT_EQ(t.error, "");
    EXPECT_EQ(t.header,
              u"{\"dccPluginInfo\":\"vw\",\"materialVersion\":1,\"textureFolder\":\"tex\","
              u"\"triangleCount\":1}");
    ASSERT_EQ(t.materials.size(), 1u);
    EXPECT_EQ(t.materials[0].name, u"M");
    EXPECT_EQ(t.materials[0].xml, u"<x/>");
    ASSERT_EQ(t.instances.size(), 1u);
    EXPECT_EQ(t.instances[0].mesh, u"m");
    EXPECT_EQ(t.instances[0].material, u"M");
    EXPECT_EQ(t.instances[0].matrix[15], 1.0f);
    ASSERT_EQ(t.meshes.size(), 1u);
    EXPECT_EQ(t.meshes[0].name, u"m");
    EXPECT_EQ(t.meshes[0].positions, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(t.meshes[0].normals.empty());
    EXPECT_EQ(t.meshes[0].uvs, (std::vector<float>{0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(t.meshes[0].extraCount, 0);
    EXPECT_EQ(t.meshes[0].indices, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_FALSE(t.withInstancePaths);
    // The mapping goes with the transfer; the unused mesh went with it too.
    EXPECT_FALSE(platform::SharedMemory::open(name, platform::SharedMemory::Access::ReadOnly));
    EXPECT_FALSE(link.hasMesh(u"unused"));
}

TEST_F(SceneTransferTest, InstancePathsAndFixedInstances) {
    oneMeshScene(link);
    const float shear[16] = {1, 0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    link.addInstance(u"m", u"M", shear, u"a/b");
    const standin::NativeTransfer t = transfer([&] { link.syncWithInstancePaths(false); });
    EXPECT_EQ(t.error, "");
    EXPECT_TRUE(t.withInstancePaths);
    EXPECT_EQ(t.instancePaths, u"{\"instance_paths\":[\"/p/M\",\"a/b/M\"]}");
    ASSERT_EQ(t.instances.size(), 2u);
    EXPECT_EQ(t.instances[1].mesh, u"@qzfix@0m");
    EXPECT_EQ(t.instances[1].matrix[4], 0.0f);  // the identity in place of the shear
    ASSERT_EQ(t.meshes.size(), 2u);
    for (const auto& mesh : t.meshes)
        if (mesh.name == u"@qzfix@0m") {  // (x + 0.5 y, y, z)
            EXPECT_EQ(mesh.positions, (std::vector<float>{2, 2, 3, 6.5f, 5, 6, 11, 8, 9}));
        }
    EXPECT_EQ(link.sceneCache()->instances[1]->matrix[4], 0.5f);  // restored
}

TEST_F(SceneTransferTest, DocumentsArriveOnTheSocket) {
    link.setLightGroup(u"0", u"Doc");
    ASSERT_TRUE(channel->connect(renderer.nativePort()));
    link.sendLights();
    channel->close();
    ASSERT_TRUE(test::eventually([&] { return renderer.exchanges().size() == 1; }));
    const standin::NativeExchange exchange = renderer.exchanges()[0];
    EXPECT_EQ(exchange.error, "");
    EXPECT_EQ(exchange.command, 14);
    ASSERT_EQ(exchange.strings.size(), 1u);
    EXPECT_EQ(exchange.strings[0],
              u"{\"groups\":[{\"id\":\"0\",\"name\":\"Doc\"}],\"model_file_path\":\"/doc.vwx\"}");
    EXPECT_EQ(standin::formatNativeExchange(exchange),
              R"({"command":14,"document":{"groups":[{"id":"0","name":"Doc"}],)"
              R"("model_file_path":"/doc.vwx"},"strings":["{\"groups\":[{\"id\":\"0\",)"
              R"(\"name\":\"Doc\"}],\"model_file_path\":\"/doc.vwx\"}"]})");
}

}  // namespace
}  // namespace QzPlugin
