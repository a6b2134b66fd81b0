/*
 * Stands in for the system's toast layer and keeps what it is asked to show. Each fallible stage
 * first asks failure_at() whether a planned failure is due, so a failed call records nothing.
 * Toasts share ownership of the live counter, whereas notifiers refer to the system itself and
 * must not outlive it.
 */
#include "support/recording_toast.h"

namespace velko::agent {
namespace {

class RecordingToast : public SystemToast {
public:
    RecordingToast(ToastContent content, std::shared_ptr<int> live) : content(std::move(content)), live_(std::move(live)) {
        ++*live_;
    }
    ~RecordingToast() override { --*live_; }
    ToastContent content;

private:
    std::shared_ptr<int> live_;
};

}  // namespace

// Has to stay outside the unnamed namespace: the header's friend declaration means
// velko::agent::RecordingNotifier, which needs live_, shown_ and failure_at().
class RecordingNotifier : public SystemToastNotifier {
public:
    RecordingNotifier(RecordingToastSystem& system) : system_(system) { ++*system_.live_; }
    ~RecordingNotifier() override { --*system_.live_; }

    Result<void> show(SystemToast& toast) override {
        if (auto failure = system_.failure_at(RecordingToastSystem::Stage::show)) return *failure;
        // The cast is unchecked, so the toast must come from create_toast().
        system_.shown_.push_back(static_cast<RecordingToast&>(toast).content);
        return {};
    }

private:
    RecordingToastSystem& system_;
};

std::optional<Error> RecordingToastSystem::failure_at(Stage stage) {
    for (auto& failure : failures_) {
        if (failure.stage != stage) continue;
        // With nth = 3 two calls count down to 1 and the third fails; the entry stays, so later
        // calls fail too.
        if (failure.remaining > 1) {
            --failure.remaining;
            continue;
        }
        return make_error(failure.cause);
    }
    return std::nullopt;
}

void RecordingToastSystem::fail(Stage stage, std::string cause, int nth) {
    failures_.push_back({stage, std::move(cause), nth});
}

Result<void> RecordingToastSystem::initialise() {
    if (auto failure = failure_at(Stage::initialise)) return *failure;
    ++initialised_;
    return {};
}

void RecordingToastSystem::uninitialise() { ++uninitialised_; }

Result<std::unique_ptr<SystemToast>> RecordingToastSystem::create_toast(const ToastContent& content) {
    if (auto failure = failure_at(Stage::create_toast)) return *failure;
    return std::unique_ptr<SystemToast>(std::make_unique<RecordingToast>(content, live_));
}

Result<std::unique_ptr<SystemToastNotifier>> RecordingToastSystem::create_notifier(std::string_view app_id) {
    if (auto failure = failure_at(Stage::create_notifier)) return *failure;
    app_ids_.emplace_back(app_id);
    return std::unique_ptr<SystemToastNotifier>(std::make_unique<RecordingNotifier>(*this));
}

}  // namespace velko::agent
