/*
 * Refuses each window operation with the same kNoWindowText error, so commands get a rejection
 * where there is no window.
 */
#include "commands/window_ops.h"

#include <string>

namespace velko::commands {

namespace {

class HeadlessWindowOps final : public WindowOps {
public:
    Result<bool> aspect_maximize_state() override { return refused(); }
    Result<bool> toggle_aspect_maximize(std::string_view) override { return refused(); }
    Result<void> start_window_drag(std::string_view) override { return refused(); }
    Result<void> quit_app() override { return refused(); }

private:
    static Error refused() { return Error(std::string(kNoWindowText)); }
};

}  // namespace

WindowOps& headless_window_ops() {
    // One shared object, made on the first call and kept until the program ends, so callers may
    // hold the reference.
    static HeadlessWindowOps ops;
    return ops;
}

}  // namespace velko::commands
