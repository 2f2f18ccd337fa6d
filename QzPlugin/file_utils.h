// File and folder operations on wide (UTF-16) paths. Each reports failure only
// through its result and never throws.
#pragma once

#include <string>

namespace QzPlugin {

// Longest path, in UTF-16 code units, that createDirectories takes per folder level
// and deleteFolder takes at all.
inline constexpr size_t maxPathLength = 259;

// True when the path names a regular file that opens for reading. Folders, pipes
// and devices give false (and are never waited on).
bool canOpenFile(const std::u16string& path);

// True when the path names an existing folder.
bool isDirectory(const std::u16string& path);

// Creates every missing folder level of the path: for each '/' from the left (one
// is added at the end when missing), the prefix up to it is created unless it is an
// existing folder. False when a level cannot be created for any reason other than
// that it exists, or is longer than maxPathLength. An empty path creates nothing
// and gives true.
bool createDirectories(const std::u16string& path);

// Replaces the destination's content with the source's. False when the source is
// not a file that opens for reading, or the destination cannot be written in full.
bool copyFile(const std::u16string& source, const std::u16string& destination);

// Copies the source into the folder under its own file name. False, creating
// nothing, when the source does not open or the folder does not exist.
bool copyFileToFolder(const std::u16string& source, const std::u16string& folder);

// Deletes the folder (or file) with all its content. False when nothing was there,
// something could not be deleted, or the path is longer than maxPathLength.
bool deleteFolder(const std::u16string& path);

// Writes the folder's content, recursively, into a new zip file (replacing one
// already there). Entries are named relative to the folder, whose own name is not
// stored; folders are stored as entries ending in '/'. False when the zip file
// cannot be created, the folder cannot be read, or an entry cannot be written.
bool zipFolder(const std::u16string& folder, const std::u16string& zipPath);

}  // namespace QzPlugin
