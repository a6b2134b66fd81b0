#pragma once
// A handler for the local maker service that holds the first request to its path until the test
// lets go, so the program that sent it waits there (between a load of state.json and its save, or
// holding the maintenance mutex) while the test runs another program.
#include "support/maker_service.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velko::reliability {

class HeldRequest {
public:
    testing::Handler handler(testing::Reply reply) {
        return [this, reply](const testing::RecordedRequest&) {
            std::unique_lock lock(mutex_);
            if (arrived_++ == 0) {
                changed_.notify_all();
                changed_.wait_for(lock, std::chrono::minutes(5), [this] { return let_go_; });
            }
            return reply;
        };
    }
    bool wait_for_arrival() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::minutes(3), [this] { return arrived_ > 0; });
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        let_go_ = true;
        changed_.notify_all();
    }
    int arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool let_go_ = false;
};

}  // namespace velko::reliability
