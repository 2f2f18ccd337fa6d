// The plug-in update check: a background POST to the maker's update service whose
// reply fills UpdateInfo, and the update button's action, which opens the upgrade
// page. JSON requests go through platform::HttpClient, whose worker threads run the
// completions.
#pragma once

#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_client.h"
#include "vectorworks/service_settings.h"
#include "vectorworks/update_info.h"

namespace vectorworks {

using KeyValues = std::vector<std::pair<std::string, std::string>>;
using JsonCompletion = std::function<nlohmann::json(const platform::HttpResponse&)>;

// The update service's path below its base address.
inline constexpr std::string_view kUpdatePath = "/corvid-api/upgrade/pluginUpdateAvailable";

// POSTs the pairs as one compact JSON object of strings (keys in sorted order) with
// "content-type: application/json"; the completion runs on a worker of `client`.
std::future<nlohmann::json> postJsonAsync(platform::HttpClient& client, const std::string& url,
                                          const KeyValues& pairs, JsonCompletion completion);
// The same as a GET with the pairs as URL-encoded query parameters.
std::future<nlohmann::json> getJsonAsync(platform::HttpClient& client, const std::string& url,
                                         const KeyValues& pairs, JsonCompletion completion);

// Reads an update reply. When the exchange succeeded, the body is a JSON object whose
// "code" is 0 and whose "data" says "canUpgrade": true with string "address" and
// "latestVersion" (and a string "updateLogUrl" or none), publishes them in `info`.
// Anything else leaves `info` as it was. Returns the parsed document (null when the
// body is not JSON). Never throws.
nlohmann::json onUpdateReply(UpdateInfo& info, const platform::HttpResponse& response);

// Owns the HTTP client of the update check. Destroying it cancels a request still
// running; construct it after the UpdateInfo it fills, so it is destroyed first.
class UpdateChecker {
public:
    UpdateChecker(UpdateInfo& info, const ServiceSettings& settings);

    // Starts the request with the client id ("cid"; empty when the id is longer than
    // 32 bytes), "pluginType" "9" and "version" "1.3.0.0008". Returns at once; the
    // future holds what onUpdateReply returned.
    std::future<nlohmann::json> checkPluginUpdate(const std::string& clientId);

private:
    UpdateInfo& info_;
    std::string url_;
    platform::HttpClient client_;
};

// The process-wide check over getUpdateInfo(), with settings from the environment.
void startUpdateCheck(const std::string& clientId);

// Opens an address; true when it was handed to the system.
using UrlOpener = std::function<bool(const std::string&)>;

// An absolute https URL with a host and no blanks or control characters.
bool isHttpsUrl(std::string_view url);

// Hands `url` to `opener` when it is an https URL; true when it was handed over.
bool openUrl(const std::string& url, const UrlOpener& opener);

// The settings dialog's update button: when an upgrade is known, opens its address
// and reports the outcome through `reportManagement` (true: the page was opened).
// Does nothing before a reply offered an upgrade.
void onUpdateRequested(const UpdateInfo& info, const UrlOpener& opener,
                       const std::function<void(bool)>& reportManagement);

}  // namespace vectorworks
