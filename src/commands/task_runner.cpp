/*
 * Runs queued tasks on threads that are added when needed and kept until destruction, with one
 * mutex guarding the queue and the counters.
 */
#include "commands/task_runner.h"

namespace velko::commands {

TaskRunner::~TaskRunner() {
    {
        std::unique_lock lock(mutex_);
        // Waits before setting stopping_, so a task still running can spawn others and they are
        // run too.
        idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

void TaskRunner::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // A notified worker counts as idle until it wakes, so the queue length is compared: one idle
    // worker and two queued tasks start a thread.
    if (idle_workers_ < queue_.size()) workers_.emplace_back([this] { work(); });
    else wake_.notify_one();
}

void TaskRunner::wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
}

void TaskRunner::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_workers_;
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        --idle_workers_;
        if (queue_.empty()) return;  // stopping
        std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        task();
        // Frees the task's captures outside the lock and before it stops counting as running.
        task = nullptr;
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) idle_.notify_all();
    }
}

}  // namespace velko::commands
