/*
 * Tests how the renderer's install folder, version, launcher path, installer detection and log
 * folder are found, mostly against in-memory fakes of the registry, process table and launcher.
 * The fixture swaps those fakes in through ScopedOverride for each test, so every discovery call
 * inside a TEST_F reads and writes the fakes and not the machine. A registry entry is a
 * DisplayIcon value under the uninstall key, and the install folder is taken as that path's
 * parent. config.ini in that folder supplies the version that startRenderer checks before
 * launching.
 */
#include "QzPlugin/renderer_discovery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "QzPlugin/constants.h"
#include "QzPlugin/renderer_link.h"
#include "QzPlugin/renderer_version.h"
#include "QzPlugin/text_conversion.h"
#include "platform/fakes.h"
#include "platform/override.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"

namespace QzPlugin {
namespace {

using link_test::TempFolder;
using link_test::writeText;
using platform::RegistryRoot;
using platform::fakes::MemoryRegistry;

// MemoryRegistry keys are narrow strings, so the wide uninstall key is converted once here and
// every setIcon writes under it.
const std::string uninstallKey = toUtf8(std::u16string(rendererUninstallKey));

// The fakes are declared before the overrides that point at them, so they are built first and
// destroyed last, and no override outlives its fake.
class Discovery : public ::testing::Test {
protected:
    MemoryRegistry registry;
    platform::fakes::FakeProcessTable processes;
    platform::fakes::RecordingLauncher launcher;
    platform::ScopedOverride<platform::Registry> useRegistry{registry};
    platform::ScopedOverride<platform::ProcessTable> useProcesses{processes};
    platform::ScopedOverride<platform::ProcessLauncher> useLauncher{launcher};

    void setIcon(RegistryRoot root, MemoryRegistry::Value value) {
        registry.set(root, uninstallKey, "DisplayIcon", std::move(value));
    }
    // An install folder with config.ini giving `version`, entered under the user.
    void install(const TempFolder& folder, const std::string& version) {
        // Each call rewrites config.ini and the user's DisplayIcon, so a later call in the same
        // test replaces the version seen by readRendererVersion and startRenderer.
        writeText(folder / "config.ini", "[Version]\r\nInstallerVersion=" + version + "\r\n");
        setIcon(RegistryRoot::currentUser, {folder / "qz_view.exe"});
    }
};

// User before machine. An empty user value falls through to the machine. A bare name with no
// separator comes back unchanged. A trailing slash is dropped. The value ends at an embedded NUL,
// so 14 bytes "/u/r/x\0/more/y" read as "/u/r/x", giving "/u/r". UTF-8 bytes become UTF-16. A
// failed size query (5) is reported and falls back to the machine, but a failed value query (13)
// is reported and ends the lookup with an empty folder.
TEST_F(Discovery, InstallFolderFromDisplayIconUnderUserThenMachine) {
    const struct {
        std::optional<MemoryRegistry::Value> user, machine;
        std::u16string folder;
        std::string errors;
    } cases[] = {
        {MemoryRegistry::Value{"/u/r/qz_view.exe"}, std::nullopt, u"/u/r", ""},
        {std::nullopt, MemoryRegistry::Value{"/m/r/qz_view.exe"}, u"/m/r", ""},
        {MemoryRegistry::Value{"/u/r/qz_view.exe"}, MemoryRegistry::Value{"/m/r/x"}, u"/u/r", ""},
        {MemoryRegistry::Value{""}, MemoryRegistry::Value{"/m/r/x"}, u"/m/r", ""},
        {MemoryRegistry::Value{"qz_view.exe"}, std::nullopt, u"qz_view.exe", ""},
        {MemoryRegistry::Value{"/u/r/"}, std::nullopt, u"/u/r", ""},
        {MemoryRegistry::Value{std::string("/u/r/x\0/more/y", 14)}, std::nullopt, u"/u/r", ""},
        {MemoryRegistry::Value{"/u/\xc3\xa9/x"}, std::nullopt, u"/u/\u00e9", ""},
        {MemoryRegistry::Value{"/u/r/x", 5}, MemoryRegistry::Value{"/m/r/x"}, u"/m/r",
         "Unable to query size of registry value, error code: 5\n"},
        {MemoryRegistry::Value{"/u/r/x", 0, 13}, std::nullopt, u"",
         "Unable to query registry value of 'DisplayIcon', error code: 13\n"},
        {std::nullopt, std::nullopt, u"", ""},
    };
    // Each case starts from an empty registry, so no value from an earlier case can answer.
    for (const auto& c : cases) {
        registry.keys.clear();
        registry.values.clear();
        if (c.user)
            setIcon(RegistryRoot::currentUser, *c.user);
        if (c.machine)
            setIcon(RegistryRoot::localMachine, *c.machine);
        testing::internal::CaptureStderr();
        EXPECT_EQ(findRendererInstallFolder(), c.folder) << toUtf8(c.folder);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    }

    // A key without the value reports the size query's error and goes on.
    registry.keys.clear();
    registry.values.clear();
    // A user key that exists without DisplayIcon fails the size query with code 2, and the lookup
    // then goes on to the machine entry.
    registry.keys.emplace(RegistryRoot::currentUser, uninstallKey);
    setIcon(RegistryRoot::localMachine, {"/m/r/x"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(findRendererInstallFolder(), u"/m/r");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to query size of registry value, error code: 2\n");
}

TEST_F(Discovery, GivenFolderNeedsAllThreeExecutables) {
    TempFolder given;
    const std::u16string folder = fromUtf8(given.str());
    setIcon(RegistryRoot::localMachine, {"/registry/r/qz_view.exe"});
    const char* files[] = {"qz_launcher.exe", "qz_view.exe",
                           "qz_halcyn/Binaries/Win64/qz_halcyn.exe"};
    std::filesystem::create_directories(given / "qz_halcyn/Binaries/Win64");
    // Each round removes all three files and writes back every one except the one left out, so
    // exactly one executable is missing per round.
    for (int missing = 0; missing < 3; ++missing) {
        for (int i = 0; i < 3; ++i) {
            std::filesystem::remove(given / files[i]);
            if (i != missing)
                writeText(given / files[i], "x");
        }
        std::u16string installFolder;
        EXPECT_FALSE(findRendererExecutable(folder)) << files[missing];
        // An incomplete given folder is not an error: chooseInstallFolder still succeeds with the
        // registry's folder.
        EXPECT_TRUE(chooseInstallFolder(installFolder, folder));
        EXPECT_EQ(installFolder, u"/registry/r") << files[missing];
    }
    // With all three present, the given folder replaces whatever installFolder held before.
    writeText(given / files[2], "x");
    std::u16string installFolder = u"/earlier";
    EXPECT_TRUE(chooseInstallFolder(installFolder, folder));
    EXPECT_EQ(installFolder, folder);

    registry.keys.clear();
    registry.values.clear();
    // No registry entry and an unusable given folder: false, and installFolder is emptied, not
    // kept.
    EXPECT_FALSE(chooseInstallFolder(installFolder, u"/nothing/here"));
    EXPECT_EQ(installFolder, u"");
    installFolder = u"/kept";
    // A non-empty folder is kept without a lookup, so this succeeds even with the registry empty.
    EXPECT_TRUE(ensureInstallFolder(installFolder));
    EXPECT_EQ(installFolder, u"/kept");
}

TEST_F(Discovery, VersionComesFromConfigIniOfTheRegistryFolder) {
    TempFolder folder;
    EXPECT_EQ(readRendererVersion(), u"");  // not installed
    setIcon(RegistryRoot::currentUser, {folder / "qz_view.exe"});
    EXPECT_EQ(readRendererVersion(), u"");  // no config.ini
    writeText(folder / "config.ini", "[Other]\nInstallerVersion=9\n");
    EXPECT_EQ(readRendererVersion(), u"");  // no key in its section
    // The quotes around the value are stripped.
    install(folder, "\"2.11.0\"");
    EXPECT_EQ(readRendererVersion(), u"2.11.0");
    // A 300-character version is cut to its first 259 characters.
    install(folder, std::string(300, '9'));
    EXPECT_EQ(readRendererVersion(), std::u16string(259, u'9'));
}

// config.ini saved as UTF-16LE with its byte-order mark reads like the UTF-8 file.
TEST_F(Discovery, VersionFromAConfigIniOfEitherEncoding) {
    TempFolder folder;
    setIcon(RegistryRoot::currentUser, {folder / "qz_view.exe"});
    // "[Version]\r\nInstallerVersion=2.11.0-\u03b2\r\n" (beta), encoded by python3 as
    // text.encode('utf-8') and b'\xff\xfe' + text.encode('utf-16-le').
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[Version]\r\nInstallerVersion=2.11.0-")) utf16 += {c, '\0'};
    // The explicit length is needed because the bytes contain zeros, at which a plain C-string
    // append would stop.
    utf16.append("\xb2\x03\r\0\n\0", 6);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"UTF-8", "[Version]\r\nInstallerVersion=2.11.0-\xce\xb2\r\n"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF[Version]\r\nInstallerVersion=2.11.0-\xce\xb2\r\n"},
        {"UTF-16LE with its mark", utf16},
    };
    for (const auto& c : cases) {
        writeText(folder / "config.ini", c.bytes);
        EXPECT_EQ(readRendererVersion(), u"2.11.0-\u03b2") << c.name;
        EXPECT_TRUE(compareVersions(readRendererVersion(), u"2.11")) << c.name;
    }
}

// The registry matches key and value names without regard to ASCII case, so an entry
// written with other capitals is found.
TEST(DiscoveryRegistry, EntryOfAnyAsciiCaseIsFound) {
    // A plain TEST, so the real file-backed registry is used, rooted at a temporary store through
    // the environment variable.
    TempFolder store;
    link_test::ScopedEnvironment useStore(platform::registryRootVariable, store.str().c_str());
    ASSERT_TRUE(platform::FileRegistry(store.str())
                    .setValue(RegistryRoot::localMachine,
                              "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                              "VA DIROZO",
                              "displayicon", "/opt/Va Dirozo/qz_view.exe"));
    EXPECT_EQ(findRendererInstallFolder(), u"/opt/Va Dirozo");
}

// isInstalled fills an empty install folder from the registry and keeps a known one.
TEST_F(Discovery, LinkIsInstalledWhenTheRegistryNamesAFolder) {
    RendererLink link;
    EXPECT_FALSE(link.isInstalled());
    EXPECT_EQ(link.getInstallFolder(), u"");
    setIcon(RegistryRoot::localMachine, {"/m/r/qz_view.exe"});
    EXPECT_TRUE(link.isInstalled());
    EXPECT_EQ(link.getInstallFolder(), u"/m/r");
    // A later user entry changes nothing once the link holds a folder.
    setIcon(RegistryRoot::currentUser, {"/u/r/qz_view.exe"});
    EXPECT_TRUE(link.isInstalled());
    EXPECT_EQ(link.getInstallFolder(), u"/m/r");  // known: not looked up again
}

TEST_F(Discovery, StartLaunchesTheLauncherWithOneArgument) {
    TempFolder folder;
    const std::u16string clientName = u"/docs/my \"plan\" -x --y.vwx[M_Realtime]";
    std::u16string installFolder;

    testing::internal::CaptureStdout();
    // With no registry entry there is no folder to launch from, and nothing is printed.
    EXPECT_EQ(startRenderer(installFolder, clientName), startNoInstallFolder);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Each rejected version is printed on its own line, the empty one as a blank line, and the
    // launcher is never called.
    for (const char* old : {"1.7.1", "1.10.0", ""}) {
        install(folder, old);
        testing::internal::CaptureStdout();
        EXPECT_EQ(startRenderer(installFolder, clientName), startVersionNotSupported) << old;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(old) + "\n");
    }
    EXPECT_TRUE(launcher.launches.empty());

    install(folder, "2.11.0");
    // A non-empty installFolder decides the launcher path and working folder, but it is not used
    // for the version.
    installFolder = u"/chosen/folder";  // kept; the version still comes from the registry
    testing::internal::CaptureStdout();
    EXPECT_EQ(startRenderer(installFolder, clientName), startLaunched);
    // Printed output is the version, then StartQzRender, then a blank line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "2.11.0\nStartQzRender\n\n");
    ASSERT_EQ(launcher.launches.size(), 1u);
    EXPECT_EQ(launcher.launches[0].executable, "/chosen/folder/qz_launcher.exe");
    // The whole client name, with its quotes, spaces and dashes, is one argument prefixed by
    // -pluginFile=.
    EXPECT_EQ(launcher.launches[0].arguments,
              std::vector<std::string>{"-pluginFile=/docs/my \"plan\" -x --y.vwx[M_Realtime]"});
    EXPECT_EQ(launcher.launches[0].workingFolder, "/chosen/folder");

    // A launcher that reports failure gives startLaunchFailed, and its printed output is
    // discarded.
    launcher.result = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(startRenderer(installFolder, clientName), startLaunchFailed);
    testing::internal::GetCapturedStdout();
}

TEST_F(Discovery, InstallerRunsOnlyWithoutTheLauncher) {
    const struct {
        std::set<std::string> running;
        bool installer;
    } cases[] = {
        {{}, false},
        {{"ostrel.exe"}, true},
        {{"ostrel.exe", "qz_launcher.exe"}, false},
        {{"qz_launcher.exe"}, false},
        {{"OSTREL.EXE"}, false},
    };
    // The installer counts only while ostrel.exe runs without qz_launcher.exe, and names match
    // with exact case, as the OSTREL.EXE case shows.
    for (const auto& c : cases) {
        processes.running = c.running;
        EXPECT_EQ(isInstallerRunning(), c.installer);
    }
    // An empty folder gives an empty path, not a bare file name.
    EXPECT_EQ(launcherPath(u""), u"");
    EXPECT_EQ(launcherPath(u"/r"), u"/r/qz_launcher.exe");
}

TEST_F(Discovery, LogFolderIsCreatedBelowLocalAppDataOnly) {
    TempFolder base;
    platform::fakes::FakeKnownFolders folders;
    platform::ScopedOverride<platform::KnownFolders> useFolders(folders);
    folders.localAppDataFolder = base.str();
    const std::u16string expected = fromUtf8(base.str()) + u"/qz_halcyn/Saved/Logs/";
    // The first call creates qz_halcyn/Saved/Logs below the base, and the second returns the same
    // path once it exists.
    EXPECT_EQ(rendererLogFolder(), expected);
    EXPECT_TRUE(std::filesystem::is_directory(base / "qz_halcyn/Saved/Logs"));
    EXPECT_EQ(rendererLogFolder(), expected);

    // A file where the folder should go makes creation fail, and the result is empty. An empty
    // base gives empty too.
    writeText(base / "blocked", "");
    folders.localAppDataFolder = base / "blocked";
    EXPECT_EQ(rendererLogFolder(), u"");
    folders.localAppDataFolder.clear();
    EXPECT_EQ(rendererLogFolder(), u"");
}

}  // namespace
}  // namespace QzPlugin
