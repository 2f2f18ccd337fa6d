/*
 * Tests how the client id is made, stored and read back. The launcher folder and id file path come
 * from the local app data folder; the first load formats a new id from a guid and writes it, and
 * later loads read the file's first line back. The fixture points both lookups at a temp folder
 * and a fixed guid through fakes, so each test picks where the file lives and which guid a new id
 * uses. The cases also cover writes that are refused or fail, the process-wide copy and copying
 * text into caller buffers.
 */
#include "QzPlugin/client_id.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "QzPlugin/text_buffer.h"
#include "QzPlugin/text_conversion.h"
#include "platform/fakes.h"
#include "platform/override.h"
#include "tests/support/temp_folder.h"

namespace QzPlugin {
namespace {

namespace fs = std::filesystem;
using link_test::readText;
using link_test::writeText;

class ClientId : public ::testing::Test {
protected:
    link_test::TempFolder base;
    platform::fakes::FakeKnownFolders folders;
    platform::fakes::FixedGuidSource guids;
    // The overrides are members declared after the fakes they refer to, so they are built after
    // them and torn down before them.
    platform::ScopedOverride<platform::KnownFolders> useFolders{folders};
    platform::ScopedOverride<platform::GuidSource> useGuids{guids};
    const std::string file = base / "qz_launcher/cid.dat";

    void SetUp() override {
        folders.localAppDataFolder = base.str();
        // This guid gives the expected id "0123ABCD" + "EF01" + "2345" + "06".."0D", as each test
        // below spells out.
        guids.next = platform::Guid{0x0123ABCD, 0xEF01, 0x2345, {6, 7, 8, 9, 10, 11, 12, 13}};
    }
};

TEST_F(ClientId, MadeOnceThenReadBack) {
    EXPECT_EQ(launcherFolderPath(), fromUtf8(base / "qz_launcher"));
    EXPECT_EQ(clientIdFilePath(), fromUtf8(file));

    // "%08X%04X%04X" + "%02X" per byte, printed by python3.
    const std::string expected = "0123ABCDEF012345060708090A0B0C0D";
    EXPECT_EQ(loadClientId(), expected);
    EXPECT_EQ(readText(file), expected);  // no line end
    struct stat info;
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The id file is created readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Changing the next guid shows that the second load reads the file rather than making a new
    // id.
    guids.next->data1 = 0xFFFFFFFF;  // a later process reads the file, makes nothing
    EXPECT_EQ(loadClientId(), expected);
    EXPECT_EQ(readText(file), expected);
}

TEST_F(ClientId, FirstLineIsTakenAsItIs) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc\nmore\nlines", "abc"},
        {"abc\r\nmore", "abc"},
        {"abc\r", "abc"},
        {"a\rb\n", "a\rb"},
        {"\n", ""},
        {" padded id \n", " padded id "},
        {std::string(5000, 'x'), std::string(clientIdLineLimit, 'x')},
        {"", ""},
    };
    fs::create_directories(base / "qz_launcher");
    for (const auto& [content, id] : cases) {
        writeText(file, content);
        EXPECT_EQ(loadClientId(), id) << content;
        // Even when the line is trimmed or empty, the file keeps its content.
        EXPECT_EQ(readText(file), content);  // never rewritten
    }
}

TEST_F(ClientId, UnknownFolderWritesNothing) {
    // With no folder known, both paths are empty, yet an id is still made and returned, and
    // nothing lands at the filesystem root.
    folders.localAppDataFolder.clear();
    EXPECT_EQ(launcherFolderPath(), u"");
    EXPECT_EQ(clientIdFilePath(), u"");
    EXPECT_EQ(loadClientId(), "0123ABCDEF012345060708090A0B0C0D");
    EXPECT_FALSE(fs::exists("/qz_launcher/cid.dat"));
    EXPECT_EQ(readFirstLine(u""), "");
}

TEST_F(ClientId, UnwritableFolderKeepsTheIdInMemory) {
    // A regular file where the folder should be makes the save fail, so each load makes a new id
    // from the current guid, as the 0x11111111 change shows.
    writeText(base / "qz_launcher", "a file where the folder should be");
    EXPECT_EQ(loadClientId(), "0123ABCDEF012345060708090A0B0C0D");
    guids.next->data1 = 0x11111111;
    EXPECT_EQ(loadClientId(), "11111111EF012345060708090A0B0C0D");
}

// The id file is never written through a link, nor anything but a regular file: a
// link at its place (dangling or not) and a pipe stay as they are, and the new id is
// kept in memory.
TEST_F(ClientId, NothingIsWrittenThroughALinkOrIntoAPipe) {
    fs::create_directories(base / "qz_launcher");
    const std::string target = base / "elsewhere";
    const std::string existing = base / "existing";
    const std::string expected = "0123ABCDEF012345060708090A0B0C0D";

    fs::create_symlink(target, file);  // dangling
    EXPECT_EQ(loadClientId(), expected);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_symlink(file));

    saveClientId(fromUtf8(file), "ABC");  // also when asked to save directly
    EXPECT_FALSE(fs::exists(target));

    fs::remove(file);
    writeText(existing, "kept");
    fs::create_symlink(existing, base / "qz_launcher/link");
    saveClientId(fromUtf8(base / "qz_launcher/link"), "ABC");
    EXPECT_EQ(readText(existing), "kept");

    // Saving to a pipe must not block on opening it while no reader is present.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    saveClientId(fromUtf8(file), "ABC");  // neither waits for a reader nor writes
    EXPECT_TRUE(fs::is_fifo(file));
}

TEST_F(ClientId, NoGuidGivesAnEmptyIdAndAnEmptyFile) {
    // Without a guid the id is empty, and an empty file is still written, so the next load reads
    // "" back instead of trying again.
    guids.next.reset();
    EXPECT_EQ(loadClientId(), "");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(readText(file), "");
    EXPECT_EQ(loadClientId(), "");
}

TEST_F(ClientId, ProcessWideIdIsLoadedOnceAndCopiedWithItsNul) {
    const std::string& id = storedClientId();
    EXPECT_EQ(&storedClientId(), &id);
    EXPECT_EQ(readText(file), id);

    char buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), '#');
    // A capacity equal to the id length leaves no room for the NUL, so nothing is copied, but the
    // size needed, id length plus one, is still returned.
    EXPECT_EQ(copyClientId(buffer, uint32_t(id.size())), int32_t(id.size() + 1));
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(copyClientId(buffer, uint32_t(id.size() + 1)), int32_t(id.size() + 1));
    EXPECT_EQ(std::string(buffer), id);
}

TEST(TextBuffer, CopiesOnlyWhenTextAndNulFit) {
    const std::string id(32, 'A');
    const struct {
        uint32_t capacity;
        bool copied;
    } cases[] = {{33, true}, {34, true}, {32, false}, {0, false}};
    for (const auto& c : cases) {
        char buffer[40];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        // The return value is always the text length plus one, whether or not the text was copied.
        EXPECT_EQ(copyTextToBuffer(std::string_view(id), buffer, c.capacity), 33);
        EXPECT_EQ(std::string(buffer, 34), c.copied ? id + '\0' + '#' : std::string(34, '#'));
    }
    EXPECT_EQ(copyTextToBuffer(std::string_view(id), static_cast<char*>(nullptr), 100), 33);
    char16_t wide[7];
    // The same rule holds for char16_t: "2.11.0" is six units and needs seven.
    EXPECT_EQ(copyTextToBuffer(std::u16string_view(u"2.11.0"), wide, 6), 7);
    EXPECT_EQ(copyTextToBuffer(std::u16string_view(u"2.11.0"), wide, 7), 7);
    EXPECT_EQ(std::u16string(wide), u"2.11.0");
}

}  // namespace
}  // namespace QzPlugin
