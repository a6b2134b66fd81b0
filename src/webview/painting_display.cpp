// The display's GL, asked the cheap way: initialising EGL on the display the window opens on loads
// its driver (5-9 ms on a lightly loaded machine) and tells its name; creating a context to read the
// renderer string would start the renderer too (170-290 ms with llvmpipe). Only zink is asked for it:
// its driver name does not tell which Vulkan device it draws on (32-290 ms more at loads of 30-50).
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

#include <memory>

namespace velko::webview {

namespace {

constexpr unsigned kGlRenderer = 0x1F01;

// On a connection of its own to the display's server: EGL keeps one display per connection, and
// terminating it must not take WebKit's away. Opened at the first question, closed with the last copy.
class OwnConnection {
public:
    explicit OwnConnection(GdkDisplay* display) : display_(display) {}
    OwnConnection(const OwnConnection&) = delete;
    OwnConnection& operator=(const OwnConnection&) = delete;
    ~OwnConnection() {
        if (egl_ != EGL_NO_DISPLAY) eglTerminate(egl_);
#ifdef GDK_WINDOWING_X11
        if (x11_) XCloseDisplay(x11_);
#endif
#ifdef GDK_WINDOWING_WAYLAND
        if (wayland_) wl_display_disconnect(wayland_);
#endif
    }

    // Mesa names its driver (EGL_MESA_query_driver); another vendor's EGL is that vendor's driver.
    std::optional<std::string> driver() {
        if (!initialised()) return std::nullopt;
        using DriverName = const char* (*)(EGLDisplay);
        const auto named = reinterpret_cast<DriverName>(eglGetProcAddress("eglGetDisplayDriverName"));
        const char* name = named ? named(egl_) : nullptr;
        if (!name) name = eglQueryString(egl_, EGL_VENDOR);
        if (!name) return std::nullopt;
        return name;
    }

    // GL_RENDERER of a context without a surface, made current only while it is read.
    std::optional<std::string> renderer() {
        if (!initialised() || !eglBindAPI(EGL_OPENGL_ES_API)) return std::nullopt;
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 2, EGL_NONE};
        const EGLContext context = eglCreateContext(egl_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context == EGL_NO_CONTEXT) return std::nullopt;
        std::optional<std::string> name;
        if (eglMakeCurrent(egl_, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
            using GetString = const unsigned char* (*)(unsigned);
            const auto get = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
            if (const unsigned char* text = get ? get(kGlRenderer) : nullptr) name = reinterpret_cast<const char*>(text);
            eglMakeCurrent(egl_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        eglDestroyContext(egl_, context);
        return name;
    }

private:
    bool initialised() {
        if (tried_) return egl_ != EGL_NO_DISPLAY;
        tried_ = true;
        EGLDisplay egl = EGL_NO_DISPLAY;
#ifdef GDK_WINDOWING_X11
        if (GDK_IS_X11_DISPLAY(display_)) {
            x11_ = XOpenDisplay(DisplayString(gdk_x11_display_get_xdisplay(display_)));
            if (x11_) egl = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, x11_, nullptr);
        }
#endif
#ifdef GDK_WINDOWING_WAYLAND
        if (GDK_IS_WAYLAND_DISPLAY(display_)) {
            wayland_ = wl_display_connect(gdk_display_get_name(display_));
            if (wayland_) egl = eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, wayland_, nullptr);
        }
#endif
        if (egl != EGL_NO_DISPLAY && eglInitialize(egl, nullptr, nullptr)) egl_ = egl;
        return egl_ != EGL_NO_DISPLAY;
    }

    GdkDisplay* display_;
    bool tried_ = false;
    EGLDisplay egl_ = EGL_NO_DISPLAY;
#ifdef GDK_WINDOWING_X11
    Display* x11_ = nullptr;
#endif
#ifdef GDK_WINDOWING_WAYLAND
    wl_display* wayland_ = nullptr;
#endif
};

}  // namespace

DisplayGl display_gl(GdkDisplay* display) {
    auto own = std::make_shared<OwnConnection>(display);
    return {[own] { return own->driver(); }, [own] { return own->renderer(); }};
}

Compositing display_compositing(GdkDisplay* display) {
    static const Compositing choice = choose_compositing(platform::system_environment(), display_gl(display));
    return choice;
}

}  // namespace velko::webview
