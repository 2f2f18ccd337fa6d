/*
 * Exercises the mode-bar commands against a simulated host. Clicks go through the plugin context's
 * dispatchModeBarButton, and the fixture's recorders (contextCalls, linkCalls, host alerts, the
 * kit log's events, views) show what each command did. Button 0 is the start/stop toggle read by
 * toggleState(0), buttons 1 and 2 are further toggles, and button 3 sends lights. Each case clears
 * the recorders it checks before clicking, so its expectations concern that click alone. The
 * fixture's connectResult and rendererVersion choose how the simulated connection goes.
 */
#include "vectorworks/commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/vectorworks/host_fixture.h"

namespace link_test {
namespace {

using simulated_host::describeDocument;
using vectorworks::getPluginContext;

// Passes every start check: a saved file, a design layer with a perspective view, and that layer
// active.
constexpr const char* kReadyDocument = R"(
    file /work/House.vwx
    layer Design-1 design perspective
    layer Sheet-1 sheet top
    active Design-1
)";

class CommandsTest : public HostTest {
protected:
    void SetUp() override {
        HostTest::SetUp();
        host.setDocument(describeDocument(kReadyDocument));
    }
    // Clicks the start/stop button.
    void clickStart() { getPluginContext().dispatchModeBarButton(0); }
    bool linkOn() { return getPluginContext().toggleState(0); }
};

TEST_F(CommandsTest, StartRefusesUnsavedSheetAndNonPerspectiveInThatOrder) {
    const struct {
        const char* document;
        const char* key;
    } cases[] = {
        {"layer S sheet top", "file_not_saved"},
        {"file /work/A.vwx\nlayer S sheet top", "not_design_layer"},
        {"file /work/A.vwx\nlayer S sheet perspective", "not_design_layer"},
        {"file /work/A.vwx\nlayer D design top", "not_perpective_view"},
    };
    // The cases are ordered so each clears one more check. Without a file, the sheet layer goes
    // unreported. A sheet layer is refused whatever its projection, and only a design layer
    // reaches the projection check. Every refusal shows one alert, runs Stop and never touches the
    // link.
    for (const auto& c : cases) {
        host.setDocument(describeDocument(c.document));
        host.clearCalls();
        contextCalls.clear();
        clickStart();
        EXPECT_EQ(host.alerts(), std::vector<std::u16string>{text(c.key)}) << c.key;
        EXPECT_EQ(contextCalls, std::vector<std::string>{"stop"}) << c.key;
        EXPECT_TRUE(linkCalls.empty()) << c.key;
        EXPECT_FALSE(linkOn()) << c.key;
    }
}

TEST_F(CommandsTest, EachConnectionFailureCodePostsItsMessageForTheWorker) {
    const struct {
        int32_t code;
        const char* key;
    } cases[] = {{1, "qz_not_install"}, {2, "qz_unknown_err"}, {3, "qz_unknown_err"},
                 {4, "qz_busy"},        {5, "qz_update"},      {6, "qz_user_cancel"},
                 {7, "qz_unknown_err"}, {8, "qz_network_err"}, {9, "qz_unknown_err"},
                 {-1, "qz_unknown_err"}};
    // Codes 1, 4, 5, 6 and 8 have messages of their own; 2, 3, 7, 9 and -1 fall back to the
    // unknown-error text. Each failed connect is followed by destroying the link, and the message
    // is posted for the worker rather than shown as an alert.
    for (const auto& c : cases) {
        connectResult = c.code;
        linkCalls.clear();
        contextCalls.clear();
        host.clearCalls();
        clickStart();
        EXPECT_EQ(linkCalls, (std::vector<std::string>{"connect /work/House.vwx", "destroy"}))
            << c.code;
        EXPECT_EQ(contextCalls, std::vector<std::string>{"stop"}) << c.code;
        EXPECT_EQ(getPluginContext().pendingMessage(), text(c.key)) << c.code;
        EXPECT_TRUE(getPluginContext().wakeFlag()) << c.code;
        EXPECT_TRUE(host.alerts().empty()) << "connection messages go through the worker";
        EXPECT_FALSE(linkOn()) << c.code;
        // Waits for the wake this case posted before the next case posts its own.
        getPluginContext().waitForWake();
    }
}

TEST_F(CommandsTest, StartChecksTheRendererVersionThenRunsTheStartCallback) {
    const struct {
        const char16_t* version;
        bool starts;
    } cases[] = {{u"2.6", false}, {u"2.6.9", false}, {u"", false},
                 {u"2.7", true},  {u"2.10", true},   {u"3.0", true}};
    // 2.10 starts although it sorts before 2.7 as text, 2.6.9 is refused like 2.6, and an empty
    // version is refused.
    for (const auto& c : cases) {
        rendererVersion = c.version;
        contextCalls.clear();
        host.clearCalls();
        kitLog->events.clear();
        clickStart();
        EXPECT_EQ(linkOn(), c.starts) << utf8(c.version);
        if (c.starts) {
            EXPECT_EQ(contextCalls, std::vector<std::string>{"start"});
            EXPECT_TRUE(host.alerts().empty());
            ASSERT_EQ(trackedEvents(), std::vector<std::string>{"S_start"});
            const auto& properties = kitLog->events[0].second;
            EXPECT_EQ(properties["qz_version"], utf8(c.version));
            EXPECT_EQ(properties["operation"], "first_sync");
            // Only the type and sign of the duration are checked, since it is measured time.
            EXPECT_TRUE(properties["duration"].is_number_integer());
            EXPECT_GE(properties["duration"].get<int64_t>(), 0);
            clickStart();  // on: the click runs Stop
            EXPECT_FALSE(linkOn());
        } else {
            EXPECT_EQ(contextCalls, std::vector<std::string>{"stop"});
            EXPECT_EQ(host.alerts(), std::vector<std::u16string>{text("qz_version_not_supported")});
            EXPECT_TRUE(trackedEvents().empty());
        }
    }
}

TEST_F(CommandsTest, LiveAndCameraTogglesRunTheirCallbacksAndReportUsage) {
    auto& context = getPluginContext();
    // Each toggle's first click turns it on and the second turns it off. Button 1 reports as
    // S_start with operation sync or stop and a zero duration; button 2 reports as S_sync_view.
    for (int32_t button : {1, 1, 2, 2}) context.dispatchModeBarButton(button);
    EXPECT_EQ(contextCalls,
              (std::vector<std::string>{"live on", "live off", "camera on", "camera off"}));
    using nlohmann::json;
    const std::vector<std::pair<std::string, json>> expected = {
        {"S_start", {{"duration", 0}, {"operation", "sync"}}},
        {"S_start", {{"duration", 0}, {"operation", "stop"}}},
        {"S_sync_view", {{"operation", "sync"}}},
        {"S_sync_view", {{"operation", "unsync"}}},
    };
    EXPECT_EQ(kitLog->events, expected);
}

TEST_F(CommandsTest, SendLightUsesGroupZeroNamedAfterTheDocument) {
    // The light number set on the telemetry comes back as value_number. The group name is the file
    // name of the document path: /work/House.vwx gives House.vwx.
    getPluginContext().telemetry()->setLightNumber(4);
    getPluginContext().dispatchModeBarButton(3);
    EXPECT_EQ(linkCalls, (std::vector<std::string>{"setLightGroup 0 House.vwx", "sendLights"}));
    ASSERT_EQ(kitLog->events.size(), 1u);
    EXPECT_EQ(kitLog->events[0].first, "S_sync_light");
    EXPECT_EQ(kitLog->events[0].second, nlohmann::json({{"value_number", 4}}));
}

TEST_F(CommandsTest, SendViewSendsPerspectiveSavedViewsAsRendererCameras) {
    host.setDocument(describeDocument(R"(
        file /work/House.vwx
        layer D design perspective
        view Front 0 -5000 1500  0 0 1500  0 0 1  36 50
        view Wide  0 -5000 1500  0 0 1500  0 0 1  200 50
    )"));
    // The export is bracketed by all off and all on in the context. Each saved view is added under
    // its own name twice, and one sendViews for the document follows.
    EXPECT_TRUE(Qz::SendView().execute());
    EXPECT_EQ(contextCalls, (std::vector<std::string>{"all off", "all on"}));
    EXPECT_EQ(linkCalls, (std::vector<std::string>{"addView Front Front", "addView Wide Wide",
                                                   "sendViews House.vwx"}));
    ASSERT_EQ(views.size(), 2u);
    // Worked out with python3: 2*atan(36/2/50) in degrees = 39.5977527; the eye
    // (0,-5000,1500) times 0.1 with x and y exchanged; direction (0,1,0) -> (1,0,0).
    const std::array<float, 9> front = {-500, 0, 150, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(views[0].first, front);
    EXPECT_FLOAT_EQ(views[0].second, 39.5977527f);
    // 2*atan(2) = 126.8698976 degrees > 90: ratio 1.4096655, the eye steps back by
    // 1.4096655 * 50 along the view direction: y = -5070.4832765, times 0.1.
    EXPECT_FLOAT_EQ(views[1].first[0], -507.04832765f);
    EXPECT_FLOAT_EQ(views[1].second, 90.0f);
    ASSERT_EQ(kitLog->events.size(), 1u);
    // value_number counts the views sent, two here.
    EXPECT_EQ(kitLog->events[0].second, nlohmann::json({{"value_number", 2}}));

    // A non-perspective layer sends no view.
    host.setDocument(
        describeDocument("file /work/House.vwx\nlayer D design top\nview V 0 0 0 1 1 1 0 0 1 1 1"));
    views.clear();
    // execute still succeeds when no view qualifies; it just adds none.
    EXPECT_TRUE(Qz::SendView().execute());
    EXPECT_TRUE(views.empty());
}

TEST_F(CommandsTest, ToggleFallsBackWhenItsCommandFails) {
    struct Failing : Qz::ICommand {
        bool execute() override { throw std::runtime_error("inside the command"); }
    };
    vectorworks::CommandToggle toggle(std::make_unique<Failing>(), std::make_unique<Qz::Stop>());
    // The command throws; trigger catches it and leaves the toggle off instead of letting the
    // exception out.
    toggle.trigger();
    EXPECT_FALSE(toggle.state());
    vectorworks::CommandToggle noCommands(nullptr, nullptr);
    // With both commands null, trigger still turns the state on, and reset turns it off with
    // nothing run.
    noCommands.trigger();
    EXPECT_TRUE(noCommands.state());  // nothing ran, nothing to undo
    noCommands.reset();
    EXPECT_FALSE(noCommands.state());
}

TEST_F(CommandsTest, DispatcherIgnoresUnknownButtonsAndResetsToggles) {
    auto& context = getPluginContext();
    // Buttons the dispatcher does not handle, here -1, 5 and 100, reach no callback.
    for (int32_t button : {-1, 5, 100}) context.dispatchModeBarButton(button);
    EXPECT_TRUE(contextCalls.empty());
    context.dispatchModeBarButton(1);
    context.dispatchModeBarButton(2);
    EXPECT_TRUE(context.toggleState(1));
    EXPECT_TRUE(context.toggleState(2));
    // Button 3 sends lights and has no toggle, so its state reads false, as does an index out of
    // range.
    EXPECT_FALSE(context.toggleState(3));
    EXPECT_FALSE(context.toggleState(-1));
    context.postMessage(u"x");
    // resetToggles clears the toggles and also the wake flag that postMessage set.
    context.resetToggles();
    EXPECT_FALSE(context.toggleState(1));
    EXPECT_FALSE(context.toggleState(2));
    EXPECT_FALSE(context.wakeFlag());
}

}  // namespace
}  // namespace link_test
