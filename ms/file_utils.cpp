/*
 * Wraps Poco file and directory calls so that every failure except one becomes a false or zero
 * result rather than an exception. The exception is a directory that cannot be listed. Both array
 * kinds are read through one shared template, and the array overloads of writeWholeFile all pass
 * to the pointer-and-size form. Every read and time query first goes through pathExists, so null,
 * empty and missing paths are turned away before any Poco object is built.
 */
#include "ms/file_utils.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Timestamp.h>

#include <cstring>
#include <exception>
#include <utility>

namespace ms {

namespace {

// Reads the file into an array of either kind; out is untouched until the file is open.
template <class Array>
bool readInto(const char* path, Array& out) {
    // Returning here keeps a missing path from touching out or reaching the exception path.
    if (!pathExists(path))
        return false;
    try {
        // The stream is opened before the size is taken. A file that cannot be opened throws at
        // this point, while out still holds its old contents.
        Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
        const uint64_t size = Poco::File(path).getSize();
        out.resize_discard(static_cast<size_t>(size));
        // An empty file skips the read and succeeds with out empty. A short read, such as a file
        // that shrank after its size was taken, fails the stream, and out is emptied before
        // returning false.
        if (size != 0 && !in.read(out.data(), static_cast<std::streamsize>(size))) {
            out.resize_discard(0);
            return false;
        }
        return true;
    } catch (const std::exception&) {
        // Cannot be opened or sized, or the buffer cannot be allocated.
        return false;
    }
}

}  // namespace

bool pathExists(const char* path) {
    if (!path || !*path)
        return false;
    try {
        return Poco::File(path).exists();
    } catch (const std::exception&) {
        return false;
    }
}

uint64_t fileModifiedTime(const char* path) {
    if (!pathExists(path))
        return 0;
    try {
        const Poco::Timestamp::TimeVal us = Poco::File(path).getLastModified().epochMicroseconds();
        // Poco's microsecond value is signed. Without this test a time before 1970 would wrap to a
        // huge unsigned value, so it is mapped to 0.
        return us < 0 ? 0 : static_cast<uint64_t>(us);
    } catch (const std::exception&) {
        return 0;
    }
}

bool readWholeFile(const char* path, mu::AlignedVector<char>& out) {
    return readInto(path, out);
}

bool readWholeFile(const char* path, mu::SharedAlignedVector<char>& out) {
    // Checked here as well, so that a missing file returns before detach and a viewed array is
    // left exactly as it was.
    if (!pathExists(path))
        return false;
    out.detach();
    return readInto(path, out);
}

bool writeWholeFile(const char* path, const void* data, size_t size) {
    // A null pointer with size 0 is accepted and leaves the file truncated to zero bytes.
    if (!path || !*path || (!data && size != 0))
        return false;
    try {
        Poco::FileOutputStream file(path, std::ios::out | std::ios::binary | std::ios::trunc);
        if (size != 0)
            file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        // close flushes the buffered bytes, so good() is tested only after it. This catches a
        // write or flush failure that the write call alone would not surface.
        file.close();
        return file.good();
    } catch (const std::exception&) {
        return false;
    }
}

bool writeWholeFile(const char* path, const mu::AlignedVector<char>& data) {
    return writeWholeFile(path, data.data(), data.size());
}

bool writeWholeFile(const char* path, const mu::SharedAlignedVector<char>& data) {
    return writeWholeFile(path, data.data(), data.size());
}

void listFilesByTime(const std::string& dir, std::multimap<uint64_t, std::string>& out) {
    out.clear();
    // The default-constructed iterator is the end marker. The constructor's exception for an
    // unreadable directory is deliberately not caught.
    for (Poco::DirectoryIterator it(dir), end; it != end; ++it) {
        if (it->isDirectory())
            continue;
        std::string path = it->path();
        // A file removed between enumeration and this query gets time 0 and so sorts before every
        // other entry.
        const uint64_t time = fileModifiedTime(path.c_str());
        // A multimap inserts after the elements of an equal key, keeping enumeration order.
        out.emplace(time, std::move(path));
    }
}

bool hasPrefix(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool hasPrefix(const std::string& s, const char* prefix) {
    if (!prefix)
        return false;
    const size_t n = std::strlen(prefix);
    // The size test comes first, so memcmp never reads past the end of s.
    return s.size() >= n && std::memcmp(s.data(), prefix, n) == 0;
}

}  // namespace ms
