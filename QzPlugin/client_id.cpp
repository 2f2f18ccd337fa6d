/*
 * Builds the id file's path from local application data and reads the id, or makes and saves a new
 * one. loadClientId reads the file's first line when the file opens; otherwise it makes an id and
 * saves it. storedClientId keeps the first result in a function-local static, so the file is read
 * at most once through it. saveClientId writes with POSIX calls so it can check what it opened
 * before truncating.
 */
#include "QzPlugin/client_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "QzPlugin/file_utils.h"
#include "QzPlugin/guid_hex.h"
#include "QzPlugin/path_utils.h"
#include "QzPlugin/text_buffer.h"
#include "QzPlugin/text_conversion.h"
#include "platform/regular_file.h"

namespace QzPlugin {

std::u16string launcherFolderPath() {
    const std::u16string base = localAppDataFolder();
    // An empty base stays empty instead of becoming the root-level path "/qz_launcher".
    return base.empty() ? base : base + u"/qz_launcher";
}

std::u16string clientIdFilePath() {
    const std::u16string folder = launcherFolderPath();
    return folder.empty() ? folder : folder + u"/cid.dat";
}

std::string firstLineOf(std::string_view bytes) {
    // With no newline, find gives npos and the cut falls at clientIdLineLimit; substr clamps to
    // the size. For example, "AB\r\nC" gives "AB\r", then "AB".
    std::string_view line = bytes.substr(0, std::min(bytes.find('\n'), clientIdLineLimit));
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    return std::string(line);
}

std::string readFirstLine(const std::u16string& path) {
    std::string bytes;
    // A nonzero result from readPrefix counts as a failure and gives an empty id.
    if (path.empty() || platform::RegularFile(toUtf8(path)).readPrefix(bytes, clientIdLineLimit))
        return {};
    return firstLineOf(bytes);
}

std::string newClientId() {
    return makeGuidHex();
}

void saveClientId(const std::u16string& path, const std::string& id) {
    if (path.empty())
        return;
    const std::u16string folder = parentFolder(path);
    // O_CREAT does not create missing parent folders, so they are made first; if that fails, open
    // fails below and nothing is written.
    if (!isDirectory(folder))
        createDirectories(folder);
    // A link is never followed (a dangling one would have its target made) and only a
    // regular file is written; it is emptied once that is known.
    const int fd = ::open(toUtf8(path).c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    struct stat info;
    // O_NONBLOCK lets open return at once on a FIFO, and fstat then rejects it because it is not a
    // regular file.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return;
    }
    // Partial writes are resumed from where they stopped, and EINTR is retried. A zero or failed
    // write stops the loop and leaves the file short.
    for (size_t written = 0; written < id.size();) {
        const ssize_t put = ::write(fd, id.data() + written, id.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        written += size_t(put);
    }
    ::close(fd);
}

std::string loadClientId() {
    const std::u16string path = clientIdFilePath();
    // A missing file also fails canOpenFile and leads to a new id. An empty file gives an empty
    // id.
    if (!path.empty() && canOpenFile(path))
        return readFirstLine(path);
    std::string id = newClientId();
    saveClientId(path, id);
    return id;
}

const std::string& storedClientId() {
    static const std::string id = loadClientId();
    return id;
}

int32_t copyClientId(char* buffer, uint32_t capacity) {
    return copyTextToBuffer(std::string_view(storedClientId()), buffer, capacity);
}

}  // namespace QzPlugin
