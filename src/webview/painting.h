#pragma once
// How the web view paints. WebKit composites the page with GL. Where GL is rendered on the processor
// (Mesa's llvmpipe, softpipe or swrast) or there is none, compositing emulates a GPU there: the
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

// `renderer` gives the name the display's GL reports (none where there is no GL); it is asked only
// when the user has not chosen.
Compositing choose_compositing(const platform::Environment& environment,
                               const std::function<std::optional<std::string>()>& renderer);

// The choice for this process's web views, made once, on the first caller's display.
Compositing display_compositing(_GdkDisplay* display);

}  // namespace velko::webview
