#pragma once
// A toast layer for tests that records every call and every shown toast.
#include "agent/toast.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velko::agent {

// Records every call and every shown toast; each stage can be made to fail.
class RecordingToastSystem : public ToastSystem {
public:
    enum class Stage { initialise, create_toast, create_notifier, show };

    Result<void> initialise() override;
    void uninitialise() override;
    Result<std::unique_ptr<SystemToast>> create_toast(const ToastContent& content) override;
    Result<std::unique_ptr<SystemToastNotifier>> create_notifier(std::string_view app_id) override;
    void serve_shown(std::chrono::milliseconds limit) override { served_.push_back(limit); }

    // The stage fails with `cause` from its `nth` call on (1 = the next call).
    void fail(Stage stage, std::string cause, int nth = 1);

    const std::vector<ToastContent>& shown() const { return shown_; }
    const std::vector<std::string>& app_ids() const { return app_ids_; }
    int initialised() const { return initialised_; }
    int uninitialised() const { return uninitialised_; }
    const std::vector<std::chrono::milliseconds>& served() const { return served_; }
    // Toasts and notifiers created and not yet released.
    int live_objects() const { return *live_; }

private:
    struct Failure {
        Stage stage;
        std::string cause;
        int remaining;
    };
    std::optional<Error> failure_at(Stage stage);
    friend class RecordingNotifier;

    std::vector<Failure> failures_;
    std::vector<ToastContent> shown_;
    std::vector<std::string> app_ids_;
    std::vector<std::chrono::milliseconds> served_;
    int initialised_ = 0;
    int uninitialised_ = 0;
    std::shared_ptr<int> live_ = std::make_shared<int>(0);
};

}  // namespace velko::agent
