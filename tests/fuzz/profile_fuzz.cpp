// The profile-file reader on arbitrary file text (UTF-8, or UTF-16LE after its
// byte-order mark), and the renderer version it gives (config.ini belongs to the
// renderer's installation, not to this program): every result fits its buffer, and no
// version text makes a comparison throw.
#include <cstdlib>
#include <string>

#include "QzPlugin/renderer_version.h"
#include "QzPlugin/text_conversion.h"
#include "platform/profile.h"
#include "tests/fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (size_t capacity : {size_t(260), size_t(8), size_t(2), size_t(1), size_t(0)}) {
        const std::string value =
            platform::profileString(text, "Version", "InstallerVersion", "", capacity);
        const std::u16string version = QzPlugin::fromUtf8(value);
        if (capacity > 0 && version.size() > capacity - 1)
            std::abort();
        QzPlugin::sortsAfter(version, QzPlugin::launchableAfterVersion);
        for (const char16_t* minimum : {u"2.4", u"2.7", u"2.11"})
            QzPlugin::compareVersions(version, minimum);
        QzPlugin::splitVersion(version);
    }
    platform::profileString(text, "", "", "fallback", 260);
    return 0;
}

namespace {

// `text` (UTF-8) saved as UTF-16LE with its byte-order mark, as an editor saves it.
std::string utf16Of(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) bytes += {char(unit & 0xFF), char(unit >> 8)};
    return bytes;
}

}  // namespace

// config.ini files as the renderer's installer and the test installs write them, in
// UTF-8 and in UTF-16LE.
std::vector<fuzz::Seed> FuzzSeeds() {
    return {
        {"installer_utf16", utf16Of(u"[Version]\r\nInstallerVersion=2.11.0\r\n")},
        {"beyond_ascii_utf16", utf16Of(u"[Version]\nInstallerVersion=2.7-\u00e9\U0001F600\n")},
        // A lone low surrogate and an odd last byte.
        {"broken_utf16", utf16Of(u"[Version]\nInstallerVersion=2.\xDC00"
                                 "7\n") +
                             "\x41"},
        {"installer", "[Version]\r\nInstallerVersion=2.11.0\r\n"},
        {"quoted",
         "\xEF\xBB\xBF[General]\nName=\"Va Dirozo\"\n\n[version]\n installerversion = '2.7' \n"},
        {"comments",
         "; installed by setup\n[Version]\n;InstallerVersion=1.0\nInstallerVersion=v2..7 ; x\n"},
        {"unknown", "[Version]\nInstallerVersion=99999999999.\xF0\x9F\x98\x80\n"},
    };
}
