/*
 * Implements the wide-path file helpers with POSIX stat and mkdir, std::filesystem calls that take
 * error codes, and minizip for archives. Each public function converts its UTF-16 path with toUtf8
 * at the call, and failures come back as bool. zipFolder first gathers and sorts every entry under
 * the folder, then opens the zip and writes each entry through addZipEntry. addZipEntry stamps
 * each entry with the file's local modification time and streams a file's bytes in 64 KiB chunks.
 */
#include "QzPlugin/file_utils.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "QzPlugin/path_utils.h"
#include "QzPlugin/text_conversion.h"
#include "platform/regular_file.h"

namespace QzPlugin {
namespace {

namespace fs = std::filesystem;

bool isFolder(const std::string& path) {
    struct stat info;
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The entry's modification time in the zip format's local date fields.
zip_fileinfo zipInfoOf(const fs::path& path) {
    zip_fileinfo info{};
    struct stat status;
    std::tm local{};
    // When stat or localtime_r fails, the date fields stay zero.
    if (::stat(path.c_str(), &status) == 0 && ::localtime_r(&status.st_mtime, &local)) {
        info.tmz_date.tm_sec = uInt(local.tm_sec);
        info.tmz_date.tm_min = uInt(local.tm_min);
        info.tmz_date.tm_hour = uInt(local.tm_hour);
        info.tmz_date.tm_mday = uInt(local.tm_mday);
        info.tmz_date.tm_mon = uInt(local.tm_mon);
        // std::tm counts years from 1900 while the zip date takes the full year. The month is
        // 0-based in both and is copied as is.
        info.tmz_date.tm_year = uInt(local.tm_year + 1900);
    }
    return info;
}

bool addZipEntry(zipFile zip, const fs::path& path, const std::string& name, bool folder) {
    const zip_fileinfo info = zipInfoOf(path);
    // Folder entries are stored with method 0 and no level, and files are deflated at the default
    // level. The final 1 asks for zip64 extensions.
    if (zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              folder ? 0 : Z_DEFLATED, folder ? 0 : Z_DEFAULT_COMPRESSION,
                              1) != ZIP_OK)
        return false;
    bool written = true;
    if (!folder) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> buffer(1 << 16);
        // A file that does not open marks the entry failed, but the entry is still closed below.
        written = bool(in);
        while (written && in) {
            in.read(buffer.data(), std::streamsize(buffer.size()));
            const auto got = unsigned(in.gcount());
            if (got > 0 && zipWriteInFileInZip(zip, buffer.data(), got) != ZIP_OK)
                written = false;
        }
        // Only reaching end of file counts as success; a read error also ends the loop, but
        // without eof.
        written = written && in.eof();
    }
    // The entry is closed even after a failed write, and both results must succeed.
    return zipCloseFileInZip(zip) == ZIP_OK && written;
}

}  // namespace

bool canOpenFile(const std::u16string& path) {
    return platform::RegularFile(toUtf8(path)).error() == 0;
}

bool isDirectory(const std::u16string& path) {
    return isFolder(toUtf8(path));
}

bool createDirectories(const std::u16string& path) {
    if (path.empty())
        return true;
    std::u16string full = path;
    // The added separator lets the loop reach the last level: "a/b" becomes "a/b/", and the
    // prefixes "a/" and "a/b/" are checked.
    if (full.back() != pathSeparator)
        full += pathSeparator;
    for (size_t at = full.find(pathSeparator); at != std::u16string::npos;
         at = full.find(pathSeparator, at + 1)) {
        const size_t length = at + 1;
        // The length is counted in UTF-16 units, before conversion to UTF-8.
        if (length > maxPathLength)
            return false;
        const std::string prefix = toUtf8(full.substr(0, length));
        if (isFolder(prefix))
            continue;
        // EEXIST is accepted, so a level that appears between the check and mkdir does not fail.
        // Mode 0777 is reduced by the umask.
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool copyFile(const std::u16string& source, const std::u16string& destination) {
    if (!canOpenFile(source))
        return false;
    std::error_code error;
    return fs::copy_file(toUtf8(source), toUtf8(destination), fs::copy_options::overwrite_existing,
                         error) &&
           !error;
}

bool copyFileToFolder(const std::u16string& source, const std::u16string& folder) {
    if (!canOpenFile(source) || !isDirectory(folder))
        return false;
    std::u16string target = folder;
    // target is not empty here, because isDirectory gives false for an empty path.
    if (target.back() != pathSeparator)
        target += pathSeparator;
    return copyFile(source, target + fileNameOf(source));
}

bool deleteFolder(const std::u16string& path) {
    if (path.empty() || path.size() > maxPathLength)
        return false;
    std::error_code error;
    const auto removed = fs::remove_all(toUtf8(path), error);
    // remove_all returns 0 when nothing existed, which gives false.
    return !error && removed > 0;
}

bool zipFolder(const std::u16string& folder, const std::u16string& zipPath) {
    const fs::path root = toUtf8(folder);
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error))
        entries.push_back(it->path());
    // The root is checked only after listing, so a root that is missing or not a folder fails
    // before any zip is created.
    if (error || !isFolder(root))
        return false;
    std::sort(entries.begin(), entries.end());  // the same folder gives the same zip

    zipFile zip = zipOpen64(toUtf8(zipPath).c_str(), APPEND_STATUS_CREATE);
    if (!zip)
        return false;
    bool added = true;
    for (const fs::path& entry : entries) {
        // symlink_status is used so that a link is never taken as a folder entry.
        const bool folderEntry = fs::is_directory(fs::symlink_status(entry, error));
        // The name is relative to the root with '/' separators, for example "sub/file.txt".
        std::string name = entry.lexically_relative(root).generic_string();
        if (folderEntry)
            name += '/';
        // Once an entry fails, && skips writing the rest, but the zip is still closed.
        added = added && addZipEntry(zip, entry, name, folderEntry);
    }
    return zipClose(zip, nullptr) == ZIP_OK && added;
}

}  // namespace QzPlugin
