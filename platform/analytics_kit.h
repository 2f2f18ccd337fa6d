// The analytics kit: usage events staged on disk and uploaded as JSON to an analytics
// service. The module talks to the AnalyticsKit interface; the stand-in here stages
// one record per event in its staging folder and uploads the staged records when
// flushed.
//
// Record format (one JSON object per staged file, also the upload's array elements):
//   {"type":"track","event":E,"time":ms since the epoch,"distinct_id":D,
//    "identities":{...},"properties":{super properties, then the event's own},
//    "_track_id":n}
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform::analytics {

// A set of typed properties in the order they were first set; setting a key again
// replaces its value in place.
class PropertiesNode {
public:
    using Value =
        std::variant<bool, int32_t, int64_t, double, std::string, std::vector<std::string>>;

    void setInt(const std::string& key, int32_t value) { set(key, value); }
    void setInt64(const std::string& key, int64_t value) { set(key, value); }
    void setDouble(const std::string& key, double value) { set(key, value); }
    void setBool(const std::string& key, bool value) { set(key, value); }
    void setString(const std::string& key, const std::string& utf8) { set(key, utf8); }
    void setString(const std::string& key, const char* utf8) {
        set(key, std::string(utf8 ? utf8 : ""));
    }
    // Recorded as UTF-8; an unpaired surrogate becomes U+FFFD.
    void setString(const std::string& key, const std::u16string& utf16);
    void setList(const std::string& key, const std::vector<std::string>& values) {
        set(key, values);
    }

    const std::vector<std::pair<std::string, Value>>& entries() const { return entries_; }
    const Value* find(std::string_view key) const;
    // The properties as one JSON object.
    nlohmann::json toJson() const;

private:
    void set(const std::string& key, Value value);
    std::vector<std::pair<std::string, Value>> entries_;
};

using Identities = std::map<std::string, std::string>;

class AnalyticsKit {
public:
    virtual ~AnalyticsKit() = default;
    // Starts the kit. False, and stays stopped, when the distinct id is empty or 256
    // bytes or longer; false and unchanged when it already runs. An empty staging path
    // takes the kit's default folder.
    virtual bool init(const std::string& stagingPath, const std::string& serverUrl,
                      const std::string& distinctId, int32_t maxStaged,
                      const Identities& identities) = 0;
    // Echoes each tracked event to the log stream (without the distinct id, the
    // identities or a "cid" property).
    virtual void enableLog(bool enabled) = 0;
    // Merged into every later event.
    virtual void registerSuperProperties(const PropertiesNode& properties) = 0;
    // Stages the event; false when the kit is stopped or the record could not be kept.
    virtual bool track(const std::string& event, const PropertiesNode& properties) = 0;
    // Uploads every staged record before returning. True when all uploads succeeded;
    // false on a failed upload or when the kit is stopped. Uploaded records are removed.
    virtual bool flush() = 0;
    // Stops the kit; later calls do nothing.
    virtual void shutdown() = 0;
};

// Sends one JSON body to the server address; true on success.
using Upload = std::function<bool(const std::string& url, const std::string& body)>;

// The staging stand-in. Uploads go through `upload`; the log goes to `log`.
std::unique_ptr<AnalyticsKit> createStagingAnalyticsKit(Upload upload, std::ostream& log);

// The default staging folder: $XDG_CACHE_HOME/sensors_analytics, else
// $HOME/.cache/sensors_analytics; empty (records kept in memory) when neither is set.
std::string defaultStagingFolder();

// Staged record files above this size are dropped unread.
inline constexpr size_t kMaxStagedRecordBytes = 64 * 1024;

// Decodes one staged record; nothing when it is not a record of the format above.
std::optional<nlohmann::json> decodeStagedRecord(std::string_view text);

}  // namespace platform::analytics
