// The GA4 measurement-protocol client: events posted as JSON over HTTPS to
// "<host>/mp/collect?measurement_id=..&api_secret=..", at most 20 per request, each
// (except launch events) preceded by a companion "..any_except_launch" event. Posts
// are started and left running on the client's HTTP workers; replies are not read.
//
// No lock: calls must not overlap (the telemetry calls it from one thread).
#pragma once

#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/http_client.h"
#include "vectorworks/service_settings.h"

namespace common_utils {

using ParamMap = std::map<std::string, std::string>;

struct EventParams {
    std::string name;
    std::optional<ParamMap> params;  // absent: the event has no parameters
};
using EventPtr = std::shared_ptr<EventParams>;

// Whether the text after the first "_" at position 2 or later (or the whole name when
// there is none) is "launch".
bool is_launch_event(std::string_view name);
// The name up to and including that "_"; empty when there is none.
std::string event_name_prefix(std::string_view name);

// The most events one request carries.
inline constexpr std::size_t kMaxEventsPerPost = 20;

class GAManager {
public:
    // A client that posts to settings.gaBaseUrl, trusting settings.caFile.
    explicit GAManager(const vectorworks::ServiceSettings& settings);
    GAManager(const GAManager&) = delete;
    GAManager& operator=(const GAManager&) = delete;

    // The process-wide client (settings from the environment), after `use`.
    static GAManager& instance(const std::string& apiSecret, const std::string& measurementId,
                               const std::string& clientId);
    // The process-wide client itself, whatever its state.
    static GAManager& shared();

    // When measurementId is not empty the three values replace the stored ones. Throws
    // std::runtime_error("measurement id is not initialized") when no measurement id
    // is stored then.
    GAManager& use(const std::string& apiSecret, const std::string& measurementId,
                   const std::string& clientId);

    // Reports the event at once to `measurementId` (the stored one when empty), with
    // the default parameters added when the event has parameters.
    bool report_event(const std::string& name, std::optional<ParamMap> params,
                      const std::string& measurementId = "");
    // Queues the event (and its companion) without default parameters. True.
    bool queue_event(const std::string& name, std::optional<ParamMap> params,
                     const std::string& measurementId = "");
    // Posts and drops the queue of the id (the stored one when empty); false when
    // there was none.
    bool flush_queue(const std::string& measurementId = "");
    // Whether a queue exists for exactly this id.
    bool has_queue(const std::string& measurementId) const;
    // Drops the last queued event of the id (the stored one when empty); false when
    // there is no queue.
    bool pop_queued(const std::string& measurementId = "");
    // Drops every queue and clears the measurement and client ids (the API secret
    // and default parameters stay); false, changing nothing, when not initialised.
    bool reset();

    // Posts the events, split into requests of at most 20 (see the .cpp); true when
    // every post was started.
    bool report_with_mid_and_event(const std::string& measurementId,
                                   const std::vector<EventPtr>& events);
    bool report_with_mid_and_event(const std::string& measurementId, const EventPtr& event);

    void set_default_params(std::optional<ParamMap> params) { defaultParams_ = std::move(params); }
    const std::string& measurement_id() const { return measurementId_; }
    const std::string& client_id() const { return clientId_; }
    const vectorworks::ServiceSettings& settings() const { return settings_; }

    // Waits for every post still running (tests and orderly shutdown).
    void wait_all();

private:
    std::vector<EventPtr> withCompanion(const std::string& name, std::optional<ParamMap> params);
    const std::string& resolve(const std::string& measurementId) const;
    void post_json_async(const std::string& url, std::string body);
    void prune_requests();

    vectorworks::ServiceSettings settings_;
    std::string clientId_;
    std::string apiSecret_;
    std::string measurementId_;
    std::optional<ParamMap> defaultParams_;
    std::unordered_map<std::string, std::vector<EventPtr>> queues_;
    std::list<std::future<void>> pending_;
    platform::HttpClient http_;  // last: its destructor ends the posts first
};

// The measurement id and API secret of an analytics mode (settings; "none" outside
// 1 to 4).
vectorworks::GaCredentials get_ga_credentials(int mode);

// The first run of a product on this machine: initialises the process-wide client with
// the mode's credentials and the client id; then, unless the product's registry flag
// "first_visit" is set, sets the "common" flag and reports "first_visit" when that flag
// was missing, sets the product's flag and reports "first_visit_" + the product key.
// Flags are written before their events are reported. 1, or 0 when a standard
// exception was caught (flags written so far stay).
int first_visit_check(int mode, const std::string& clientId, const std::u16string& productKey);

}  // namespace common_utils
