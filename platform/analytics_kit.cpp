/*
 * Builds JSON "track" records by merging registered super properties with each event's properties,
 * stages them as numbered files in a user-only folder (or in memory when there is no folder), and
 * on flush checks each staged record, uploads the valid ones as one JSON array through the
 * injected Upload callback and removes every record it read. Each public call of the kit holds one
 * mutex. init must succeed before registerSuperProperties, track or flush do anything, and
 * shutdown turns them off again without touching staged records.
 */
#include "platform/analytics_kit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace platform::analytics {

namespace fs = std::filesystem;
using nlohmann::json;

// Linear scan in insertion order; null when the key is absent.
const PropertiesNode::Value* PropertiesNode::find(std::string_view key) const {
    for (const auto& [name, value] : entries_)
        if (name == key)
            return &value;
    return nullptr;
}

// An existing key keeps its position and gets the new value; otherwise the pair is appended, so
// each key appears once and entries stay in first-insertion order.
void PropertiesNode::set(const std::string& key, Value value) {
    for (auto& [name, held] : entries_) {
        if (name == key) {
            held = std::move(value);
            return;
        }
    }
    entries_.emplace_back(key, std::move(value));
}

// Hand-written UTF-16 to UTF-8: a high surrogate followed by a low one becomes one code point
// (D83D DE00 gives 0x1F600, written F0 9F 98 80), and a lone surrogate becomes U+FFFD (EF BF BD).
void PropertiesNode::setString(const std::string& key, const std::u16string& utf16) {
    std::string utf8;
    utf8.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t c = utf16[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;
        if (c < 0x80) {
            utf8 += char(c);
        } else if (c < 0x800) {
            utf8 += char(0xC0 | (c >> 6));
            utf8 += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += char(0xE0 | (c >> 12));
            utf8 += char(0x80 | ((c >> 6) & 0x3F));
            utf8 += char(0x80 | (c & 0x3F));
        } else {
            utf8 += char(0xF0 | (c >> 18));
            utf8 += char(0x80 | ((c >> 12) & 0x3F));
            utf8 += char(0x80 | ((c >> 6) & 0x3F));
            utf8 += char(0x80 | (c & 0x3F));
        }
    }
    set(key, std::move(utf8));
}

// Each variant alternative goes through json's converting assignment; since set keeps keys unique,
// no entry overwrites another.
json PropertiesNode::toJson() const {
    json object = json::object();
    for (const auto& entry : entries_)
        std::visit([&](const auto& v) { object[entry.first] = v; }, entry.second);
    return object;
}

// Empty when neither variable is set, which Staging::open takes as staging in memory.
std::string defaultStagingFolder() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        return (fs::path(cache) / "sensors_analytics").string();
    if (const char* home = std::getenv("HOME"); home && *home)
        return (fs::path(home) / ".cache" / "sensors_analytics").string();
    return {};
}

// The size limit is checked before parsing; with exceptions off, malformed text parses to a
// discarded value and fails the object test.
std::optional<json> decodeStagedRecord(std::string_view text) {
    if (text.size() > kMaxStagedRecordBytes)
        return std::nullopt;
    json record = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!record.is_object())
        return std::nullopt;
    const auto isString = [&](const char* key) {
        auto it = record.find(key);
        return it != record.end() && it->is_string();
    };
    const auto isObject = [&](const char* key) {
        auto it = record.find(key);
        return it != record.end() && it->is_object();
    };
    // track writes time and _track_id as uint64, so a signed or fractional number marks a foreign
    // record.
    const auto isCount = [&](const char* key) {
        auto it = record.find(key);
        return it != record.end() && it->is_number_unsigned();
    };
    if (!isString("type") || record["type"] != "track" || !isString("event") ||
        !isString("distinct_id") || !isObject("identities") || !isObject("properties") ||
        !isCount("time") || !isCount("_track_id"))
        return std::nullopt;
    // Property values are what the property set can hold: no nested objects.
    for (const auto& [key, value] : record["properties"].items()) {
        // Null and object values are refused, and arrays may hold only strings.
        if (value.is_object() || value.is_null())
            return std::nullopt;
        if (value.is_array())
            for (const auto& element : value)
                if (!element.is_string())
                    return std::nullopt;
    }
    return record;
}

namespace {

// Where staged records live: files in a folder, or memory when there is no folder.
class Staging {
public:
    // Opens the folder (created 0700 when missing); an empty folder keeps records in
    // memory. False when the folder cannot be used.
    bool open(const std::string& folder, size_t maxRecords) {
        folder_ = folder;
        // A limit of at least 1 means stage always keeps the newest record.
        maxRecords_ = std::max<size_t>(maxRecords, 1);
        memory_.clear();
        next_ = 0;
        if (folder_.empty())
            return true;
        std::error_code ec;
        fs::create_directories(folder_, ec);
        if (!fs::is_directory(folder_, ec))
            return false;
        ::chmod(folder_.c_str(), 0700);
        // Numbering resumes after the highest staged file: c_str() + 7 skips "record-", so
        // record-0000000000000041.json makes next_ 42.
        for (const auto& name : stagedFiles())
            next_ = std::max<uint64_t>(next_, std::strtoull(name.c_str() + 7, nullptr, 10) + 1);
        return true;
    }

    // Keeps one record, dropping the oldest beyond the limit.
    bool stage(const std::string& text) {
        if (folder_.empty()) {
            memory_.push_back(text);
            while (memory_.size() > maxRecords_) memory_.pop_front();
            return true;
        }
        auto files = stagedFiles();
        // Drops the oldest files so that at most maxRecords_ - 1 remain before the new one: with a
        // limit of 3 and 5 files, i = 0, 1, 2 are removed, leaving 2, and the write makes 3.
        for (size_t i = 0; i + maxRecords_ <= files.size(); ++i) removeFile(files[i]);
        // next_ advances even when the write fails, so a number is never reused within one open.
        return writeFile(fileName(next_++), text);
    }

    // Staged records oldest first, each with a key to remove it by.
    std::vector<std::pair<std::string, std::string>> records() const {
        std::vector<std::pair<std::string, std::string>> out;
        if (folder_.empty()) {
            // Keys are positions at the time of the call; remove reads them against the same
            // deque, so nothing may be staged in between (flush holds the mutex across both).
            for (size_t i = 0; i < memory_.size(); ++i)
                out.emplace_back(std::to_string(i), memory_[i]);
            return out;
        }
        for (const auto& name : stagedFiles()) out.emplace_back(name, readFile(name));
        return out;
    }

    // Removes the records with the given keys (keys from records()).
    void remove(const std::vector<std::string>& keys) {
        if (folder_.empty()) {
            // Rebuilds the deque from the records whose position is not among the keys, keeping
            // their order.
            std::deque<std::string> kept;
            for (size_t i = 0; i < memory_.size(); ++i)
                if (std::find(keys.begin(), keys.end(), std::to_string(i)) == keys.end())
                    kept.push_back(memory_[i]);
            memory_ = std::move(kept);
            return;
        }
        for (const auto& key : keys) removeFile(key);
    }

private:
    static std::string fileName(uint64_t n) {
        char name[40];
        // Sixteen zero-padded digits make the name 28 characters and make lexical order match
        // numeric order, which stagedFiles relies on.
        std::snprintf(name, sizeof name, "record-%016llu.json", static_cast<unsigned long long>(n));
        return name;
    }

    // Names of the staged record files, oldest (lowest number) first.
    std::vector<std::string> stagedFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            // The length and digit checks skip ".tmp" files (32 characters) and any other file in
            // the folder.
            if (name.size() == 28 && name.starts_with("record-") && name.ends_with(".json") &&
                std::all_of(name.begin() + 7, name.begin() + 23,
                            [](char c) { return c >= '0' && c <= '9'; }))
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string readFile(const std::string& name) const {
        std::error_code ec;
        const fs::path path = fs::path(folder_) / name;
        const auto size = fs::file_size(path, ec);
        // A stat error or an oversized file gives empty text, which decodeStagedRecord rejects, so
        // flush drops that record.
        if (ec || size > kMaxStagedRecordBytes)
            return {};
        std::ifstream in(path, std::ios::binary);
        std::string text(size, '\0');
        if (!in.read(text.data(), std::streamsize(size)))
            return {};
        return text;
    }

    // Writes through a temporary file renamed into place, readable by the user only.
    bool writeFile(const std::string& name, const std::string& text) const {
        const fs::path target = fs::path(folder_) / name;
        const fs::path temp = fs::path(folder_) / (name + ".tmp");
        // O_NOFOLLOW refuses a symbolic link at the temporary path; 0600 limits the file to its
        // owner.
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
        const bool closed = ::close(fd) == 0;
        std::error_code ec;
        // Renaming only after a full write and a successful close means the target name never
        // holds a partial record.
        if (written && closed)
            fs::rename(temp, target, ec);
        if (!written || !closed || ec) {
            fs::remove(temp, ec);
            return false;
        }
        return true;
    }

    void removeFile(const std::string& name) const {
        std::error_code ec;
        fs::remove(fs::path(folder_) / name, ec);
    }

    std::string folder_;
    size_t maxRecords_ = 1;
    std::deque<std::string> memory_;
    uint64_t next_ = 0;
};

class StagingAnalyticsKit final : public AnalyticsKit {
public:
    StagingAnalyticsKit(Upload upload, std::ostream& log) : upload_(std::move(upload)), log_(log) {}

    bool init(const std::string& stagingPath, const std::string& serverUrl,
              const std::string& distinctId, int32_t maxStaged,
              const Identities& identities) override {
        std::lock_guard lock(mutex_);
        // A second init while running fails; the distinct id must be 1 to 255 bytes.
        if (running_ || distinctId.empty() || distinctId.size() >= 256)
            return false;
        // An empty stagingPath falls back to the default folder, and when that is empty too,
        // records stay in memory.
        const std::string folder = stagingPath.empty() ? defaultStagingFolder() : stagingPath;
        if (!staging_.open(folder, size_t(std::max(maxStaged, 1))))
            return false;
        serverUrl_ = serverUrl;
        distinctId_ = distinctId;
        identities_ = identities;
        // Super properties start empty on each init.
        superProperties_ = json::object();
        running_ = true;
        return true;
    }

    void enableLog(bool enabled) override {
        std::lock_guard lock(mutex_);
        logging_ = enabled;
    }

    void registerSuperProperties(const PropertiesNode& properties) override {
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        // update overwrites keys of the same name and adds the rest.
        superProperties_.update(properties.toJson());
    }

    bool track(const std::string& event, const PropertiesNode& properties) override {
        std::lock_guard lock(mutex_);
        if (!running_)
            return false;
        // Event properties override super properties on the same key.
        json merged = superProperties_;
        merged.update(properties.toJson());
        if (logging_) {
            json echoed = merged;
            // "cid" is left out of the log line only; the staged record keeps it.
            echoed.erase("cid");
            log_ << "[analytics] " << event << ' '
                 << echoed.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
        }
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        json record = {
            {"type", "track"},
            {"event", event},
            {"time", uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count())},
            {"distinct_id", distinctId_},
            {"identities", identities_},
            {"properties", std::move(merged)},
            {"_track_id", nextTrackId_++}};
        // The replace handler writes invalid UTF-8 as U+FFFD instead of throwing.
        return staging_.stage(record.dump(-1, ' ', false, json::error_handler_t::replace));
    }

    bool flush() override {
        std::lock_guard lock(mutex_);
        if (!running_)
            return false;
        json batch = json::array();
        std::vector<std::string> done;
        // Every record read is marked done, valid or not.
        for (auto& [key, text] : staging_.records()) {
            if (auto record = decodeStagedRecord(text))
                batch.push_back(std::move(*record));
            done.push_back(key);  // undecodable records are dropped with the sent ones
        }
        if (done.empty())
            return true;
        // When all records are undecodable the batch is empty, nothing is uploaded and the records
        // are removed; a missing or failing upload returns false and keeps every record for the
        // next flush.
        if (!batch.empty() &&
            !(upload_ &&
              upload_(serverUrl_, batch.dump(-1, ' ', false, json::error_handler_t::replace))))
            return false;
        staging_.remove(done);
        return true;
    }

    void shutdown() override {
        std::lock_guard lock(mutex_);
        // Server URL, distinct id and staged records stay; a later init replaces them and reopens
        // staging.
        running_ = false;
        superProperties_ = json::object();
        identities_.clear();
    }

private:
    std::mutex mutex_;
    Upload upload_;
    std::ostream& log_;
    bool running_ = false;
    bool logging_ = false;
    std::string serverUrl_;
    std::string distinctId_;
    Identities identities_;
    json superProperties_ = json::object();
    // Not reset by init, so track ids keep rising for the life of this object.
    uint64_t nextTrackId_ = 1;
    Staging staging_;
};

}  // namespace

// The returned kit does nothing until init succeeds.
std::unique_ptr<AnalyticsKit> createStagingAnalyticsKit(Upload upload, std::ostream& log) {
    return std::make_unique<StagingAnalyticsKit>(std::move(upload), log);
}

}  // namespace platform::analytics
