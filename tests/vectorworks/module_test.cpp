// The module as the host loads it: a shared library opened with dlopen by the
// simulated host, driven through its three entry points.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/https_test_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/vectorworks/host_fixture.h"
#include "vectorworks/sync_tool.h"

namespace link_test {
namespace {

using namespace platform::host;
using QzVantrelForVectorWorks::kExtensionGroupId;
using QzVantrelForVectorWorks::kToolInterfaceId;

class ModuleTest : public ::testing::Test {
protected:
    // The module reads its folders when it first loads, which may be in any test of
    // the suite; they all get the same ones.
    //
    // The tests load a copy of the module of this suite's own: a module that another
    // suite loaded may stay in the process after its dlclose (the loader keeps a
    // library while threads still hold its thread-local objects), with the statics it
    // built from that suite's folders and settings. A file of its own is mapped afresh.
    static void SetUpTestSuite() {
        folders = new TempFolder;
        std::filesystem::copy_file(LINK_MODULE_PATH, modulePath());
        std::filesystem::create_directories(folders->path() / "appdata");
        variables = new ScopedEnvironment{
            {"LINK_LOCAL_APPDATA", (folders->path() / "appdata").string()},
            {"XDG_CACHE_HOME", (folders->path() / "cache").string()},
            // Uploads and the update check are refused at once: staged events stay staged.
            {"VANTREL_ANALYTICS_URL", "https://127.0.0.1:1"},
            {"VANTREL_UPDATE_URL", "https://127.0.0.1:1"}};
    }
    static void TearDownTestSuite() {
        delete variables;
        delete folders;
    }
    void SetUp() override { ASSERT_TRUE(module.load(modulePath())) << module.error(); }
    void TearDown() override {
        module.deinit();
        EXPECT_EQ(host.outstandingReferences(), 0);
        module.unload();
    }
    int32_t enter(int32_t action, const InterfaceId& id, void** io) {
        int32_t reply = -1;
        host.runOnMain([&] { reply = module.main(action, id, io); });
        return reply;
    }

    static std::filesystem::path modulePath() {
        return folders->path() / std::filesystem::path(LINK_MODULE_PATH).filename();
    }

    static inline TempFolder* folders = nullptr;
    static inline ScopedEnvironment* variables = nullptr;
    simulated_host::SimulatedHost host{{LINK_RESOURCES_DIR, u"/nonexistent/"}};
    simulated_host::LoadedModule module;
};

TEST_F(ModuleTest, LoadingCreatesTheClientIdAndStartsTheAnalyticsKit) {
    // Done while the module loaded, before any entry point ran.
    const auto idFile = folders->path() / "appdata" / "qz_launcher" / "cid.dat";
    ASSERT_TRUE(std::filesystem::exists(idFile));
    const std::string id = readText(idFile);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
    // The kit started (it refuses to without a client id) and opened its staging folder.
    EXPECT_TRUE(std::filesystem::is_directory(folders->path() / "cache" / "sensors_analytics"));
    EXPECT_TRUE(host.calls().empty()) << "no host call before an entry point";
}

// The statistics event the module stages on the host's "APSD" notification carries the
// super properties that the module built while it loaded.
TEST_F(ModuleTest, StagedEventsCarryTheHostYearBuiltWhileLoading) {
    void* io = nullptr;
    ASSERT_EQ(enter(kActionRegister, kToolInterfaceId, &io), 0);
    ASSERT_EQ(enter(kActionCreate, kToolInterfaceId, &io), 0);
    auto* tool = static_cast<ExtensionTool*>(io);
    ToolEventSink* sink = nullptr;
    host.runOnMain([&] { sink = tool->createEventSink(nullptr); });
    ASSERT_NE(sink, nullptr);
    host.notify(fourCharCode("APSD"), 0);
    host.runOnMain([&] { sink->release(); });
    EXPECT_EQ(enter(kActionRelease, kToolInterfaceId, &io), 12);

    std::vector<nlohmann::json> statistics;
    for (const auto& entry :
         std::filesystem::directory_iterator(folders->path() / "cache" / "sensors_analytics")) {
        auto record = nlohmann::json::parse(readText(entry.path()), nullptr, false);
        if (record.is_object() && record.value("event", "") == "S_statistics")
            statistics.push_back(std::move(record));
    }
    ASSERT_FALSE(statistics.empty());
    for (const auto& record : statistics) {
        // Host SDK version 3200 is the 2027 release.
        EXPECT_EQ(record["properties"].value("dcc_version", ""), "vectorworks_2027");
        EXPECT_EQ(record["properties"].value("platform_type", ""), "vantrel");
    }
}

TEST_F(ModuleTest, RegistersAndCreatesItsToolAndReleasesIt) {
    EXPECT_EQ(module.version(), 3200);
    void* io = nullptr;
    EXPECT_EQ(enter(kActionRegister, kToolInterfaceId, &io), 0);
    ASSERT_EQ(host.extensions().size(), 1u);
    EXPECT_EQ(host.extensions()[0].first, kExtensionGroupId);
    EXPECT_EQ(host.extensions()[0].second, kToolInterfaceId);
    EXPECT_EQ(host.callsStartingWith("registerExtension"),
              std::vector<std::string>{"registerExtension true"});
    EXPECT_EQ(host.callsStartingWith("callback"), std::vector<std::string>{"callback 499 3200"});
    EXPECT_EQ(host.callsStartingWith("partition"),
              std::vector<std::string>{"partition VWMainPartition"});

    ASSERT_EQ(enter(kActionCreate, kToolInterfaceId, &io), 0);
    ASSERT_NE(io, nullptr);
    auto* tool = static_cast<ExtensionTool*>(io);
    EXPECT_EQ(tool->resourceIdentifier(), u"QzVantrelForVectorWorks");
    EXPECT_EQ(tool->toolOption(), 1);
    const ToolDefinition& definition = tool->definition();
    EXPECT_EQ(definition.iconPath, u"QzVantrelForVectorWorks/Images/Qz_light.png");
    std::u16string title;
    ASSERT_TRUE(host.string(tool->resourceIdentifier(), definition.title.file, definition.title.key,
                            title));
    EXPECT_EQ(title, u"Va Dirozo Live Link");
    EXPECT_EQ((std::array<int32_t, 3>{definition.options}), (std::array<int32_t, 3>{0, 1, 900}));
    EXPECT_EQ(definition.flags, 16);
    EXPECT_EQ((std::array<int32_t, 2>{definition.placement}), (std::array<int32_t, 2>{2, 10}));

    EXPECT_EQ(enter(kActionRelease, kToolInterfaceId, &io), 12);
    EXPECT_EQ(io, nullptr);
    EXPECT_EQ(enter(kActionRelease, kToolInterfaceId, &io), 12);  // nothing left to release
}

TEST_F(ModuleTest, ForeignIdsAndUnknownActionsDoNothing) {
    constexpr InterfaceId foreign = parseInterfaceId("{00000000-0000-0000-0000-000000000001}");
    void* io = nullptr;
    EXPECT_EQ(enter(kActionCreate, foreign, &io), 0);
    EXPECT_EQ(io, nullptr);
    EXPECT_EQ(enter(kActionRelease, foreign, &io), 0);
    EXPECT_EQ(enter(7, kToolInterfaceId, &io), 0);
    EXPECT_EQ(io, nullptr);
    EXPECT_TRUE(host.extensions().empty());
}

TEST_F(ModuleTest, EveryEntryRebindsTheHostWithoutLeakingInterfaces) {
    void* io = nullptr;
    for (int i = 0; i < 5; ++i) {
        enter(kActionRegister, kToolInterfaceId, &io);
        // Function table, partition and main interface: three references, never more.
        EXPECT_EQ(host.outstandingReferences(), 3);
    }
    module.deinit();
    EXPECT_EQ(host.outstandingReferences(), 0);
}

TEST_F(ModuleTest, AHostThatFailsToBindLeavesTheEntryPointsCalm) {
    void* io = nullptr;
    host.setFailing("functionTable");
    EXPECT_EQ(enter(kActionRegister, kToolInterfaceId, &io), 0);
    EXPECT_TRUE(host.extensions().empty());
    host.setFailing("functionTable", false);
    host.setFailing("mainInterface");
    EXPECT_EQ(enter(kActionRegister, kToolInterfaceId, &io), 0);
    EXPECT_TRUE(host.extensions().empty());
    // The tool itself needs no host interface.
    EXPECT_EQ(enter(kActionCreate, kToolInterfaceId, &io), 0);
    EXPECT_EQ(enter(kActionRelease, kToolInterfaceId, &io), 12);
}

// The host shows the images the module names: the tool icon, and the mode bar in the
// theme of the host's interface, with the settings badge once the update check offered
// an upgrade. Each must exist in the resources and decode.
TEST_F(ModuleTest, TheToolAndModeBarImagesExistAndDecodeInBothThemes) {
    HttpsTestServer updates;
    updates.setReply({200, R"({"code":0,"data":{"canUpgrade":true,"address":"https://a.test",)"
                           R"("latestVersion":"2"}})"});
    const std::string url = updates.url();
    ScopedEnvironment updateUrl("VANTREL_UPDATE_URL", url);
    ScopedEnvironment caFile("VANTREL_CA_FILE", HttpsTestServer::caFile());

    void* io = nullptr;
    ASSERT_EQ(enter(kActionCreate, kToolInterfaceId, &io), 0);
    ASSERT_NE(io, nullptr);
    auto* tool = static_cast<ExtensionTool*>(io);
    EXPECT_TRUE(host.checkImage(tool->definition().iconPath));
    ToolEventSink* sink = nullptr;
    host.runOnMain([&] { sink = tool->createEventSink(nullptr); });
    ASSERT_NE(sink, nullptr);

    // The mode bar's images, painted at an activation in the given theme.
    auto painted = [&](bool dark) {
        host.setVariable(7013, dark);
        host.activateTool(*sink);
        std::vector<std::string> images;
        for (const auto& button : host.modeBarButtons())
            images.push_back(
                utf8(button.image).substr(std::string("QzVantrelForVectorWorks/Images/").size()));
        return images;
    };
    // The update check asked at the sink's construction; once its answer is in, the badge
    // shows. Without the request the sink is still released: a sink left behind keeps
    // its worker waiting, and the process would hang at its exit.
    const bool asked = updates.waitForRequests(1, std::chrono::seconds(30));
    EXPECT_TRUE(asked);
    for (int i = 0; asked && i < 300 && painted(true).back() != "Setting_dark_badge.png"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(painted(true), (std::vector<std::string>{
                                 "Play_dark.png", "Sync_dark.png", "Viewport_Connect_dark.png",
                                 "Light_Sync_dark.png", "Setting_dark_badge.png"}));
    EXPECT_EQ(painted(false), (std::vector<std::string>{
                                  "Play_light.png", "Sync_light.png", "Viewport_Connect_light.png",
                                  "Light_Sync_light.png", "Setting_light_badge.png"}));
    EXPECT_EQ(host.callsStartingWith("image"), std::vector<std::string>{});

    host.runOnMain([&] { sink->release(); });
    EXPECT_EQ(enter(kActionRelease, kToolInterfaceId, &io), 12);
}

}  // namespace
}  // namespace link_test
