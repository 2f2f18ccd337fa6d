// Shared pieces of the host-integration tests: a recording analytics kit, recording
// sync-client operations, and a fixture that binds the module's host layer to a
// simulated host holding a described document.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mu/text.h"
#include "platform/analytics_kit.h"
#include "tests/support/temp_folder.h"
#include "tools/simulated_host/simulated_host.h"
#include "vectorworks/host_sdk.h"
#include "vectorworks/plugin_context.h"
#include "vectorworks/sync_client.h"
#include "vectorworks/telemetry.h"

namespace link_test {

// Records what the telemetry object asks of the kit.
struct KitLog {
    // RecordingKit's methods and trackedEvents take this lock before touching the lists and
    // properties below.
    std::mutex mutex;
    std::vector<std::string> calls;  // "init <staging>|<url>|<id>|<max>|<identities>", ...
    std::vector<std::pair<std::string, nlohmann::json>> events;  // tracked events
    nlohmann::json superProperties;
    // What RecordingKit::flush returns; a test sets it false to simulate a failed flush.
    bool flushResult = true;
};

// Stands in for the platform analytics kit. Every call is appended as a line of text to the shared
// KitLog, and track also keeps the event with its properties as JSON. Tests can therefore check
// both the order of calls and what was sent.
class RecordingKit : public platform::analytics::AnalyticsKit {
public:
    explicit RecordingKit(std::shared_ptr<KitLog> log) : log_(std::move(log)) {}
    bool init(const std::string& staging, const std::string& url, const std::string& id,
              int32_t max, const platform::analytics::Identities& identities) override {
        std::lock_guard lock(log_->mutex);
        log_->calls.push_back("init " + staging + "|" + url + "|" + id + "|" + std::to_string(max) +
                              "|" + nlohmann::json(identities).dump());
        // A test can make init fail by supplying an empty id.
        return !id.empty();
    }
    void enableLog(bool on) override { add(std::string("log ") + (on ? "on" : "off")); }
    void registerSuperProperties(const platform::analytics::PropertiesNode& properties) override {
        std::lock_guard lock(log_->mutex);
        log_->calls.push_back("super");
        // Only the latest set is kept; each call overwrites the previous properties.
        log_->superProperties = properties.toJson();
    }
    bool track(const std::string& event,
               const platform::analytics::PropertiesNode& properties) override {
        std::lock_guard lock(log_->mutex);
        log_->calls.push_back("track " + event);
        log_->events.emplace_back(event, properties.toJson());
        return true;
    }
    bool flush() override {
        add("flush");
        return log_->flushResult;
    }
    void shutdown() override { add("shutdown"); }

private:
    void add(std::string call) {
        std::lock_guard lock(log_->mutex);
        log_->calls.push_back(std::move(call));
    }
    // Shared with the test, which keeps reading the same KitLog after the telemetry object has
    // taken ownership of the kit.
    std::shared_ptr<KitLog> log_;
};

// A telemetry object over a recording kit, already initialised.
inline std::unique_ptr<vectorworks::SAUtil> recordingTelemetry(const std::shared_ptr<KitLog>& log) {
    // The kit moves into the SAUtil while the log stays shared. init runs before the return, so
    // callers receive an initialised object.
    auto telemetry = std::make_unique<vectorworks::SAUtil>(std::make_unique<RecordingKit>(log),
                                                           "https://analytics.test");
    telemetry->init();
    return telemetry;
}

inline std::string utf8(const std::u16string& text) {
    return mu::ConvertWideToUtf8(text);
}

// Binds the module's host layer to a simulated host for the test and installs recording
// sync-client operations; the plug-in context gets callbacks and telemetry that record.
class HostTest : public ::testing::Test {
protected:
    // The host is built from the module's resources folder and a user folder inside the test's
    // temporary folder. folder is declared before host, so it already exists when this initialiser
    // uses its path.
    HostTest()
        : host({LINK_RESOURCES_DIR,
                mu::ConvertUtf8ToWide((folder.path() / "user").string() + "/")}) {}

    void SetUp() override {
        // Points the module's host SDK at the simulated host's callback; TearDown releases it.
        ASSERT_TRUE(vectorworks::host_sdk::bind(&simulated_host::SimulatedHost::hostCallback));
        // The current operations are saved for TearDown to restore. The table is then cleared, so
        // any operation not assigned below is left empty.
        savedOps = vectorworks::syncClientOps();
        auto& ops = vectorworks::syncClientOps();
        ops = {};
        // Records the path as UTF-8 and returns connectResult, which a test may change before
        // issuing the start command.
        ops.connect = [this](const std::u16string& path) {
            linkCalls.push_back("connect " + utf8(path));
            return connectResult;
        };
        ops.destroy = [this] { linkCalls.push_back("destroy"); };
        ops.rendererVersion = [this] { return rendererVersion; };
        ops.setLightGroup = [this](const std::u16string& id, const std::u16string& name) {
            linkCalls.push_back("setLightGroup " + utf8(id) + " " + utf8(name));
        };
        ops.sendLights = [this] { linkCalls.push_back("sendLights"); };
        ops.addView = [this](const std::u16string& name, const std::u16string& second,
                             const std::array<float, 9>& camera, float fov) {
            linkCalls.push_back("addView " + utf8(name) + " " + utf8(second));
            // The camera and field of view are kept apart from linkCalls, so tests can compare the
            // numbers exactly.
            views.push_back({camera, fov});
        };
        ops.sendViews = [this](const std::u16string& document) {
            linkCalls.push_back("sendViews " + utf8(document));
        };

        // The plug-in context is process-wide, so each test installs its own telemetry and
        // callbacks here and removes them in TearDown.
        auto& context = vectorworks::getPluginContext();
        context.setTelemetry(recordingTelemetry(kitLog));
        context.bindCallbacks(
            this, {[this] { contextCalls.push_back("start"); },
                   [this] {
                       contextCalls.push_back("stop");
                       // Stop also resets the context's toggles, so toggleState reads false once a
                       // stop has run.
                       vectorworks::getPluginContext().resetToggles();
                   },
                   [this](bool on) { contextCalls.push_back(on ? "live on" : "live off"); },
                   [this](bool on) { contextCalls.push_back(on ? "camera on" : "camera off"); },
                   [this](bool on) { contextCalls.push_back(on ? "all on" : "all off"); }});
        // Commands are created, the pending message is emptied, and one wake is issued and awaited
        // before the test body runs.
        context.createCommands();
        context.postMessage(u"");
        context.wake();
        context.waitForWake();
    }

    void TearDown() override {
        auto& context = vectorworks::getPluginContext();
        // Callbacks registered under this fixture are cleared first, so none remain bound to it
        // once it is destroyed.
        context.clearCallbacks(this);
        context.setTelemetry(nullptr);
        // Restores the operations saved in SetUp for whatever runs next.
        vectorworks::syncClientOps() = savedOps;
        vectorworks::host_sdk::release();
        // Every reference the module took from the simulated host must have been returned once the
        // SDK is released.
        EXPECT_EQ(host.outstandingReferences(), 0);
    }

    // The text of a key of the module's string file, read without the module.
    static std::u16string text(const std::string& key) {
        // The string file is read afresh on each call. A load failure is reported through EXPECT,
        // and the lookup then runs on whatever the table holds.
        platform::StringTable table;
        std::string error;
        EXPECT_TRUE(
            platform::loadStringFile(std::string(LINK_RESOURCES_DIR) +
                                         "/QzVantrelForVectorWorks/Strings/QzSyncTool.vwstrings",
                                     table, error))
            << error;
        return table[key];
    }

    // Event names only, in the order track received them, copied under the lock.
    std::vector<std::string> trackedEvents() {
        std::vector<std::string> names;
        std::lock_guard lock(kitLog->mutex);
        for (auto& [name, properties] : kitLog->events) names.push_back(name);
        return names;
    }

    TempFolder folder;
    simulated_host::SimulatedHost host;
    std::shared_ptr<KitLog> kitLog = std::make_shared<KitLog>();
    vectorworks::SyncClientOps savedOps;
    // Returned by the recording connect operation; tests change it to choose the connect outcome.
    int32_t connectResult = 0;
    // What the recording rendererVersion operation returns.
    std::u16string rendererVersion = u"2.11.0";
    std::vector<std::string> linkCalls;
    std::vector<std::string> contextCalls;
    std::vector<std::pair<std::array<float, 9>, float>> views;
};

}  // namespace link_test
