// File, path and text helpers of the maker's common utilities, on wide (UTF-16)
// paths. The file helpers report failure by their result and raise nothing; the two
// strict text conversions raise std::range_error("bad conversion") on invalid input.
// Paths use this platform's separator '/'.
#pragma once

#include <memory>
#include <string>

#include "platform/named_mutex.h"

namespace common_utils {

// Deletes the folder with everything in it; true when it was deleted.
bool delete_directory_tree(const std::u16string& folder);
// Copies the file into the folder under its own name; false when the file does not
// open for reading or the folder does not exist.
bool copy_file_into_directory(const std::u16string& file, const std::u16string& folder);
// Replaces the target's content with the source's bytes; false when either file
// does not open.
bool copy_file_bytes(const std::u16string& source, const std::u16string& target);

// The text before the last separator after one trailing separator is dropped; the
// whole text when it has none.
std::u16string parent_directory(const std::u16string& path);
// The text after the last separator; the whole text when it has none.
std::u16string file_name_of(const std::u16string& path);
// The text after the last "."; the whole text when it has none.
std::u16string file_extension(const std::u16string& path);
// Replaces every occurrence of the pattern, left to right, going on after each
// inserted replacement; changes `text` in place and returns it.
std::u16string& replace_all_wide(std::u16string& text, const std::u16string& pattern,
                                 const std::u16string& replacement);

// Narrow text of the system code page (UTF-8 here), up to its first NUL.
std::u16string ansi_to_wide(const std::string& text);
// UTF-8 text up to its first NUL; invalid sequences become U+FFFD.
std::u16string utf8_cstr_to_wide(const char* text);
// Strict UTF-16 to UTF-8; a lone surrogate raises "bad conversion".
std::string utf16_to_utf8(const std::u16string& text);
// Strict UTF-8 to UCS-2 (one unit per character); invalid UTF-8 or a character
// outside the Basic Multilingual Plane raises "bad conversion".
std::u16string utf8_to_wide(const std::string& text);
// The low byte of each UTF-16 unit, same length (exact for ASCII only).
std::string wide_to_narrow_bytes(const std::u16string& text);

// The user's local application-data folder; empty when it cannot be told.
std::u16string local_app_data_path();
// Whether the path exists and is a folder.
bool directory_exists(const std::u16string& path);
// Whether the path is a file that opens for reading.
bool file_readable(const std::u16string& path);
// Creates every missing folder of the path; true when every level exists afterwards.
bool create_directories(const std::u16string& path);

// A mutex shared by every process of this user that opens the same name (see
// platform/named_mutex.h), not locked; the caller owns the handle. Null when the name
// is empty, its UTF-8 form is longer than 200 bytes, or the mutex cannot be opened.
std::unique_ptr<platform::NamedMutex> create_named_mutex(const std::u16string& name);

}  // namespace common_utils
