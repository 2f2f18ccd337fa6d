// The process-wide implementation of a platform interface: the system's own unless
// a test has put a stand-in in its place for the life of a ScopedOverride.
//
// Overrides are meant for tests: install them before the code under test starts
// threads of its own and remove them after those threads ended.
#pragma once

#include <atomic>

namespace platform {

template <class Interface>
struct Installed {
    inline static std::atomic<Interface*> instance{nullptr};
};

// The installed stand-in, else `system`.
template <class Interface>
Interface& current(Interface& system) {
    Interface* installed = Installed<Interface>::instance.load();
    return installed ? *installed : system;
}

// Puts `replacement` in place for its lifetime and restores what was there before.
template <class Interface>
class ScopedOverride {
public:
    explicit ScopedOverride(Interface& replacement)
        : previous_(Installed<Interface>::instance.exchange(&replacement)) {}
    ~ScopedOverride() { Installed<Interface>::instance.store(previous_); }
    ScopedOverride(const ScopedOverride&) = delete;
    ScopedOverride& operator=(const ScopedOverride&) = delete;

private:
    Interface* previous_;
};

}  // namespace platform
