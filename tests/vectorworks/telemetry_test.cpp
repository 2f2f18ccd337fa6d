/*
 * Tests the analytics facade SAUtil with both of its back ends. ClientIdScope swaps the
 * process-wide client-id callback so that each test sees a known id. The recording tests read a
 * KitLog of kit calls, events and super properties. The HTTPS tests point the built-in kit at a
 * local server through environment variables and inspect what was posted. The GaTelemetry fixture
 * shares the process-wide measurement-protocol client and its server, so it resets the client
 * before each test and counts only the requests made after its starting mark.
 */
#include "vectorworks/telemetry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "QzPlugin/client_id.h"
#include "tests/support/https_test_server.h"
#include "tests/support/scoped_environment.h"
#include "tests/vectorworks/host_fixture.h"
#include "tests/vectorworks/test_services.h"
#include "vectorworks/common_utils/ga_manager.h"
#include "vectorworks/ga_util.h"

namespace link_test {
namespace {

using common_utils::GAManager;
using nlohmann::json;
using vectorworks::GAUtil;
using vectorworks::PropertiesNode;
using vectorworks::SAUtil;

// Thirty-two characters, so the callback fills a buffer only if it holds at least 33 bytes with
// the terminator.
constexpr const char* kClientId = "0123456789ABCDEF0123456789ABCDEF";

// Installs a client-id source for the test and restores the previous one.
class ClientIdScope {
public:
    // The current callback is copied before it is replaced, so the destructor can put it back even
    // when scopes nest.
    explicit ClientIdScope(std::string id) : saved_(vectorworks::syncClientOps().copyClientId) {
        vectorworks::syncClientOps().copyClientId = [id](char* buffer, uint32_t size) {
            // The callback copies the id and its terminator only when both fit, and it returns the
            // size needed in every case. With the 32-character id, a 33-byte buffer is filled; a
            // 32-byte buffer is left untouched, but the return value is still 33.
            if (size >= id.size() + 1)
                std::memcpy(buffer, id.c_str(), id.size() + 1);
            return int32_t(id.size() + 1);
        };
    }
    // The callback is restored on destruction, so the test's id does not leak into later tests,
    // even after a failed expectation.
    ~ClientIdScope() { vectorworks::syncClientOps().copyClientId = saved_; }

private:
    std::function<int32_t(char*, uint32_t)> saved_;
};

TEST(Telemetry, InitStartsTheKitWithTheClientIdAndRegistersTheSuperProperties) {
    ClientIdScope id(kClientId);
    auto log = std::make_shared<KitLog>();
    auto telemetry = recordingTelemetry(log);
    // Init passes the production project URL, the id, the value 200 and an identity property
    // holding the id. Logging is then switched on and the super properties registered, in that
    // order.
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{
                  std::string("init |https://analytics.test/sa?project=production|") + kClientId +
                      "|200|{\"identity_render_cid\":\"" + kClientId + "\"}",
                  "log on", "super"}));
    // The test server URL names the default project, unlike the production URL given to init.
    EXPECT_EQ(telemetry->testServerUrl(), "https://analytics.test/sa?project=default");
    EXPECT_EQ(log->superProperties, json({{"dcc_version", "vectorworks_2027"},
                                          {"platform_type", "vantrel"},
                                          {"sync_version", "1.3.0.0008"},
                                          {"if_live", true},
                                          {"cid", kClientId},
                                          {"env", "CN"}}));
    std::vector<std::string> order;
    // Super properties keep their insertion order; this loop checks the order of registration, not
    // just the set of keys.
    for (const auto& [key, value] : telemetry->superProperties().entries()) order.push_back(key);
    EXPECT_EQ(order, (std::vector<std::string>{"dcc_version", "platform_type", "sync_version",
                                               "if_live", "cid", "env"}));
}

TEST(Telemetry, AnIdThatDoesNotFitLeavesTheKitWithoutAnId) {
    // For both lengths the callback copies nothing into the buffer it is given. The kit and the
    // cid super property therefore receive an empty id.
    for (const std::string& tooLong : {std::string(33, 'A'), std::string(40, 'B')}) {
        ClientIdScope id(tooLong);
        auto log = std::make_shared<KitLog>();
        auto telemetry = recordingTelemetry(log);
        EXPECT_EQ(
            log->calls.at(0),
            "init "
            "|https://analytics.test/sa?project=production||200|{\"identity_render_cid\":\"\"}");
        EXPECT_EQ(log->superProperties["cid"], "");
    }
}

TEST(Telemetry, EventsCarryTheirPropertiesAndTrackReturnsTheUploadResult) {
    auto log = std::make_shared<KitLog>();
    auto telemetry = recordingTelemetry(log);
    telemetry->setMeshNumber(12);
    telemetry->setInstanceNumber(30);
    telemetry->setLightNumber(3);
    // Of the two updates, only 3 reaches the statistics event, and it is sent as text.
    telemetry->updateMaterialUvChannel(3);
    telemetry->updateMaterialUvChannel(1);
    // Light types are kept once each in first-seen order: spot, point, spot gives spot, point.
    for (const char* type : {"spot", "point", "spot"}) telemetry->addDccLightType(type);
    telemetry->sendStatistics();
    telemetry->sendSyncLight();
    // false and true become the results fail and success of the upgrade operation.
    telemetry->sendManagement(false);
    telemetry->sendManagement(true);

    // Events are expected in the order they were sent. material_uv_edit is an empty array when
    // nothing was set.
    const std::vector<std::pair<std::string, json>> expected = {
        {"S_statistics",
         {{"mesh_number", 12},
          {"instance_number", 30},
          {"material_uv_edit", json::array()},
          {"material_uv_channel", "3"},
          {"light_number", 3},
          {"dcclight_type", {"spot", "point"}}}},
        {"S_sync_light", {{"value_number", 3}}},
        {"S_management", {{"operation", "upgrade"}, {"result", "fail"}}},
        {"S_management", {{"operation", "upgrade"}, {"result", "success"}}},
    };
    EXPECT_EQ(log->events, expected);
    // Every track is followed at once by a flush.
    EXPECT_EQ(std::vector<std::string>(log->calls.end() - 2, log->calls.end()),
              (std::vector<std::string>{"track S_management", "flush"}));

    // track returns the kit's flush result, so it reports false once flushResult is false.
    EXPECT_TRUE(telemetry->track("x", {}));
    log->flushResult = false;
    EXPECT_FALSE(telemetry->track("x", {}));
}

TEST(Telemetry, EventsAreUploadedAsJsonOverVerifiedHttps) {
    TempFolder cache;
    HttpsTestServer server;
    const std::string url = "https://localhost:" + std::to_string(server.port());
    // These variables point the built-in kit at the local server, trust the server's test
    // authority and stage records under a temporary cache folder. They must be set before init
    // reads them.
    ScopedEnvironment analyticsUrl("VANTREL_ANALYTICS_URL", url);
    ScopedEnvironment caFile("VANTREL_CA_FILE", HttpsTestServer::caFile());
    ScopedEnvironment cacheHome("XDG_CACHE_HOME", cache.str());
    ClientIdScope id(kClientId);
    // The unique_ptr takes ownership of the instance and deletes it at the end of the test.
    std::unique_ptr<SAUtil> telemetry(SAUtil::getInstance());
    ASSERT_TRUE(telemetry);
    telemetry->init();
    PropertiesNode properties;
    properties.setString("operation", "sync");
    EXPECT_TRUE(telemetry->track("S_sync_view", properties));
    telemetry->shutdown();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].uri, "/sa?project=production");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    // The body is a JSON array of records. One track gives a batch of one, whose distinct_id is
    // the client id and whose properties include the super properties.
    const json batch = json::parse(requests[0].body);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0]["event"], "S_sync_view");
    EXPECT_EQ(batch[0]["distinct_id"], kClientId);
    EXPECT_EQ(batch[0]["properties"]["operation"], "sync");
    EXPECT_EQ(batch[0]["properties"]["dcc_version"], "vectorworks_2027");
    // Uploaded records leave the staging folder.
    EXPECT_TRUE(std::filesystem::is_empty(cache.path() / "sensors_analytics"));
}

TEST(Telemetry, AnUntrustedServerCertificateFailsTheUpload) {
    TempFolder cache;
    HttpsTestServer server;
    const std::string url = "https://localhost:" + std::to_string(server.port());
    ScopedEnvironment analyticsUrl("VANTREL_ANALYTICS_URL", url);
    // Only the system's authorities (an empty variable reads as unset), whatever ran
    // before: the process-wide analytics test server leaves its certificate's authority in
    // the environment.
    ScopedEnvironment caFile("VANTREL_CA_FILE", "");
    ScopedEnvironment cacheHome("XDG_CACHE_HOME", cache.str());
    ClientIdScope id(kClientId);
    std::unique_ptr<SAUtil> telemetry(SAUtil::getInstance());
    telemetry->init();
    // Without the test authority the certificate check fails, so track returns false and the
    // server records no request.
    EXPECT_FALSE(telemetry->track("S_sync_view", {}));
    telemetry->shutdown();
    EXPECT_TRUE(server.requests().empty());
}

TEST(Telemetry, TheModuleIsBuiltWithTheAnalyticsKitBackEnd) {
    std::unique_ptr<SAUtil> built(SAUtil::getInstance());
    ASSERT_TRUE(built);
    // getInstance yields the kit back end, which is not a GAUtil, while create with
    // measurementProtocol yields a GAUtil.
    EXPECT_EQ(dynamic_cast<GAUtil*>(built.get()), nullptr);
    std::unique_ptr<SAUtil> other(SAUtil::create(SAUtil::Backend::measurementProtocol));
    EXPECT_NE(dynamic_cast<GAUtil*>(other.get()), nullptr);
}

// The measurement-protocol back end, posting to the local HTTPS server of the
// process-wide measurement-protocol client.
class GaTelemetry : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared server is told to reply 200 with an empty object, and the shared client is
        // reset. before records how many requests earlier tests left, because the server lives for
        // the whole process.
        vectorworks::test::processAnalyticsServer().setReply({200, "{}"});
        GAManager::shared().reset();
        before = vectorworks::test::processAnalyticsServer().requests().size();
    }
    // wait_all lets this test's posts end before the next test takes its mark.
    void TearDown() override { GAManager::shared().wait_all(); }
    // The requests this test made, after every post ended.
    std::vector<HttpsTestServer::Request> requests() {
        GAManager::shared().wait_all();
        auto all = vectorworks::test::processAnalyticsServer().requests();
        // Slicing from before keeps only this test's requests; the wait_all above makes sure posts
        // still in flight are counted.
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

    TempFolder registryRoot;
    // Members are built in declaration order, so the folder exists before the variable names it.
    // They are destroyed in reverse, so the variable is restored before the folder is removed.
    ScopedEnvironment registryVariable{"LINK_REGISTRY_ROOT", registryRoot.str()};
    TempFolder appData;
    ClientIdScope id{kClientId};
    std::size_t before = 0;
};

TEST_F(GaTelemetry, InitReportsTheFirstVisitAndTrackSendsEveryPropertyAsText) {
    std::unique_ptr<SAUtil> telemetry(SAUtil::create(SAUtil::Backend::measurementProtocol));
    {
        // The measurement protocol's client id is the stored one.
        ScopedEnvironment local("LINK_LOCAL_APPDATA", appData.str());
        // LINK_LOCAL_APPDATA is set only around init, where the stored client id is read or
        // created.
        telemetry->init();
    }
    const std::string cid = QzPlugin::storedClientId();
    ASSERT_FALSE(cid.empty());
    auto visits = requests();
    // Init makes two posts. The second carries both first-visit events, and the first-visit flag
    // is written to the simulated registry as true with its terminating null.
    ASSERT_EQ(visits.size(), 2u);
    for (const auto& request : visits)
        EXPECT_EQ(request.uri,
                  "/mp/collect?measurement_id=G-HD9SJ6WY2E&api_secret=Wm7SeZr1Rm7LfRk1Jw9JsP");
    EXPECT_EQ(visits[1].body,
              R"({"client_id":")" + cid +
                  R"(","events":[{"name":"first_any_except_launch","params":)"
                  R"({"engagement_time_msec":1}},{"name":"first_visit_vectorworks","params":)"
                  R"({"engagement_time_msec":1}}]})");
    EXPECT_EQ(
        readText(registryRoot / "HKEY_CURRENT_USER/SOFTWARE/QZBRIDGE/vectorworks/first_visit"),
        std::string("true\0", 5));

    PropertiesNode properties;
    properties.setInt64("duration", 1234);
    properties.setString("qz_version", u"2.11");
    properties.setString("operation", "first sync");
    properties.setString("label", "6\" spot");
    properties.setList("dcclight_type", {"point", "spot"});
    properties.setDouble("ratio", 0.5);
    properties.setInt("mesh_number", 12);
    properties.setString("env", "GLOBAL");  // the super property replaces it
    EXPECT_TRUE(telemetry->track("S_start", properties));
    auto events = requests();
    // The track adds one post, the third since the mark.
    ASSERT_EQ(events.size(), 3u);
    // Worked out by hand: the super properties join the event's own; each value is its
    // JSON text ("6\" spot" with its quotes removed is 6\ spot), the list a JSON array;
    // the client then turns blanks into "_" and writes the keys in order.
    EXPECT_EQ(events[2].body,
              R"({"client_id":")" + cid +
                  R"(","events":[{"name":"any_except_launch","params":{"engagement_time_msec":1}},)"
                  R"({"name":"S_start","params":{"cid":"0123456789ABCDEF0123456789ABCDEF",)"
                  R"("dcc_version":"vectorworks_2027","dcclight_type":"[\"point\",\"spot\"]",)"
                  R"("duration":"1234","engagement_time_msec":1,"env":"CN","if_live":"true",)"
                  R"("label":"6\\_spot","mesh_number":"12","operation":"first_sync",)"
                  R"("platform_type":"vantrel","qz_version":"2.11","ratio":"0.5",)"
                  R"("sync_version":"1.3.0.0008"}}]})");

    // Shutting down resets the client: later events go nowhere.
    telemetry->shutdown();
    // After shutdown the measurement id is empty, track returns false, and no further request
    // reaches the server.
    EXPECT_TRUE(GAManager::shared().measurement_id().empty());
    EXPECT_FALSE(telemetry->track("S_start", properties));
    EXPECT_EQ(requests().size(), 3u);
}

// An empty pattern leaves the text as it is rather than looping. Removing aa from aaaa leaves
// nothing.
TEST(GaTelemetryText, ReplaceAllSearchesAgainUntilThePatternIsGone) {
    const struct {
        std::string text, pattern, replacement, result;
    } cases[] = {
        {R"("a\"b")", "\"", "", R"(a\b)"},
        {"aaaa", "aa", "", ""},
        {"aab", "ab", "b", "b"},  // "aab" -> "ab" -> "b": the search starts again
        {"abc", "", "x", "abc"},
        {"axa", "a", "aa", "aaxaa"},  // a replacement holding the pattern: each once
    };
    for (const auto& c : cases)
        EXPECT_EQ(vectorworks::replaceAll(c.text, c.pattern, c.replacement), c.result) << c.text;
}

}  // namespace
}  // namespace link_test
