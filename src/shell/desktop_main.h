#pragma once
// Entry of the desktop program: staged update, start at log-on, the application and its event loop.
#include "core/result.h"
#include "webview/packed_assets.h"

#include <filesystem>
#include <functional>

namespace velko::shell {

// Exit codes: 0 after an installer was started or after quit_app, 101 when the configuration, the
// application or the window setup cannot be built.
int desktop_main(int argc, char** argv, const webview::PackedPage& page);

// The step that hands a staged update to its installer before any window exists; true when the
// installer was started. Test builds pass one with a recording launcher.
using StagedUpdateStep = std::function<Result<bool>(const std::filesystem::path& maintenance_folder)>;
int desktop_main(int argc, char** argv, const webview::PackedPage& page, const StagedUpdateStep& staged_update_step);

}  // namespace velko::shell
