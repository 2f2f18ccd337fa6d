/*
 * Exercises QzSync's package export on a temporary folder: copying material textures, preparing
 * and zipping the temporary package folder, writing info.json, and the two whole-package entry
 * points. Results are read back from disk, folder contents through filesIn and zip contents
 * through minizip in zipEntries. Where a failure must print exactly one line, stderr is captured.
 * Each test calls resetSceneCache on its link before using it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "QzPlugin/qz_sync.h"
#include "QzPlugin/text_conversion.h"
#include "tests/support/temp_folder.h"

namespace QzPlugin {
namespace {

namespace fs = std::filesystem;

using link_test::readText;
using link_test::writeText;

// Returns bare names of the folder's direct entries; subfolders show up by name but are not
// descended into.
std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Uses a set so the order of entries in the archive doesn't matter. An archive that won't open
// gives an empty set, which then fails the comparison. Folder entries keep their trailing '/'.
std::set<std::string> zipEntries(const std::string& zip) {
    std::set<std::string> names;
    unzFile file = unzOpen64(zip.c_str());
    if (!file)
        return names;
    for (int more = unzGoToFirstFile(file); more == UNZ_OK; more = unzGoToNextFile(file)) {
        char name[512];
        unzGetCurrentFileInfo64(file, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
        names.insert(name);
    }
    unzClose(file);
    return names;
}

// Only image and light-profile files that a material names go into a package; other
// files a material parameter happens to name stay out.
TEST(ExportPackage, CopiesOnlyImagesAndLightProfilesOfMaterials) {
    link_test::TempFolder dir;
    writeText(dir / "wood.png", "png");
    writeText(dir / "LAMP.IES", "ies");
    writeText(dir / "secret.txt", "secret");
    writeText(dir / "noext", "x");
    fs::create_directory(dir / "textures");

    QzSync link;
    link.resetSceneCache();
    link.setMaterialMode(1);
    link.beginMaterial(u"m");
    // gone.png is named but never written, so the copy must skip it and still succeed. LAMP.IES
    // shows the extension check ignores case. secret.txt and noext are named by the material but
    // must stay out.
    for (const std::string name : {"wood.png", "LAMP.IES", "secret.txt", "noext", "gone.png"}) {
        const std::u16string path = fromUtf8(dir / name);
        // The value's length counts its terminating zero, hence size() + 1.
        link.setMaterialString(u"m", fromUtf8(name), path.c_str(), path.size() + 1);
    }
    EXPECT_TRUE(link.copyTextures(fromUtf8(dir / "textures")));
    EXPECT_EQ(filesIn(dir / "textures"), (std::set<std::string>{"wood.png", "LAMP.IES"}));
    EXPECT_EQ(readText(dir / "textures/wood.png"), "png");

    // Material mode 0 copies nothing; a folder that is not there fails the copy.
    fs::remove_all(dir / "textures");
    // With the textures folder removed, a mode 1 copy fails. After switching to mode 0 the same
    // call succeeds because nothing is copied.
    EXPECT_FALSE(link.copyTextures(fromUtf8(dir / "textures")));
    link.setMaterialMode(0);
    EXPECT_TRUE(link.copyTextures(fromUtf8(dir / "textures")));
}

// Files left by an earlier export never reach the next package.
TEST(ExportPackage, TemporaryFolderIsEmptiedFirst) {
    link_test::TempFolder dir;
    const std::u16string target = fromUtf8(dir / "out.zip");
    // The temporary folder __qz_export_temp sits next to the target zip, not inside it.
    const std::u16string folder = QzSync::packageFolderOf(target);
    EXPECT_EQ(toUtf8(folder), dir / "__qz_export_temp");
    fs::create_directories(dir / "__qz_export_temp/textures");
    writeText(dir / "__qz_export_temp/stale.bin", "old");
    writeText(dir / "__qz_export_temp/textures/old.png", "old");

    QzSync link;
    link.resetSceneCache();
    // Preparation wipes both the stale top-level file and the old texture, leaving only an empty
    // textures subfolder.
    ASSERT_TRUE(link.preparePackageFolder(folder));
    EXPECT_EQ(filesIn(toUtf8(folder)), std::set<std::string>{"textures"});
    EXPECT_TRUE(filesIn(toUtf8(folder) + "/textures").empty());

    writeText(toUtf8(folder) + "/a.txt", "a");
    // Compressing removes the temporary folder afterwards, and the empty textures folder still
    // becomes a "textures/" entry.
    ASSERT_TRUE(QzSync::compressPackageFolder(folder, target));
    EXPECT_FALSE(fs::exists(toUtf8(folder)));
    EXPECT_EQ(zipEntries(dir / "out.zip"), (std::set<std::string>{"textures/", "a.txt"}));
}

TEST(ExportPackage, FolderThatCannotBeMade) {
    link_test::TempFolder dir;
    writeText(dir / "file", "x");  // a file where the package's parent folder would be
    QzSync link;
    link.resetSceneCache();
    testing::internal::CaptureStderr();
    // The package folder would have to sit under a regular file, so creating it fails and exactly
    // one line goes to stderr.
    EXPECT_FALSE(
        link.preparePackageFolder(QzSync::packageFolderOf(fromUtf8(dir / "file/out.zip"))));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "create texture dir fail!\n");

    testing::internal::CaptureStderr();
    // A source folder that does not exist fails the compression with its own message.
    EXPECT_FALSE(QzSync::compressPackageFolder(fromUtf8(dir / "missing"), fromUtf8(dir / "o.zip")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "compress file fail!\n");
}

TEST(ExportPackage, InfoDocument) {
    link_test::TempFolder dir;
    QzSync link;
    link.resetSceneCache();
    // Each write draws a fresh 32-digit upper-case GUID for productID, so two writes differ. An
    // empty scene gives a document with that single key.
    link.writeInfoJson(fromUtf8(dir / "a.json"));
    link.writeInfoJson(fromUtf8(dir / "b.json"));
    const auto a = nlohmann::json::parse(readText(dir / "a.json"));
    const auto b = nlohmann::json::parse(readText(dir / "b.json"));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_THAT(a["productID"].get<std::string>(), testing::MatchesRegex("[0-9A-F]{32}"));
    EXPECT_NE(a["productID"], b["productID"]);

    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    ASSERT_NE(
        link.addMesh(u"mesh", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {0, 0, 1, 0, 0, 1}, {}, {0, 1, 2}),
        nullptr);
    link.addInstance(u"mesh", u"Red", identity, u"/a");
    // An empty material name is written as "No Material" and appended to the instance path after a
    // '/'.
    link.addInstance(u"mesh", u"", identity, u"/b");
    link.writeInfoJson(fromUtf8(dir / "c.json"));
    const std::string text = readText(dir / "c.json");
    // 60 bytes before the GUID, counted with python3.
    EXPECT_EQ(text.substr(0, 60),
              R"({"instanceIdArray":["/a/Red","/b/No Material"],"productID":")");
    // After the prefix come only the 32 GUID digits, the closing quote and the brace: 60 + 32 + 2
    // bytes, with no whitespace or trailing newline.
    EXPECT_EQ(text.size(), 60u + 32 + 2);
}

TEST(ExportPackage, WholePackages) {
    link_test::TempFolder dir;
    writeText(dir / "tex.png", "png");
    QzSync link;
    link.resetSceneCache();
    link.setMaterialMode(1);
    link.beginMaterial(u"m");
    const std::u16string texture = fromUtf8(dir / "tex.png");
    link.setMaterialString(u"m", u"diffuse_map", texture.c_str(), texture.size() + 1);

    // With its second argument false, the package holds textures/, the copied texture, a 1.qzmesh
    // stream, qzmaterial.xml and info.json.
    ASSERT_TRUE(link.exportPackage(fromUtf8(dir / "a.zip"), false));
    EXPECT_EQ(zipEntries(dir / "a.zip"),
              (std::set<std::string>{"textures/", "textures/tex.png", "1.qzmesh", "qzmaterial.xml",
                                     "info.json"}));
    EXPECT_FALSE(fs::exists(dir / "__qz_export_temp"));

    // A source without a dot keeps its whole name as the extension.
    writeText(dir / "scene", "stream");
    writeText(dir / "scene.bin", "stream");
    // A package built from a file carries that file as "1." plus its extension and has no
    // info.json, unlike exportPackage. The current materials' textures are still included.
    ASSERT_TRUE(link.exportPackageFromFile(fromUtf8(dir / "scene"), fromUtf8(dir / "b.zip")));
    EXPECT_EQ(zipEntries(dir / "b.zip"), (std::set<std::string>{"textures/", "textures/tex.png",
                                                                "1.scene", "qzmaterial.xml"}));
    // For "scene.bin" only the part after the dot is kept, giving 1.bin.
    ASSERT_TRUE(link.exportPackageFromFile(fromUtf8(dir / "scene.bin"), fromUtf8(dir / "c.zip")));
    EXPECT_EQ(zipEntries(dir / "c.zip").count("1.bin"), 1u);

    testing::internal::CaptureStderr();
    // A missing source stops the export at the copy step with one stderr line.
    EXPECT_FALSE(link.exportPackageFromFile(fromUtf8(dir / "missing"), fromUtf8(dir / "d.zip")));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "copy file fail!\n");
}

}  // namespace
}  // namespace QzPlugin
