/*
 * Checks the free file helpers inside a temporary folder that each test gets for itself. The tests
 * cover which paths count as openable files or directories, and folder creation level by level
 * within the path-length limit. They also cover copies to a path or into a folder, recursive
 * folder deletion, and zipping a folder. The FileUtils fixture turns names under the temporary
 * folder into the UTF-16 paths the helpers take. Zip results are read back with minizip into a
 * name-to-content map.
 */
#include "QzPlugin/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unzip.h>

#include <filesystem>
#include <map>

#include "QzPlugin/text_conversion.h"
#include "tests/support/temp_folder.h"

namespace QzPlugin {
namespace {

using link_test::readText;
using link_test::writeText;

// at and exists resolve names relative to this test's own temporary folder.
class FileUtils : public ::testing::Test {
protected:
    link_test::TempFolder dir;
    std::u16string at(const std::string& name) const { return fromUtf8(dir / name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir / name); }
};

TEST_F(FileUtils, OnlyRegularFilesOpen) {
    writeText(dir / "f", "x");
    writeText(dir / "empty", "");
    // The pipe must exist, or the check that canOpenFile rejects it proves nothing.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    EXPECT_TRUE(canOpenFile(at("f")));
    EXPECT_TRUE(canOpenFile(at("empty")));
    EXPECT_FALSE(canOpenFile(at("missing")));
    // The folder itself is not a regular file, so it does not open as one.
    EXPECT_FALSE(canOpenFile(fromUtf8(dir.str())));
    EXPECT_FALSE(canOpenFile(at("pipe")));  // and does not wait for a writer
    EXPECT_TRUE(isDirectory(fromUtf8(dir.str())));
    EXPECT_FALSE(isDirectory(at("f")));
    EXPECT_FALSE(isDirectory(at("missing")));
}

TEST_F(FileUtils, CreateDirectoriesMakesEveryLevelOnce) {
    EXPECT_TRUE(createDirectories(at("a/b")));
    EXPECT_TRUE(isDirectory(at("a/b")));
    // Levels that already exist and a trailing '/' still succeed, and the empty path counts as
    // nothing to make.
    EXPECT_TRUE(createDirectories(at("a/b/")));
    EXPECT_TRUE(createDirectories(u""));

    writeText(dir / "file", "x");
    // A regular file in the way makes the level below it fail.
    EXPECT_FALSE(createDirectories(at("file/below")));

    // Levels up to 259 code units with their closing '/'; one more fails before
    // anything is made.
    const size_t room = maxPathLength - dir.str().size() - 2;
    // The 2 subtracted covers the '/' joining the temporary folder to the new name and the closing
    // '/' the limit counts.
    EXPECT_TRUE(createDirectories(at(std::string(room, 'n'))));
    EXPECT_FALSE(createDirectories(at(std::string(room + 1, 'm') + "/x")));
    // The failing call must leave no partly made first level behind.
    EXPECT_FALSE(exists(std::string(room + 1, 'm')));
}

TEST_F(FileUtils, CopiesReplaceTheDestination) {
    // The content has an embedded zero, so the copy must be byte-exact and not cut at the NUL.
    writeText(dir / "src.png", std::string("\x89PNG\0data", 9));
    writeText(dir / "dst", "older and longer content");
    // The longer old destination must be replaced entirely, leaving no tail of the old content.
    EXPECT_TRUE(copyFile(at("src.png"), at("dst")));
    EXPECT_EQ(readText(dir / "dst"), std::string("\x89PNG\0data", 9));

    writeText(dir / "empty", "");
    EXPECT_TRUE(copyFile(at("empty"), at("copy")));
    EXPECT_EQ(readText(dir / "copy"), "");

    // A missing source must not leave an empty destination file behind.
    EXPECT_FALSE(copyFile(at("missing"), at("m")));
    EXPECT_FALSE(exists("m"));
    EXPECT_FALSE(copyFile(at("src.png"), at("no/such/folder/x")));
    EXPECT_FALSE(copyFile(at("src.png"), u"/dev/full"));  // a destination that takes no bytes

    ASSERT_TRUE(createDirectories(at("out")));
    // The copy keeps the source's file name and accepts the folder with or without a trailing '/'.
    EXPECT_TRUE(copyFileToFolder(at("src.png"), at("out")));
    EXPECT_TRUE(copyFileToFolder(at("empty"), at("out/")));
    EXPECT_EQ(readText(dir / "out/src.png"), std::string("\x89PNG\0data", 9));
    EXPECT_TRUE(exists("out/empty"));
    EXPECT_FALSE(copyFileToFolder(at("missing"), at("out")));
    EXPECT_FALSE(exists("out/missing"));
    // A missing target folder fails without being created.
    EXPECT_FALSE(copyFileToFolder(at("src.png"), at("nofolder")));
    EXPECT_FALSE(exists("nofolder"));
}

TEST_F(FileUtils, DeleteFolderRemovesTheTree) {
    ASSERT_TRUE(createDirectories(at("t/sub")));
    writeText(dir / "t/sub/f", "x");
    EXPECT_TRUE(deleteFolder(at("t")));
    EXPECT_FALSE(exists("t"));
    // Deleting a tree that is already gone fails, as do the empty path and a path one unit over
    // maxPathLength.
    EXPECT_FALSE(deleteFolder(at("t")));
    EXPECT_FALSE(deleteFolder(u""));
    EXPECT_FALSE(deleteFolder(std::u16string(maxPathLength + 1, u'x')));
}

// Names and contents of a zip file's entries, read back with minizip's reader.
std::map<std::string, std::string> zipEntries(const std::string& path) {
    std::map<std::string, std::string> entries;
    unzFile zip = unzOpen64(path.c_str());
    if (!zip)
        return entries;
    for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info;
        unzGetCurrentFileInfo64(zip, &info, name, sizeof(name), nullptr, 0, nullptr, 0);
        // The buffer is sized from the entry's uncompressed size, so one read fills it, and folder
        // entries come out empty.
        std::string content(info.uncompressed_size, '\0');
        unzOpenCurrentFile(zip);
        unzReadCurrentFile(zip, content.data(), unsigned(content.size()));
        unzCloseCurrentFile(zip);
        entries[name] = content;
    }
    unzClose(zip);
    return entries;
}

TEST_F(FileUtils, ZipFolderStoresEntriesRelativeToTheFolder) {
    ASSERT_TRUE(createDirectories(at("pkg/textures")));
    ASSERT_TRUE(createDirectories(at("pkg/empty")));
    writeText(dir / "pkg/1.qzmesh", std::string(100000, 'm'));
    writeText(dir / "pkg/textures/a b.png", "png");
    writeText(dir / "out.zip", "an older file");
    // The older out.zip is replaced, since only the four expected entries come back. Names are
    // relative to pkg, and each folder, even an empty one, gets its own entry ending in '/'.
    ASSERT_TRUE(zipFolder(at("pkg"), at("out.zip")));
    const std::map<std::string, std::string> expected = {
        {"1.qzmesh", std::string(100000, 'm')},
        {"empty/", ""},
        {"textures/", ""},
        {"textures/a b.png", "png"},
    };
    EXPECT_EQ(zipEntries(dir / "out.zip"), expected);

    // A missing source folder and an unreachable destination both fail.
    EXPECT_FALSE(zipFolder(at("missing"), at("m.zip")));
    EXPECT_FALSE(zipFolder(at("pkg"), at("no/such/folder.zip")));
}

}  // namespace
}  // namespace QzPlugin
