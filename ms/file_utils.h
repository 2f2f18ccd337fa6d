// Small file-system helpers through which assets are loaded from and saved to disk.
// None of them throws except listFilesByTime (see there); none creates directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "mu/aligned_vector.h"

namespace ms {

// Whether an entry (file or directory) exists at path. False for a null or empty path
// and on any error while asking.
bool pathExists(const char* path);

// The entry's last-write time in microseconds since 1970-01-01 00:00 UTC; 0 when it
// does not exist, the query fails, or the time lies before 1970.
uint64_t fileModifiedTime(const char* path);

// Replaces out with the whole content of the file at path. False, with out unchanged,
// for a null or empty path, a missing file, or one that cannot be opened; false, with
// out empty, when fewer bytes could be read than the file system reported. Growth
// follows the array's discarding resize (old contents are not kept).
bool readWholeFile(const char* path, mu::AlignedVector<char>& out);
// The same; borrowed bytes are first copied into owned storage.
bool readWholeFile(const char* path, mu::SharedAlignedVector<char>& out);

// Creates the file at path, or replaces its content, so that it holds exactly the given
// bytes. False for a null or empty path, a null data pointer with a nonzero size, a
// file that cannot be opened, or bytes that could not all be written.
bool writeWholeFile(const char* path, const void* data, size_t size);
bool writeWholeFile(const char* path, const mu::AlignedVector<char>& data);
bool writeWholeFile(const char* path, const mu::SharedAlignedVector<char>& data);

// Empties out, then adds every file (not directory) directly inside dir, keyed by its
// fileModifiedTime, with the directory's path joined with the entry's name as value.
// Files of equal time keep the directory's enumeration order. Errors while listing
// (a missing directory, say) propagate as Poco exceptions.
void listFilesByTime(const std::string& dir, std::multimap<uint64_t, std::string>& out);

// True when prefix is empty or s begins with it.
bool hasPrefix(const std::string& s, const std::string& prefix);
// The same with a C-string prefix; false for a null prefix.
bool hasPrefix(const std::string& s, const char* prefix);

}  // namespace ms
