#pragma once
// Entry of the desktop program: staged update, start at log-on, the application and its event loop.
#include "webview/packed_assets.h"

namespace velko::shell {

// Exit codes: 0 after an installer was started or after quit_app, 101 when the configuration, the
// application or the window setup cannot be built.
int desktop_main(int argc, char** argv, const webview::PackedPage& page);

}  // namespace velko::shell
