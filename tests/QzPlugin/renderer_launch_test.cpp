// The renderer start against the real platform: the registry's file store, the
// config.ini reader, posix_spawn and /proc, with a program installed under the
// launcher's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "QzPlugin/constants.h"
#include "QzPlugin/process_utils.h"
#include "QzPlugin/renderer_discovery.h"
#include "QzPlugin/text_conversion.h"
#include "platform/process_launcher.h"
#include "platform/process_table.h"
#include "platform/registry.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"

namespace QzPlugin {
namespace {

namespace fs = std::filesystem;
using link_test::TempFolder;

// Polls `done` every 20 ms for up to a minute.
template <class Condition>
bool waitFor(Condition done) {
    // The deadline uses the steady clock, so wall-clock changes cannot stretch or cut the minute.
    // done is checked first, so a condition already met returns at once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool listed(int pid) {
    // Looks the pid up among processes carrying the launcher's name in the real process table.
    const std::vector<int> ids = platform::findProcesses(launcherProcessName);
    return std::find(ids.begin(), ids.end(), pid) != ids.end();
}

TEST(RendererLaunch, LauncherGetsOneArgumentAndRunsInTheInstallFolder) {
    TempFolder store, base;
    // A folder name with a space, quotes and a leading dash must survive as both path and working
    // folder.
    const std::string folder = base / "Va Dirozo 'x' -y";
    fs::create_directories(folder);
    fs::copy_file(LAUNCH_PROBE_PATH, folder + "/qz_launcher.exe");
    link_test::writeText(folder + "/config.ini", "[Version]\nInstallerVersion=2.11.0\n");
    ASSERT_TRUE(platform::FileRegistry(store.str())
                    .setValue(platform::RegistryRoot::localMachine,
                              toUtf8(std::u16string(rendererUninstallKey)), "DisplayIcon",
                              folder + "/qz_view.exe"));
    link_test::ScopedEnvironment root(platform::registryRootVariable, store.str().c_str());

    // Ends the probe however the test ends.
    struct Stop {
        std::string file;
        // The destructor writes the stop file even when an ASSERT leaves the test early, so the
        // probe never outlives it.
        ~Stop() { link_test::writeText(file, ""); }
    } stop{folder + "/stop"};

    // Shell characters and a second -pluginFile in the name must reach the probe as one verbatim
    // argument.
    const std::u16string clientName = u"/docs/a \"b\" -pluginFile=x; rm -rf y.vwx[M_Realtime]";
    std::u16string installFolder;
    testing::internal::CaptureStdout();
    ASSERT_EQ(startRenderer(installFolder, clientName), startLaunched);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(installFolder, fromUtf8(folder));

    ASSERT_TRUE(waitFor([&] { return fs::exists(folder + "/launch_record"); }));
    std::ifstream record(folder + "/launch_record");
    int pid = 0;
    std::string cwd, line;
    std::vector<std::string> arguments;
    // The record holds the pid, then the rest of that line, then the working folder, then one
    // argument per line.
    record >> pid;
    std::getline(record, line);
    std::getline(record, cwd);
    while (std::getline(record, line)) arguments.push_back(line);
    EXPECT_EQ(arguments, std::vector<std::string>{"-pluginFile=/docs/a \"b\" -pluginFile=x; rm -rf "
                                                  "y.vwx[M_Realtime]"});
    // Both paths are made canonical so a symlinked temporary folder still compares equal.
    EXPECT_EQ(fs::canonical(cwd), fs::canonical(folder));

    EXPECT_TRUE(listed(pid));
    EXPECT_TRUE(isProcessRunning(launcherProcessName));
    EXPECT_FALSE(isInstallerRunning());

    link_test::writeText(stop.file, "");
    EXPECT_TRUE(waitFor([&] { return !listed(pid); }));
    // A process leaves the table while it exits, a little before it can be
    // collected (longer when its memory takes long to release).
    int reaped = 0;
    // Each poll may collect nothing, so the counts are summed. Exactly one process is collected,
    // and none remain afterwards.
    EXPECT_TRUE(waitFor([&] { return (reaped += platform::reapLaunchedProcesses()) >= 1; }));
    EXPECT_EQ(reaped, 1);
    EXPECT_EQ(platform::reapLaunchedProcesses(), 0);
}

// The registry names a folder with a valid config.ini but no launcher file, so the spawn fails.
TEST(RendererLaunch, MissingLauncherFailsToStart) {
    TempFolder store, folder;
    link_test::writeText(folder / "config.ini", "[Version]\nInstallerVersion=2.11.0\n");
    ASSERT_TRUE(platform::FileRegistry(store.str())
                    .setValue(platform::RegistryRoot::currentUser,
                              toUtf8(std::u16string(rendererUninstallKey)), "DisplayIcon",
                              (folder / "qz_view.exe").string()));
    link_test::ScopedEnvironment root(platform::registryRootVariable, store.str().c_str());
    std::u16string installFolder;
    testing::internal::CaptureStdout();
    EXPECT_EQ(startRenderer(installFolder, u"doc[M_Realtime]"), startLaunchFailed);
    testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace QzPlugin
