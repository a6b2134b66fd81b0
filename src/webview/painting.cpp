#include "webview/painting.h"

#include "core/ascii.h"

namespace velko::webview {

bool software_renderer(std::string_view name) {
    const std::string lower = ascii_lower(name);
    // "swrast" also covers "kms_swrast", Mesa's driver name for both of its processor renderers;
    // "software rasterizer" is the renderer string of its older one.
    // Of the Vulkan devices zink may draw on, lavapipe calls itself llvmpipe; SwiftShader is the other.
    for (std::string_view software : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"}) {
        if (lower.find(software) != std::string::npos) return true;
    }
    return false;
}

Compositing choose_compositing(const platform::Environment& environment, const DisplayGl& gl) {
    for (const char* variable : kCompositingVariables) {
        if (environment.variable(variable)) return Compositing::webkit_choice;
    }
    auto name = gl.driver();
    // zink is GL on Vulkan; its renderer string names the Vulkan device it draws on.
    if (name == "zink") name = gl.renderer();
    return !name || software_renderer(*name) ? Compositing::never : Compositing::webkit_choice;
}

}  // namespace velko::webview
