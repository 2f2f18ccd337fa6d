// Usage telemetry: the super properties sent with every event, the usage counters the
// observers update, and one operation per event. Events go through the analytics kit
// and are uploaded at once (track, then flush), on the calling thread: never call an
// event operation while holding the plug-in context's mutex.
//
// Nothing here throws; a failed upload is not reported to anyone.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/analytics_kit.h"

namespace vectorworks {

using platform::analytics::PropertiesNode;

// Host SDK version to the host's release year. A constant table: the plug-in context
// reads it while the module loads, before any other unit's static initialisers ran.
struct HostSdkYear {
    int32_t sdkVersion;
    std::string_view year;
};
inline constexpr std::array<HostSdkYear, 4> hostSdkYearMap{
    {{2900, "2024"}, {3000, "2025"}, {3100, "2026"}, {3200, "2027"}}};

// The release year of a host SDK version as text; empty for a version not in the table.
constexpr std::string_view hostSdkYear(int32_t sdkVersion) {
    for (const auto& entry : hostSdkYearMap)
        if (entry.sdkVersion == sdkVersion)
            return entry.year;
    return {};
}

// The version of this plug-in, sent as "sync_version".
inline constexpr const char* kPluginVersion = "1.3.0.0008";
// The region label sent as "env", chosen when the module is built ("CN" or "GLOBAL").
inline constexpr const char* kRegionLabel = "CN";

class SAUtil {
public:
    // kit: the analytics kit (null: none, as in the measurement-protocol back end);
    // serviceBaseUrl: scheme and host of the analytics service.
    SAUtil(std::unique_ptr<platform::analytics::AnalyticsKit> kit,
           const std::string& serviceBaseUrl);
    virtual ~SAUtil();
    SAUtil(const SAUtil&) = delete;
    SAUtil& operator=(const SAUtil&) = delete;

    // Reads the client id and starts the kit with it, then registers the super
    // properties. An id that is empty or does not fit 33 bytes leaves the kit stopped.
    virtual void init();
    // Sends one event now; returns the upload's result.
    virtual bool track(const std::string& event, const PropertiesNode& properties);
    virtual void shutdown();

    // A new telemetry object of the back end chosen when the module was built: the
    // analytics kit (SAUtil) unless the build selects the measurement protocol
    // (LINK_TELEMETRY_MEASUREMENT_PROTOCOL: GAUtil). Null when it cannot be made.
    static SAUtil* getInstance();
    // A new telemetry object of the given back end; the kit one uploads over HTTPS to
    // the analytics service named by the environment's settings.
    enum class Backend { analyticsKit, measurementProtocol };
    static SAUtil* create(Backend backend);
    static PropertiesNode newProperties() { return {}; }

    void registerSuperProperties(const std::string& clientId);
    const PropertiesNode& superProperties() const { return superProperties_; }
    const std::string& serverUrl() const { return serverUrl_; }
    const std::string& testServerUrl() const { return testServerUrl_; }

    void sendStatistics();
    void sendSyncLight();
    void sendManagement(bool succeeded);

    void setMeshNumber(int32_t n) { meshNumber_ = n; }
    void setInstanceNumber(int32_t n) { instanceNumber_ = n; }
    void setLightNumber(int32_t n) { lightNumber_ = n; }
    // Keeps the larger of n and the current value (one writing thread).
    void updateMaterialUvChannel(int32_t n);
    // Append the name unless the list holds it already; lists keep first-seen order.
    void addDccLightType(const std::string& name);
    void addMaterialUvEdit(const std::string& name);

protected:
    // The client id when it and its NUL fit 33 bytes; else empty.
    static std::string readClientId();

private:
    std::unique_ptr<platform::analytics::AnalyticsKit> kit_;
    PropertiesNode superProperties_;
    std::string testServerUrl_;
    std::string serverUrl_;
    std::atomic<int32_t> meshNumber_{0};
    std::atomic<int32_t> instanceNumber_{0};
    std::atomic<int32_t> lightNumber_{0};
    std::atomic<int32_t> materialUvChannel_{0};
    std::mutex listMutex_;  // the two name lists: appended on the graphics thread
    std::vector<std::string> materialUvEdit_;
    std::vector<std::string> dccLightType_;
};

}  // namespace vectorworks
