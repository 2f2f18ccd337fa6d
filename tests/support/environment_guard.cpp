// Compiled into every test program and fuzz replay beside the network guard: the
// environment gains or loses a name only while the program has one thread. glibc's setenv
// of a name the environment does not hold may move the environment array and free the old
// one under another thread's getenv, and unsetenv shifts the entries under such a walk
// (environment.h). So setenv, putenv, unsetenv and clearenv are defined here: a call that
// would add or remove a name while more than one thread runs prints the function, the name
// and the thread count and aborts the process, whoever made it (a test, Qt's qputenv,
// GLib's g_setenv, POCO's Environment). A change of an existing entry's value passes at any
// time, and so does anything while one thread runs. The test program exports these
// definitions as it does the network guard's (tests/CMakeLists.txt); each forwards to the
// next definition.
//
// Nothing here calls back into the environment functions, and the message is built on the
// stack and written with one write(2). Threads are counted (link_test::threadCount) only
// when a name would be added or removed, so a change of a value costs a scan of the
// environment only.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "tests/support/environment.h"

namespace {

// Whether the environment holds the name made of the first `length` characters of `name`.
bool holds(const char* name, std::size_t length) {
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return true;
    return false;
}

// A name setenv and unsetenv accept; they refuse any other (EINVAL) and change nothing.
bool isValidName(const char* name) {
    return name && *name && !std::strchr(name, '=');
}

// One line of text in a buffer of its own; what does not fit is left out.
class Line {
public:
    void add(const char* text, std::size_t length) {
        const std::size_t room = sizeof text_ - 1 - size_;
        const std::size_t taken = length < room ? length : room;
        std::memcpy(text_ + size_, text, taken);
        size_ += taken;
    }
    void add(const char* text) { add(text, std::strlen(text)); }
    void add(int number) {
        char digits[12];
        char* first = std::end(digits);
        do *--first = static_cast<char>('0' + number % 10);
        while ((number /= 10) > 0);
        add(first, static_cast<std::size_t>(std::end(digits) - first));
    }
    void writeTo(int fd) {
        text_[size_++] = '\n';
        [[maybe_unused]] const ssize_t written = ::write(fd, text_, size_);
    }

private:
    char text_[512];
    std::size_t size_ = 0;
};

// The function is about to add or remove (`change`) the name made of the first `length`
// characters of `name`: aborts when the process has more than one thread. A count that
// cannot be read (0) passes, as one thread.
void requireOneThread(const char* function, const char* change, const char* name,
                      std::size_t length) {
    const int threads = link_test::threadCount();
    if (threads <= 1)
        return;
    Line line;
    line.add("environment guard: ");
    line.add(function);
    line.add(" ");
    line.add(change);
    line.add(" \"");
    line.add(name, length);
    line.add("\" while ");
    line.add(threads);
    line.add(
        " threads run: a name is added only before any thread starts, and never removed "
        "(tests/support/environment.h)");
    line.writeTo(2);
    std::abort();
}

template <typename Function>
Function* next(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int setenv(const char* name, const char* value, int overwrite) noexcept {
    static auto* const real = next<decltype(setenv)>("setenv");
    if (isValidName(name) && !holds(name, std::strlen(name)))
        requireOneThread("setenv", "adds", name, std::strlen(name));
    return real(name, value, overwrite);
}

// "NAME=value" adds or changes NAME; glibc takes "NAME" alone as a removal.
int putenv(char* text) noexcept {
    static auto* const real = next<decltype(putenv)>("putenv");
    if (const char* equals = std::strchr(text, '=')) {
        const auto length = static_cast<std::size_t>(equals - text);
        if (!holds(text, length))
            requireOneThread("putenv", "adds", text, length);
    } else if (holds(text, std::strlen(text))) {
        requireOneThread("putenv", "removes", text, std::strlen(text));
    }
    return real(text);
}

int unsetenv(const char* name) noexcept {
    static auto* const real = next<decltype(unsetenv)>("unsetenv");
    if (isValidName(name) && holds(name, std::strlen(name)))
        requireOneThread("unsetenv", "removes", name, std::strlen(name));
    return real(name);
}

// Removes every name: the message names the first.
int clearenv() noexcept {
    static auto* const real = next<decltype(clearenv)>("clearenv");
    if (environ && *environ)
        requireOneThread("clearenv", "removes", *environ, std::strcspn(*environ, "="));
    return real();
}

}  // extern "C"
