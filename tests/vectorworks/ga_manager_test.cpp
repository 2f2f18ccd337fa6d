/*
 * Exercises the analytics manager against a local HTTPS test server. Each manager is aimed at the
 * server through settingsFor and given a secret, a measurement id and a client id by use. It then
 * reports or queues events, and the tests read the posted requests back from the server. Posting
 * is asynchronous, so every test calls wait_all before it inspects server.requests(). The tests
 * pin several things: the byte-exact JSON body, the companion event put ahead of non-launch
 * events, blanks becoming underscores, the splitting of long event lists, default parameters,
 * per-id queues, stalled and failed posts, and credentials chosen per mode or taken from the
 * environment.
 */
#include "vectorworks/common_utils/ga_manager.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/https_test_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/vectorworks/test_services.h"

namespace {

using common_utils::EventParams;
using common_utils::EventPtr;
using common_utils::GAManager;
using link_test::HttpsTestServer;

using vectorworks::test::settingsFor;

// The names of the events of each request, in arrival order.
std::vector<std::vector<std::string>> eventNames(const HttpsTestServer& server) {
    // Builds one inner list per recorded request, in the order the server returns them. A body
    // that is not JSON would make parse throw and fail the test.
    std::vector<std::vector<std::string>> names;
    for (const auto& request : server.requests()) {
        names.emplace_back();
        const auto body = nlohmann::json::parse(request.body);
        for (const auto& event : body["events"]) names.back().push_back(event["name"]);
    }
    return names;
}

// Each test gets a fresh server and a manager aimed at it. SetUp makes the measurement id G-TEST
// and the client id ID, and the expected URIs and bodies below depend on both.
struct GaFixture : ::testing::Test {
    HttpsTestServer server;
    GAManager ga{settingsFor(server)};
    void SetUp() override { ga.use("sec", "G-TEST", "ID"); }
};

TEST_F(GaFixture, ReportPostsTheCompanionAndTheEventAsSortedCompactJson) {
    // S_start's only underscore sits at position 1, so it has no prefix and is not a launch event.
    // That is why the any_except_launch companion is posted ahead of it in the same request.
    ASSERT_TRUE(ga.report_event("S_start", common_utils::ParamMap{{"operation", "first_sync"}}));
    ga.wait_all();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    // The measurement id and the secret travel in the query string, never in the body.
    EXPECT_EQ(requests[0].uri, "/mp/collect?measurement_id=G-TEST&api_secret=sec");
    EXPECT_EQ(requests[0].headers["content-type"], "application/json");
    // The body given as the protocol's example, with ID as the client id.
    EXPECT_EQ(requests[0].body,
              R"({"client_id":"ID","events":[{"name":"any_except_launch","params":)"
              R"({"engagement_time_msec":1}},{"name":"S_start","params":)"
              R"({"engagement_time_msec":1,"operation":"first_sync"}}]})");
}

// In these cases a name counts as a launch event exactly when the text after its prefix is launch,
// so ab_launch_x, with launch only in the middle, is not one. The prefix runs through the first
// underscore at position 2 or later.
TEST(GaEventNames, CompanionFollowsTheNamePrefixAndLaunchEventsGoAlone) {
    struct Case {
        const char* name;
        bool launch;
        const char* prefix;
    } cases[] = {
        {"S_start", false, ""},  // the only "_" is before position 2
        {"app_launch", true, "app_"},
        {"first_visit", false, "first_"},
        {"first_visit_vectorworks", false, "first_"},
        {"launch", true, ""},
        {"ab_launch_x", false, "ab_"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(common_utils::is_launch_event(c.name), c.launch) << c.name;
        EXPECT_EQ(common_utils::event_name_prefix(c.name), c.prefix) << c.name;
    }
}

TEST_F(GaFixture, BlanksBecomeUnderscoresInNamesAndValuesNotInKeys) {
    ga.report_event("app launch", std::nullopt);
    // Keys keep their blanks ("a key") while values lose them ("5_s"). A caller-given
    // engagement_time_msec replaces the default 1 instead of sitting beside it.
    ga.report_event("app_launch",
                    common_utils::ParamMap{{"a key", "a value"}, {"engagement_time_msec", "5 s"}});
    ga.wait_all();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // "app launch" has no "_", so it is no launch event and gets the plain companion.
    EXPECT_EQ(requests[0].body,
              R"({"client_id":"ID","events":[{"name":"any_except_launch","params":)"
              R"({"engagement_time_msec":1}},{"name":"app_launch","params":)"
              R"({"engagement_time_msec":1}}]})");
    // No companion here: the underscored app_launch is a launch event and so goes alone.
    EXPECT_EQ(requests[1].body, R"({"client_id":"ID","events":[{"name":"app_launch","params":)"
                                R"({"a key":"a_value","engagement_time_msec":"5_s"}}]})");
}

TEST_F(GaFixture, LongListsAreHalvedUntilEachPostCarriesAtMostTwenty) {
    struct Case {
        int count;
        // Events per request, in posting order, worked out by hand: 41 splits into 20
        // and 21, the 21 (posted first) into 10 and 11, the 11 first.
        std::vector<std::size_t> sizes;
    } cases[] = {{20, {20}}, {21, {11, 10}}, {41, {11, 10, 20}}, {1, {1}}};
    for (const auto& c : cases) {
        std::vector<EventPtr> events;
        for (int i = 0; i < c.count; ++i) {
            std::string name = "e";
            name += std::to_string(i);
            events.push_back(std::make_shared<EventParams>(EventParams{name, std::nullopt}));
        }
        // Requests pile up across cases on the shared server, so each case indexes from the count
        // taken before its own post.
        const std::size_t before = server.requests().size();
        // The list is passed ready-made, and no companion joins it. The counts below therefore
        // cover only the e-events, as the total check confirms.
        ASSERT_TRUE(ga.report_with_mid_and_event("", events));
        ga.wait_all();
        auto names = eventNames(server);
        ASSERT_EQ(names.size() - before, c.sizes.size()) << c.count;
        std::vector<std::string> seen;
        for (std::size_t r = 0; r < c.sizes.size(); ++r) {
            EXPECT_EQ(names[before + r].size(), c.sizes[r]) << c.count;
            seen.insert(seen.end(), names[before + r].begin(), names[before + r].end());
        }
        // For 21, seen holds e10..e20 at indexes 0..10, then e0..e9 from index 11 on.
        if (c.count == 21) {
            // The later half (e10..e20) leaves first.
            EXPECT_EQ(seen.front(), "e10");
            EXPECT_EQ(seen[11], "e0");
        }
        // Splitting neither drops nor repeats events: the total equals the count for every case.
        EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.count));
    }
}

TEST_F(GaFixture, DefaultParametersGoOnlyToReportedEventsThatHaveParameters) {
    // Defaults merge under the event's own parameters. Here op from the event wins over op
    // default, and dcc comes from the defaults.
    ga.set_default_params(common_utils::ParamMap{{"dcc", "vw"}, {"op", "default"}});
    ga.report_event("app_launch", common_utils::ParamMap{{"op", "mine"}});
    ga.report_event("app_launch", std::nullopt);
    ga.queue_event("app_launch", common_utils::ParamMap{{"op", "queued"}});
    ASSERT_TRUE(ga.flush_queue());
    ga.wait_all();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Each body's first event is the reported one, because app_launch is a launch event with no
    // companion ahead of it. The queued event gets no defaults even though it has parameters.
    auto params = [&](int r) {
        return nlohmann::json::parse(requests[r].body)["events"][0]["params"];
    };
    EXPECT_EQ(params(0),
              nlohmann::json::parse(R"({"dcc":"vw","engagement_time_msec":1,"op":"mine"})"));
    EXPECT_EQ(params(1), nlohmann::json::parse(R"({"engagement_time_msec":1})"));
    EXPECT_EQ(params(2), nlohmann::json::parse(R"({"engagement_time_msec":1,"op":"queued"})"));
}

TEST_F(GaFixture, QueuesAreKeptPerMeasurementIdUntilFlushedPoppedOrReset) {
    EXPECT_FALSE(ga.flush_queue());           // nothing queued: nothing posted
    ga.queue_event("S_start", std::nullopt);  // companion + event
    ga.queue_event("S_stop", std::nullopt, "G-OTHER");
    EXPECT_TRUE(ga.has_queue("G-TEST"));
    EXPECT_TRUE(ga.has_queue("G-OTHER"));
    EXPECT_FALSE(ga.has_queue(""));  // an empty id is not the stored one here
    EXPECT_TRUE(ga.pop_queued());    // drops S_start, keeps its companion
    EXPECT_FALSE(ga.pop_queued("G-NONE"));
    // Flushing posts what is left of G-TEST's queue, which is the companion alone, and empties
    // that queue. G-OTHER's queue stays until the reset.
    EXPECT_TRUE(ga.flush_queue("G-TEST"));
    EXPECT_FALSE(ga.has_queue("G-TEST"));
    ga.wait_all();
    EXPECT_EQ(eventNames(server), (std::vector<std::vector<std::string>>{{"any_except_launch"}}));

    // reset clears every queue and both ids. The second call, with nothing left, returns false.
    EXPECT_TRUE(ga.reset());
    EXPECT_FALSE(ga.has_queue("G-OTHER"));
    EXPECT_EQ(ga.measurement_id(), "");
    EXPECT_EQ(ga.client_id(), "");
    EXPECT_FALSE(ga.reset());
    // With the ids cleared, use with empty ids throws rather than accepting blanks.
    EXPECT_THROW(ga.use("", "", ""), std::runtime_error);
    // The API secret stays: a later start with only new ids posts with it.
    ga.use("sec", "G-NEW", "ID2");
    ga.report_event("app_launch", std::nullopt);
    ga.wait_all();
    EXPECT_EQ(server.requests().back().uri, "/mp/collect?measurement_id=G-NEW&api_secret=sec");
}

TEST(GaManager, UninitialisedClientRaisesTheNamedError) {
    vectorworks::ServiceSettings settings;
    GAManager ga(settings);
    try {
        // Settings with no measurement id make use with empty ids throw. The exact message is part
        // of what is checked.
        ga.use("", "", "");
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "measurement id is not initialized");
    }
}

TEST_F(GaFixture, FailedAndStalledPostsAreInvisibleAndBounded) {
    HttpsTestServer::Reply held{200, ""};
    // hold keeps the server from answering, so this post can only end by the client's time-out.
    // Releasing afterwards lets the held exchange finish before the next reply is set.
    held.hold = true;
    server.setReply(held);
    EXPECT_TRUE(ga.report_event("app_launch", std::nullopt));
    ga.wait_all();  // ends by the one-second time-out, not by the reply
    server.releaseHeld();
    server.setReply({500, "error"});
    EXPECT_TRUE(ga.report_event("app_launch", std::nullopt));
    ga.wait_all();
    // report_event still returned true in both cases, and the server recorded both posts even
    // though neither got a usable reply.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(GaCredentials, ModesOneToFourHaveTheirPairOthersNone) {
    vectorworks::ServiceSettings settings;
    struct Case {
        int mode;
        const char* id;
        const char* secret;
    } cases[] = {{1, "G-KX2TB8ZE4H", "Xb7LqTm2Rw9KfZc4Hn1PsD"},
                 {2, "G-QQ7RM3PL0A", "Pr8RmRr7Zp4TxPo6Dg6ZgJ"},
                 {3, "G-HD9SJ6WY2E", "Wm3KdRa8Vz6NqTe0Yc5LuG"},
                 {4, "G-PM5UA1VN7C", "Ly8FgNd3Ku6RbVp0Wt5XcM"},
                 {0, "none", "none"},
                 {5, "none", "none"},
                 {-1, "none", "none"}};
    for (const auto& c : cases) {
        // Modes 1 to 4 each map to a fixed id and secret pair. Every other mode, here 0, 5 and -1,
        // yields the literal none for both.
        auto pair = settings.credentials(c.mode);
        EXPECT_EQ(pair.measurementId, c.id) << c.mode;
        EXPECT_EQ(pair.apiSecret, c.secret) << c.mode;
    }
}

TEST(GaCredentials, EnvironmentOverridesTheBuiltInSecrets) {
    const auto settings = [] {
        // The variables exist only inside the lambda. fromEnvironment reads them there, and the
        // returned settings keep the values after the scope restores the environment.
        link_test::ScopedEnvironment variables{{"VANTREL_GA_SECRET_3", "fromsettings"},
                                               {"VANTREL_GA_MID_3", "G-SETTING000"}};
        return vectorworks::ServiceSettings::fromEnvironment();
    }();
    EXPECT_EQ(settings.credentials(3).apiSecret, "fromsettings");
    EXPECT_EQ(settings.credentials(3).measurementId, "G-SETTING000");
    // Only mode 3's pair is overridden; mode 2 keeps its built-in secret.
    EXPECT_EQ(settings.credentials(2).apiSecret, "Pr8RmRr7Zp4TxPo6Dg6ZgJ");
}

}  // namespace
