/*
 * Counts what the windows of an X display repaint, through the XDamage extension. The constructor
 * opens a connection of its own, subscribes to the windows shown at that moment and then hands the
 * connection to a thread, which adds up rectangles and pixels until the destructor stops it. If
 * the display or the extension is unavailable, no thread starts and both figures stay 0.
 */
#include "screen_damage.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace velko::bench {

struct ScreenDamage::Counter {
    ::Display* display = nullptr;
    // The server assigns extension event numbers at run time, so XDamageNotify is only an offset
    // from this base.
    int event_base = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> rectangles{0}, pixels{0};
    std::thread thread;

    // The innermost shown windows of a useful size: the clients inside the window manager's frames.
    bool watch(Window parent) {
        Window root = 0, up = 0, *children = nullptr;
        unsigned n = 0;
        bool any = false;
        if (!XQueryTree(display, parent, &root, &up, &children, &n)) return false;
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a;
            if (!XGetWindowAttributes(display, children[i], &a) || a.map_state != IsViewable || a.width < 500) continue;
            any = true;
            // A window is subscribed only if no child of it qualified, so a frame and its client
            // are not both counted.
            if (!watch(children[i])) XDamageCreate(display, children[i], XDamageReportRawRectangles);
        }
        if (children) XFree(children);
        return any;
    }
    void count() {
        while (!stop) {
            // XNextEvent blocks on an empty queue; asking first lets the loop return to check
            // `stop`.
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != event_base + XDamageNotify) continue;
                const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
                rectangles += 1;
                pixels += static_cast<long>(damage.area.width) * damage.area.height;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

ScreenDamage::ScreenDamage(const std::string& display) : counter_(std::make_unique<Counter>()) {
    Counter& c = *counter_;
    c.display = XOpenDisplay(display.c_str());
    int error_base = 0;
    if (!c.display || !XDamageQueryExtension(c.display, &c.event_base, &error_base)) return;
    c.watch(DefaultRootWindow(c.display));
    // Sends the subscriptions before the thread takes over the connection.
    XSync(c.display, False);
    c.thread = std::thread([&c] { c.count(); });
}

ScreenDamage::~ScreenDamage() {
    counter_->stop = true;
    // Joined before closing, since the thread still uses the connection.
    if (counter_->thread.joinable()) counter_->thread.join();
    if (counter_->display) XCloseDisplay(counter_->display);
}

double ScreenDamage::rectangles() const { return static_cast<double>(counter_->rectangles.load()); }
double ScreenDamage::pixels() const { return static_cast<double>(counter_->pixels.load()); }

}  // namespace velko::bench
