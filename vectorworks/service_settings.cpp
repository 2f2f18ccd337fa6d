/*
 * Builds service settings from built-in defaults overridden by environment variables, and picks
 * the credential pair for a mode.
 */
#include "vectorworks/service_settings.h"

#include <cstdlib>

namespace vectorworks {

namespace {

void override(std::string& value, const std::string& variable) {
    // An unset or empty variable leaves the default in place.
    const char* text = std::getenv(variable.c_str());
    if (text && *text)
        value = text;
}

}  // namespace

GaCredentials ServiceSettings::credentials(int mode) const {
    // Modes 1 to 4 each pick their own entry; any other mode falls back to entry 0, which no
    // environment variable overrides.
    if (mode < 1 || mode > 4)
        return gaCredentials[0];
    return gaCredentials[static_cast<std::size_t>(mode)];
}

ServiceSettings ServiceSettings::fromEnvironment() {
    ServiceSettings settings;
    override(settings.updateBaseUrl, "VANTREL_UPDATE_URL");
    override(settings.gaBaseUrl, "VANTREL_GA_URL");
    override(settings.analyticsBaseUrl, "VANTREL_ANALYTICS_URL");
    override(settings.caFile, "VANTREL_CA_FILE");
    // Each mode from 1 to 4 has its own pair of variables, named with the mode number as a suffix.
    for (int mode = 1; mode <= 4; ++mode) {
        auto& pair = settings.gaCredentials[static_cast<std::size_t>(mode)];
        override(pair.measurementId, "VANTREL_GA_MID_" + std::to_string(mode));
        override(pair.apiSecret, "VANTREL_GA_SECRET_" + std::to_string(mode));
    }
    return settings;
}

}  // namespace vectorworks
