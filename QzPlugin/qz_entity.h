// Stand-in for the typed parameter map until the connector's own lands on this branch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace QzPlugin {

class QzEntity {
public:
    struct Param {
        int32_t type = 0;
        std::u16string name;
        std::vector<uint8_t> data;
        size_t elementCount() const {
            const size_t size = type == 1 || type == 2 ? 4 : type == 3 ? 8 : type == 4 ? 2 : 0;
            return size ? data.size() / size : 0;
        }
    };
    using ParamMap = std::unordered_map<uint64_t, Param>;

    static uint64_t keyOf(const std::u16string& name) {
        uint64_t h = 0xcbf29ce484222325ull;
        for (char16_t c : name) {
            h = (h ^ (c & 0xFF)) * 0x100000001b3ull;
            h = (h ^ (c >> 8)) * 0x100000001b3ull;
        }
        return h;
    }
    void setInt(const std::u16string& name, int32_t v) { set(name, 1, &v, 4); }
    void setFloat(const std::u16string& name, float v) { set(name, 2, &v, 4); }
    void setFloats(const std::u16string& name, const float* v, size_t n) { set(name, 2, v, 4 * n); }
    void setDoubles(const std::u16string& name, const double* v, size_t n) {
        set(name, 3, v, 8 * n);
    }
    void setString(const std::u16string& name, const char16_t* v, size_t n) {
        set(name, 4, v, 2 * n);
    }
    bool removeParam(const std::u16string& name) { return params_.erase(keyOf(name)) != 0; }
    void clear() { params_.clear(); }
    const ParamMap& params() const { return params_; }

private:
    void set(const std::u16string& name, int32_t type, const void* v, size_t bytes) {
        auto [it, fresh] = params_.try_emplace(keyOf(name));
        if (fresh)
            it->second.name = name;
        it->second.type = type;
        it->second.data.resize(bytes);
        if (bytes)
            std::memcpy(it->second.data.data(), v, bytes);
    }
    ParamMap params_;
};

}  // namespace QzPlugin

namespace QzPlugin {

class SyncEntity {
public:
    QzEntity parameters;
    std::u16string modelFilePath;

    SyncEntity() = default;
    explicit SyncEntity(std::u16string path) : modelFilePath(std::move(path)) {}
    void setModelFilePath(const std::u16string& path) { modelFilePath = path; }
};

}  // namespace QzPlugin
