#pragma once
// How the web view paints. WebKit composites the page with GL. Where GL is rendered on the processor
// (Mesa's llvmpipe, softpipe or swrast, or its zink on a processor's Vulkan: lavapipe, SwiftShader)
// or there is none, compositing emulates a GPU there: the
// handbrake screen with the lever moving took more than a whole core and the home screen about 200 MB
// more than painting without compositing, for the same picture. So there the page is painted without
// compositing; with a GPU, WebKit's own choice stays.
#include "platform/environment.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct _GdkDisplay;

namespace velko::webview {

enum class Compositing { webkit_choice, never };

// WebKit's own switches for compositing: one the user set wins, and the display's GL is not asked.
inline constexpr const char* kCompositingVariables[] = {"WEBKIT_DISABLE_COMPOSITING_MODE",
                                                        "WEBKIT_FORCE_COMPOSITING_MODE"};

// True for the name of a GL renderer or driver that draws on the processor.
bool software_renderer(std::string_view name);

// What the display's GL is asked; none where there is no GL. Its driver's name comes cheaply; the
// renderer's name starts the renderer, so it is asked only of a driver whose name does not tell
// where it draws (zink, GL on whichever Vulkan device it found).
struct DisplayGl {
    std::function<std::optional<std::string>()> driver;
    std::function<std::optional<std::string>()> renderer;
};

// The display's GL is asked only when the user has not chosen.
Compositing choose_compositing(const platform::Environment& environment, const DisplayGl& gl);

// The display's GL through a connection of this process's own to the display's server.
DisplayGl display_gl(_GdkDisplay* display);

// The choice for this process's web views, made once, on the first caller's display.
Compositing display_compositing(_GdkDisplay* display);

}  // namespace velko::webview
