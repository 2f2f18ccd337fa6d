// Addresses and credentials of the web services the module talks to: the plug-in
// update service and the GA4 measurement-protocol host. They are settings, read from
// the environment when the module needs them, each with a built-in default:
//   VANTREL_UPDATE_URL      base address of the update service (scheme and host)
//   VANTREL_GA_URL          base address of the measurement-protocol host
//   VANTREL_GA_MID_<mode>   measurement id of analytics mode 1 to 4
//   VANTREL_GA_SECRET_<mode> API secret of analytics mode 1 to 4
//   VANTREL_ANALYTICS_URL   base address of the usage-analytics service
//   VANTREL_CA_FILE         PEM bundle of trusted CAs (empty: the system's)
// The secrets are never written to a log.
#pragma once

#include <array>
#include <string>

namespace vectorworks {

struct GaCredentials {
    std::string measurementId;
    std::string apiSecret;
};

struct ServiceSettings {
    std::string updateBaseUrl = "https://updates.vantrel.invalid";
    std::string gaBaseUrl = "https://www.google-analytics.com";
    std::string analyticsBaseUrl = "https://analytics.vantrel.invalid";
    std::string caFile;
    // Index = analytics mode; modes outside 1 to 4 use "none"/"none".
    std::array<GaCredentials, 5> gaCredentials{{
        {"none", "none"},
        {"G-KX2TB8ZE4H", "Xb7LqTm2Rw9KfZc4Hn1PsD"},
        {"G-QQ7RM3PL0A", "Pr4TnHc9Bx2MwQk7Ja1ZsE"},
        {"G-HD9SJ6WY2E", "Wm3KdRa8Vz6NqTe0Yc5LuG"},
        {"G-PM5UA1VN7C", "Ly8FgNd3Ku6RbVp0Wt5XcM"},
    }};

    // The credentials of a mode; "none"/"none" outside 1 to 4.
    GaCredentials credentials(int mode) const;

    // The defaults above, overridden by every variable that is set and not empty.
    static ServiceSettings fromEnvironment();
};

}  // namespace vectorworks
