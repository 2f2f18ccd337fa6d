// The tool event sink, its worker and the graphics-system listener, driven through the
// simulated host: the host plays its document's graphics scene on its graphics thread
// to the object observer, whose calls reach a recording fake of the sync client.
#include "vectorworks/sync_tool_event_sink.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "mu/debug.h"
#include "tests/QzPlugin/standin_install.h"
#include "tests/vectorworks/host_fixture.h"
#include "tests/vectorworks/recording_sync_client.h"
#include "tests/vectorworks/scene_builder.h"
#include "vectorworks/call_gate.h"
#include "vectorworks/proxy.h"
#include "vectorworks/settings_file.h"

namespace link_test {
namespace {

using namespace std::chrono_literals;
using platform::host::fourCharCode;
using platform::host::Operation;
using platform::vgs::HostId;
using QzPlugin::test::eventually;
using QzVantrelForVectorWorks::QzSyncTool_EventSink;

// Two materials, one triangle tessellation placed twice with the first material.
simulated_host::GraphicsScene smallScene() {
    simulated_host::GraphicsScene scene;
    scene.materials = twoMaterials();
    scene.tessellations = {{{2, 1}, {triangleSubPart()}}};
    scene.objects = {placedObject({3, 1}, {2, 1}, {1, 1}, 0),
                     placedObject({3, 2}, {2, 1}, {1, 1}, 10)};
    return scene;
}

// Records the events its mask lets through; a test may add an action.
struct RecordingObserver : Qz::IQzObserver {
    void onEvent(Operation& operation) override {
        if (!Qz::isEventEnabled(*this, operation.type))
            return;
        {
            std::lock_guard lock(mutex);
            types.push_back(operation.type);
        }
        if (action)
            action(operation);
    }
    std::vector<int32_t> seen() {
        std::lock_guard lock(mutex);
        return types;
    }
    std::mutex mutex;
    std::vector<int32_t> types;
    std::function<void(Operation&)> action;
};

// The link-relevant calls of the fake: objects, connection checks and sends.
std::vector<std::string> linkLines(const test_support::RecordingSyncClient& client) {
    std::vector<std::string> lines;
    for (auto& line : client.calls())
        for (const char* kind : {"openModel", "flush", "beginObject", "addMesh", "endObject",
                                 "instanceObject", "removeObject"})
            if (line.rfind(kind, 0) == 0)
                lines.push_back(line);
    return lines;
}

// Blocks the first caller of its hold function after arm() until released (at the latest
// when it goes).
class OperationHold {
public:
    ~OperationHold() { release(); }
    std::function<void()> hold() {
        return [state = state_] {
            std::unique_lock lock(state->mutex);
            if (!std::exchange(state->armed, false))
                return;
            state->blocked = true;
            state->changed.notify_all();
            state->changed.wait_for(lock, 3min, [&] { return state->released; });
        };
    }
    void arm() {
        std::lock_guard lock(state_->mutex);
        state_->armed = true;
    }
    // Whether a caller is held; waits up to a minute for one.
    bool held() {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, 1min, [&] { return state_->blocked; });
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool armed = false;
        bool blocked = false;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Holds the first listener call whose event trace is `text` at its start, before it does
// anything else, until released (at the latest when the hold goes): the event traces are
// switched on meanwhile and go to a debug output of the hold's.
class TraceHold {
public:
    explicit TraceHold(std::string text) : wasOn_(vectorworks::eventTrace()) {
        hold_.arm();
        previous_ = mu::SetDebugOutput(
            [text = std::move(text), hold = hold_.hold()](std::string_view printed) {
                if (printed == text)
                    hold();
            });
        vectorworks::setEventTrace(true);
    }
    ~TraceHold() {
        hold_.release();
        vectorworks::setEventTrace(wasOn_);
        mu::SetDebugOutput(previous_);
    }
    TraceHold(const TraceHold&) = delete;
    TraceHold& operator=(const TraceHold&) = delete;

    bool held() { return hold_.held(); }
    void release() { hold_.release(); }

private:
    OperationHold hold_;
    bool wasOn_;
    mu::DebugOutput previous_;
};

class SinkTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        client.emplace();
        auto document =
            simulated_host::describeDocument("file " + (folder.path() / "House.vwx").string() +
                                             "\nlayer Design-1 design perspective");
        document.graphics = smallScene();
        host.setDocument(std::move(document));
    }
    void TearDown() override {
        for (auto* sink : sinks) host.runOnMain([&] { sink->release(); });
        client.reset();
        HostTest::TearDown();
    }

    // A sink made on the main thread; its listener records the progress hold.
    QzSyncTool_EventSink* makeSink(
        vectorworks::ObserverFactory factory = vectorworks::makeObservers,
        std::chrono::milliseconds quiet = 120s, std::chrono::milliseconds unregister = 120s) {
        vectorworks::VgsListener::Limits limits;
        limits.quiet = quiet;
        limits.unregister = unregister;
        limits.sleep = [this](std::chrono::milliseconds d) { holds.push_back(d); };
        QzSyncTool_EventSink* sink = nullptr;
        host.runOnMain([&] {
            sink = new QzSyncTool_EventSink(
                nullptr, std::make_shared<vectorworks::VgsListener>(factory, limits));
        });
        sinks.push_back(sink);
        return sink;
    }
    void release(QzSyncTool_EventSink* sink) {
        std::erase(sinks, sink);
        host.runOnMain([&] { sink->release(); });
    }
    // Activates the sink and clicks start; returns once the initial send has ended
    // (the main thread's limit aborts a hung wait).
    QzSyncTool_EventSink* started(std::chrono::milliseconds quiet = 120s,
                                  std::chrono::milliseconds unregister = 120s) {
        auto* sink = makeSink(vectorworks::makeObservers, quiet, unregister);
        host.activateTool(*sink);
        host.clickModeBarButton(*sink, 0);
        // The wait ends inside the last operation; the host records the block after it.
        host.waitForGraphics();
        return sink;
    }
    // Brick (1/1) stands behind the proxy object 5/1.
    void putBrickBehindAProxy() {
        host.objects().addMaterial(u"Brick", HostId{5, 1});
        auto document = host.document();
        document.graphics.materials[0].proxy = {5, 1};
        host.setDocument(document);
    }
    bool syncing() {
        bool on = false;
        host.runOnMain([&] { on = vectorworks::getPluginContext().toggleState(0); });
        return on;
    }

    std::optional<test_support::RecordingSyncClient> client;
    std::vector<QzSyncTool_EventSink*> sinks;
    std::vector<std::chrono::milliseconds> holds;
};

const std::string kKey1 = "2/1/normal/materials/slot_1_1";
const std::string kKey2 = "2/1/normal/materials/slot_1_2";
const std::string kIdentity = "m=1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";

TEST_F(SinkTest, StartSendsTheDocumentThenEachEditOnlyWhatChangedAndStopNothing) {
    auto* sink = started();
    EXPECT_TRUE(syncing());
    // Materials first (not final: nodes are dirty), then the model; the shared
    // tessellation becomes one mesh with two instances.
    EXPECT_EQ(
        linkLines(*client),
        (std::vector<std::string>{
            "openModel", "flush", "openModel", "beginObject " + kKey1 + " 0 " + kIdentity,
            "addMesh Brick v=3 i=3 uv=1", "endObject",
            "instanceObject " + kKey1 + " 3/1 1 " + kIdentity,
            "instanceObject " + kKey1 + " 3/2 1 m=1 0 0 0 0 1 0 0 0 0 1 0 10 0 0 1", "flush"}));
    EXPECT_EQ(host.callsStartingWith("graphics"),
              (std::vector<std::string>{"graphics setup 4", "graphics block 14"}));
    EXPECT_EQ(host.preferenceValue(8278), 2);
    const auto progress = host.callsStartingWith("progress");
    ASSERT_GE(progress.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(progress.begin(), progress.begin() + 3),
              (std::vector<std::string>{"progress open 1", "progress title Sending to Va Dirozo",
                                        "progress start 0 100"}));
    EXPECT_EQ(progress.back(), "progress close");
    int advanced = 0;
    for (auto& line : progress)
        if (line.rfind("progress advance ", 0) == 0)
            advanced += std::stoi(line.substr(17));
    EXPECT_LE(advanced, 100);
    // 14 operations (< 20): the window stays 2 s.
    EXPECT_EQ(holds, std::vector<std::chrono::milliseconds>{2000ms});
    const auto buttons = host.modeBarButtons();
    ASSERT_EQ(buttons.size(), 5u);
    EXPECT_EQ(buttons[1].state, 1);
    EXPECT_EQ(buttons[2].state, 1);
    EXPECT_TRUE(buttons[1].enabled && buttons[2].enabled && buttons[3].enabled);

    client->clear();
    ASSERT_TRUE(
        host.moveObject({3, 2}, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {20, 0, 0, 1}}}));
    EXPECT_EQ(
        linkLines(*client),
        (std::vector<std::string>{
            "openModel", "instanceObject " + kKey1 + " 3/2 1 m=1 0 0 0 0 1 0 0 0 0 1 0 20 0 0 1",
            "flush"}));

    client->clear();
    ASSERT_TRUE(host.deleteObject({3, 1}));  // the tessellation stays: 3/2 uses it
    EXPECT_EQ(linkLines(*client),
              (std::vector<std::string>{"removeObject 3/1", "openModel", "flush"}));

    client->clear();
    ASSERT_TRUE(host.setObjectMaterials({3, 2}, {{{1, 2}}}));
    EXPECT_EQ(
        linkLines(*client),
        (std::vector<std::string>{
            "openModel", "removeObject " + kKey1, "beginObject " + kKey2 + " 0 " + kIdentity,
            "addMesh Glass v=3 i=3 uv=1", "endObject",
            "instanceObject " + kKey2 + " 3/2 1 m=1 0 0 0 0 1 0 0 0 0 1 0 20 0 0 1", "flush"}));
    EXPECT_FALSE(host.moveObject({9, 9}, {}));

    client->clear();
    host.clickModeBarButton(*sink, 0);  // stop
    EXPECT_FALSE(syncing());
    EXPECT_FALSE(host.hasListener(u"QzVWPlugin"));
    ASSERT_TRUE(host.deleteObject({3, 2}));
    EXPECT_EQ(client->calls(), std::vector<std::string>{});
    EXPECT_EQ(host.modeBarButtons()[0].state, 0);
    EXPECT_FALSE(host.modeBarButtons()[1].enabled);
    EXPECT_TRUE(host.alerts().empty());
}

// A start whose initial send failed (its first connection check, or its transfer) ends
// with the link stopped and the reason in one alert.
TEST_F(SinkTest, AFailedInitialSendStopsTheLinkAndReachesAHostAlertThroughTheWorker) {
    const struct {
        const char* name;
        int32_t openModelResult;
        bool flushDelivers;
        std::vector<std::string> calls;
        const char* message;
    } cases[] = {
        {"busy", 4, true, {"openModel"}, "qz_busy"},
        {"transfer failed", 0, false, {"openModel", "flush"}, "qz_network_err"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client->clear();
        client->openModelResult = c.openModelResult;
        client->flushDelivers = c.flushDelivers;
        host.clearCalls();
        auto* sink = started();  // the failure ends the initial-send wait
        std::vector<std::string> calls;
        for (auto& line : linkLines(*client))
            if (line.rfind("openModel", 0) == 0 || line.rfind("flush", 0) == 0)
                calls.push_back(line);
        EXPECT_EQ(calls, c.calls);
        EXPECT_FALSE(syncing());
        EXPECT_FALSE(host.hasListener(u"QzVWPlugin"));
        EXPECT_EQ(host.modeBarButtons()[0].state, 0);
        EXPECT_FALSE(host.modeBarButtons()[1].enabled);
        ASSERT_TRUE(host.waitForRequest(30s));
        EXPECT_EQ(host.runPendingRequests(), 1);
        EXPECT_EQ(host.alerts(), std::vector<std::u16string>{text(c.message)});
        release(sink);
    }
    const auto events = trackedEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "S_start"), 0);
}

// An edit whose transfer fails, with the tool active: the worker's request stops the
// link, so that the alert and the buttons agree; the next start sends everything again.
TEST_F(SinkTest, AnEditWhoseTransferFailsStopsTheLinkWithItsAlert) {
    auto* sink = started();
    ASSERT_TRUE(syncing());
    client->flushDelivers = false;
    ASSERT_TRUE(
        host.moveObject({3, 2}, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {15, 0, 0, 1}}}));
    ASSERT_TRUE(host.waitForRequest(30s));
    EXPECT_EQ(host.runPendingRequests(), 1);
    EXPECT_EQ(host.alerts(), std::vector<std::u16string>{text("qz_network_err")});
    EXPECT_FALSE(syncing());
    EXPECT_FALSE(host.hasListener(u"QzVWPlugin"));
    EXPECT_EQ(host.modeBarButtons()[0].state, 0);
    EXPECT_FALSE(host.modeBarButtons()[1].enabled);

    client->flushDelivers = true;
    client->clear();
    host.clickModeBarButton(*sink, 0);
    host.waitForGraphics();
    EXPECT_TRUE(syncing());
    const auto lines = linkLines(*client);
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "instanceObject " + kKey1 + " 3/1 1 " + kIdentity),
        lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "instanceObject " + kKey1 + " 3/2 1 m=1 0 0 0 0 1 0 0 0 0 1 0 15 0 0 1"),
              lines.end());
}

TEST_F(SinkTest, TheSetUpIsAnsweredWithTheTessellationLevel) {
    EXPECT_EQ(vectorworks::tessellationLevel(0), 4);
    // Stored choice -> answer: no choice (0) 4, "Low" (1) 0, "Very High" (4) 3.
    const std::pair<const char*, int32_t> cases[] = {{"0", 4}, {"1", 0}, {"4", 3}};
    auto* sink = makeSink();
    host.activateTool(*sink);
    for (const auto& [quality, level] : cases) {
        ASSERT_TRUE(vectorworks::saveSetting(vectorworks::kTessellationQualityKey, quality));
        host.clickModeBarButton(*sink, 0);
        EXPECT_EQ(host.answeredTessellationLevel(), level) << quality;
        host.clickModeBarButton(*sink, 0);
    }
}

// The setting is read when the set-up arrives, not when the listener registered.
TEST_F(SinkTest, TheSetUpIsAnsweredWithTheSettingAsItStandsAtThatEvent) {
    host.setPlayOnRegistration(false);
    auto listener =
        std::make_shared<vectorworks::VgsListener>([] { return vectorworks::ObserverSet{}; });
    ASSERT_TRUE(vectorworks::saveSetting(vectorworks::kTessellationQualityKey, "2"));
    host.runOnMain([&] { EXPECT_TRUE(listener->registerVgsListener()); });
    const std::pair<const char*, int32_t> cases[] = {{"1", 0}, {"4", 3}, {"0", 4}};
    for (const auto& [quality, level] : cases) {
        ASSERT_TRUE(vectorworks::saveSetting(vectorworks::kTessellationQualityKey, quality));
        Operation setup{3};
        listener->onVgsOperation(setup);
        EXPECT_EQ(setup.tessellationLevel, level) << quality;
    }
    host.runOnMain([&] { listener->unregisterVgsListener(); });
}

// Behind the switch, each operation's trace text goes to the debug output, and nothing
// else of the listener does.
TEST_F(SinkTest, EventTracesGoToTheDebugOutputWhileSwitchedOn) {
    const char* const expected[] = {
        "myRenderPlugin VGS::Event_ChangeBlockBegin\n",
        "myRenderPlugin VGS::Event_ChangeBlockEnd\n",
        "myRenderPlugin VGS::Event_ListenerSetup\n",
        "myRenderPlugin::Event_ListenerSetdown\n",
        "myRenderPlugin VGS::Event_TessellationAdd\n",
        "myRenderPlugin VGS::Event_TessellationRemove\n",
        "myRenderPlugin VGS::Event_TessellationModify\n",
        "myRenderPlugin VGS::Event_ObjectAdd\n",
        "myRenderPlugin VGS::Event_ObjectRemove\n",
        "myRenderPlugin VGS::Event_ObjectModifyTransform\n",
        "myRenderPlugin VGS::Event_ObjectModifyMaterial\n",
        "myRenderPlugin VGS::Event_MaterialAdd\n",
        "myRenderPlugin VGS::Event_MaterialRemove\n",
        "myRenderPlugin VGS::Event_MaterialModify\n",
        "myRenderPlugin VGS::Event_CameraModify\n",
        "myRenderPlugin VGS::Event_LightAdd\n",
        "myRenderPlugin VGS::Event_LightRemove\n",
        "myRenderPlugin VGS::Event_LightModify\n",
        "myRenderPlugin VGS::Event_ProxyObjectAdd\n",
        "myRenderPlugin VGS::Event_ProxyObjectModify\n",
        "myRenderPlugin VGS::Event_ProxyObjectRemove\n",
        "myRenderPlugin VGS::Event_ClipCubeAdd\n",
        "myRenderPlugin VGS::Event_ClipPlanesModify\n",
        "myRenderPlugin VGS::Event_ClipCubeRemove\n",
    };
    std::mutex mutex;
    std::vector<std::string> printed;
    const mu::DebugOutput previous = mu::SetDebugOutput([&](std::string_view text) {
        std::lock_guard lock(mutex);
        printed.emplace_back(text);
    });
    const bool wasOn = vectorworks::eventTrace();
    vectorworks::VgsListener listener([] { return vectorworks::ObserverSet{}; });
    for (const bool on : {true, false}) {
        vectorworks::setEventTrace(on);
        printed.clear();
        for (int32_t type = 0; type <= 25; ++type) {
            Operation operation{type};
            listener.onVgsOperation(operation);
        }
        std::vector<std::string> wanted;
        if (on)
            wanted.assign(std::begin(expected), std::end(expected));
        std::lock_guard lock(mutex);
        EXPECT_EQ(printed, wanted) << on;
    }
    vectorworks::setEventTrace(wasOn);
    mu::SetDebugOutput(previous);
}

// The window moves exactly as it did when every operation woke the wait: by whole steps
// once the progress is more than one percent past what it shows. Operations are handed
// over one at a time; the next follows once the step its predecessor was due to make
// is shown, so the sequence does not depend on how the threads run.
TEST_F(SinkTest, TheProgressWindowAdvancesByTheSameStepsWhateverWakesTheWait) {
    // Operations done of 200, and the step due after each (0: none). Worked out with
    // python3: shown = 0; for each done: p = done / 200 * 100; when p - shown > 1:
    // advance int(p - shown), shown = p.
    const std::pair<uint64_t, int32_t> cases[] = {
        {1, 0},   {3, 1},   {6, 1},   {10, 2},  {15, 2},  {21, 3},  {28, 3},
        {36, 3},  {45, 4},  {55, 5},  {66, 5},  {78, 6},  {91, 6},  {105, 7},
        {120, 7}, {136, 8}, {153, 8}, {171, 9}, {190, 9}, {200, 5},
    };
    const uint64_t total = 200;
    host.setPlayOnRegistration(false);  // the test hands the operations over
    auto* sink = makeSink();
    host.activateTool(*sink);
    auto starting = std::async(std::launch::async, [&] { host.clickModeBarButton(*sink, 0); });
    for (const auto end = std::chrono::steady_clock::now() + 20s;
         !host.hasListener(u"QzVWPlugin") && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(host.hasListener(u"QzVWPlugin"));
    auto advances = [&] { return host.callsStartingWith("progress advance").size(); };
    std::vector<std::string> expected = {"progress open 1", "progress title Sending to Va Dirozo",
                                         "progress start 0 100"};
    size_t due = 0;
    for (const auto& [done, step] : cases) {
        auto handOver = [&, done = done] {
            Operation operation{10, done, total};
            sink->listener().onVgsOperation(operation);
            Operation untracked{1};  // without a total: no progress
            sink->listener().onVgsOperation(untracked);
        };
        handOver();
        if (step == 0)
            continue;
        expected.push_back("progress advance " + std::to_string(step));
        ++due;
        // Handed over again until shown: the wait may not have begun for the first one
        // (it starts from nothing). The same count again moves nothing once shown.
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (advances() < due && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(5ms);
            if (advances() < due)
                handOver();
        }
        ASSERT_EQ(advances(), due) << done;
    }
    vectorworks::getPluginContext().markInitialSendFinished();
    ASSERT_EQ(starting.wait_for(30s), std::future_status::ready);
    expected.push_back("progress close");
    EXPECT_EQ(host.callsStartingWith("progress"), expected);
    EXPECT_TRUE(syncing());
}

TEST_F(SinkTest, EachEventTypeGoesToItsObserverAndTheSelectorsSwitchTypes2And15) {
    auto object = std::make_shared<RecordingObserver>();
    auto camera = std::make_shared<RecordingObserver>();
    auto light = std::make_shared<RecordingObserver>();
    auto proxy = std::make_shared<RecordingObserver>();
    host.setPlayOnRegistration(false);
    auto listener = std::make_shared<vectorworks::VgsListener>([&] {
        return vectorworks::ObserverSet{object, camera, light, proxy};
    });
    host.runOnMain([&] { EXPECT_TRUE(listener->registerVgsListener()); });
    std::vector<Operation> all;
    for (int32_t type = 1; type <= 24; ++type) all.push_back({type});
    host.playOperations(all);
    EXPECT_EQ(object->seen(), (std::vector<int32_t>{2, 5, 6, 7, 8, 9, 10, 11, 12, 14}));
    EXPECT_EQ(camera->seen(), std::vector<int32_t>{15});
    EXPECT_EQ(light->seen(), (std::vector<int32_t>{16, 17, 18}));
    EXPECT_EQ(proxy->seen(), (std::vector<int32_t>{20, 21}));

    listener->disableEvents(1);
    listener->disableEvents(2);
    host.playOperations({{2}, {15}, {10}});
    EXPECT_EQ(object->seen().back(), 10);
    EXPECT_EQ(camera->seen().size(), 1u);
    listener->enableEvents(1);
    listener->enableEvents(2);
    host.playOperations({{2}, {15}});
    EXPECT_EQ(object->seen().back(), 2);
    EXPECT_EQ(camera->seen().size(), 2u);

    // Selector 0 off unregisters; nothing arrives any more.
    host.runOnMain([&] { listener->disableEvents(0); });
    EXPECT_FALSE(host.hasListener(u"QzVWPlugin"));
    host.playOperations({{2}});
    EXPECT_EQ(object->seen().size(), 12u);
}

TEST_F(SinkTest, UnregisteringWaitsForARunningCallEvenWhenTheHostDoesNot) {
    host.setPlayOnRegistration(false);
    host.setUnregisterWaits(false);
    auto object = std::make_shared<RecordingObserver>();
    std::promise<void> entered, proceed;
    auto proceedFuture = proceed.get_future().share();
    std::atomic<bool> callEnded{false};
    object->action = [&](Operation& operation) {
        if (operation.type != 2)
            return;
        entered.set_value();
        proceedFuture.wait_for(30s);
        callEnded = true;
    };
    auto listener = std::make_shared<vectorworks::VgsListener>([&] {
        return vectorworks::ObserverSet{object, nullptr, nullptr, nullptr};
    });
    host.runOnMain([&] { listener->registerVgsListener(); });
    auto playing = std::async(std::launch::async, [&] { host.playOperations({{2}}); });
    ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
    std::atomic<bool> endedBeforeReturn{false};
    auto unregistering = std::async(std::launch::async, [&] {
        host.runOnMain([&] {
            listener->unregisterVgsListener();
            endedBeforeReturn = callEnded.load();
        });
    });
    EXPECT_EQ(unregistering.wait_for(50ms), std::future_status::timeout);
    proceed.set_value();
    ASSERT_EQ(unregistering.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(endedBeforeReturn);
    ASSERT_EQ(playing.wait_for(30s), std::future_status::ready);
}

// A registration of the name retires the registration it replaces, whichever listener
// made it: a call of the replaced one that is still running acts no more.
TEST_F(SinkTest, ARegistrationRetiresTheRegistrationOfTheNameItReplaces) {
    host.setPlayOnRegistration(false);
    host.setUnregisterWaits(false);
    auto object = std::make_shared<RecordingObserver>();
    std::promise<void> entered, proceed;
    auto proceedFuture = proceed.get_future().share();
    std::optional<bool> mayActAfterwards;
    object->action = [&](Operation& operation) {
        if (operation.type != 2)
            return;
        entered.set_value();
        proceedFuture.wait_for(30s);
        mayActAfterwards = vectorworks::CallGate::mayAct();
    };
    vectorworks::VgsListener::Limits limits;
    limits.unregister = 20ms;
    auto replaced = std::make_shared<vectorworks::VgsListener>(
        [&] {
            return vectorworks::ObserverSet{object, nullptr, nullptr, nullptr};
        },
        limits);
    auto replacing = std::make_shared<vectorworks::VgsListener>(
        [] { return vectorworks::ObserverSet{}; }, limits);
    host.runOnMain([&] { EXPECT_TRUE(replaced->registerVgsListener()); });
    auto playing = std::async(std::launch::async, [&] { host.playOperations({{2}}); });
    ASSERT_EQ(entered.get_future().wait_for(30s), std::future_status::ready);
    host.runOnMain([&] { EXPECT_TRUE(replacing->registerVgsListener()); });
    proceed.set_value();
    ASSERT_EQ(playing.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(mayActAfterwards, std::optional<bool>(false));
    host.runOnMain([&] { replacing->unregisterVgsListener(); });
}

TEST_F(SinkTest, TheInitialSendWaitEndsWhenTheGraphicsSystemStaysQuietOrRefusesTheListener) {
    host.setPlayOnRegistration(false);  // no operation ever arrives
    auto* sink = makeSink(vectorworks::makeObservers, 300ms);
    host.activateTool(*sink);
    host.clickModeBarButton(*sink, 0);
    EXPECT_TRUE(sink->listener().lastWaitTimedOut());
    EXPECT_EQ(host.callsStartingWith("progress").back(), "progress close");
    host.clickModeBarButton(*sink, 0);

    // A refused registration opens and closes the window without waiting at all.
    host.setFailing("registerListener");
    host.clearCalls();
    host.clickModeBarButton(*sink, 0);
    EXPECT_EQ(host.callsStartingWith("progress"),
              (std::vector<std::string>{"progress open 1", "progress title Sending to Va Dirozo",
                                        "progress start 0 100", "progress close"}));
}

// The stop empties the registry and the redeemed proxies alike: nothing of them outlives
// the link.
TEST_F(SinkTest, TheProxyListenerAnswersForAMaterialBehindAProxyAndStopClearsTheRegistry) {
    // The registry is process-wide, and other tests leave tickets in it that no
    // observer redeemed: this test counts from an empty one.
    Qz::clearProxies();
    putBrickBehindAProxy();
    auto* sink = started();
    // The listener's answer became one proxy-object modify before the materials.
    EXPECT_EQ(host.callsStartingWith("graphics"),
              (std::vector<std::string>{"graphics setup 4", "graphics block 15"}));
    EXPECT_EQ(Qz::proxyRegistry().size(), 0u);  // the proxy observer redeemed it
    ASSERT_NE(Qz::findMaterialProxy({5, 1}), nullptr);

    Qz::registerProxy(std::make_unique<Qz::ProxyLight>());
    host.clickModeBarButton(*sink, 0);  // stop
    EXPECT_EQ(Qz::proxyRegistry().size(), 0u);
    EXPECT_TRUE(Qz::sharedProxyMap().empty());
}

// ---- Calls held past their stop ---------------------------------------------------------
// A host that returns from unregistering at once, and a stop that waits 20 ms (100 ms) for
// a call still running: the call goes on after the stop has returned.

// An operation of a stopped call goes through the gate before it goes anywhere: its
// progress moves no window of the next start (nor wakes its wait), and it reaches no
// observer, not even the one the next start put in the place of its own.
TEST_F(SinkTest, ACallHeldPastTheStopMovesNoProgressWindowAndReachesNoObserverOfTheNextStart) {
    host.setPlayOnRegistration(false);  // the test hands the operation over
    host.setUnregisterWaits(false);
    std::vector<std::shared_ptr<RecordingObserver>> made;  // the object observer of each start
    auto* sink = makeSink(
        [&] {
            made.push_back(std::make_shared<RecordingObserver>());
            return vectorworks::ObserverSet{made.back(), nullptr, nullptr, nullptr};
        },
        1s, 20ms);
    host.activateTool(*sink);
    host.clickModeBarButton(*sink, 0);  // no operation: the wait ends once quiet for 1 s
    ASSERT_TRUE(syncing());
    TraceHold hold("myRenderPlugin VGS::Event_ObjectModifyTransform\n");
    // 190 of 200 done: 95 steps of a window that shows nothing yet.
    auto playing = std::async(std::launch::async, [&] {
        host.playOperations({Operation{10, 190, 200}}, 3min);
    });
    ASSERT_TRUE(hold.held());
    host.clickModeBarButton(*sink, 0);  // stop
    ASSERT_FALSE(syncing());
    host.clearCalls();
    auto starting = std::async(std::launch::async, [&] { host.clickModeBarButton(*sink, 0); });
    // The start's window is open and its wait runs; the call goes on.
    ASSERT_TRUE(eventually([&] { return !host.callsStartingWith("progress start").empty(); }));
    hold.release();
    ASSERT_EQ(playing.wait_for(1min), std::future_status::ready);
    // The wait looks at the progress at least once more before it ends, quiet for 1 s.
    ASSERT_EQ(starting.wait_for(1min), std::future_status::ready);
    EXPECT_TRUE(syncing());
    EXPECT_EQ(host.callsStartingWith("progress"),
              (std::vector<std::string>{"progress open 1", "progress title Sending to Va Dirozo",
                                        "progress start 0 100", "progress close"}));
    ASSERT_EQ(made.size(), 2u);
    EXPECT_TRUE(made[0]->seen().empty());
    EXPECT_TRUE(made[1]->seen().empty());
}

// A failure of a call still inside at the stop looks its text up before it takes the
// gate's lock. A host that serves the lookup on its main thread, where the stop runs, lets
// the lookup wait for the stop, and the stop returns at its limit; once served, the call
// posts nothing.
TEST_F(SinkTest, AStopReturnsAtItsLimitWhileAFailingCallsLookupWaitsForTheMainThread) {
    host.setUnregisterWaits(false);
    auto* sink = started(120s, 100ms);
    ASSERT_TRUE(syncing());
    auto& context = vectorworks::getPluginContext();
    const std::u16string messageBefore = context.pendingMessage();
    client->flushDelivers = false;
    host.setStringsOnMainThread(true);
    std::promise<void> mainBusy;
    bool lookupEndedBeforeTheStopReturned = true;
    auto stopping = std::async(std::launch::async, [&] {
        host.runOnMain(
            [&] {
                mainBusy.set_value();
                // The failing call's lookup waits for this task, which then stops.
                EXPECT_TRUE(
                    eventually([&] { return !host.callsStartingWith("string waits").empty(); }));
                host.clickModeBarButton(*sink, 0);
                lookupEndedBeforeTheStopReturned =
                    !host.callsStartingWith("string served").empty() ||
                    !host.callsStartingWith("string gave up").empty();
            },
            3min);
    });
    mainBusy.get_future().wait();
    auto moving = std::async(std::launch::async, [&] {
        return host.moveObject({3, 1}, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 0, 0, 1}}},
                               3min);
    });
    ASSERT_EQ(stopping.wait_for(3min), std::future_status::ready);
    ASSERT_EQ(moving.wait_for(3min), std::future_status::ready);
    EXPECT_TRUE(moving.get());
    EXPECT_FALSE(lookupEndedBeforeTheStopReturned);
    EXPECT_FALSE(syncing());
    EXPECT_EQ(host.callsStartingWith("string waits"),
              std::vector<std::string>{"string waits qz_network_err"});
    EXPECT_EQ(host.callsStartingWith("string served"),
              std::vector<std::string>{"string served qz_network_err"});
    EXPECT_EQ(context.pendingMessage(), messageBefore);
    EXPECT_EQ(host.runPendingRequests(), 0);
    EXPECT_TRUE(host.alerts().empty());
}

// The redeemed proxies of a link whose stop gave up waiting for a call: they stay while
// that call may still use them, through the next start (which lets the stopped link's
// observers go) and the next stop (whose own wait ends at once), and go as the call leaves.
TEST_F(SinkTest, AStoppedLinksRedeemedProxiesGoOnceItsLastCallHasLeftAndNotBefore) {
    host.setUnregisterWaits(false);
    putBrickBehindAProxy();
    auto* sink = started(300ms, 20ms);
    ASSERT_TRUE(syncing());
    ASSERT_NE(Qz::findMaterialProxy({5, 1}), nullptr);
    TraceHold hold("myRenderPlugin VGS::Event_ObjectModifyTransform\n");
    auto moving = std::async(std::launch::async, [&] {
        return host.moveObject({3, 1}, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {5, 0, 0, 1}}},
                               3min);
    });
    ASSERT_TRUE(hold.held());
    host.clickModeBarButton(*sink, 0);  // stop: its wait runs out
    ASSERT_FALSE(syncing());
    EXPECT_NE(Qz::findMaterialProxy({5, 1}), nullptr);
    // The next start plays nothing; its wait ends once quiet. Then its stop.
    host.setPlayOnRegistration(false);
    host.clickModeBarButton(*sink, 0);
    ASSERT_TRUE(syncing());
    EXPECT_NE(Qz::findMaterialProxy({5, 1}), nullptr);
    host.clickModeBarButton(*sink, 0);
    ASSERT_FALSE(syncing());
    EXPECT_NE(Qz::findMaterialProxy({5, 1}), nullptr);
    hold.release();
    ASSERT_EQ(moving.wait_for(3min), std::future_status::ready);
    EXPECT_TRUE(moving.get());
    host.waitForGraphics();
    EXPECT_TRUE(Qz::sharedProxyMap().empty());
    EXPECT_TRUE(Qz::pendingLightProxies().empty());
}

// What a call still inside at the stop writes once it goes on, after the next start has
// cleared the asset folder: no file (the renderer reads them by path, so a newer link
// would be handed it) and no usage count of the link that runs by then. Each row holds its
// edit's call in the observer, at the operation it hands the connector just before the
// writes.
struct HeldWrite {
    const char* name;
    // Makes the operation the call is held at call `hold` first.
    std::function<void(vectorworks::SyncClientOps&, std::function<void()> hold)> wrap;
    std::function<bool(simulated_host::SimulatedHost&)> edit;
};

void PrintTo(const HeldWrite& row, std::ostream* out) {
    *out << row.name;
}

// Brick (1/1) behind the proxy 5/1, whose OpenPBR record has a texture; the triangle
// tessellation with a UV channel; a light with a photometric profile.
class HeldWriteTest : public SinkTest, public testing::WithParamInterface<HeldWrite> {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        auto document = host.document();
        document.graphics.materials[0].proxy = {5, 1};
        document.graphics.tessellations[0].subParts[0] = uvTriangle();
        document.graphics.lights = {profileLight(12.5)};
        host.setDocument(document);
        platform::host::OpenPbrData record;
        record.textures[2] =
            host.objects().internalIndex(host.objects().addImage({2, 1, 3, {1, 2, 3, 4, 5, 6}}));
        const auto brick = host.objects().addMaterial(u"Brick", HostId{5, 1});
        host.objects().update(brick, [&](simulated_host::HostObject& o) { o.openPbr = record; });
    }

public:
    static platform::vgs::SubPart uvTriangle() {
        platform::vgs::SubPart part = triangleSubPart();
        part.uvChannels = {{{0, 0}, {1, 0}, {0, 1}}};
        return part;
    }
    static simulated_host::SceneLight profileLight(double brightness) {
        return {{20, 3},
                platform::vgs::kProfileLight,
                platform::vgs::ProfileLightParameters{
                    {0.5, 0.5, 1},
                    {{{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {3000, 4000, 500, 1}}},
                    "IESNA:LM-63-2002\nTILT=NONE\n1 " + std::to_string(brightness) + "\n",
                    brightness},
                {}};
    }

protected:
    // The names of what the document's asset folder holds.
    std::vector<std::string> assetFiles() {
        std::vector<std::string> names;
        std::u16string folder;
        if (!vectorworks::ensureAssetFolder(folder)) {
            ADD_FAILURE() << "no asset folder";
            return names;
        }
        for (const auto& entry : std::filesystem::directory_iterator(utf8(folder)))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_P(HeldWriteTest, ACallHeldPastTheStopWritesNoAssetFileAndCountsNoUsage) {
    host.setUnregisterWaits(false);
    auto* sink = started(300ms, 20ms);
    ASSERT_TRUE(syncing());
    // The texture map and the light profile.
    ASSERT_EQ(assetFiles().size(), 2u);
    OperationHold hold;
    GetParam().wrap(vectorworks::syncClientOps(), hold.hold());
    hold.arm();
    auto editing = std::async(std::launch::async, [&] { return GetParam().edit(host); });
    ASSERT_TRUE(hold.held());
    host.clickModeBarButton(*sink, 0);  // stop
    ASSERT_FALSE(syncing());
    // The next start, with counters of its own; the host plays it nothing, and its wait
    // ends once quiet.
    auto usage = std::make_shared<KitLog>();
    vectorworks::getPluginContext().setTelemetry(recordingTelemetry(usage));
    host.setPlayOnRegistration(false);
    host.clickModeBarButton(*sink, 0);
    ASSERT_TRUE(syncing());
    ASSERT_EQ(assetFiles(), std::vector<std::string>{});
    hold.release();
    ASSERT_EQ(editing.wait_for(3min), std::future_status::ready);
    EXPECT_TRUE(editing.get());
    host.waitForGraphics();

    EXPECT_EQ(assetFiles(), std::vector<std::string>{});
    vectorworks::getPluginContext().telemetry()->sendStatistics();
    std::lock_guard lock(usage->mutex);
    ASSERT_FALSE(usage->events.empty());
    EXPECT_EQ(usage->events.back().first, "S_statistics");
    EXPECT_EQ(usage->events.back().second,
              nlohmann::json({{"mesh_number", 0},
                              {"instance_number", 0},
                              {"material_uv_edit", nlohmann::json::array()},
                              {"material_uv_channel", "0"},
                              {"light_number", 0},
                              {"dcclight_type", nlohmann::json::array()}}));
}

INSTANTIATE_TEST_SUITE_P(
    HeldCalls, HeldWriteTest,
    testing::Values(
        // Material modify: held as it begins the material, before its texture maps.
        HeldWrite{"TextureMap",
                  [](vectorworks::SyncClientOps& ops, std::function<void()> hold) {
                      ops.beginMaterial = [op = ops.beginMaterial,
                                           hold](const std::u16string& name) {
                          hold();
                          op(name);
                      };
                  },
                  [](simulated_host::SimulatedHost& host) {
                      simulated_host::SceneMaterial brick = twoMaterials()[0];
                      brick.proxy = {5, 1};
                      brick.color = {1, 0.5, 0, 1};
                      return host.modifyMaterial(brick, 3min);
                  }},
        // Light modify: held as it adds the renderer light, before its profile and the
        // light count.
        HeldWrite{"LightProfile",
                  [](vectorworks::SyncClientOps& ops, std::function<void()> hold) {
                      ops.addLight = [op = ops.addLight, hold](const std::u16string& name) {
                          hold();
                          op(name);
                      };
                  },
                  [](simulated_host::SimulatedHost& host) {
                      return host.setLight(HeldWriteTest::profileLight(40), 3min);
                  }},
        // New geometry: held as the change-block end begins the mesh, before the UV
        // channel count.
        HeldWrite{"MeshUvChannels",
                  [](vectorworks::SyncClientOps& ops, std::function<void()> hold) {
                      ops.beginObject = [op = ops.beginObject, hold](
                                            const std::u16string& name,
                                            const vectorworks::Matrix16& matrix, int32_t flag) {
                          hold();
                          op(name, matrix, flag);
                      };
                  },
                  [](simulated_host::SimulatedHost& host) {
                      return host.modifyTessellation({{2, 1}, {HeldWriteTest::uvTriangle()}}, 3min);
                  }}),
    [](const testing::TestParamInfo<HeldWrite>& info) { return std::string(info.param.name); });

// ---- Worker and requests ----------------------------------------------------------------

TEST_F(SinkTest, TheWorkersRequestShowsThePostedMessageUnlessItIsNoPopup) {
    auto* sink = makeSink();
    host.activateTool(*sink);
    auto& context = vectorworks::getPluginContext();
    // The "no_popup" text in another case is still no alert.
    for (const std::u16string message : {u"A message", u"NO_POPUP"}) {
        context.postMessage(message);
        ASSERT_TRUE(host.waitForRequest(30s));
        EXPECT_EQ(host.runPendingRequests(), 1);
    }
    EXPECT_EQ(host.alerts(), std::vector<std::u16string>{u"A message"});
    EXPECT_EQ(host.callsStartingWith("request answered"),
              (std::vector<std::string>{"request answered true", "request answered true"}));
}

TEST_F(SinkTest, ReleasingAnOlderSinkKeepsTheNewerSinksWorkerAndCallbacks) {
    auto* older = makeSink();
    auto* newer = makeSink();
    host.activateTool(*older);
    host.activateTool(*newer);
    release(older);
    EXPECT_TRUE(vectorworks::getPluginContext().isBoundTo(newer));
    EXPECT_TRUE(host.callsStartingWith("unregisterListener").empty());  // no stop ran
    vectorworks::getPluginContext().postMessage(u"still here");
    ASSERT_TRUE(host.waitForRequest(30s));
    EXPECT_EQ(host.runPendingRequests(), 1);
    EXPECT_EQ(host.alerts(), std::vector<std::u16string>{u"still here"});
}

// A sink whose listener holds no registration any more (another sink's start retired it)
// or never held one (the host refused it) still holds the observers of its last start.
// Releasing it while another sink's link runs lets them go as calls of no running link, so
// they leave the proxies that link redeemed in place.
class ReleasedSinkTest : public SinkTest, public testing::WithParamInterface<bool> {};

TEST_P(ReleasedSinkTest, ReleasingASinkWithoutARegistrationLeavesTheRunningLinksProxies) {
    const bool replaced = GetParam();
    putBrickBehindAProxy();
    QzSyncTool_EventSink* released = nullptr;
    if (replaced) {
        released = started();
    } else {
        released = makeSink();
        host.activateTool(*released);
        host.setFailing("registerListener");
        host.clickModeBarButton(*released, 0);
        host.setFailing("registerListener", false);
        ASSERT_FALSE(host.hasListener(u"QzVWPlugin"));
    }
    auto* running = makeSink();
    host.activateTool(*running);
    host.clickModeBarButton(*running, 0);  // its start
    host.waitForGraphics();
    ASSERT_TRUE(syncing());
    EXPECT_EQ(host.callsStartingWith("unregisterListener").size(), replaced ? 1u : 0u);
    ASSERT_NE(Qz::findMaterialProxy({5, 1}), nullptr);
    release(released);
    EXPECT_TRUE(host.hasListener(u"QzVWPlugin"));
    EXPECT_NE(Qz::findMaterialProxy({5, 1}), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sinks, ReleasedSinkTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ItsLinkAnotherSinkReplaced"
                                               : "ItsRegistrationTheHostRefused";
                         });

TEST_F(SinkTest, AQueuedRequestNeverCallsAReleasedSink) {
    auto* sink = makeSink();
    host.activateTool(*sink);
    vectorworks::getPluginContext().postMessage(u"late");
    ASSERT_TRUE(host.waitForRequest(30s));
    release(sink);
    EXPECT_EQ(host.runPendingRequests(), 1);
    EXPECT_EQ(host.callsStartingWith("request answered"),
              std::vector<std::string>{"request answered false"});
    EXPECT_TRUE(host.alerts().empty());
}

TEST_F(SinkTest, ReleasingTheSinkWhileItsWorkerWaitsPostsNothing) {
    release(makeSink());
    EXPECT_TRUE(host.callsStartingWith("postRequest").empty());
    EXPECT_EQ(host.callsStartingWith("addNotification").size(), 6u);
    EXPECT_EQ(host.callsStartingWith("removeNotification").size(), 6u);
}

TEST_F(SinkTest, AfterAFailedStartTheRequestOfTheInactiveToolStartsNoNewConnection) {
    connectResult = 1;  // not installed
    auto* sink = makeSink();
    host.activateTool(*sink);
    host.clickModeBarButton(*sink, 0);
    host.deactivateTool(*sink);
    ASSERT_TRUE(host.waitForRequest(30s));
    EXPECT_EQ(host.runPendingRequests(), 1);
    EXPECT_EQ(std::count(linkCalls.begin(), linkCalls.end(),
                         "connect " + (folder.path() / "House.vwx").string()),
              1);
    EXPECT_FALSE(syncing());
    EXPECT_EQ(host.alerts(), std::vector<std::u16string>{text("qz_not_install")});
}

TEST_F(SinkTest, ACloseWhileSyncingWithTheToolInactiveStopsTheLinkWithoutAlert) {
    auto* sink = started();
    host.deactivateTool(*sink);
    host.notify(fourCharCode("dcop"), 0);
    ASSERT_TRUE(host.waitForRequest(30s));
    EXPECT_EQ(host.runPendingRequests(), 1);
    EXPECT_FALSE(syncing());
    EXPECT_FALSE(host.hasListener(u"QzVWPlugin"));
    EXPECT_TRUE(host.alerts().empty());
}

TEST_F(SinkTest, NotificationsPostTheirMessageOnlyWhileSyncing) {
    auto* sink = makeSink();
    host.activateTool(*sink);
    auto& context = vectorworks::getPluginContext();
    auto posted = [&](const char(&code)[5], uint64_t data) {
        context.postMessage(u"-");
        host.notify(fourCharCode(code), data);
        return context.pendingMessage();
    };
    // Not syncing: nothing is posted; closing and saving count usage statistics.
    EXPECT_EQ(posted("VIEW", 0), u"-");
    EXPECT_EQ(posted("DOCG", 0), u"-");
    EXPECT_EQ(posted("dcop", 0), u"-");
    EXPECT_EQ(posted("APSD", 0), u"-");
    const auto events = trackedEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), "S_statistics"), 2);

    host.clickModeBarButton(*sink, 0);
    ASSERT_TRUE(syncing());
    EXPECT_EQ(posted("DOCG", 1), u"-");
    EXPECT_EQ(posted("DOCG", 0), text("no_popup"));
    EXPECT_EQ(posted("LAYR", 0), u"-");  // a design layer
    EXPECT_EQ(posted("VIEW", 0), u"-");  // a perspective view
    EXPECT_EQ(posted("DCLS", 0), text("no_popup"));
    auto document = host.document();
    document.layers[0].type = platform::host::kLayerSheet;
    document.layers[0].projection = 0;
    host.setDocument(document);
    EXPECT_EQ(posted("LAYR", 0), text("layer_not_support"));
    EXPECT_EQ(posted("VIEW", 0), text("view_not_support"));
}

TEST_F(SinkTest, TheModeBarIsPaintedFromTheToggles) {
    host.setVariable(7013, false);
    auto* sink = makeSink();
    host.activateTool(*sink);
    const auto buttons = host.modeBarButtons();
    const std::u16string images = u"QzVantrelForVectorWorks/Images/";
    ASSERT_EQ(buttons.size(), 5u);
    const std::pair<std::u16string, int32_t> expected[] = {{u"Play_light.png", 0},
                                                           {u"Sync_light.png", 0},
                                                           {u"Viewport_Connect_light.png", 0},
                                                           {u"Light_Sync_light.png", -1},
                                                           {u"Setting_light.png", -1}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(buttons[i].image, images + expected[i].first);
        EXPECT_EQ(buttons[i].state, expected[i].second);
        EXPECT_EQ(buttons[i].enabled, i == 0 || i == 4) << i;
    }
    const auto help = host.modeBarHelp();
    ASSERT_EQ(help.size(), 5u);
    EXPECT_EQ(help[1].title, text("sync_button"));
    EXPECT_EQ(help[1].text, text("sync_button_on_help"));
    EXPECT_EQ(help[4].text, text("setting_button_help"));
}

}  // namespace
}  // namespace link_test
