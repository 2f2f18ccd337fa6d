#include "vectorworks/telemetry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/https_test_server.h"
#include "tests/vectorworks/host_fixture.h"

namespace link_test {
namespace {

using nlohmann::json;
using vectorworks::PropertiesNode;
using vectorworks::SAUtil;

constexpr const char* kClientId = "0123456789ABCDEF0123456789ABCDEF";

// Installs a client-id source for the test and restores the previous one.
class ClientIdScope {
public:
    explicit ClientIdScope(std::string id) : saved_(vectorworks::syncClientOps().copyClientId) {
        vectorworks::syncClientOps().copyClientId = [id](char* buffer, uint32_t size) {
            if (size >= id.size() + 1)
                std::memcpy(buffer, id.c_str(), id.size() + 1);
            return int32_t(id.size() + 1);
        };
    }
    ~ClientIdScope() { vectorworks::syncClientOps().copyClientId = saved_; }

private:
    std::function<int32_t(char*, uint32_t)> saved_;
};

TEST(Telemetry, InitStartsTheKitWithTheClientIdAndRegistersTheSuperProperties) {
    ClientIdScope id(kClientId);
    auto log = std::make_shared<KitLog>();
    auto telemetry = recordingTelemetry(log);
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{
                  std::string("init |https://analytics.test/sa?project=production|") + kClientId +
                      "|200|{\"identity_render_cid\":\"" + kClientId + "\"}",
                  "log on", "super"}));
    EXPECT_EQ(telemetry->testServerUrl(), "https://analytics.test/sa?project=default");
    EXPECT_EQ(log->superProperties, json({{"dcc_version", "vectorworks_2027"},
                                          {"platform_type", "vantrel"},
                                          {"sync_version", "1.3.0.0008"},
                                          {"if_live", true},
                                          {"cid", kClientId},
                                          {"env", "CN"}}));
    std::vector<std::string> order;
    for (const auto& [key, value] : telemetry->superProperties().entries()) order.push_back(key);
    EXPECT_EQ(order, (std::vector<std::string>{"dcc_version", "platform_type", "sync_version",
                                               "if_live", "cid", "env"}));
}

TEST(Telemetry, AnIdThatDoesNotFitLeavesTheKitWithoutAnId) {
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
    telemetry->updateMaterialUvChannel(3);
    telemetry->updateMaterialUvChannel(1);
    for (const char* type : {"spot", "point", "spot"}) telemetry->addDccLightType(type);
    telemetry->sendStatistics();
    telemetry->sendSyncLight();
    telemetry->sendManagement(false);
    telemetry->sendManagement(true);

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

    EXPECT_TRUE(telemetry->track("x", {}));
    log->flushResult = false;
    EXPECT_FALSE(telemetry->track("x", {}));
}

TEST(Telemetry, EventsAreUploadedAsJsonOverVerifiedHttps) {
    TempFolder cache;
    HttpsTestServer server;
    setenv("VANTREL_ANALYTICS_URL", ("https://localhost:" + std::to_string(server.port())).c_str(),
           1);
    setenv("VANTREL_CA_FILE", HttpsTestServer::caFile().c_str(), 1);
    setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    ClientIdScope id(kClientId);
    std::unique_ptr<SAUtil> telemetry(SAUtil::getInstance());
    ASSERT_TRUE(telemetry);
    telemetry->init();
    PropertiesNode properties;
    properties.setString("operation", "sync");
    EXPECT_TRUE(telemetry->track("S_sync_view", properties));
    telemetry->shutdown();
    unsetenv("VANTREL_ANALYTICS_URL");
    unsetenv("VANTREL_CA_FILE");
    unsetenv("XDG_CACHE_HOME");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].uri, "/sa?project=production");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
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
    setenv("VANTREL_ANALYTICS_URL", ("https://localhost:" + std::to_string(server.port())).c_str(),
           1);
    setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    ClientIdScope id(kClientId);
    std::unique_ptr<SAUtil> telemetry(SAUtil::getInstance());
    telemetry->init();
    EXPECT_FALSE(telemetry->track("S_sync_view", {}));
    telemetry->shutdown();
    unsetenv("VANTREL_ANALYTICS_URL");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace link_test
