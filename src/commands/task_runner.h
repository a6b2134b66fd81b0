#pragma once
// Worker threads for the task commands. Every task starts at once: a new worker is started when
// none is idle, so a long firmware install never holds back an account request. Nothing is
// cancelled; the destructor waits for every task that was started, so a program that must end at
// once with tasks in flight ends without destroying its runner (as the desktop program does).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velko::commands {

class TaskRunner {
public:
    TaskRunner() = default;
    ~TaskRunner();
    TaskRunner(const TaskRunner&) = delete;
    TaskRunner& operator=(const TaskRunner&) = delete;

    void spawn(std::function<void()> task);
    // Blocks until no task is queued or running.
    void wait_idle();

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    std::size_t idle_workers_ = 0;
    std::size_t running_ = 0;
    bool stopping_ = false;
};

}  // namespace velko::commands
