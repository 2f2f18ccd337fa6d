/*
 * Thin wrappers over the QzPlugin file, path and text helpers, plus two strict converters built on
 * iconv that throw std::range_error on bad input instead of substituting characters. strictConvert
 * does the work for both: it opens a converter, converts the whole buffer in one call and trims
 * the output to the bytes written.
 */
#include "vectorworks/common_utils/file_utils.h"

#include <iconv.h>

#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "QzPlugin/file_utils.h"
#include "QzPlugin/path_utils.h"
#include "QzPlugin/text_conversion.h"

namespace common_utils {

namespace {

// utf16_to_utf8 hands char16_t memory to iconv as UTF-16LE, and utf8_to_wide copies UCS-2LE bytes
// straight into char16_t, so both need little-endian units.
static_assert(std::endian::native == std::endian::little, "UTF-16 units are converted as LE");

[[noreturn]] void badConversion() {
    throw std::range_error("bad conversion");
}

struct IconvCloser {
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};

// The whole input converted by iconv, which refuses every invalid or unmappable
// sequence; raises "bad conversion" on any of them.
std::string strictConvert(const char* to, const char* from, const void* data, std::size_t size) {
    void* opened = iconv_open(to, from);
    // iconv_open signals an unsupported encoding pair with (iconv_t)-1, not null.
    if (opened == reinterpret_cast<void*>(-1))
        badConversion();
    // Owned from here, so iconv_close runs even when badConversion throws below.
    std::unique_ptr<void, IconvCloser> handle(opened);
    // UTF-16 to UTF-8 at most 3 bytes per 2, UTF-8 to UCS-2 at most 2 bytes per 1.
    std::string out(size * 2 + 4, '\0');
    // iconv takes char** for its input; the bytes are only read.
    char* in = static_cast<char*>(const_cast<void*>(data));
    std::size_t inLeft = size;
    char* next = out.data();
    std::size_t outLeft = out.size();
    // Leftover input is treated as an error too.
    if (iconv(static_cast<iconv_t>(handle.get()), &in, &inLeft, &next, &outLeft) ==
            static_cast<std::size_t>(-1) ||
        inLeft != 0)
        badConversion();
    // Keeps only the bytes written: "é" as 2 UTF-8 bytes gets an 8-byte buffer, and the UCS-2LE
    // output leaves it 2 bytes long, one unit.
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

bool delete_directory_tree(const std::u16string& folder) {
    return QzPlugin::deleteFolder(folder);
}

bool copy_file_into_directory(const std::u16string& file, const std::u16string& folder) {
    return QzPlugin::copyFileToFolder(file, folder);
}

bool copy_file_bytes(const std::u16string& source, const std::u16string& target) {
    return QzPlugin::copyFile(source, target);
}

std::u16string parent_directory(const std::u16string& path) {
    return QzPlugin::parentFolder(path);
}

std::u16string file_name_of(const std::u16string& path) {
    return QzPlugin::fileNameOf(path);
}

std::u16string file_extension(const std::u16string& path) {
    return QzPlugin::extensionOf(path);
}

std::u16string& replace_all_wide(std::u16string& text, const std::u16string& pattern,
                                 const std::u16string& replacement) {
    QzPlugin::replaceAll(text, pattern, replacement);
    return text;
}

std::u16string ansi_to_wide(const std::string& text) {
    // find gives npos when there is no NUL, and substr then keeps the whole text.
    return QzPlugin::ansiToWide(text.substr(0, text.find('\0')));
}

std::u16string utf8_cstr_to_wide(const char* text) {
    return QzPlugin::fromUtf8(text);
}

std::string utf16_to_utf8(const std::u16string& text) {
    return strictConvert("UTF-8", "UTF-16LE", text.data(), text.size() * sizeof(char16_t));
}

std::u16string utf8_to_wide(const std::string& text) {
    const std::string bytes = strictConvert("UCS-2LE", "UTF-8", text.data(), text.size());
    std::u16string out(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(char16_t));
    return out;
}

std::string wide_to_narrow_bytes(const std::u16string& text) {
    std::string out(text.size(), '\0');
    // Each unit is masked to its low byte: U+0141 becomes 0x41, "A".
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<char>(text[i] & 0xFF);
    return out;
}

std::u16string local_app_data_path() {
    return QzPlugin::localAppDataFolder();
}

bool directory_exists(const std::u16string& path) {
    return QzPlugin::isDirectory(path);
}

bool file_readable(const std::u16string& path) {
    return QzPlugin::canOpenFile(path);
}

bool create_directories(const std::u16string& path) {
    return QzPlugin::createDirectories(path);
}

std::unique_ptr<platform::NamedMutex> create_named_mutex(const std::u16string& name) {
    // The name reaches the platform as UTF-8.
    return platform::NamedMutex::open(QzPlugin::toUtf8Sized(name));
}

}  // namespace common_utils
