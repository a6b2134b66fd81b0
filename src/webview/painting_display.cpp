// The display's GL, asked the cheap way: initialising EGL on the display the window opens on loads
// its driver (5-9 ms on a lightly loaded machine) and tells its name; creating a context to read the
// renderer string would start the renderer too (170-290 ms with llvmpipe).
#include "platform/environment.h"
#include "webview/painting.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif

namespace velko::webview {

namespace {

// Mesa names its driver (EGL_MESA_query_driver); another vendor's EGL is that vendor's driver.
std::optional<std::string> driver_name(EGLenum platform, void* native) {
    const EGLDisplay egl = eglGetPlatformDisplay(platform, native, nullptr);
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return std::nullopt;
    using DriverName = const char* (*)(EGLDisplay);
    const auto named = reinterpret_cast<DriverName>(eglGetProcAddress("eglGetDisplayDriverName"));
    const char* name = named ? named(egl) : nullptr;
    if (!name) name = eglQueryString(egl, EGL_VENDOR);
    std::optional<std::string> result;
    if (name) result = name;
    eglTerminate(egl);
    return result;
}

// On a connection of its own to the display's server: EGL keeps one display per connection, and
// terminating it must not take WebKit's away.
std::optional<std::string> display_driver_name(GdkDisplay* display) {
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        Display* own = XOpenDisplay(DisplayString(gdk_x11_display_get_xdisplay(display)));
        if (!own) return std::nullopt;
        auto name = driver_name(EGL_PLATFORM_X11_KHR, own);
        XCloseDisplay(own);
        return name;
    }
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        wl_display* own = wl_display_connect(gdk_display_get_name(display));
        if (!own) return std::nullopt;
        auto name = driver_name(EGL_PLATFORM_WAYLAND_KHR, own);
        wl_display_disconnect(own);
        return name;
    }
#endif
    return std::nullopt;
}

}  // namespace

Compositing display_compositing(GdkDisplay* display) {
    static const Compositing choice =
        choose_compositing(platform::system_environment(), [display] { return display_driver_name(display); });
    return choice;
}

}  // namespace velko::webview
