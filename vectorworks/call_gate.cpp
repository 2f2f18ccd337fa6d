#include "vectorworks/call_gate.h"

#include <algorithm>

namespace vectorworks {

CallGate::Call::Call(CallGate& gate) : gate_(gate), outer_(current()), admitted_(gate.enter()) {
    current() = &gate_;
}

CallGate::Call::~Call() {
    current() = outer_;
    if (admitted_)
        gate_.leave();
}

CallGate*& CallGate::current() {
    thread_local CallGate* gate = nullptr;
    return gate;
}

bool CallGate::mayAct() {
    const CallGate* gate = current();
    return !gate || gate->open_;
}

bool CallGate::enter() {
    std::lock_guard lock(mutex_);
    if (!open_)
        return false;
    inside_.push_back(std::this_thread::get_id());
    return true;
}

void CallGate::leave() {
    {
        std::lock_guard lock(mutex_);
        if (auto it = std::find(inside_.begin(), inside_.end(), std::this_thread::get_id());
            it != inside_.end())
            inside_.erase(it);
    }
    idle_.notify_all();
}

bool CallGate::close(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Closed before the lock is taken: enter and act read the flag under the lock, so
    // neither a call nor a body starts from here, and a body that runs now (holding the
    // lock) is waited for only within the limit.
    open_ = false;
    std::unique_lock lock(mutex_, deadline);
    if (!lock.owns_lock())
        return false;
    const auto own = std::count(inside_.begin(), inside_.end(), std::this_thread::get_id());
    return idle_.wait_until(lock, deadline, [&] { return std::ssize(inside_) <= own; });
}

}  // namespace vectorworks
