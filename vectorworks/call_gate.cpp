/*
 * Each Call enters the gate when it is made and becomes its thread's current gate, putting back
 * the outer one when it ends. enter and leave keep one thread-id entry per admitted call under the
 * mutex. close and afterCalls both wait for that list to empty.
 */
#include "vectorworks/call_gate.h"

#include <algorithm>
#include <utility>

namespace vectorworks {

// outer_ is read before this call replaces it. current() is set even when the call is refused, so
// that mayAct inside a refused call sees the closed gate.
CallGate::Call::Call(CallGate& gate) : gate_(gate), outer_(current()), admitted_(gate.enter()) {
    current() = &gate_;
}

CallGate::Call::~Call() {
    current() = outer_;
    // Only an admitted call leaves, which matches the entry that enter pushed.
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
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        // Only one entry of this thread is erased, because nested calls on the same thread each
        // pushed their own.
        if (auto it = std::find(inside_.begin(), inside_.end(), std::this_thread::get_id());
            it != inside_.end())
            inside_.erase(it);
        if (inside_.empty())
            action = std::exchange(afterCalls_, nullptr);
    }
    idle_.notify_all();
    if (action)
        action();
}

bool CallGate::close(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    open_ = false;
    const auto own = std::count(inside_.begin(), inside_.end(), std::this_thread::get_id());
    // own is counted once at the close: closing from inside one call gives own 1, and the wait
    // ends when only that entry is left.
    return idle_.wait_for(lock, limit, [&] { return std::ssize(inside_) <= own; });
}

void CallGate::afterCalls(std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        if (!inside_.empty()) {
            afterCalls_ = std::move(action);
            return;
        }
    }
    action();
}

}  // namespace vectorworks
