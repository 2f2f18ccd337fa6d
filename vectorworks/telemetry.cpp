/*
 * Collects usage statistics and sends analytics events through a backend chosen at build time.
 * create builds the object from environment settings. init reads the client id and registers the
 * super properties attached to every event. Counters and lists are filled from elsewhere and sent
 * together as S_statistics. Each public entry catches every exception, so telemetry failures never
 * reach the caller. The list members share listMutex_; the counters are atomics.
 */
#include "vectorworks/telemetry.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>

#include "platform/host.h"
#include "platform/http_client.h"
#include "vectorworks/ga_util.h"
#include "vectorworks/service_settings.h"
#include "vectorworks/sync_client.h"

namespace vectorworks {

namespace {

// getClientId needs the id's length plus one, so an id of up to 32 characters fits.
constexpr uint32_t kClientIdBuffer = 33;  // 32 characters and the NUL
#ifdef LINK_TELEMETRY_MEASUREMENT_PROTOCOL
constexpr auto kBuildBackend = SAUtil::Backend::measurementProtocol;
#else
constexpr auto kBuildBackend = SAUtil::Backend::analyticsKit;
#endif
// Passed to the kit's init as its staged-record limit.
constexpr int32_t kMaxStagedRecords = 200;
constexpr std::chrono::milliseconds kUploadTimeout{10000};

// Posts a JSON body over HTTPS on the calling thread, bounded by an overall time-out.
platform::analytics::Upload httpsUpload(std::string caFile) {
    // The returned callable keeps its own copy of the CA file path.
    return [caFile = std::move(caFile)](const std::string& url, const std::string& body) {
        platform::HttpRequest request;
        request.method = platform::HttpRequest::Method::Post;
        request.url = url;
        request.headers = {{"content-type", "application/json"}};
        request.body = body;
        request.timeout = kUploadTimeout;
        platform::HttpClientOptions options;
        options.caFile = caFile;
        options.defaultTimeout = kUploadTimeout;
        // The cancel flag is never set, so only the 10-second time-out ends a stuck request. ok()
        // becomes the upload's success value.
        const std::atomic<bool> never{false};
        return platform::HttpClient::perform(request, options, never).ok();
    };
}

// Keeps first-seen order and drops duplicates by a linear search.
void appendOnce(std::vector<std::string>& list, const std::string& name) {
    if (std::find(list.begin(), list.end(), name) == list.end())
        list.push_back(name);
}

}  // namespace

// Both URLs are the service base followed by the /sa path. init uses the production project.
SAUtil::SAUtil(std::unique_ptr<platform::analytics::AnalyticsKit> kit,
               const std::string& serviceBaseUrl)
    : kit_(std::move(kit)),
      testServerUrl_(serviceBaseUrl + "/sa?project=default"),
      serverUrl_(serviceBaseUrl + "/sa?project=production") {}

SAUtil::~SAUtil() = default;

// Allocates a new object on each call, with the backend fixed by the build flag.
SAUtil* SAUtil::getInstance() {
    return create(kBuildBackend);
}

// Any exception, from reading the settings or from making the kit, yields nullptr. The
// measurement-protocol backend returns a GAUtil through this same pointer type.
SAUtil* SAUtil::create(Backend backend) {
    try {
        const ServiceSettings settings = ServiceSettings::fromEnvironment();
        if (backend == Backend::measurementProtocol)
            return new GAUtil(settings.analyticsBaseUrl);
        return new SAUtil(
            platform::analytics::createStagingAnalyticsKit(httpsUpload(settings.caFile), std::cout),
            settings.analyticsBaseUrl);
    } catch (...) {
        return nullptr;
    }
}

// An id longer than 32 characters, or a result below 1, gives an empty string.
std::string SAUtil::readClientId() {
    char buffer[kClientIdBuffer] = {};
    const int32_t needed = getClientId(buffer, sizeof buffer);
    return needed >= 1 && uint32_t(needed) <= sizeof buffer ? buffer : "";
}

void SAUtil::init() {
    try {
        const std::string clientId = readClientId();
        if (kit_) {
            kit_->init("", serverUrl_, clientId, kMaxStagedRecords,
                       {{"identity_render_cid", clientId}});
            kit_->enableLog(true);
        }
        // Runs even without a kit, so superProperties_ is always filled.
        registerSuperProperties(clientId);
        if (kit_)
            kit_->registerSuperProperties(superProperties_);
    } catch (...) {
        // Telemetry never reaches the designer; the module works on without it.
    }
}

bool SAUtil::track(const std::string& event, const PropertiesNode& properties) {
    try {
        // True only when a kit exists and both track and flush succeed. Each event is flushed at
        // once, and flush is skipped when track fails.
        return kit_ && kit_->track(event, properties) && kit_->flush();
    } catch (...) {
        return false;
    }
}

void SAUtil::shutdown() {
    try {
        if (kit_)
            kit_->shutdown();
    } catch (...) {
    }
}

void SAUtil::registerSuperProperties(const std::string& clientId) {
    superProperties_.setString(
        "dcc_version", "vectorworks_" + std::string(hostSdkYear(platform::host::kHostSdkVersion)));
    superProperties_.setString("platform_type", "vantrel");
    superProperties_.setString("sync_version", kPluginVersion);
    superProperties_.setBool("if_live", true);
    superProperties_.setString("cid", clientId);
    superProperties_.setString("env", kRegionLabel);
}

void SAUtil::sendStatistics() {
    try {
        PropertiesNode properties;
        properties.setInt("mesh_number", meshNumber_.load());
        properties.setInt("instance_number", instanceNumber_.load());
        // The lists are copied under the mutex, so track runs without the lock held.
        std::vector<std::string> uvEdit, lightTypes;
        {
            std::lock_guard lock(listMutex_);
            uvEdit = materialUvEdit_;
            lightTypes = dccLightType_;
        }
        properties.setList("material_uv_edit", uvEdit);
        // Sent as a decimal string, while the other counts are sent as integers.
        properties.setString("material_uv_channel", std::to_string(materialUvChannel_.load()));
        properties.setInt("light_number", lightNumber_.load());
        properties.setList("dcclight_type", lightTypes);
        track("S_statistics", properties);
    } catch (...) {
    }
}

void SAUtil::sendSyncLight() {
    try {
        PropertiesNode properties;
        properties.setInt("value_number", lightNumber_.load());
        track("S_sync_light", properties);
    } catch (...) {
    }
}

void SAUtil::sendManagement(bool succeeded) {
    try {
        PropertiesNode properties;
        properties.setString("operation", "upgrade");
        properties.setString("result", succeeded ? "success" : "fail");
        track("S_management", properties);
    } catch (...) {
    }
}

void SAUtil::updateMaterialUvChannel(int32_t n) {
    // Keeps the largest channel count seen. For example, 2 followed by 1 stays 2.
    if (n > materialUvChannel_.load())
        materialUvChannel_ = n;
}

void SAUtil::addDccLightType(const std::string& name) {
    // Holds the same lock that sendStatistics takes for its copy.
    std::lock_guard lock(listMutex_);
    appendOnce(dccLightType_, name);
}

void SAUtil::addMaterialUvEdit(const std::string& name) {
    std::lock_guard lock(listMutex_);
    appendOnce(materialUvEdit_, name);
}

}  // namespace vectorworks
