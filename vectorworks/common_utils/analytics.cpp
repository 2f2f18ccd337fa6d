/*
 * Routes telemetry calls to two back ends by the mode stored at analytics_init: the analytics kit
 * (an installed one, or one built lazily on first use) and the process-wide GAManager. Property
 * maps are converted per back end, typed for the kit and as texts for GA, so one analytics_track
 * call can feed both from the same map. The GA calls work only after first_visit_check has stored
 * a measurement id, through analytics_init or the analytics_ga_start family; before that they
 * return kStatusException. Timers live in a separate pointer-keyed table of nanosecond start
 * times.
 */
#include "vectorworks/common_utils/analytics.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "QzPlugin/client_id.h"
#include "QzPlugin/text_conversion.h"
#include "platform/clock.h"
#include "platform/http_client.h"

namespace common_utils {

namespace {

using platform::analytics::AnalyticsKit;

// Zero until analytics_init, and track, flush and shutdown read it, so calling them before init
// feeds both back ends.
int32_t mode_ = 0;
// Not owned; when set it wins over the built-in kit, even one already built.
AnalyticsKit* installedKit_ = nullptr;

// A function-local table: no other unit's static initialiser can see it unbuilt.
std::unordered_map<const void*, int64_t>& timers() {
    static std::unordered_map<const void*, int64_t> table;
    return table;
}

// The staging kit with its uploads over the facade's own HTTPS client.
struct BuiltInKit {
    // Declared before kit, so it is built first and destroyed last: the upload lambda held by kit
    // reaches it through this.
    platform::HttpClient http;
    std::unique_ptr<AnalyticsKit> kit;

    explicit BuiltInKit(const vectorworks::ServiceSettings& settings)
        : http([&] {
              platform::HttpClientOptions options;
              options.caFile = settings.caFile;
              options.workers = 1;
              return options;
          }()),
          kit(platform::analytics::createStagingAnalyticsKit(
              [this](const std::string& url, const std::string& body) {
                  platform::HttpRequest request;
                  request.method = platform::HttpRequest::Method::Post;
                  request.url = url;
                  request.headers = {{"content-type", "application/json"}};
                  request.body = body;
                  // The upload blocks until the reply arrives and returns whether its status was
                  // ok.
                  return http.send(request, [](platform::HttpResponse r) { return r.ok(); }).get();
              },
              std::clog)) {}
};

AnalyticsKit& kit() {
    if (installedKit_)
        return *installedKit_;
    // Built on the first call that finds no installed kit, from the shared GAManager's settings,
    // and kept for the process; a later set_analytics_kit(nullptr) returns to this same instance.
    static BuiltInKit builtIn(GAManager::shared().settings());
    return *builtIn.kit;
}

// Modes above 2 (3 and 4) use the production project and any other mode the default one, e.g. mode
// 3 gives the base URL + "/sa?project=production".
std::string serverUrl(int32_t mode) {
    return GAManager::shared().settings().analyticsBaseUrl +
           (mode > 2 ? "/sa?project=production" : "/sa?project=default");
}

int64_t nowNs() {
    return platform::clock().nowNanoseconds();
}

constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kNsPerSecond = 1'000'000'000;

// An unknown key starts a timer at the current time, so the elapsed time of a never-started key is
// 0 and the key is started.
int64_t startOf(const void* key) {
    auto found = timers().find(key);
    if (found == timers().end())
        found = timers().emplace(key, nowNs()).first;
    return found->second;
}

}  // namespace

int32_t analytics_mode() {
    return mode_;
}

void set_analytics_kit(AnalyticsKit* kit) {
    installedKit_ = kit;
}

// Each value is dispatched on its variant alternative; the last else can only be the list of
// strings, the one alternative left.
platform::analytics::PropertiesNode props_to_sa(const PropertyMap& props) {
    platform::analytics::PropertiesNode node;
    for (const auto& [key, value] : props) {
        std::visit(
            [&, &k = key](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>)
                    node.setString(k, v);
                else if constexpr (std::is_same_v<T, int32_t>)
                    node.setInt(k, v);
                else if constexpr (std::is_same_v<T, float>)
                    node.setDouble(k, v);
                else if constexpr (std::is_same_v<T, bool>)
                    node.setBool(k, v);
                else
                    node.setList(k, v);
            },
            value);
    }
    return node;
}

ParamMap props_to_ga(const PropertyMap& props) {
    ParamMap texts;
    for (const auto& [key, value] : props) {
        std::visit(
            [&, &k = key](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) {
                    texts[k] = v;
                } else if constexpr (std::is_same_v<T, int32_t>) {
                    texts[k] = std::to_string(v);
                } else if constexpr (std::is_same_v<T, float>) {
                    char buffer[64];
                    // %f always prints six decimals: 1.5f gives "1.500000".
                    std::snprintf(buffer, sizeof buffer, "%f", static_cast<double>(v));
                    texts[k] = buffer;
                } else if constexpr (std::is_same_v<T, bool>) {
                    texts[k] = v ? "1" : "0";
                } else {
                    // Compact JSON, e.g. {"a","b"} gives ["a","b"]; the replace handler turns
                    // invalid UTF-8 into U+FFFD instead of throwing.
                    texts[k] = nlohmann::json(v).dump(-1, ' ', false,
                                                      nlohmann::json::error_handler_t::replace);
                }
            },
            value);
    }
    return texts;
}

int analytics_sa_init(int32_t mode, const std::string& clientId, const PropertyMap& props) {
    // A failed init returns before any super property is registered.
    if (!kit().init("", serverUrl(mode), clientId, 200, {{"identity_render_cid", clientId}}))
        return kStatusKitFailed;
    auto super = props_to_sa(props);
    // Added to the converted props so the super properties carry the client id.
    super.setString("cid", clientId);
    kit().registerSuperProperties(super);
    return kStatusDone;
}

int analytics_sa_track(const std::string& event, const PropertyMap& props, bool defer) {
    kit().track(event, props_to_sa(props));
    // With defer the event stays with the kit until a later flush; otherwise it is flushed at once
    // and the flush result becomes the status.
    if (defer)
        return kStatusDone;
    return kit().flush() ? kStatusDone : kStatusKitFailed;
}

int analytics_sa_flush() {
    return kit().flush() ? kStatusDone : kStatusKitFailed;
}

int analytics_sa_shutdown() {
    kit().shutdown();
    return kStatusDone;
}

int analytics_init(int32_t mode, const std::string& clientId, const PropertyMap& props) {
    mode_ = mode;
    if (mode == 3) {
        analytics_sa_init(mode, clientId, props);
        return kStatusDone;
    }
    if (mode != 4)
        analytics_sa_init(mode, clientId, props);
    // GA needs the product version as its registry key: without "dcc_version" nothing of GA is set
    // up and kStatusBadArgument is returned, although the kit may already have been initialised
    // above.
    const auto version = props.find("dcc_version");
    if (version == props.end())
        return kStatusBadArgument;
    const std::u16string productKey = QzPlugin::fromUtf8(std::get<std::string>(version->second));
    first_visit_check(mode, clientId, productKey);
    // report_event adds these only to events that have parameters; queued events never get them.
    GAManager::shared().set_default_params(props_to_ga(props));
    return kStatusDone;
}

int analytics_init_with_stored_id(int32_t mode, const std::string& clientId,
                                  const PropertyMap& props) {
    QzPlugin::storedClientId();  // loads or creates the client-id file on first use
    return analytics_init(mode, clientId, props);
}

// Each back end is skipped by the opposite mode (4 skips the kit, 3 skips GA), and the result is
// kStatusDone whatever they return.
int analytics_track(const std::string& event, const PropertyMap& props, bool defer) {
    if (mode_ != 4)
        analytics_sa_track(event, props, defer);
    if (mode_ != 3)
        ga_report(event, props_to_ga(props), defer);
    return kStatusDone;
}

int analytics_track_moved(std::string&& event, PropertyMap&& props, bool defer) {
    // The arguments are moved into locals, which leaves the caller's objects moved-from, and then
    // tracked through the copying path.
    const std::string name = std::move(event);
    const PropertyMap map = std::move(props);
    return analytics_track(name, map, defer);
}

int analytics_flush() {
    // Mode 3 flushes only the kit. Otherwise GA's queue for the stored measurement id is posted
    // and its status returned, after a kit flush unless the mode is 4.
    if (mode_ == 3) {
        kit().flush();
        return kStatusDone;
    }
    if (mode_ != 4)
        kit().flush();
    return analytics_ga_flush_mid("");
}

int analytics_shutdown() {
    if (mode_ != 4)
        kit().shutdown();
    // The GA reset drops queued events without posting them, so flush first to send them.
    if (mode_ != 3)
        GAManager::shared().reset();
    return kStatusDone;
}

int analytics_ga_start(int32_t mode, const char16_t* productKey) {
    // A null product key is taken as empty.
    return analytics_ga_start(mode, std::u16string(productKey ? productKey : u""));
}

int analytics_ga_start(int32_t mode, const std::u16string& productKey) {
    // Uses the client id stored on disk; an empty one gives kStatusNoClientId.
    return analytics_ga_start_with_id(mode, QzPlugin::storedClientId(), productKey);
}

int analytics_ga_start_with_id(int32_t mode, const std::string& clientId,
                               const std::u16string& productKey) {
    if (clientId.empty())
        return kStatusNoClientId;
    return first_visit_check(mode, clientId, productKey);
}

int analytics_ga_start_c(int32_t mode, const char* clientId, const char16_t* productKey) {
    return analytics_ga_start_with_id(mode, clientId ? clientId : "",
                                      productKey ? productKey : u"");
}

int ga_report(const std::string& name, std::optional<ParamMap> params, bool defer) {
    try {
        // Empty arguments keep the stored credentials; with none stored this throws and the call
        // returns kStatusException.
        GAManager& ga = GAManager::instance("", "", "");
        if (defer)
            ga.queue_event(name, std::move(params));
        else
            ga.report_event(name, std::move(params));
        return kStatusDone;
    } catch (const std::exception&) {
        return kStatusException;
    }
}

int analytics_ga_event(const std::string& name, const ParamMap& params, bool defer) {
    if (name.empty())
        return kStatusNoEventName;
    return ga_report(name, params, defer);
}

int analytics_ga_event(const std::string& name, bool defer) {
    if (name.empty())
        return kStatusNoEventName;
    return ga_report(name, std::nullopt, defer);
}

int analytics_ga_event_c(const char* name, const analytics_pair* pairs, std::size_t count,
                         bool defer) {
    if (!name || !*name)
        return kStatusNoEventName;
    // count is not read when pairs is null.
    if (!pairs)
        return ga_report(name, std::nullopt, defer);  // no parameters at all
    ParamMap params;
    for (std::size_t i = 0; i < count; ++i)
        params[pairs[i].key ? pairs[i].key : ""] = pairs[i].value ? pairs[i].value : "";
    return ga_report(name, std::move(params), defer);
}

int analytics_ga_flush() {
    return analytics_ga_flush_mid("");
}

int analytics_ga_flush_mid(const std::string& measurementId) {
    try {
        GAManager::instance("", "", "").flush_queue(measurementId);
        return kStatusDone;
    } catch (const std::exception&) {
        return kStatusException;
    }
}

int analytics_ga_reset() {
    GAManager::shared().reset();
    return kStatusDone;
}

int timer_start(const void* key) {
    // Checked before operator[], which would insert the key and make every call look like a
    // restart.
    const bool created = timers().count(key) == 0;
    timers()[key] = nowNs();
    return created ? 1 : 0;
}

int64_t timer_elapsed_ms(const void* key) {
    const int64_t start = startOf(key);
    // Both times are cut to whole milliseconds before subtracting: a start at 1,999,999 ns and now
    // at 2,000,001 ns give 2 - 1 = 1 ms.
    return nowNs() / kNsPerMs - start / kNsPerMs;
}

std::string timer_elapsed_text(const void* key) {
    const int64_t start = startOf(key);
    // Whole seconds are taken the same way and then split: 125 seconds give "2min5s".
    const int64_t seconds = nowNs() / kNsPerSecond - start / kNsPerSecond;
    return std::to_string(seconds / 60) + "min" + std::to_string(seconds % 60) + "s";
}

int timer_elapsed_ms(const void* key, int64_t* out) {
    if (!out)
        return kStatusBadArgument;
    *out = timer_elapsed_ms(key);
    return kStatusDone;
}

int timer_elapsed_text(const void* key, std::string* out) {
    if (!out)
        return kStatusBadArgument;
    *out = timer_elapsed_text(key);
    return kStatusDone;
}

}  // namespace common_utils
