// Service settings that point every web service of the module at a local test server.
#pragma once

#include "tests/support/https_test_server.h"
#include "vectorworks/service_settings.h"

namespace vectorworks::test {

inline ServiceSettings settingsFor(const link_test::HttpsTestServer& server) {
    ServiceSettings settings;
    settings.updateBaseUrl = server.url();
    settings.gaBaseUrl = server.url();
    settings.caFile = link_test::HttpsTestServer::caFile();
    return settings;
}

}  // namespace vectorworks::test
