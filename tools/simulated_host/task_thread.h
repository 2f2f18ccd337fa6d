// A worker thread with a queue of tasks: the simulated host's main thread and its
// graphics-system thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace simulated_host {

using namespace std::chrono_literals;

// A worker thread that runs queued tasks in order.
class TaskThread {
public:
    explicit TaskThread(const char* name);
    ~TaskThread();  // runs what is queued, then ends
    void post(std::function<void()> task);
    // Runs the task on the thread and waits for it. A task still running after the
    // limit means the host hung; the task may hold references into the caller, so the
    // process ends there with a message instead of going on.
    void run(std::function<void()> task, std::chrono::milliseconds limit = 30s);
    bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    const char* name_;
    std::thread thread_;
};

}  // namespace simulated_host
