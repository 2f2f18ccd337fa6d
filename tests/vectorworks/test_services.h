// Service settings that point every web service of the module at a local test server.
#pragma once

#include "tests/support/https_test_server.h"
#include "tests/support/scoped_environment.h"
#include "vectorworks/service_settings.h"

namespace vectorworks::test {

inline ServiceSettings settingsFor(const link_test::HttpsTestServer& server) {
    ServiceSettings settings;
    settings.updateBaseUrl = server.url();
    settings.gaBaseUrl = server.url();
    settings.caFile = link_test::HttpsTestServer::caFile();
    return settings;
}

// The one server of the process-wide analytics clients (the measurement-protocol client
// and the facade's built-in kit read their settings from the environment once, at first
// use): every test that reaches them through the facade uses this server.
inline link_test::HttpsTestServer& processAnalyticsServer() {
    static link_test::HttpsTestServer* instance = [] {
        static link_test::HttpsTestServer server;
        static link_test::ScopedEnvironment variables{
            {"VANTREL_GA_URL", server.url()},
            {"VANTREL_ANALYTICS_URL", server.url()},
            {"VANTREL_CA_FILE", link_test::HttpsTestServer::caFile()}};
        return &server;
    }();
    return *instance;
}

}  // namespace vectorworks::test
