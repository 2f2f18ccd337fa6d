/*
 * Runs tasks one at a time, in the order they were posted, on the single worker thread the
 * constructor starts. post and run share the deque, the mutex and the condition variable with
 * loop. run calls the task directly when it is already on the worker. Otherwise it queues the task
 * with a promise and blocks until the task completes or the limit passes.
 */
#include "tools/simulated_host/task_thread.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

namespace simulated_host {

// thread_ is declared after the queue state, so the worker starts only once mutex_, wake_ and
// tasks_ are constructed.
TaskThread::TaskThread(const char* name) : name_(name), thread_([this] { loop(); }) {}

TaskThread::~TaskThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void TaskThread::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
}

void TaskThread::run(std::function<void()> task, std::chrono::milliseconds limit) {
    // Queuing from the worker itself would wait on a queue that only this thread drains, so the
    // task runs inline.
    if (onThread()) {
        task();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    post([task = std::move(task), done] {
        task();
        done->set_value();
    });
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "simulated host: a task on the %s thread did not end within %lld ms\n",
                     name_, static_cast<long long>(limit.count()));
        std::abort();
    }
}

void TaskThread::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        // The queue is empty here only when stopping_ is set, so tasks posted before destruction
        // still run before the thread ends.
        if (tasks_.empty())
            return;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // The lock is released while the task runs, so the task and other threads can post without
        // deadlock.
        lock.unlock();
        task();
        lock.lock();
    }
}

}  // namespace simulated_host
