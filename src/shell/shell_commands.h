#pragma once
// The program's commands whose bodies live in the shell (window commands and start at log-on),
// answered for the page's call.
#include "shell/aspect.h"
#include "webview/webview.h"

namespace velko::shell {

// False when the command is not one of these.
bool answer_shell_command(webview::App& app, AspectWindowState& aspect, const webview::CommandCall& call);

}  // namespace velko::shell
