#pragma once
// Entry of the desktop program: staged update, start at log-on, the application and its event loop.
#include "commands/environment.h"
#include "core/result.h"
#include "webview/packed_assets.h"

#include <filesystem>
#include <functional>

namespace velko::shell {

// Exit codes: 0 after an installer was started or after quit_app, 101 when the configuration, the
// application or the window setup cannot be built, or when the page's web process keeps ending.
// Once the event loop runs, the process ends when it ends, without waiting for running tasks.
int desktop_main(int argc, char** argv, const webview::PackedPage& page);

// The step that hands a staged update to its installer before any window exists; true when the
// installer was started. Test builds pass one with a recording launcher.
using StagedUpdateStep = std::function<Result<bool>(const std::filesystem::path& maintenance_folder)>;
int desktop_main(int argc, char** argv, const webview::PackedPage& page, const StagedUpdateStep& staged_update_step);
// A test build's program whose commands reach its own maker service.
int desktop_main(int argc, char** argv, const webview::PackedPage& page, const StagedUpdateStep& staged_update_step,
                 commands::CommandEnvironment environment);

}  // namespace velko::shell
