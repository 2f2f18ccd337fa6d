// The text conversions and file-name helpers on arbitrary bytes: as UTF-8 or narrow
// text, and as UTF-16 (pairs of bytes). Valid UTF-8 must convert to UTF-16 and back
// unchanged.
#include <cstring>
#include <stdexcept>
#include <string>

#include "mu/text.h"
#include "tests/fuzz/fuzz.h"
#include "tests/fuzz/ms_inputs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string narrow(reinterpret_cast<const char*>(data), size);
    std::u16string wide(size / 2, u'\0');
    if (!wide.empty())
        std::memcpy(wide.data(), data, wide.size() * 2);

    // The conversions stop at the first NUL.
    const std::string text = narrow.c_str();
    try {
        const std::u16string converted = mu::ConvertUtf8ToWide(text);
        fuzz::expectSame(text, mu::ConvertWideToUtf8(converted), "UTF-8 through UTF-16");
    } catch (const std::range_error&) {
    }
    const std::string utf8 = mu::ConvertWideToUtf8(wide);
    try {
        mu::ConvertUtf8ToWide(utf8);
    } catch (const std::range_error&) {
        // only a lone surrogate may fail to convert back
    }
    mu::ConvertUtf8ToAnsi(narrow);
    fuzz::expectSame(mu::ConvertAnsiToUtf8(mu::ConvertUtf8ToAnsi(narrow)),
                     mu::ConvertUtf8ToAnsi(narrow), "narrow text");
    mu::ExtractFileName(narrow.c_str());
    mu::ExtractFileStem(narrow.c_str());
    mu::ExtractFileName(wide.c_str());
    mu::ExtractFileStem(wide.c_str());
    if (mu::SanitizeFileName(narrow).size() != narrow.size())
        std::abort();
    std::string slashes = narrow;
    mu::ReplaceSlashes(slashes);
    std::u16string wideSlashes = wide;
    mu::ReplaceSlashes(wideSlashes);
    std::string array = narrow;
    mu::ReplaceSlashes(array.data());
    return 0;
}

std::vector<fuzz::Seed> FuzzSeeds() {
    const std::u16string wide = u"C:\\Modelle\\Gebäude €.vwx";
    return {
        {"ascii_path", "/home/user/model.tar.gz"},
        {"utf8_path", mu::ConvertWideToUtf8(wide)},
        {"utf16_path", std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2)},
        {"invalid_utf8", "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80"}};
}
