// A unique folder under TMPDIR (or /tmp), removed with its content at the end.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace platform::test {

class TempFolder {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset; mkdtemp rewrites the six Xs in place, which is why the
        // pattern's own buffer is passed.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/platform_XXXXXX";
        if (mkdtemp(pattern.data()))
            path_ = pattern;
        else
            ADD_FAILURE() << "cannot create a folder from " << pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        // An empty path means mkdtemp failed, so nothing is removed; errors go to ignored so the
        // destructor never throws.
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& content) {
    // A temporary stream creates or truncates the file, writes content in binary mode and is
    // closed at the end of the statement.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets (or with null unsets) an environment variable and restores it at the end.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        // hadOld_ tells an empty old value apart from an absent one, so the destructor restores
        // exactly the earlier state.
        if (const char* old = std::getenv(name))
            old_ = old, hadOld_ = true;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnvironment() { hadOld_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the caller's pointer is kept, so the name text must outlive this object.
    const char* name_;
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace platform::test
