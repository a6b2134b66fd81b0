#include "webview/painting.h"

#include <cstdlib>
#include <system_error>

namespace velko::webview {

namespace {

bool has_render_node(const std::filesystem::path& dri_folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dri_folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return false;
}

}  // namespace

bool gl_on_processor(const platform::Environment& environment, const std::filesystem::path& dri_folder) {
    const auto software = environment.non_empty("LIBGL_ALWAYS_SOFTWARE");
    if (software && *software != "0" && *software != "false") return true;
    return !has_render_node(dri_folder);
}

bool paint_on_processor(const platform::Environment& environment, const std::filesystem::path& dri_folder) {
    return !environment.variable(kProcessorPaintingVariable) && gl_on_processor(environment, dri_folder);
}

void choose_painting(const platform::Environment& environment) {
    if (paint_on_processor(environment, "/dev/dri")) setenv(kProcessorPaintingVariable, "1", 0);
}

}  // namespace velko::webview
