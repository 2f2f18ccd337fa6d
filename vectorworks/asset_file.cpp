#include "vectorworks/asset_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "mu/text.h"
#include "vectorworks/call_gate.h"

namespace vectorworks {

namespace {

std::filesystem::path widePath(const std::u16string& text) {
    return std::filesystem::path(mu::ConvertWideToUtf8(text));
}

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// The n-th staging name: "." and n in base 36, one or two digits, then "~" (".0~" to
// ".zz~"). No file the link names ends so.
std::string stagingName(int n) {
    std::string name = ".";
    if (n >= 36)
        name += kDigits[n / 36 - 1];
    name += kDigits[n % 36];
    return name + "~";
}
constexpr int kStagingNames = 36 + 36 * 36;

// Claims the first staging name in `folder` that no file holds yet, by creating it
// (O_EXCL: neither another write of this process or another, nor a link, is taken over).
// Empty when every name is taken or the folder refuses the file.
std::filesystem::path claimStagingFile(const std::filesystem::path& folder) {
    for (int n = 0; n < kStagingNames; ++n) {
        std::filesystem::path staging = folder / stagingName(n);
        const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return staging;
        }
        if (errno != EEXIST)
            break;
    }
    return {};
}

}  // namespace

bool writeAssetFile(const std::u16string& path,
                    const std::function<bool(const std::u16string& staging)>& write) {
    std::error_code ec;
    std::filesystem::path staging;
    bool placed = false;
    try {
        const std::filesystem::path target = widePath(path);
        staging = claimStagingFile(target.parent_path());
        if (!staging.empty() && write(mu::ConvertUtf8ToWide(staging.string())))
            CallGate::act([&] {
                std::filesystem::rename(staging, target, ec);
                placed = !ec;
            });
    } catch (...) {
        placed = false;
    }
    if (!placed && !staging.empty())
        std::filesystem::remove(staging, ec);
    return placed;
}

}  // namespace vectorworks
