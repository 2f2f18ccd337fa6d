// The simulated host's services to the module: extensions, variables and preferences,
// alerts, strings, layers and views, the progress window, the document file, folders,
// file writing and the mode bar.
#include <stb_image.h>

#include <algorithm>
#include <fstream>
#include <future>

#include "mu/text.h"
#include "tools/simulated_host/simulated_host.h"

namespace simulated_host {

using namespace platform::host;

namespace {

// Used for log lines, file paths and string-table keys, which are all UTF-8.
std::string utf8(const std::u16string& text) {
    return mu::ConvertWideToUtf8(text);
}

}  // namespace

// The call is recorded before the failure check, so the log shows attempts even while the part
// fails.
bool SimulatedHost::registerExtension(const InterfaceId& group, const InterfaceId& interface,
                                      bool flag) {
    record(std::string("registerExtension ") + (flag ? "true" : "false"));
    if (fails("registerExtension"))
        return false;
    std::lock_guard lock(mutex_);
    extensions_.emplace_back(group, interface);
    return true;
}

// Only selectors set with setVariable are found; any other selector returns false and leaves value
// untouched.
bool SimulatedHost::variableBool(int32_t selector, bool& value) {
    if (fails("variableBool"))
        return false;
    std::lock_guard lock(mutex_);
    auto it = variables_.find(selector);
    if (it == variables_.end())
        return false;
    value = it->second;
    return true;
}

// operator[] inserts 0 for an unseen selector, so a read succeeds unless the part is failing, and
// gives 0 for anything never set.
bool SimulatedHost::preference(int32_t selector, int32_t& value) {
    if (fails("preference"))
        return false;
    std::lock_guard lock(mutex_);
    value = preferences_[selector];
    return true;
}

// Recorded before the failure check; a failing call stores nothing.
bool SimulatedHost::setPreference(int32_t selector, int32_t value) {
    record("setPreference " + std::to_string(selector) + " " + std::to_string(value));
    if (fails("setPreference"))
        return false;
    std::lock_guard lock(mutex_);
    preferences_[selector] = value;
    return true;
}

void SimulatedHost::setVariable(int32_t selector, bool value) {
    std::lock_guard lock(mutex_);
    variables_[selector] = value;
}

// Uses find rather than operator[], so reading from the test side never adds an entry.
int32_t SimulatedHost::preferenceValue(int32_t selector) const {
    std::lock_guard lock(mutex_);
    auto it = preferences_.find(selector);
    return it == preferences_.end() ? 0 : it->second;
}

// Only the main text is kept. The other arguments are ignored, and a failing alert is logged but
// not stored.
void SimulatedHost::alert(const std::u16string& text, const std::u16string& advice,
                          const std::u16string& okText, const std::u16string& cancelText,
                          const std::u16string& customText, bool minorAlert) {
    record("alert " + utf8(text));
    if (fails("alert"))
        return;
    std::lock_guard lock(mutex_);
    alerts_.push_back(text);
}

// Tables are cached under "resource/file". The lock is released while the file loads, and if two
// threads load the same table, emplace keeps the first and both get that entry. A load failure is
// not cached, so it is retried on every call. For resource "R" and file "F" the file read is
// resources/R/Strings/F.vwstrings.
const platform::StringTable* SimulatedHost::stringTable(const std::u16string& resource,
                                                        const std::u16string& file) {
    const std::u16string key = resource + u"/" + file;
    {
        std::lock_guard lock(mutex_);
        if (auto it = strings_.find(key); it != strings_.end())
            return &it->second;
    }
    platform::StringTable table;
    std::string error;
    const auto path = options_.resources / utf8(resource) / "Strings" / (utf8(file) + ".vwstrings");
    if (!platform::loadStringFile(path, table, error)) {
        record("string file error " + error);
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    return &strings_.emplace(key, std::move(table)).first->second;
}

void SimulatedHost::setStringsOnMainThread(bool on) {
    std::lock_guard lock(mutex_);
    stringsOnMain_ = on;
}

// When strings are tied to the main thread and the caller is on another thread, the lookup is
// posted to the main thread and the caller waits for it; otherwise it runs in place.
bool SimulatedHost::string(const std::u16string& resource, const std::u16string& file,
                           const std::u16string& key, std::u16string& text) {
    bool onMain = false;
    {
        std::lock_guard lock(mutex_);
        onMain = stringsOnMain_;
    }
    if (!onMain || mainThread_.onThread())
        return lookUpString(resource, file, key, text);
    // Served by the main thread once the task it runs has ended; the answer outlives a
    // lookup that gave up.
    struct Answer {
        std::promise<void> served;
        bool found = false;
        std::u16string text;
    };
    auto answer = std::make_shared<Answer>();
    auto served = answer->served.get_future();
    record("string waits " + utf8(key));
    // resource, file and key are captured by value because the caller's references may be gone if
    // it stops waiting before the task runs.
    mainThread_.post([this, answer, resource, file, key] {
        answer->found = lookUpString(resource, file, key, answer->text);
        record("string served " + utf8(key));
        answer->served.set_value();
    });
    // After 10 seconds the caller returns false. The posted task may still run later and log
    // "string served" into the shared Answer.
    if (served.wait_for(10s) != std::future_status::ready) {
        record("string gave up " + utf8(key));
        return false;
    }
    text = answer->text;
    return answer->found;
}

// The table is loaded or fetched from the cache first, and the UTF-16 key is converted to UTF-8
// for the lookup.
bool SimulatedHost::lookUpString(const std::u16string& resource, const std::u16string& file,
                                 const std::u16string& key, std::u16string& text) {
    if (fails("string"))
        return false;
    const platform::StringTable* table = stringTable(resource, file);
    if (!table)
        return false;
    auto it = table->find(utf8(key));
    if (it == table->end()) {
        record("string missing " + utf8(key));
        return false;
    }
    text = it->second;
    return true;
}

// Returns false when the document has no active layer.
bool SimulatedHost::activeLayerType(int32_t& type) {
    if (fails("activeLayerType"))
        return false;
    std::lock_guard lock(mutex_);
    const Layer* layer = document_.active();
    if (!layer)
        return false;
    type = layer->type;
    return true;
}

// Same as activeLayerType: false without an active layer.
bool SimulatedHost::activeLayerProjection(int32_t& projection) {
    if (fails("activeLayerProjection"))
        return false;
    std::lock_guard lock(mutex_);
    const Layer* layer = document_.active();
    if (!layer)
        return false;
    projection = layer->projection;
    return true;
}

int32_t SimulatedHost::savedViewCount() {
    std::lock_guard lock(mutex_);
    return int32_t(document_.views.size());
}

// Indexes are 1-based: index 1 names views[0], and 0 or count + 1 return false.
bool SimulatedHost::savedViewName(int32_t index, std::u16string& name) {
    std::lock_guard lock(mutex_);
    if (index < 1 || size_t(index) > document_.views.size())
        return false;
    name = document_.views[size_t(index) - 1].name;
    return true;
}

// Recorded before the range check. On success the document camera is replaced, and
// currentViewCamera returns it from then on.
bool SimulatedHost::restoreSavedView(int32_t index) {
    record("restoreSavedView " + std::to_string(index));
    std::lock_guard lock(mutex_);
    if (index < 1 || size_t(index) > document_.views.size())
        return false;
    document_.camera = document_.views[size_t(index) - 1].camera;
    return true;
}

bool SimulatedHost::currentViewCamera(ViewCamera& camera) {
    if (fails("currentViewCamera"))
        return false;
    std::lock_guard lock(mutex_);
    camera = document_.camera;
    return true;
}

// Only opening can fail; the other progress calls just log.
bool SimulatedHost::open(int32_t flag) {
    record("progress open " + std::to_string(flag));
    return !fails("progressOpen");
}

void SimulatedHost::setTitle(const std::u16string& title) {
    record("progress title " + utf8(title));
}

void SimulatedHost::start(int32_t position, int32_t range) {
    record("progress start " + std::to_string(position) + " " + std::to_string(range));
}

void SimulatedHost::advance(int32_t steps) {
    record("progress advance " + std::to_string(steps));
}

void SimulatedHost::close() {
    record("progress close");
}

// hasFile is true exactly when the path is non-empty, so an unsaved document succeeds with an
// empty path and hasFile false.
bool SimulatedHost::fullPath(std::u16string& path, bool& hasFile) {
    if (fails("fullPath"))
        return false;
    std::lock_guard lock(mutex_);
    path = document_.path;
    hasFile = !document_.path.empty();
    return true;
}

bool SimulatedHost::fileName(std::u16string& name) {
    if (fails("fileName"))
        return false;
    std::lock_guard lock(mutex_);
    name = document_.fileName();
    return true;
}

// Only kind 0 is served, with the configured user folder.
bool SimulatedHost::folder(int32_t kind, std::u16string& path) {
    if (fails("folder") || kind != 0)
        return false;
    path = options_.userFolder;
    return true;
}

// Truncates any existing file. A stream that failed to open also fails the write, so the result of
// the stream state covers both cases.
bool SimulatedHost::write(const std::u16string& path, const std::vector<uint8_t>& bytes) {
    record("write " + utf8(path));
    if (fails("write"))
        return false;
    std::ofstream out(utf8(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// Accepts only a non-empty relative path with no ".." part, for example "icons/a.png" but not
// "../a.png" or "/a.png". The file must then be a regular file under the resources folder that
// stb_image can decode. The pixels are freed at once, since only readability is checked.
bool SimulatedHost::checkImage(const std::u16string& path) {
    const std::string text = utf8(path);
    const std::filesystem::path relative(text);
    const bool inside = !text.empty() && relative.is_relative() &&
                        std::none_of(relative.begin(), relative.end(),
                                     [](const auto& part) { return part == ".."; });
    if (!inside) {
        record("image outside " + text);
        return false;
    }
    const std::filesystem::path file = options_.resources / relative;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        record("image missing " + text);
        return false;
    }
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load(file.c_str(), &width, &height, &channels, 0);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        record("image unreadable " + text + ": " + (reason ? reason : "unknown"));
        return false;
    }
    stbi_image_free(pixels);
    return true;
}

// The button is added whatever checkImage finds; a problem only appears as a log line.
void SimulatedHost::addButton(const std::u16string& imagePath, int32_t state) {
    record("modebar add " + utf8(imagePath) + " " + std::to_string(state));
    checkImage(imagePath);
    std::lock_guard lock(mutex_);
    buttons_.push_back({imagePath, state});
}

// Fields other than the image keep ModeBarButton's defaults.
void SimulatedHost::addButton(const std::u16string& imagePath) {
    record("modebar add " + utf8(imagePath));
    checkImage(imagePath);
    std::lock_guard lock(mutex_);
    buttons_.push_back({imagePath});
}

// An out-of-range index is still logged and its image checked, but changes no button.
void SimulatedHost::setButtonImage(int32_t index, const std::u16string& imagePath, bool pressed) {
    record("modebar image " + std::to_string(index) + " " + utf8(imagePath));
    checkImage(imagePath);
    std::lock_guard lock(mutex_);
    if (index >= 0 && size_t(index) < buttons_.size()) {
        buttons_[size_t(index)].image = imagePath;
        buttons_[size_t(index)].pressed = pressed;
    }
}

// Out-of-range indexes are logged and ignored.
void SimulatedHost::enableButton(int32_t index, bool enabled) {
    record("modebar enable " + std::to_string(index) + " " + (enabled ? "1" : "0"));
    std::lock_guard lock(mutex_);
    if (index >= 0 && size_t(index) < buttons_.size())
        buttons_[size_t(index)].enabled = enabled;
}

// Out-of-range indexes are logged and ignored.
void SimulatedHost::setButtonState(int32_t index, int32_t state) {
    record("modebar state " + std::to_string(index) + " " + std::to_string(state));
    std::lock_guard lock(mutex_);
    if (index >= 0 && size_t(index) < buttons_.size())
        buttons_[size_t(index)].state = state;
}

// Replaces the whole help list rather than adding to it.
void SimulatedHost::setHelp(const std::vector<ModeBarButtonHelp>& entries) {
    record("modebar help " + std::to_string(entries.size()));
    std::lock_guard lock(mutex_);
    help_ = entries;
}

// Returns a copy taken under the lock, so the caller can read it while the module keeps changing
// buttons.
std::vector<ModeBarButton> SimulatedHost::modeBarButtons() const {
    std::lock_guard lock(mutex_);
    return buttons_;
}

std::vector<ModeBarButtonHelp> SimulatedHost::modeBarHelp() const {
    std::lock_guard lock(mutex_);
    return help_;
}

}  // namespace simulated_host
