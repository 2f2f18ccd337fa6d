/*
 * Checks the path-splitting helpers against a table of paths, and checks that the local app-data
 * folder is read through the platform's known-folders hook and turned from UTF-8 into UTF-16.
 */
#include "QzPlugin/path_utils.h"

#include <gtest/gtest.h>

#include "platform/fakes.h"
#include "platform/override.h"

namespace QzPlugin {
namespace {

TEST(PathUtils, SplitsAtTheLastSeparatorOrDot) {
    // The rows show the rules: with no separator, the file name and the parent are the whole path.
    // With no dot, the extension is the whole path. The dot may sit in a folder name, as "/d.x/f"
    // gives "x/f".
    const struct {
        std::u16string path, fileName, extension, parent;
    } cases[] = {
        {u"/x/y.png", u"y.png", u"png", u"/x"},
        {u"y.png", u"y.png", u"png", u"y.png"},
        {u"/x/y/", u"", u"/x/y/", u"/x"},
        {u"/x/y", u"y", u"/x/y", u"/x"},
        {u"a.b.c", u"a.b.c", u"c", u"a.b.c"},
        {u"/d.x/f", u"f", u"x/f", u"/d.x"},
        {u"/x", u"x", u"/x", u""},
        {u"/", u"", u"/", u""},
        {u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fileNameOf(c.path), c.fileName);
        EXPECT_EQ(extensionOf(c.path), c.extension);
        EXPECT_EQ(parentFolder(c.path), c.parent);
    }
}

TEST(PathUtils, LocalAppDataComesFromTheKnownFolders) {
    platform::fakes::FakeKnownFolders folders;
    platform::ScopedOverride<platform::KnownFolders> use(folders);
    // The fake holds UTF-8 bytes, and the result holds the same text as UTF-16.
    folders.localAppDataFolder = "/home/\xc3\xa9/.local/share";
    EXPECT_EQ(localAppDataFolder(), u"/home/\u00e9/.local/share");
    folders.localAppDataFolder.clear();
    EXPECT_EQ(localAppDataFolder(), u"");
}

}  // namespace
}  // namespace QzPlugin
