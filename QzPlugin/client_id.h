// The persistent client id: the first line of "cid.dat" in the launcher's folder
// "qz_launcher" under the user's local application data, read once per process.
// When the file cannot be opened a new id (32 upper-case hexadecimal digits) is
// made and written there, without a line end, readable by the user alone.
//
// When local application data is unknown, nothing is read or written: the id is
// made anew and kept in memory for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace QzPlugin {

// Longest first line read, in bytes; a longer line is cut there.
inline constexpr size_t clientIdLineLimit = 1024;

// Local application data + "/qz_launcher"; empty when local application data is
// unknown.
std::u16string launcherFolderPath();

// The launcher folder + "/cid.dat"; empty when the folder is unknown.
std::u16string clientIdFilePath();

// The first line of a file's bytes, without its line end ("\n" or "\r\n"), at most
// clientIdLineLimit bytes.
std::string firstLineOf(std::string_view bytes);

// The file's first line, without its line end ("\n" or "\r\n"), at most
// clientIdLineLimit bytes; empty when the path is not a regular file that opens.
std::string readFirstLine(const std::u16string& path);

// A new id: makeGuidHex, empty when the system gives no GUID.
std::string newClientId();

// Creates the file's folder when it is missing, then replaces the file's content
// with the id (no line end); a new file gets mode 0600. Nothing is written for an
// empty path, a symbolic link (dangling or not), anything but a regular file, or a
// file that does not open for writing.
void saveClientId(const std::u16string& path, const std::string& id);

// The id of the file when it opens, else a new id, which is then saved. Each call
// reads the file again.
std::string loadClientId();

// The process-wide id: loadClientId on first use (safe from any thread), the same
// text afterwards.
const std::string& storedClientId();

// Copies storedClientId with its NUL into the buffer when `capacity` bytes hold
// both; returns the id's length + 1 either way.
int32_t copyClientId(char* buffer, uint32_t capacity);

}  // namespace QzPlugin
