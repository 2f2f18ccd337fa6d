// In-memory stand-ins of the platform interfaces, for unit tests. Install one with
// ScopedOverride<Interface> for the life of a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/clock.h"
#include "platform/guid.h"
#include "platform/known_folders.h"
#include "platform/process_launcher.h"
#include "platform/process_table.h"
#include "platform/registry.h"
#include "platform/window_system.h"

namespace platform::fakes {

// Keys and string values in memory. A value may be set to fail its size query or
// its read with a given error number.
class MemoryRegistry : public Registry {
public:
    struct Value {
        std::string bytes;
        int32_t sizeError = registryOk;
        int32_t readError = registryOk;
    };

    void set(RegistryRoot root, std::string key, std::string name, Value value) {
        keys.emplace(root, key);
        values[{root, std::move(key), std::move(name)}] = std::move(value);
    }
    void set(RegistryRoot root, std::string key, std::string name, std::string bytes) {
        set(root, std::move(key), std::move(name), Value{std::move(bytes)});
    }

    bool openKey(RegistryRoot root, std::string_view key) override {
        return keys.count({root, std::string(key)}) != 0;
    }
    int32_t openKeyStatus(RegistryRoot root, std::string_view key, RegistryAccess access) override {
        if (!openKey(root, key))
            return registryNotFound;
        return access == RegistryAccess::full && readOnlyKeys.count({root, std::string(key)})
                   ? registryAccessDenied
                   : registryOk;
    }
    int32_t queryValueSize(RegistryRoot root, std::string_view key, std::string_view name,
                           size_t& bytes) override {
        const Value* value = find(root, key, name);
        if (!value)
            return registryNotFound;
        if (value->sizeError == registryOk)
            bytes = value->bytes.size();
        return value->sizeError;
    }
    int32_t queryValue(RegistryRoot root, std::string_view key, std::string_view name,
                       std::string& out) override {
        const Value* value = find(root, key, name);
        if (!value)
            return registryNotFound;
        if (value->readError == registryOk)
            out = value->bytes;
        return value->readError;
    }

    std::set<std::pair<RegistryRoot, std::string>> keys;
    // Keys that open for reading only.
    std::set<std::pair<RegistryRoot, std::string>> readOnlyKeys;
    std::map<std::tuple<RegistryRoot, std::string, std::string>, Value> values;

private:
    const Value* find(RegistryRoot root, std::string_view key, std::string_view name) const {
        const auto it = values.find({root, std::string(key), std::string(name)});
        return it == values.end() ? nullptr : &it->second;
    }
};

// Running executables by name.
class FakeProcessTable : public ProcessTable {
public:
    bool isRunning(std::string_view executableName) override {
        return running.count(std::string(executableName)) != 0;
    }
    std::set<std::string> running;
};

// Records every launch and answers with `result`.
class RecordingLauncher : public ProcessLauncher {
public:
    struct Launch {
        std::string executable;
        std::vector<std::string> arguments;
        std::string workingFolder;
    };
    bool launch(const std::string& executable, const std::vector<std::string>& arguments,
                const std::string& workingFolder) override {
        launches.push_back({executable, arguments, workingFolder});
        return result;
    }
    std::vector<Launch> launches;
    bool result = true;
};

class FakeKnownFolders : public KnownFolders {
public:
    std::string localAppData() override { return localAppDataFolder; }
    std::string temporary() override { return temporaryFolder; }
    std::string localAppDataFolder;
    std::string temporaryFolder = "/tmp";
};

// A clock that only moves when slept on: each sleep is recorded and advances it, then
// runs `onSleep` (when set) with the number of sleeps so far, so a test can change the
// world at a chosen step of a wait.
class FakeClock : public Clock {
public:
    int64_t nowNanoseconds() override { return now; }
    void sleepFor(std::chrono::milliseconds duration) override {
        sleeps.push_back(duration);
        now += std::chrono::nanoseconds(duration).count();
        if (onSleep)
            onSleep(sleeps.size());
    }
    int64_t now = 0;
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void(size_t)> onSleep;
};

// Hands out `next` (nothing makes the source fail).
class FixedGuidSource : public GuidSource {
public:
    std::optional<Guid> newGuid() override { return next; }
    std::optional<Guid> next;
};

// Windows by class and title; every lookup is counted.
class FakeWindowSystem : public WindowSystem {
public:
    WindowHandle findTopLevel(std::string_view className, std::string_view title) override {
        ++lookups;
        const auto it = topLevel.find({std::string(className), std::string(title)});
        return it == topLevel.end() ? 0 : it->second;
    }
    WindowHandle findChild(WindowHandle parent, std::string_view className,
                           std::string_view title) override {
        ++lookups;
        const auto it = children.find({parent, std::string(className), std::string(title)});
        return it == children.end() ? 0 : it->second;
    }
    bool windowRect(WindowHandle window, WindowRect& rect) override {
        const auto it = rects.find(window);
        if (it == rects.end())
            return false;
        rect = it->second;
        return true;
    }

    std::map<std::pair<std::string, std::string>, WindowHandle> topLevel;
    std::map<std::tuple<WindowHandle, std::string, std::string>, WindowHandle> children;
    std::map<WindowHandle, WindowRect> rects;
    int lookups = 0;
};

}  // namespace platform::fakes
