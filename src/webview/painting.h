#pragma once
// How the web process paints the page. Without a GPU, Mesa runs GL on the processor (llvmpipe) and
// WebKit's GPU painting emulates a GPU there: more processor time and, on the home screen, about
// 150 MB more memory than WebKit's own processor painting, for the same picture. So without a GPU
// the page is painted on the processor; with one, WebKit's default (GPU painting) stays.
#include "platform/environment.h"

#include <filesystem>

namespace velko::webview {

// WebKit's switch for processor painting; a value the user set wins.
inline constexpr const char* kProcessorPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// True when the switch should be turned on: the user has not set it, and GL would run on the
// processor (Mesa told so by LIBGL_ALWAYS_SOFTWARE, or no DRM render node in `dri_folder`).
bool paint_on_processor(const platform::Environment& environment, const std::filesystem::path& dri_folder);

// Sets the switch in this process's environment, which the web processes inherit, when
// paint_on_processor holds for /dev/dri. Called while the process has one thread (setenv is not
// safe beside other threads' getenv), before the first web process starts.
void choose_painting(const platform::Environment& environment);

}  // namespace velko::webview
