// The simulated host's main thread: the queue of generic requests, notifications and
// the tool events delivered to the active tool's sink.
#include "tools/simulated_host/simulated_host.h"

namespace simulated_host {

using namespace platform::host;

// TaskThread::run executes the task on the main thread and waits up to limit.
void SimulatedHost::runOnMain(std::function<void()> task, std::chrono::milliseconds limit) {
    mainThread_.run(std::move(task), limit);
}

int SimulatedHost::runPendingRequests() {
    int count = 0;
    // Takes one handler at a time under the lock and runs it unlocked. A handler may therefore
    // post more requests, and this same loop runs them; the loop ends only when the queue is
    // empty.
    runOnMain([&] {
        for (;;) {
            RequestHandler handler;
            {
                std::lock_guard lock(mutex_);
                if (requests_.empty())
                    return;
                handler = std::move(requests_.front());
                requests_.pop_front();
            }
            record("request run");
            const bool answered = handler(*this);
            record(std::string("request answered ") + (answered ? "true" : "false"));
            ++count;
        }
    });
    return count;
}

bool SimulatedHost::waitForRequest(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate makes this return true at once if a request is already queued, and guards
    // against spurious wakeups.
    return requestQueued_.wait_for(lock, limit, [this] { return !requests_.empty(); });
}

void SimulatedHost::notify(int32_t code, uint64_t data) {
    runOnMain([&] {
        // Handlers are copied under the lock and called outside it, so a handler can add or remove
        // notifications without deadlocking on mutex_.
        std::vector<NotificationHandler> handlers;
        {
            std::lock_guard lock(mutex_);
            // Keys are (code, owner) pairs, so every owner registered for the code is called.
            for (auto& [key, handler] : notifications_)
                if (key.first == code)
                    handlers.push_back(handler);
        }
        for (auto& handler : handlers) handler(code, data);
    });
}

bool SimulatedHost::addNotification(int32_t code, const void* owner, NotificationHandler handler) {
    record("addNotification " + std::to_string(code));
    if (fails("addNotification"))
        return false;
    std::lock_guard lock(mutex_);
    // A second registration by the same owner for the same code replaces the first.
    notifications_[{code, owner}] = std::move(handler);
    return true;
}

void SimulatedHost::removeNotification(int32_t code, const void* owner) {
    record("removeNotification " + std::to_string(code));
    std::lock_guard lock(mutex_);
    notifications_.erase({code, owner});
}

bool SimulatedHost::postRequest(int32_t code, RequestHandler handler) {
    record("postRequest " + std::to_string(code));
    if (fails("postRequest"))
        return false;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(handler));
    }
    // Notified after the lock is released; this wakes waitForRequest.
    requestQueued_.notify_all();
    return true;
}

bool SimulatedHost::activateTool(ToolEventSink& sink) {
    bool activated = false;
    runOnMain([&] {
        {
            std::lock_guard lock(mutex_);
            // The mode bar is cleared before onActivate, so the sink paints it from nothing.
            buttons_.clear();
            help_.clear();
        }
        record("tool activate");
        activated = sink.onActivate(*this);
    });
    return activated;
}

void SimulatedHost::deactivateTool(ToolEventSink& sink) {
    runOnMain([&] {
        record("tool deactivate");
        sink.onDeactivate();
    });
}

void SimulatedHost::clickModeBarButton(ToolEventSink& sink, int32_t index) {
    runOnMain([&] {
        record("tool click " + std::to_string(index));
        sink.onModeBarButton(index);
    });
}

}  // namespace simulated_host
