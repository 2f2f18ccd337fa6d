// The analytics facade of the maker's common utilities: one plain-function interface
// that feeds the analytics kit and the GA4 measurement-protocol client, as the
// process-wide mode chooses (3: the kit only; 4: the measurement protocol only; any
// other: both), plus timers for event durations. Every entry point returns a status
// (below) and raises nothing, except analytics_init for a "dcc_version" that is not
// a string (a caller error: std::bad_variant_access).
//
// No lock: callers use the facade from one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/analytics_kit.h"
#include "vectorworks/common_utils/ga_manager.h"

namespace common_utils {

// Status codes.
inline constexpr int kStatusException = 0;  // a standard exception was caught
inline constexpr int kStatusDone = 1;
inline constexpr int kStatusKitFailed = 2;  // the kit could not start, or its flush failed
inline constexpr int kStatusNoClientId = 3;
inline constexpr int kStatusNoEventName = 4;
inline constexpr int kStatusBadArgument = 5;  // null output pointer, or no "dcc_version"

// A property value; the variant index is the value's tag (0 string, 1 int32, 2 float,
// 3 bool, 4 list of strings).
using analytics_value = std::variant<std::string, int32_t, float, bool, std::vector<std::string>>;
using PropertyMap = std::unordered_map<std::string, analytics_value>;

// The mode set by analytics_init; 0 before it.
int32_t analytics_mode();

// The kit the facade feeds: `kit`, or the built-in staging kit (uploading over HTTPS
// to the analytics service of the settings) when null. For tests and hosts that
// bring their own kit; the caller keeps `kit` alive while it is installed.
void set_analytics_kit(platform::analytics::AnalyticsKit* kit);

int analytics_init(int32_t mode, const std::string& clientId, const PropertyMap& props);
int analytics_init_with_stored_id(int32_t mode, const std::string& clientId,
                                  const PropertyMap& props);
int analytics_track(const std::string& event, const PropertyMap& props, bool defer);
int analytics_track_moved(std::string&& event, PropertyMap&& props, bool defer);
int analytics_flush();
int analytics_shutdown();

int analytics_sa_init(int32_t mode, const std::string& clientId, const PropertyMap& props);
int analytics_sa_track(const std::string& event, const PropertyMap& props, bool defer);
int analytics_sa_flush();
int analytics_sa_shutdown();

int analytics_ga_start(int32_t mode, const char16_t* productKey);
int analytics_ga_start(int32_t mode, const std::u16string& productKey);
int analytics_ga_start_with_id(int32_t mode, const std::string& clientId,
                               const std::u16string& productKey);
int analytics_ga_start_c(int32_t mode, const char* clientId, const char16_t* productKey);

struct analytics_pair {
    const char* key;
    const char* value;
};
int analytics_ga_event(const std::string& name, const ParamMap& params, bool defer);
int analytics_ga_event(const std::string& name, bool defer);  // no parameters at all
// The pairs become the parameters, a later key replacing an earlier one; a null array
// means no parameters at all (an empty one still gives the event parameters).
int analytics_ga_event_c(const char* name, const analytics_pair* pairs, std::size_t count,
                         bool defer);
int ga_report(const std::string& name, std::optional<ParamMap> params, bool defer);
int analytics_ga_flush();
int analytics_ga_flush_mid(const std::string& measurementId);
int analytics_ga_reset();

// Timers keyed by the caller's pointer value, on the platform's steady clock.
int timer_start(const void* key);  // 1 when new, 0 when restarted
int64_t timer_elapsed_ms(const void* key);
std::string timer_elapsed_text(const void* key);  // "{minutes}min{seconds}s"
int timer_elapsed_ms(const void* key, int64_t* out);
int timer_elapsed_text(const void* key, std::string* out);

// The map as typed kit properties (floats as doubles).
platform::analytics::PropertiesNode props_to_sa(const PropertyMap& props);
// The map as texts: integers in decimal, floats with six decimals, bools as 1 or 0,
// lists as a compact JSON array of strings.
ParamMap props_to_ga(const PropertyMap& props);

}  // namespace common_utils
