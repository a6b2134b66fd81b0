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

// True when GL runs on the processor: Mesa told so by LIBGL_ALWAYS_SOFTWARE (not "0"/"false"), or no DRM
// render node in `dri_folder`.
bool gl_on_processor(const platform::Environment& environment, const std::filesystem::path& dri_folder);

// WebKit's compositor draws the whole window again for every change, however small, unless it uses the
// damage it already tracks. With GL on the processor one whole frame costs about 20 ms of llvmpipe at
// 1280 x 720, so the handbrake screen, which changes with every live reply (about 28 a second), kept one
// and a half to two cores busy with the lever moving. Turned on where GL runs on the processor.
inline constexpr const char* kDamageCompositingFeature = "UseDamagingInformationForCompositing";

// Sets the switch in this process's environment, which the web processes inherit, when
// paint_on_processor holds for /dev/dri. Called while the process has one thread (setenv is not
// safe beside other threads' getenv), before the first web process starts.
void choose_painting(const platform::Environment& environment);

}  // namespace velko::webview
