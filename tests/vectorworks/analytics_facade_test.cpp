/*
 * Tests the analytics facade's two paths. Events go to an AnalyticsKit, replaced here by
 * RecordingKit through set_analytics_kit, and as measurement-protocol posts from GAManager to a
 * local HTTPS test server. Before each test the Facade fixture points LINK_REGISTRY_ROOT at a
 * temporary folder so first-visit flags land there, resets GAManager, installs the recording kit
 * and notes how many requests the server already holds. requests() waits for pending posts, then
 * returns only this test's requests. The mode given to init or start decides which path an event
 * reaches.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/fakes.h"
#include "platform/override.h"
#include "tests/support/https_test_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"
#include "tests/vectorworks/test_services.h"
#include "vectorworks/common_utils/analytics.h"

namespace {

using namespace common_utils;
using link_test::HttpsTestServer;
using platform::analytics::PropertiesNode;

// The fixture never clears this server's log; each test reads only the entries after the count
// SetUp takes.
HttpsTestServer& server() {
    return vectorworks::test::processAnalyticsServer();
}

// Records what the facade asks of the kit.
class RecordingKit : public platform::analytics::AnalyticsKit {
public:
    // Records one line per call. The trailing " staged" appears only for a non-empty staging path,
    // and initResult lets a test make the kit fail to start.
    bool init(const std::string& staging, const std::string& url, const std::string& id,
              int32_t maxStaged, const platform::analytics::Identities& identities) override {
        calls.push_back("init " + url + " " + id + " " + std::to_string(maxStaged) + " " +
                        nlohmann::json(identities).dump() + (staging.empty() ? "" : " staged"));
        return initResult;
    }
    void enableLog(bool) override { calls.push_back("log"); }
    void registerSuperProperties(const PropertiesNode& p) override {
        calls.push_back("super " + p.toJson().dump());
    }
    // track always succeeds, so kit failures in these tests come only from flushResult.
    bool track(const std::string& event, const PropertiesNode& p) override {
        calls.push_back("track " + event + " " + p.toJson().dump());
        return true;
    }
    bool flush() override {
        calls.push_back("flush");
        return flushResult;
    }
    void shutdown() override { calls.push_back("shutdown"); }

    bool initResult = true;
    bool flushResult = true;
    std::vector<std::string> calls;
};

struct Facade : ::testing::Test {
    // Declared before registryVariable, whose initializer reads this folder's path; member order
    // makes the folder exist first.
    link_test::TempFolder registryRoot;
    link_test::ScopedEnvironment registryVariable{"LINK_REGISTRY_ROOT", registryRoot.str()};
    RecordingKit kit;
    std::size_t requestsBefore = 0;

    // reset drops any client an earlier test started, and the kit is installed before any init the
    // test makes.
    void SetUp() override {
        server().setReply({200, "{}"});
        GAManager::shared().reset();
        set_analytics_kit(&kit);
        requestsBefore = server().requests().size();
    }
    // Waits for posts to end before uninstalling the kit, which is a member and dies with the
    // fixture.
    void TearDown() override {
        GAManager::shared().wait_all();
        set_analytics_kit(nullptr);
    }
    // The requests this test made, after every post ended.
    std::vector<HttpsTestServer::Request> requests() {
        GAManager::shared().wait_all();
        auto all = server().requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(requestsBefore), all.end()};
    }
    // Flattens the event names of every request body, in request order.
    std::vector<std::string> gaEventNames() {
        std::vector<std::string> names;
        for (const auto& request : requests()) {
            const auto body = nlohmann::json::parse(request.body);
            for (const auto& event : body["events"]) names.push_back(event["name"]);
        }
        return names;
    }
};

// Init properties shared by several tests; without dcc_version, init fails in every mode but 4.
const PropertyMap kProps = {{"dcc_version", std::string("vectorworks_2027")}, {"if_live", true}};

TEST_F(Facade, ModeThreeFeedsTheKitOnlyAndSucceedsEvenWhenItFailsToStart) {
    kit.initResult = false;
    EXPECT_EQ(analytics_init(3, "CID", kProps), kStatusDone);
    EXPECT_EQ(analytics_mode(), 3);
    // Mode 3 starts the kit on the production project with 200 as maxStaged and the client id as
    // its identity, and makes no HTTPS request.
    EXPECT_EQ(kit.calls, std::vector<std::string>{
                             R"(init )" + server().url() +
                             R"(/sa?project=production CID 200 {"identity_render_cid":"CID"})"});
    EXPECT_TRUE(requests().empty());
    EXPECT_EQ(analytics_track("S_start", {}, false), kStatusDone);
    EXPECT_TRUE(requests().empty());
}

TEST_F(Facade, WithoutDccVersionInitStopsWithFiveAfterTheKitExceptInModeFour) {
    struct Case {
        int32_t mode;
        bool kitStarted;
    } cases[] = {{0, true}, {1, true}, {2, true}, {4, false}};
    // kit.calls is cleared per case, so a non-empty list means this mode's init reached the kit
    // before stopping.
    for (const auto& c : cases) {
        kit.calls.clear();
        EXPECT_EQ(analytics_init(c.mode, "CID", {{"if_live", true}}), kStatusBadArgument);
        EXPECT_EQ(!kit.calls.empty(), c.kitStarted) << c.mode;
    }
    EXPECT_TRUE(requests().empty());
    // A dcc_version that is not text is the caller's error.
    EXPECT_THROW(analytics_init(1, "CID", {{"dcc_version", 7}}), std::bad_variant_access);
}

TEST_F(Facade, InitInModeOneReportsTheFirstVisitsOnceAndSetsTheDefaults) {
    ASSERT_EQ(analytics_init(1, "CID", kProps), kStatusDone);
    // The kit of mode 1 sends to the project "default"; the super properties carry cid.
    ASSERT_GE(kit.calls.size(), 2u);
    EXPECT_EQ(kit.calls[0], "init " + server().url() +
                                R"(/sa?project=default CID 200 {"identity_render_cid":"CID"})");
    // substr(6) drops the "super " prefix so the super properties can be parsed as JSON.
    const auto super = nlohmann::json::parse(kit.calls[1].substr(6));
    EXPECT_EQ(super, nlohmann::json::parse(
                         R"({"dcc_version":"vectorworks_2027","if_live":true,"cid":"CID"})"));

    // Four names in first-visit order: the common pair, then the pair named after the dcc_version
    // text, since both flags are new.
    EXPECT_EQ(gaEventNames(), (std::vector<std::string>{"first_any_except_launch", "first_visit",
                                                        "first_any_except_launch",
                                                        "first_visit_vectorworks_2027"}));
    for (const auto& request : requests())
        EXPECT_EQ(request.uri,
                  "/mp/collect?measurement_id=G-KX2TB8ZE4H&api_secret=Xb5ToGa9Fe7KnXq4Bv2DpL");
    EXPECT_EQ(nlohmann::json::parse(requests()[0].body)["client_id"], "CID");
    const auto flags = registryRoot / "HKEY_CURRENT_USER/SOFTWARE/QZBRIDGE";
    // Each flag holds "true" followed by a NUL, five bytes in all.
    EXPECT_EQ(link_test::readText(flags / "common/first_visit"), std::string("true\0", 5));
    EXPECT_EQ(link_test::readText(flags / "vectorworks_2027/first_visit"),
              std::string("true\0", 5));

    // The same product again: no first-visit events.
    const std::size_t after = requests().size();
    ASSERT_EQ(analytics_init(1, "CID", kProps), kStatusDone);
    // Both flags now exist under the registry folder, so a second init posts nothing.
    EXPECT_EQ(requests().size(), after);

    // An event then goes to both services; the measurement protocol adds the init
    // properties as text ("if_live" true becomes "1").
    kit.calls.clear();
    EXPECT_EQ(analytics_track("S_start", {{"operation", std::string("sync")}}, false), kStatusDone);
    // The event is not deferred, so the kit's track is followed at once by flush.
    EXPECT_EQ(kit.calls,
              (std::vector<std::string>{R"(track S_start {"operation":"sync"})", "flush"}));
    // The post also prepends an any_except_launch event, and its params appear in key order with
    // engagement_time_msec added.
    EXPECT_EQ(
        requests().back().body,
        R"({"client_id":"CID","events":[{"name":"any_except_launch","params":)"
        R"({"engagement_time_msec":1}},{"name":"S_start","params":{"dcc_version":)"
        R"("vectorworks_2027","engagement_time_msec":1,"if_live":"1","operation":"sync"}}]})");
}

TEST_F(Facade, AnotherProductOnAVisitedMachineReportsOnlyItsOwnFirstVisit) {
    // Both starts use mode 4 with different product names against the same registry folder, so the
    // common flag is already set when the second start runs.
    ASSERT_EQ(analytics_ga_start_with_id(4, "CID", u"rhino"), kStatusDone);
    GAManager::shared().wait_all();
    const std::size_t first = requests().size();
    ASSERT_EQ(analytics_ga_start_c(4, "CID", u"sketchup"), kStatusDone);
    auto names = gaEventNames();
    // Skips two names per request of the first start, taking each of those requests to carry two
    // events, which leaves only the second start's names.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2 * static_cast<std::ptrdiff_t>(first),
                                       names.end()),
              (std::vector<std::string>{"first_any_except_launch", "first_visit_sketchup"}));
    EXPECT_EQ(requests().back().uri,
              "/mp/collect?measurement_id=G-PM5UA1VN7C&api_secret=Ly9IiNw0Bx9ZzZx6Qr2YsS");
}

TEST_F(Facade, StartStatusesForMissingIdsAndRegistryFailures) {
    EXPECT_EQ(analytics_ga_start_with_id(1, "", u"vw"), kStatusNoClientId);
    EXPECT_EQ(analytics_ga_start_c(1, nullptr, u"vw"), kStatusNoClientId);
    registryVariable.set("LINK_REGISTRY_ROOT",
                         "");  // flags cannot be written: the check catches it
    EXPECT_EQ(analytics_ga_start_with_id(1, "CID", u"vw"), kStatusException);
    // A mode outside 1 to 4 starts the client with the "none" credentials.
    registryVariable.set("LINK_REGISTRY_ROOT", registryRoot.str());
    // The temporary folder is restored first, so mode 7 is tested apart from the registry failure.
    EXPECT_EQ(analytics_ga_start_with_id(7, "CID", u"vw"), kStatusDone);
    EXPECT_EQ(requests().back().uri, "/mp/collect?measurement_id=none&api_secret=none");
}

TEST_F(Facade, EventStatusesAndQueues) {
    // Before any start, events and flushes report kStatusException; after the reset below they do
    // so again.
    EXPECT_EQ(analytics_ga_event("S_start", false), kStatusException);  // not started
    EXPECT_EQ(analytics_ga_flush(), kStatusException);
    ASSERT_EQ(analytics_ga_start_with_id(2, "CID", u"vw"), kStatusDone);
    const std::size_t started = requests().size();

    EXPECT_EQ(analytics_ga_event("", ParamMap{}, false), kStatusNoEventName);
    // An empty or null event name gives kStatusNoEventName through both the map and the pair-array
    // entry points.
    EXPECT_EQ(analytics_ga_event_c("", nullptr, 0, false), kStatusNoEventName);
    EXPECT_EQ(analytics_ga_event_c(nullptr, nullptr, 0, false), kStatusNoEventName);
    EXPECT_EQ(analytics_ga_flush(), kStatusDone);  // nothing queued
    EXPECT_EQ(requests().size(), started);

    const analytics_pair pairs[] = {{"k", "first"}, {"m", "x"}, {"k", "second"}};
    // Deferred events wait in a queue until a flush; both land in one request below.
    EXPECT_EQ(analytics_ga_event_c("app_launch", pairs, 3, true), kStatusDone);
    EXPECT_EQ(analytics_ga_event("app_launch", ParamMap{}, true), kStatusDone);
    EXPECT_EQ(requests().size(), started);                      // deferred
    // A flush for an unknown measurement id still returns kStatusDone and posts nothing.
    EXPECT_EQ(analytics_ga_flush_mid("G-OTHER"), kStatusDone);  // no such queue
    EXPECT_EQ(analytics_ga_flush(), kStatusDone);
    auto all = requests();
    ASSERT_EQ(all.size(), started + 1);
    // A later pair replaces an earlier one; an empty map still gives "params".
    EXPECT_EQ(all.back().body,
              R"({"client_id":"CID","events":[{"name":"app_launch","params":)"
              R"({"engagement_time_msec":1,"k":"second","m":"x"}},{"name":"app_launch",)"
              R"("params":{"engagement_time_msec":1}}]})");
    EXPECT_EQ(analytics_ga_reset(), kStatusDone);
    EXPECT_EQ(analytics_ga_event("S_start", false), kStatusException);
}

// Only an event with parameters gets the default parameters: a null pair array gives
// none, an empty one an empty set.
TEST_F(Facade, ANullPairArrayMeansNoParametersAtAll) {
    // Mode 4 with kProps, so there are default parameters to add.
    ASSERT_EQ(analytics_init(4, "CID", kProps), kStatusDone);
    const std::size_t started = requests().size();
    const analytics_pair pair = {"k", "v"};
    EXPECT_EQ(analytics_ga_event_c("app_launch", nullptr, 0, false), kStatusDone);
    // A null array with a non-zero count is read as no parameters, the same as count 0.
    EXPECT_EQ(analytics_ga_event_c("app_launch", nullptr, 3, false), kStatusDone);
    // A non-null array with count 0 counts as parameters, so the init properties are added as
    // text.
    EXPECT_EQ(analytics_ga_event_c("app_launch", &pair, 0, false), kStatusDone);
    auto all = requests();
    ASSERT_EQ(all.size(), started + 3);
    const std::string bare = R"({"client_id":"CID","events":[{"name":"app_launch","params":)"
                             R"({"engagement_time_msec":1}}]})";
    EXPECT_EQ(all[started].body, bare);
    EXPECT_EQ(all[started + 1].body, bare);
    EXPECT_EQ(all[started + 2].body,
              R"({"client_id":"CID","events":[{"name":"app_launch","params":)"
              R"({"dcc_version":"vectorworks_2027","engagement_time_msec":1,"if_live":"1"}}]})");
}

TEST_F(Facade, ShutdownAndFlushFollowTheMode) {
    struct Case {
        int32_t mode;
        std::vector<std::string> kitCalls;
    } cases[] = {{3, {"flush", "shutdown"}}, {4, {}}, {1, {"flush", "shutdown"}}};
    for (const auto& c : cases) {
        // GAManager is started in mode 1 each time, then init switches to the case's mode; init's
        // result is not checked, since the properties are empty.
        ASSERT_EQ(analytics_ga_start_with_id(1, "CID", u"vw"), kStatusDone);
        analytics_init(c.mode, "CID", {});
        kit.calls.clear();
        EXPECT_EQ(analytics_flush(), kStatusDone);
        EXPECT_EQ(analytics_shutdown(), kStatusDone);
        // Modes 1 and 3 pass flush and shutdown to the kit; mode 4 does not touch it.
        EXPECT_EQ(kit.calls, c.kitCalls) << c.mode;
        // The measurement-protocol client is reset unless the mode is 3.
        EXPECT_EQ(GAManager::shared().measurement_id().empty(), c.mode != 3) << c.mode;
    }
}

TEST_F(Facade, KitTrackFlushesUnlessDeferredAndReportsAFailedFlush) {
    // The event is deferred, so the kit sees track with no flush and the call succeeds.
    EXPECT_EQ(analytics_sa_track("S_sync_view", {{"operation", std::string("sync")}}, true),
              kStatusDone);
    EXPECT_EQ(kit.calls, std::vector<std::string>{R"(track S_sync_view {"operation":"sync"})"});
    kit.flushResult = false;
    // Not deferred: the failed kit flush surfaces as kStatusKitFailed, as it does for an explicit
    // sa_flush.
    EXPECT_EQ(analytics_sa_track("S_sync_view", {}, false), kStatusKitFailed);
    EXPECT_EQ(analytics_sa_flush(), kStatusKitFailed);
    EXPECT_EQ(analytics_track("S_sync_view", {}, false), kStatusDone);  // both failed
}

TEST(FacadeConversions, PropertiesAsKitValuesAndAsTexts) {
    const PropertyMap props = {{"f", 1.5f},
                               {"t", true},
                               {"n", false},
                               {"i", -42},
                               {"s", std::string("a b")},
                               {"l", std::vector<std::string>{"point", "spot"}}};
    // Text forms: floats with six decimals, booleans as 1 and 0, lists as JSON text.
    EXPECT_EQ(props_to_ga(props), (ParamMap{{"f", "1.500000"},
                                            {"t", "1"},
                                            {"n", "0"},
                                            {"i", "-42"},
                                            {"s", "a b"},
                                            {"l", R"(["point","spot"])"}}));
    EXPECT_EQ(props_to_sa(props).toJson(),
              nlohmann::json::parse(
                  R"({"f":1.5,"t":true,"n":false,"i":-42,"s":"a b","l":["point","spot"]})"));
}

TEST(FacadeTimers, ElapsedTimesInWholeUnitsOfTheSteadyClock) {
    // The fake clock counts nanoseconds and serves as the process clock for this scope.
    platform::fakes::FakeClock clock;
    platform::ScopedOverride<platform::Clock> installed(clock);
    int key = 0;
    clock.now = 1'999'999;  // 1.999999 ms
    // Starting at 1.999999 ms returns 1; the same call on a running key returns 0 below.
    EXPECT_EQ(timer_start(&key), 1);
    clock.now = 2'000'001;
    // Both instants are cut to whole milliseconds before subtracting: 2 - 1 = 1, though only 2 ns
    // passed.
    EXPECT_EQ(timer_elapsed_ms(&key), 1);  // whole ms: 2 - 1
    clock.now = 1'999'999 + 125'000'000'000;
    // 125,000,000,000 ns later is 125 s, written as 2 min 5 s.
    EXPECT_EQ(timer_elapsed_text(&key), "2min5s");
    EXPECT_EQ(timer_start(&key), 0);  // restarted
    EXPECT_EQ(timer_elapsed_ms(&key), 0);
    int64_t ms = -1;
    std::string text;
    EXPECT_EQ(timer_elapsed_ms(&key, nullptr), kStatusBadArgument);
    EXPECT_EQ(timer_elapsed_text(&key, nullptr), kStatusBadArgument);
    clock.now += 61'000'000'000;
    EXPECT_EQ(timer_elapsed_ms(&key, &ms), kStatusDone);
    // 61,000,000,000 ns after the restart gives 61,000 ms, or 1 min 1 s.
    EXPECT_EQ(ms, 61'000);
    EXPECT_EQ(timer_elapsed_text(&key, &text), kStatusDone);
    EXPECT_EQ(text, "1min1s");
    int never = 0;
    EXPECT_EQ(timer_elapsed_ms(&never), 0);  // starts now
}

// The built-in staging kit uploads over HTTPS to the analytics service.
TEST(FacadeKit, BuiltInKitUploadsTrackedEventsToTheServiceOverHttps) {
    // This test is outside the fixture, so no recording kit is installed and the built-in kit
    // runs, with its cache in a temporary folder.
    link_test::TempFolder cache;
    link_test::ScopedEnvironment cacheHome("XDG_CACHE_HOME", cache.str());
    HttpsTestServer& s = server();
    s.setReply({200, "{}"});
    const std::size_t before = s.requests().size();
    ASSERT_EQ(analytics_sa_init(3, "CID", {{"platform_type", std::string("vantrel")}}),
              kStatusDone);
    EXPECT_EQ(analytics_sa_track("S_start", {{"operation", std::string("sync")}}, false),
              kStatusDone);
    auto all = s.requests();
    ASSERT_EQ(all.size(), before + 1);
    // Mode 3 uploads to the production project, one record per tracked event, with cid added to
    // the properties.
    EXPECT_EQ(all.back().uri, "/sa?project=production");
    const auto records = nlohmann::json::parse(all.back().body);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["event"], "S_start");
    EXPECT_EQ(records[0]["distinct_id"], "CID");
    EXPECT_EQ(
        records[0]["properties"],
        nlohmann::json::parse(R"({"platform_type":"vantrel","cid":"CID","operation":"sync"})"));

    s.setReply({500, "{}"});
    // A 500 reply makes the upload fail, and the track reports kStatusKitFailed.
    EXPECT_EQ(analytics_sa_track("S_stop", {}, false), kStatusKitFailed);
    s.setReply({200, "{}"});
    EXPECT_EQ(analytics_sa_flush(), kStatusDone);  // the kept record goes now
    EXPECT_EQ(analytics_sa_shutdown(), kStatusDone);
}

}  // namespace
