/* What a window shows from the moment it maps: first_frames <window name> <seconds>.
 * Prints "ready" once it watches the screen; then, for each picture of the window taken as fast as the
 * server gives them, one line "frame <ms since the map> <colour of a uniform picture, or -> <light grey
 * pixels> <white pixels>". It stops after the first picture with more than one colour in it (the page has
 * drawn), or after <seconds>. Light grey is the toolkit's default window background, white the web
 * view's. The display must have no window manager, so the window maps straight onto the root. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static int named(Display* display, Window window, const char* name) {
    char* title = NULL;
    int same = XFetchName(display, window, &title) && title && strcmp(title, name) == 0;
    if (title) XFree(title);
    return same;
}

static int ignore_errors(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    Display* display = XOpenDisplay(NULL);
    if (!display) return 1;
    XSetErrorHandler(ignore_errors);
    const double limit_ms = atof(argv[2]) * 1000.0;
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);

    const double start = now_ms();
    Window window = 0;
    while (!window) {
        if (now_ms() - start > limit_ms) return 1;
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && named(display, event.xmap.window, argv[1])) window = event.xmap.window;
    }
    const double mapped = now_ms();
    while (now_ms() - mapped < limit_ms) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes)) return 1;
        XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (!image) continue;
        unsigned long first = XGetPixel(image, 0, 0), grey = 0, white = 0;
        int uniform = 1;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y) & 0xffffff;
                if (pixel != (first & 0xffffff)) uniform = 0;
                if (pixel == 0xf6f5f4) ++grey;
                if (pixel == 0xffffff) ++white;
            }
        }
        XDestroyImage(image);
        if (uniform) printf("frame %.0f %06lx %lu %lu\n", now_ms() - mapped, first & 0xffffff, grey, white);
        else printf("frame %.0f - %lu %lu\n", now_ms() - mapped, grey, white);
        fflush(stdout);
        if (!uniform) break;
    }
    XCloseDisplay(display);
    return 0;
}
