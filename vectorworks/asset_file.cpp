#include "vectorworks/asset_file.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "mu/text.h"
#include "vectorworks/call_gate.h"

namespace vectorworks {

namespace {

std::filesystem::path widePath(const std::u16string& text) {
    return std::filesystem::path(mu::ConvertWideToUtf8(text));
}

// A name beside `path` that no other write of this process or another uses.
std::u16string stagingPath(const std::u16string& path) {
    static std::atomic<uint64_t> counter{0};
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%ld-%llu.part", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(++counter));
    return path + mu::ConvertUtf8ToWide(suffix);
}

}  // namespace

bool writeAssetFile(const std::u16string& path,
                    const std::function<bool(const std::u16string& staging)>& write) {
    const std::u16string staging = stagingPath(path);
    std::error_code ec;
    bool placed = false;
    try {
        if (write(staging))
            CallGate::act([&] {
                std::filesystem::rename(widePath(staging), widePath(path), ec);
                placed = !ec;
            });
    } catch (...) {
        placed = false;
    }
    if (!placed)
        std::filesystem::remove(widePath(staging), ec);
    return placed;
}

}  // namespace vectorworks
