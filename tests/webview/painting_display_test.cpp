// How this process's web views paint, decided on a real display: the test's own Xvfb, with Mesa's
// zink made to draw through the processor's Vulkan device (lavapipe). Skipped where zink cannot start.
#include "webview/painting.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace velko::webview {
namespace {

TEST(PaintingDisplay, ZinkOnTheProcessorsVulkanPaintsWithoutCompositing) {
    for (const char* variable : kCompositingVariables) {
        if (std::getenv(variable)) GTEST_SKIP() << variable << " is set: WebKit's choice stays";
    }
    // Read when EGL loads its driver; zink takes a processor's device only where software is asked for.
    setenv("MESA_LOADER_DRIVER_OVERRIDE", "zink", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    GdkDisplay* display = gdk_display_get_default();
    const DisplayGl gl = display_gl(display);
    const auto driver = gl.driver();
    if (driver != "zink") GTEST_SKIP() << "zink cannot start here: the driver is " << driver.value_or("none");
    EXPECT_EQ(display_compositing(display), Compositing::never) << gl.renderer().value_or("no renderer");
}

}  // namespace
}  // namespace velko::webview
