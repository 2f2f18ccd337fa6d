/*
 * Tests the settings file and asset folder helpers. It covers the settings file's path and string
 * keys saved to and read from TOML text. It checks that text the parser cannot take, values that
 * are not UTF-8, oversized files and files that do not parse are refused and leave the file
 * untouched. It also checks quality parsing, file-name cleaning, the asset folder layout, and
 * clearing a folder. The plain functions take an explicit file or folder. HostSettingsTest drives
 * the overloads that find the user folder, and the document name, through the simulated host.
 */
#include "vectorworks/settings_file.h"

#include <gtest/gtest.h>

#include <climits>

#include "tests/vectorworks/host_fixture.h"

namespace link_test {
namespace {

namespace fs = std::filesystem;
using namespace vectorworks;

TEST(SettingsFile, RoundTripOfBothKeysThroughToml) {
    TempFolder folder;
    // The user folder is passed as a wide string ending in a slash; the result joins "Settings"
    // and "QzVWSettings.toml" under it.
    const fs::path file = settingsFilePath(mu::ConvertUtf8ToWide(folder.path().string() + "/"));
    EXPECT_EQ(file, folder.path() / "Settings" / "QzVWSettings.toml");

    // The "Settings" folder does not exist yet: it is created.
    ASSERT_TRUE(saveSetting(file, kTessellationQualityKey, "3"));
    // The value holds a two-byte UTF-8 sequence, which is written out as is.
    ASSERT_TRUE(saveSetting(file, kTextureImagePathKey, "/home/d\xC3\xA9signer/textures"));
    // Written by hand: a TOML table of two basic strings, keys in sorted order.
    EXPECT_EQ(readText(file),
              "TessllationQuality = \"3\"\n"
              "TextureImgPath = \"/home/d\xC3\xA9signer/textures\"\n");
    EXPECT_EQ(readSetting(file, kTessellationQualityKey), "3");
    EXPECT_EQ(readSetting(file, kTextureImagePathKey), "/home/d\xC3\xA9signer/textures");
    // Texts a literal string cannot hold come back unchanged too.
    for (const std::string value : {"it's", "C:\\Tex\\Wood", "a\nb", "\"q\""}) {
        ASSERT_TRUE(saveSetting(file, kTextureImagePathKey, value));
        EXPECT_EQ(readSetting(file, kTextureImagePathKey), value);
    }
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

TEST(SettingsFile, ValuesWithLineEndsAndQuoteRunsRoundTripAndLaterSavesWork) {
    TempFolder folder;
    const fs::path file = folder / "s.toml";
    // The quality is saved first, so each later save of the path must keep it.
    ASSERT_TRUE(saveSetting(file, kTessellationQualityKey, "2"));
    // Each would end a literal or multi-line literal string early.
    for (const std::string value :
         {"a'''\nb", "a'''\r\nb", "'''\n", "a\"\"\"\nb'''", "x\ny'", "a\nb", "\t'''\n\"\"\""}) {
        ASSERT_TRUE(saveSetting(file, kTextureImagePathKey, value)) << value;
        EXPECT_EQ(readSetting(file, kTextureImagePathKey), value);
        EXPECT_EQ(readSetting(file, kTessellationQualityKey), "2") << value;
    }
    // The folder name that once made the file unreadable, as a basic string with escapes.
    ASSERT_TRUE(saveSetting(file, kTextureImagePathKey, "a'''\nb"));
    // The line end is stored as the escape \n inside a basic string, while the quotes and
    // apostrophes stay literal.
    EXPECT_EQ(readText(file), "TessllationQuality = \"2\"\nTextureImgPath = \"a'''\\nb\"\n");
    ASSERT_TRUE(saveSetting(file, kTessellationQualityKey, "4"));
    EXPECT_EQ(readSetting(file, kTessellationQualityKey), "4");
}

TEST(SettingsFile, TextThatWouldNotReadBackNeverReplacesTheFile) {
    TempFolder folder;
    const fs::path file = folder / "s.toml";
    ASSERT_TRUE(saveSetting(file, kTextureImagePathKey, "/tex"));
    const std::string before = readText(file);
    // TOML text is UTF-8: a value that is not cannot be written so that it reads back.
    for (const std::string value : {"/t\xFF", "\xC3", "/\xED\xA0\x80"}) {
        EXPECT_FALSE(saveSetting(file, kTextureImagePathKey, value));
        // settingsTextWith gives no text for these values either, so neither the file-level nor
        // the text-level call produces content that would not read back.
        EXPECT_FALSE(settingsTextWith(before, kTextureImagePathKey, value));
    }
    EXPECT_EQ(readText(file), before);
    EXPECT_EQ(readSetting(file, kTextureImagePathKey), "/tex");
}

// Text that toml++ 3.3.0 would answer with undefined behaviour or a failed assertion
// reads as no settings and is never replaced; non-ASCII text where TOML allows it reads.
TEST(SettingsFile, TextTheParserCannotTakeReadsAsNoSettings) {
    // An empty expected value means the whole text reads as no settings; a non-empty one is what
    // key "K" must read as.
    const struct {
        std::string text;
        std::string value;  // of "K"
    } cases[] = {
        // Non-ASCII outside strings and comments.
        {"Gr\xC3\xB6\xC3\x9F"
         "e = 1\nK = \"v\"\n",
         ""},
        {"K = \"v\"\n[s\xC3\xA9]\n", ""},
        {"K = \"v\"\n\xEF\xBA\xBF = 1\n", ""},  // U+FEBF
        {"K = \"v\" \xC3\xA9\n", ""},
        {"K = \"\"\"v\"\"\"\"\xC3\xA9\n", ""},  // after a closing run of four quotes
        {"K = '''v''''\xC3\xA9\n", ""},
        {"K = \"\"\"\\\xC3\xA9\"\"\"\n", ""},      // after a backslash
        {"K = \"\"\"\\ \n \xC3\xA9\"\"\"\n", ""},  // after a line-ending backslash
        {"K = \"v\\\n\xC3\xA9 = 1\n", ""},         // a line end ends a string
        // Quotes inside a bare value open no string: the parser reads on to a blank.
        {"K = \"v\"\nx = [2\"\"keep\"\xEF\xBB\xBD]\n", ""},
        {"K = \"v\"\nx = 2=\"\xC3\xA9\"\n", ""},
        // Failed assertions inside the parser.
        {"K = \"v\"\n[%", ""},
        {"K = \"v\"\n[[[", ""},
        {"K = \"v\"\nb = 1979-05-27 0 5\n", ""},
        {"a =8220-05-27T: 0M\nK = \"v\"\n", ""},
        // Non-ASCII where TOML allows it.
        {"K = \"Gr\xC3\xB6\xC3\x9F"
         "e \xEF\xBA\xBF\" # \xC3\xA9\n",
         "Gr\xC3\xB6\xC3\x9F"
         "e \xEF\xBA\xBF"},
        {"\xEF\xBB\xBFK = '\xC3\xA9'\n", "\xC3\xA9"},  // after a byte-order mark
        {"\"s\xC3\xA9\" = 1\nK = '''\n\xC3\xA9'''\n", "\xC3\xA9"},
        {"K = \"\"\"\\\n  x\xC3\xA9\"\"\"\n", "x\xC3\xA9"},
        {"K = \"\\\"\xC3\xA9\"\n", "\"\xC3\xA9"},
        {"K=\"\xC3\xA9\"\n", "\xC3\xA9"},
        {"t = { a = [1, \"\xC3\xA9\",\n], b = '\xC3\xA9' } # \xC3\xA9\nK = \"\xC3\xA9\"\n",
         "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settingFromText(c.text, "K"), c.value) << c.text;
        // A new text is produced exactly when the old one reads, so text that reads as no settings
        // is never rewritten.
        EXPECT_EQ(settingsTextWith(c.text, "K", "w").has_value(), !c.value.empty()) << c.text;
    }
}

TEST(SettingsFile, SavingKeepsOtherKeysAndReplacesAValueOfAnotherType) {
    TempFolder folder;
    const fs::path file = folder / "s.toml";
    // Quality is an integer here, not a string, and a table follows the top-level keys.
    writeText(file, "TessllationQuality = 4\nOther = \"keep\"\n[section]\nx = 1\n");
    EXPECT_EQ(readSetting(file, kTessellationQualityKey), "");  // not a string
    // A value of another type is replaced by the string, while "Other" and the table are kept.
    ASSERT_TRUE(saveSetting(file, kTessellationQualityKey, "2"));
    EXPECT_EQ(readSetting(file, kTessellationQualityKey), "2");
    EXPECT_EQ(readSetting(file, "Other"), "keep");
    EXPECT_NE(readText(file).find("[section]\nx = 1"), std::string::npos);
}

TEST(SettingsFile, AFileThatDoesNotParseIsNeverOverwritten) {
    TempFolder folder;
    const fs::path file = folder / "s.toml";
    const std::string broken =
        "TextureImgPath = \"/tex\"\nTessllationQuality = \"3\n";  // unterminated
    writeText(file, broken);
    EXPECT_FALSE(saveSetting(file, kTessellationQualityKey, "1"));
    EXPECT_EQ(readText(file), broken);
    // A failed parse loses every key, even the intact one before the broken line.
    EXPECT_EQ(readSetting(file, kTextureImagePathKey), "");  // defaults when unreadable

    const fs::path big = folder / "big.toml";
    // The file is one byte over the limit, so the save is refused before any parse.
    writeText(big, std::string(kMaxSettingsFileBytes + 1, '#'));
    EXPECT_FALSE(saveSetting(big, kTessellationQualityKey, "1"));
    EXPECT_EQ(fs::file_size(big), kMaxSettingsFileBytes + 1);

    // An empty path, as when the host gives no user folder, is refused.
    EXPECT_FALSE(saveSetting(fs::path(), kTessellationQualityKey, "1"));  // no user folder
    EXPECT_EQ(readSetting(folder / "missing.toml", kTessellationQualityKey), "");
}

TEST(SettingsFile, QualityReadsTheLeadingDigits) {
    const struct {
        const char* text;
        int quality;
    } cases[] = {{"", 0},   {"0", 0},  {"3", 3},  {"2x", 2},
                 {"x2", 0}, {"04", 4}, {" 3", 0}, {"99999999999", INT_MAX}};
    for (const auto& c : cases) EXPECT_EQ(parseTessellationQuality(c.text), c.quality) << c.text;
}

TEST(SettingsFile, FileNamesLoseTheNineForbiddenCharacters) {
    const struct {
        std::string name;
        std::string clean;
    } cases[] = {
        {"Oak: Dark*", "Oak Dark"},
        {"a\"b*c/d:e<f>g?h\\i|j", "abcdefghij"},
        {"Ch\xC3\xAAne \xE2\x98\x85", "Ch\xC3\xAAne \xE2\x98\x85"},  // multi-byte UTF-8 kept
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitizeFileName(c.name), c.clean) << c.name;
}

TEST(SettingsFile, AssetFolderLayoutAndRefusedNames) {
    fs::path folder;
    ASSERT_TRUE(assetFolderPath(u"/data/tex", u"House.vwx", folder));
    EXPECT_EQ(folder, fs::path("/data/tex/VoDARivoro/House.vwx"));
    // A root that ends in a slash gives no doubled separator.
    ASSERT_TRUE(assetFolderPath(u"/user/", u"A b.vwx", folder));
    EXPECT_EQ(folder, fs::path("/user/VoDARivoro/A b.vwx"));
    // An empty name, "." and "..", and names holding either separator are refused, because none
    // names one folder directly under VoDARivoro.
    for (const std::u16string name : {u"", u".", u"..", u"a/b", u"a\\b"})
        EXPECT_FALSE(assetFolderPath(u"/data/tex", name, folder)) << utf8(name);
    EXPECT_FALSE(assetFolderPath(u"", u"House.vwx", folder));
}

TEST(SettingsFile, ClearingDeletesOnlyRegularFilesDirectlyInside) {
    TempFolder folder;
    writeText(folder / "Oak_diffuse.png", "png");
    writeText(folder / "Lamp.ies", "ies");
    fs::create_directory(folder / "keep");
    writeText(folder / "keep" / "inner.png", "png");
    // The count is of deleted files: the subfolder and the file inside it are left.
    EXPECT_EQ(clearFolderFiles(folder.path()), 2);
    EXPECT_FALSE(fs::exists(folder / "Oak_diffuse.png"));
    EXPECT_FALSE(fs::exists(folder / "Lamp.ies"));
    EXPECT_TRUE(fs::exists(folder / "keep" / "inner.png"));
    // A folder that does not exist clears nothing and returns 0.
    EXPECT_EQ(clearFolderFiles(folder / "missing"), 0);
}

class HostSettingsTest : public HostTest {
protected:
    fs::path userFolder() { return folder / "user"; }
};

TEST_F(HostSettingsTest, DefaultsComeFromTheHostsUserFolder) {
    // With no file yet, quality reads 0 and the texture path is the host's user folder with a
    // trailing slash.
    EXPECT_EQ(readTessellationQuality(), 0);
    EXPECT_EQ(readTextureImagePath(), mu::ConvertUtf8ToWide(userFolder().string() + "/"));
    ASSERT_TRUE(saveSetting(kTessellationQualityKey, "3"));
    EXPECT_TRUE(fs::exists(userFolder() / "Settings" / "QzVWSettings.toml"));
    EXPECT_EQ(readTessellationQuality(), 3);
    // Saving only the quality leaves the texture path at its default.
    EXPECT_EQ(readTextureImagePath(), mu::ConvertUtf8ToWide(userFolder().string() + "/"));
    ASSERT_TRUE(saveSetting(kTextureImagePathKey, (folder / "tex").string()));
    EXPECT_EQ(readTextureImagePath(), mu::ConvertUtf8ToWide((folder / "tex").string()));
    // A file that is not UTF-8 reads as defaults.
    writeText(userFolder() / "Settings" / "QzVWSettings.toml", "TextureImgPath = \"\xFF\"\n");
    EXPECT_EQ(readTextureImagePath(), mu::ConvertUtf8ToWide(userFolder().string() + "/"));

    // With the host's folder lookup failing, saves are refused and reads give the defaults.
    host.setFailing("folder");
    EXPECT_FALSE(saveSetting(kTessellationQualityKey, "1"));
    EXPECT_EQ(readTessellationQuality(), 0);
}

TEST_F(HostSettingsTest, AssetFolderIsCreatedAndClearedAtStart) {
    ASSERT_TRUE(saveSetting(kTextureImagePathKey, (folder / "tex").string()));
    host.setDocument(
        simulated_host::describeDocument("file /work/House.vwx\nlayer D design perspective"));
    std::u16string path;
    ASSERT_TRUE(ensureAssetFolder(path));
    const fs::path assets = folder / "tex" / "VoDARivoro" / "House.vwx";
    EXPECT_EQ(path, mu::ConvertUtf8ToWide(assets.string()));
    EXPECT_TRUE(fs::is_directory(assets));
    writeText(assets / "Oak_diffuse.png", "png");
    fs::create_directory(assets / "sub");
    // Only regular files directly in the document's folder go; the subfolder stays.
    clearAssetFolder();
    EXPECT_FALSE(fs::exists(assets / "Oak_diffuse.png"));
    EXPECT_TRUE(fs::exists(assets / "sub"));
}

TEST_F(HostSettingsTest, ClearingNeverTouchesTheAssetRootWithoutADocumentName) {
    ASSERT_TRUE(saveSetting(kTextureImagePathKey, (folder / "tex").string()));
    const fs::path root = folder / "tex" / "VoDARivoro";
    fs::create_directories(root);
    writeText(root / "Other.png", "png");
    host.setDocument(
        simulated_host::describeDocument("layer D design perspective"));  // never saved
    std::u16string path;
    EXPECT_FALSE(ensureAssetFolder(path));
    EXPECT_TRUE(path.empty());
    clearAssetFolder();
    host.setDocument(simulated_host::describeDocument("file /work/House.vwx"));
    host.setFailing("fileName");
    // With the file name lookup failing too, clearing does nothing, so the root's file survives
    // both attempts.
    clearAssetFolder();
    EXPECT_TRUE(fs::exists(root / "Other.png"));
}

}  // namespace
}  // namespace link_test
