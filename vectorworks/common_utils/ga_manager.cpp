/*
 * Implements GAManager, the process-wide GA4 client. use stores credentials and the client id.
 * report_event posts events at once, while queue_event collects them per measurement id until
 * flush_queue. report_with_mid_and_event turns events into JSON requests started on a one-worker
 * HTTP client, whose futures wait in pending_ until found finished. first_visit_check ties
 * registry flags to the one-off first_visit events.
 */
#include "vectorworks/common_utils/ga_manager.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "vectorworks/common_utils/file_utils.h"
#include "vectorworks/common_utils/registry.h"

namespace common_utils {

namespace {

// Used as the client's default timeout and again on each request.
constexpr auto kPostTimeout = std::chrono::milliseconds(1000);

std::string blanksToUnderscores(std::string text) {
    std::replace(text.begin(), text.end(), ' ', '_');
    return text;
}

platform::HttpClientOptions httpOptions(const vectorworks::ServiceSettings& settings) {
    platform::HttpClientOptions options;
    options.caFile = settings.caFile;
    options.defaultTimeout = kPostTimeout;
    options.workers = 1;  // posts leave in the order they were started
    return options;
}

nlohmann::json eventJson(const EventParams& event) {
    nlohmann::json params = nlohmann::json::object();
    // Set before the event's own parameters, so a parameter with the same key replaces it.
    params["engagement_time_msec"] = 1;
    if (event.params)
        for (const auto& [key, value] : *event.params) params[key] = blanksToUnderscores(value);
    return {{"name", blanksToUnderscores(event.name)}, {"params", std::move(params)}};
}

}  // namespace

bool is_launch_event(std::string_view name) {
    // The search starts at index 2, so an underscore in the first two characters is skipped.
    // "vw_launch" cuts at 2 and is a launch event, "ab_cd_launch" compares "cd_launch" and is not,
    // and "launch" alone is one.
    const auto cut = name.find('_', 2);
    return (cut == std::string_view::npos ? name : name.substr(cut + 1)) == "launch";
}

std::string event_name_prefix(std::string_view name) {
    const auto cut = name.find('_', 2);
    // Keeps the underscore: "vw_export" gives "vw_", from which the companion
    // "vw_any_except_launch" is built.
    return cut == std::string_view::npos ? std::string() : std::string(name.substr(0, cut + 1));
}

GAManager::GAManager(const vectorworks::ServiceSettings& settings)
    : settings_(settings), http_(httpOptions(settings)) {}

GAManager& GAManager::shared() {
    static GAManager manager(vectorworks::ServiceSettings::fromEnvironment());
    return manager;
}

GAManager& GAManager::instance(const std::string& apiSecret, const std::string& measurementId,
                               const std::string& clientId) {
    return shared().use(apiSecret, measurementId, clientId);
}

GAManager& GAManager::use(const std::string& apiSecret, const std::string& measurementId,
                          const std::string& clientId) {
    // An empty id keeps all three stored values, which is how instance("", "", "") reaches the
    // client set up earlier.
    if (!measurementId.empty()) {
        apiSecret_ = apiSecret;
        measurementId_ = measurementId;
        clientId_ = clientId;
    }
    if (measurementId_.empty())
        throw std::runtime_error("measurement id is not initialized");
    return *this;
}

const std::string& GAManager::resolve(const std::string& measurementId) const {
    // The result refers to the argument or to the member, so it lives only as long as that object.
    return measurementId.empty() ? measurementId_ : measurementId;
}

std::vector<EventPtr> GAManager::withCompanion(const std::string& name,
                                               std::optional<ParamMap> params) {
    std::vector<EventPtr> events;
    // Launch events go alone; any other event gets a companion without parameters, placed before
    // it.
    if (!is_launch_event(name))
        events.push_back(std::make_shared<EventParams>(
            EventParams{event_name_prefix(name) + "any_except_launch", std::nullopt}));
    events.push_back(std::make_shared<EventParams>(EventParams{name, std::move(params)}));
    return events;
}

bool GAManager::report_event(const std::string& name, std::optional<ParamMap> params,
                             const std::string& measurementId) {
    if (params && defaultParams_)
        params->insert(defaultParams_->begin(), defaultParams_->end());  // event's keys win
    return report_with_mid_and_event(resolve(measurementId),
                                     withCompanion(name, std::move(params)));
}

bool GAManager::queue_event(const std::string& name, std::optional<ParamMap> params,
                            const std::string& measurementId) {
    // operator[] creates the id's queue on first use, which has_queue then reports.
    auto& queue = queues_[resolve(measurementId)];
    for (auto& event : withCompanion(name, std::move(params))) queue.push_back(std::move(event));
    return true;
}

bool GAManager::flush_queue(const std::string& measurementId) {
    const std::string id = resolve(measurementId);
    auto found = queues_.find(id);
    if (found == queues_.end())
        return false;
    // The queue is moved out and erased before posting, so the id has no queue afterwards, even
    // when the events are split over several requests.
    std::vector<EventPtr> events = std::move(found->second);
    queues_.erase(found);
    return report_with_mid_and_event(id, events);
}

bool GAManager::has_queue(const std::string& measurementId) const {
    return queues_.count(measurementId) != 0;
}

bool GAManager::pop_queued(const std::string& measurementId) {
    auto found = queues_.find(resolve(measurementId));
    if (found == queues_.end())
        return false;
    if (!found->second.empty())
        found->second.pop_back();
    return true;
}

bool GAManager::reset() {
    if (measurementId_.empty())
        return false;
    queues_.clear();
    measurementId_.clear();
    clientId_.clear();
    return true;
}

bool GAManager::report_with_mid_and_event(const std::string& measurementId,
                                          const std::vector<EventPtr>& events) {
    // Splits recursively: 45 events cut at 22, and the later 23 cut at 11, so posts go out as
    // events 33-44, 22-32, 11-21 and then 0-10. Each leaf returns true, so the result is true.
    if (events.size() > kMaxEventsPerPost) {
        // Halve until every request fits; the later half goes first.
        const auto half = events.begin() + static_cast<std::ptrdiff_t>(events.size() / 2);
        const bool second =
            report_with_mid_and_event(measurementId, std::vector<EventPtr>(half, events.end()));
        const bool first =
            report_with_mid_and_event(measurementId, std::vector<EventPtr>(events.begin(), half));
        return second && first;
    }
    // The API secret travels in the query string next to the measurement id; the client id is
    // stored once per request, not per event.
    const std::string url = settings_.gaBaseUrl + "/mp/collect?measurement_id=" + measurementId +
                            "&api_secret=" + apiSecret_;
    nlohmann::json body = {{"client_id", clientId_}, {"events", nlohmann::json::array()}};
    for (const auto& event : events) body["events"].push_back(eventJson(*event));
    // Compact dump; invalid UTF-8 in names or values becomes U+FFFD instead of throwing.
    post_json_async(url, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return true;
}

bool GAManager::report_with_mid_and_event(const std::string& measurementId, const EventPtr& event) {
    return report_with_mid_and_event(measurementId, std::vector<EventPtr>{event});
}

void GAManager::post_json_async(const std::string& url, std::string body) {
    platform::HttpRequest request;
    request.method = platform::HttpRequest::Method::Post;
    request.url = url;
    request.headers = {{"content-type", "application/json"}};
    request.body = std::move(body);
    request.timeout = kPostTimeout;
    // Finished futures are dropped first, so pending_ holds only requests that may still be
    // running.
    prune_requests();
    // The reply is not examined: telemetry never changes what the module does.
    pending_.push_back(http_.send(std::move(request), [](const platform::HttpResponse&) {}));
}

void GAManager::prune_requests() {
    pending_.remove_if([](const std::future<void>& request) {
        return request.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
}

void GAManager::wait_all() {
    for (auto& request : pending_) request.wait();
    pending_.clear();
}

vectorworks::GaCredentials get_ga_credentials(int mode) {
    return GAManager::shared().settings().credentials(mode);
}

int first_visit_check(int mode, const std::string& clientId, const std::u16string& productKey) {
    // Built once; the same name is used for the flag under "common" and under the product's key.
    static const std::u16string flag = u"first_visit";
    try {
        const auto credentials = get_ga_credentials(mode);
        GAManager& ga =
            GAManager::instance(credentials.apiSecret, credentials.measurementId, clientId);
        if (reg_value_exists(productKey, flag))
            return 1;  // the product has run here before
        // The "common" flag marks the first run of any product on this machine, so plain
        // "first_visit" is reported once for all products.
        if (!reg_value_exists(u"common", flag)) {
            reg_write_string(u"common", flag, u"true");
            ga.report_event("first_visit", std::nullopt);
        }
        reg_write_string(productKey, flag, u"true");
        // The product key is narrowed byte by byte: u"vw" gives "first_visit_vw".
        ga.report_event("first_visit_" + wide_to_narrow_bytes(productKey), std::nullopt);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace common_utils
