/*
 * Exercises the file helpers and the asset loading built on them. The helpers check that paths
 * exist and give modification times in microseconds. They read and write whole files through
 * aligned and shared vectors, list a directory sorted by time and test prefixes. Each fixture test
 * works in its own TempDir and builds paths with at(). Failure cases check both the return value
 * and that the outputs were left untouched. The asset tests cover Texture, Audio and FileAsset
 * loading and saving their payload through these helpers.
 */
#include "ms/file_utils.h"

#include <Poco/File.h>
#include <Poco/Timestamp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ms/audio.h"
#include "ms/file_asset.h"
#include "ms/texture.h"
#include "temp_dir.h"

namespace ms {
namespace {

using test::fileBytes;
using test::makeFile;

class FileUtils : public ::testing::Test {
protected:
    test::TempDir dir;
    // Joins a name under the temporary directory, giving an absolute path for each file a test
    // creates.
    std::string at(const std::string& name) const { return dir / name; }
};

TEST_F(FileUtils, PathExistsForFilesAndDirectories) {
    makeFile(at("a.txt"), "abc");
    Poco::File(at("sub")).createDirectory();
    EXPECT_TRUE(pathExists(at("a.txt").c_str()));
    EXPECT_TRUE(pathExists(at("sub").c_str()));
    EXPECT_FALSE(pathExists(at("missing").c_str()));
    // A path that runs through a regular file does not exist, because the file is not a directory.
    EXPECT_FALSE(pathExists(at("a.txt/below").c_str()));
    EXPECT_FALSE(pathExists(""));
    // Null and empty paths give false rather than an error.
    EXPECT_FALSE(pathExists(nullptr));
}

TEST_F(FileUtils, ModifiedTimeInMicrosecondsSince1970) {
    makeFile(at("a.txt"), "abc");
    // 2020-09-13 12:26:40 UTC; file times through POCO have whole-second resolution here.
    const Poco::Timestamp::TimeVal us = 1600000000000000;
    Poco::File(at("a.txt")).setLastModified(Poco::Timestamp(us));
    // The value matches exactly only because it is a whole number of seconds; missing and null
    // paths give 0 rather than failing.
    EXPECT_EQ(fileModifiedTime(at("a.txt").c_str()), uint64_t(us));
    EXPECT_EQ(fileModifiedTime(at("missing").c_str()), 0u);
    EXPECT_EQ(fileModifiedTime(nullptr), 0u);
}

TEST_F(FileUtils, ReadWholeFileGivesExactlyTheFileBytes) {
    const std::string content("binary\0data\xff", 12);
    makeFile(at("a.bin"), content);
    mu::AlignedVector<char> out;
    // The buffer is larger beforehand, so the size check shows the read resizes it to the file's
    // 12 bytes, embedded NUL and 0xff included.
    out.resize(100);
    ASSERT_TRUE(readWholeFile(at("a.bin").c_str(), out));
    EXPECT_EQ(std::string(out.data(), out.size()), content);

    makeFile(at("empty"), "");
    ASSERT_TRUE(readWholeFile(at("empty").c_str(), out));
    EXPECT_EQ(out.size(), 0u);
}

TEST_F(FileUtils, ReadWholeFileFailures) {
    Poco::File(at("sub")).createDirectory();
    mu::AlignedVector<char> out;
    out.resize(3);
    std::memcpy(out.data(), "old", 3);
    // Missing, null or empty paths leave the output as it was.
    const std::string missing = at("missing");
    // Each bad path must leave the size and the bytes "old" in place.
    for (const char* path : {missing.c_str(), "", static_cast<const char*>(nullptr)}) {
        EXPECT_FALSE(readWholeFile(path, out));
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(std::memcmp(out.data(), "old", 3), 0);
    }
    // A directory exists but yields no bytes: a failed read, not an empty success.
    EXPECT_FALSE(readWholeFile(at("sub").c_str(), out));
}

TEST_F(FileUtils, ReadIntoASharedArrayReplacesABorrowedView) {
    makeFile(at("a.bin"), "new bytes");
    const char viewed[] = "viewed";
    mu::SharedAlignedVector<char> out;
    // share makes out view the caller's array without owning it.
    out.share(viewed, 6);
    EXPECT_FALSE(readWholeFile(at("missing").c_str(), out));
    EXPECT_EQ(std::string(std::as_const(out).data(), out.size()), "viewed");
    ASSERT_TRUE(readWholeFile(at("a.bin").c_str(), out));
    EXPECT_FALSE(out.is_shared());
    EXPECT_EQ(std::string(std::as_const(out).data(), out.size()), "new bytes");
    EXPECT_STREQ(viewed, "viewed");
}

TEST_F(FileUtils, WriteWholeFileLeavesExactlyTheNewBytes) {
    makeFile(at("a.bin"), std::string(1000, 'x'));
    // The existing 1000-byte file is truncated, not overwritten in place, so only five bytes
    // remain.
    ASSERT_TRUE(writeWholeFile(at("a.bin").c_str(), "short", 5));
    EXPECT_EQ(fileBytes(at("a.bin")), std::vector<uint8_t>({'s', 'h', 'o', 'r', 't'}));

    mu::AlignedVector<char> owned;
    owned.resize(3);
    std::memcpy(owned.data(), "abc", 3);
    ASSERT_TRUE(writeWholeFile(at("owned").c_str(), owned));
    EXPECT_EQ(fileBytes(at("owned")), std::vector<uint8_t>({'a', 'b', 'c'}));

    mu::SharedAlignedVector<char> view;
    view.share("viewed", 6);
    ASSERT_TRUE(writeWholeFile(at("view").c_str(), view));
    EXPECT_EQ(fileBytes(at("view")).size(), 6u);

    ASSERT_TRUE(writeWholeFile(at("empty").c_str(), nullptr, 0));
    EXPECT_TRUE(pathExists(at("empty").c_str()));
    EXPECT_TRUE(fileBytes(at("empty")).empty());
}

TEST_F(FileUtils, WriteWholeFileFailures) {
    Poco::File(at("sub")).createDirectory();
    EXPECT_FALSE(writeWholeFile(nullptr, "a", 1));
    EXPECT_FALSE(writeWholeFile("", "a", 1));
    EXPECT_FALSE(writeWholeFile(at("missing/a.bin").c_str(), "a", 1));
    EXPECT_FALSE(writeWholeFile(at("sub").c_str(), "a", 1));
    EXPECT_FALSE(writeWholeFile(at("null").c_str(), nullptr, 4));
    EXPECT_FALSE(pathExists(at("missing").c_str()));
}

TEST(FileUtilsDevice, WriteWholeFileReportsBytesThatCouldNotBeWritten) {
    if (!pathExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // The device opens for writing and refuses every byte.
    const std::vector<char> bytes(100000, 'x');
    // Opening succeeds, so the helper must notice the failed or short writes themselves and return
    // false.
    EXPECT_FALSE(writeWholeFile("/dev/full", bytes.data(), bytes.size()));
}

// Times are 1, 2 and 3 seconds in microseconds, and three files share the middle time. A multimap
// keeps equal keys in insertion order, so the ties must follow the directory's enumeration order.
TEST_F(FileUtils, ListFilesByTimeSortsFilesAndSkipsDirectories) {
    const struct {
        const char* name;
        Poco::Timestamp::TimeVal us;
    } files[] = {
        {"late", 3000000},  {"early", 1000000}, {"same1", 2000000},
        {"same2", 2000000}, {"same3", 2000000},
    };
    for (const auto& f : files) {
        makeFile(at(f.name), f.name);
        Poco::File(at(f.name)).setLastModified(Poco::Timestamp(f.us));
    }
    Poco::File(at("folder")).createDirectory();
    // The directory's enumeration order, taken independently of the code under test.
    std::vector<std::string> same;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 matches only at the start, making this a prefix test.
        if (name.rfind("same", 0) == 0)
            same.push_back(at(name));
    }

    // The stale entry must be gone afterwards, so listFilesByTime replaces the map's contents; the
    // subdirectory must not appear.
    std::multimap<uint64_t, std::string> out = {{7, "stale"}};
    listFilesByTime(dir.path(), out);
    std::vector<std::pair<uint64_t, std::string>> listed(out.begin(), out.end());
    const std::vector<std::pair<uint64_t, std::string>> expected = {
        {1000000, at("early")}, {2000000, same[0]},    {2000000, same[1]},
        {2000000, same[2]},     {3000000, at("late")},
    };
    EXPECT_EQ(listed, expected);
}

TEST_F(FileUtils, ListFilesByTimeOfAMissingDirectoryThrows) {
    std::multimap<uint64_t, std::string> out;
    // A missing directory throws instead of giving an empty map.
    EXPECT_ANY_THROW(listFilesByTime(at("missing"), out));
}

TEST(FilePrefix, HasPrefix) {
    const struct {
        const char* s;
        const char* prefix;
        bool expected;
    } cases[] = {
        {"abc", "", true},    {"abc", "ab", true}, {"abc", "abc", true},
        {"ab", "abc", false}, {"abc", "b", false}, {"", "", true},
    };
    for (const auto& c : cases) {
        // Both overloads must agree on ordinary strings: an empty prefix always matches, and a
        // prefix longer than the string never does.
        EXPECT_EQ(hasPrefix(c.s, std::string(c.prefix)), c.expected) << c.s << " " << c.prefix;
        EXPECT_EQ(hasPrefix(c.s, c.prefix), c.expected) << c.s << " " << c.prefix;
    }
    // A null C-string prefix matches nothing.
    EXPECT_FALSE(hasPrefix("abc", static_cast<const char*>(nullptr)));
    // The C-string form stops at the prefix's terminator; the string form compares all.
    EXPECT_TRUE(hasPrefix(std::string("a\0b", 3), "a"));
    EXPECT_FALSE(hasPrefix(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST_F(FileUtils, AssetsLoadAndSaveTheirPayload) {
    makeFile(at("wood.png"), "PNG bytes");
    auto texture = Texture::create();
    texture->id = 5;
    texture->width = 8;
    // loadFromFile sets the name to the file's base name, the format to EncodedFile and the data
    // to the raw bytes, and leaves id and width as set.
    ASSERT_TRUE(texture->loadFromFile(at("wood.png").c_str()));
    EXPECT_EQ(texture->name, "wood.png");
    EXPECT_EQ(texture->format, TextureFormat::EncodedFile);
    EXPECT_EQ(texture->id, 5);
    EXPECT_EQ(texture->width, 8);
    EXPECT_EQ(std::string(texture->data.data(), texture->data.size()), "PNG bytes");
    ASSERT_TRUE(texture->saveToFile(at("copy.png").c_str()));
    // saveToFile writes the data back byte for byte.
    EXPECT_EQ(fileBytes(at("copy.png")), fileBytes(at("wood.png")));

    auto audio = Audio::create();
    audio->channels = 2;
    ASSERT_TRUE(audio->loadFromFile(at("wood.png").c_str()));
    EXPECT_EQ(audio->format, AudioFormat::EncodedFile);
    EXPECT_EQ(audio->channels, 2);

    auto file = FileAsset::create();
    ASSERT_TRUE(file->loadFromFile(at("wood.png").c_str()));
    EXPECT_EQ(file->name, "wood.png");
    EXPECT_EQ(file->data.size(), 9u);
    // Saving to a null path fails.
    EXPECT_FALSE(file->saveToFile(nullptr));
}

TEST_F(FileUtils, FailedLoadsChangeNothing) {
    auto texture = Texture::create();
    texture->name = "kept";
    texture->data.assign("old", 3);
    // Null and missing paths must leave name, format and data unchanged.
    EXPECT_FALSE(texture->loadFromFile(nullptr));
    EXPECT_FALSE(texture->loadFromFile(at("missing.png").c_str()));
    EXPECT_EQ(texture->name, "kept");
    EXPECT_EQ(texture->format, TextureFormat::Unknown);
    EXPECT_EQ(texture->data.size(), 3u);

    // A sparse file of 2^32 bytes: one byte more than a wire byte array carries. It is
    // refused before anything is read.
    const std::string big = at("big.bin");
    makeFile(big, "");
    // A sparse file reaches this length without using the disk space.
    ASSERT_EQ(truncate(big.c_str(), off_t(1) << 32), 0);
    auto file = FileAsset::create();
    EXPECT_FALSE(file->loadFromFile(big.c_str()));
    EXPECT_TRUE(file->data.empty());
    EXPECT_TRUE(file->name.empty());
}

}  // namespace
}  // namespace ms
