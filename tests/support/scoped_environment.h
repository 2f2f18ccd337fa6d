// A test's changes of the process environment, put back at the end of the scope: the
// one helper for them. It changes only variables that the test programs' main created
// before any thread started (the list in environment.cpp), and never unsets one.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <source_location>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/environment.h"

namespace link_test {

// Changes variables of the list until the end of the scope, then puts their old values
// back. A variable the environment does not hold fails the test at once: it belongs on
// the list in environment.cpp.
class ScopedEnvironment {
public:
    using Where = std::source_location;

    ScopedEnvironment() = default;
    ScopedEnvironment(const char* name, const std::string& value, Where where = Where::current()) {
        set(name, value, where);
    }
    ScopedEnvironment(std::initializer_list<std::pair<const char*, std::string>> values,
                      Where where = Where::current()) {
        for (const auto& [name, value] : values) set(name, value, where);
    }
    // No variable is ever unset: "" is read as unset.
    ScopedEnvironment(const char* name, std::nullptr_t) = delete;
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
            changeVariable(it->first.c_str(), it->second);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    // Changes one more variable, or one of these again; the end of the scope gives it the
    // value it had before this object first changed it.
    void set(const char* name, const std::string& value, Where where = Where::current()) {
        const char* old = std::getenv(name);
        if (!old) {
            const std::string message =
                std::string(name) +
                " is not in the environment: add it to the list of tests/support/environment.cpp, "
                "which creates it before any thread starts";
            ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << message;
            throw std::logic_error(message);
        }
        bool known = false;
        for (const auto& entry : saved_) known = known || entry.first == name;
        if (!known)
            saved_.emplace_back(name, old);
        changeVariable(name, value);
    }

private:
    std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace link_test
