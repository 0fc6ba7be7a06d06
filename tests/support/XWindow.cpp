/*
 * Finds, reads and closes other programs' windows through plain Xlib calls. A window id belongs to
 * the X server, not to a connection, so findWindow, shownPixels and requestClose open a short
 * connection of their own, and an id from one works in the next. The connection of holdDisplay
 * stays open beside them, so the server keeps a client in between.
 */
#include "support/XWindow.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vd::test {

namespace {

class Connection {
public:
    Connection() : display(XOpenDisplay(nullptr)) {}
    ~Connection()
    {
        if (display) {
            XCloseDisplay(display);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display;
};

}  // namespace

bool holdDisplay()
{
    // Leaked on purpose: it must outlive every program the tests start.
    static Display* held = [] {
        // At most 50 tries 100 ms apart, so about five seconds. The static keeps the outcome, a
        // failure included: later calls return it without trying again.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (Display* display = XOpenDisplay(nullptr)) {
                return display;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return static_cast<Display*>(nullptr);
    }();
    return held != nullptr;
}

unsigned long findWindow(const std::string& title)
{
    Connection x;
    if (!x.display) {
        return 0;
    }
    ::Window root = DefaultRootWindow(x.display);
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    unsigned long found = 0;
    if (XQueryTree(x.display, root, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            XWindowAttributes attributes{};
            // XQueryTree lists children from the bottom of the stack up, so of two windows with
            // the same title the lower one wins. The null check must come before the comparison
            // with name.
            if (XFetchName(x.display, children[i], &name) && name && title == name &&
                XGetWindowAttributes(x.display, children[i], &attributes) && attributes.map_state == IsViewable) {
                found = children[i];
            }
            if (name) {
                XFree(name);
            }
        }
        if (children) {
            XFree(children);
        }
    }
    return found;
}

std::vector<std::uint32_t> shownPixels(unsigned long window, unsigned width, unsigned height)
{
    Connection x;
    std::vector<std::uint32_t> pixels;
    if (!x.display) {
        return pixels;
    }
    XImage* image = XGetImage(x.display, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image) {
        return pixels;
    }
    pixels.reserve(static_cast<std::size_t>(width) * height);
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x0 = 0; x0 < width; ++x0) {
            // This is the raw pixel value: where red, green and blue sit depends on the window's
            // visual.
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, static_cast<int>(x0), static_cast<int>(y))));
        }
    }
    XDestroyImage(image);
    return pixels;
}

bool requestClose(unsigned long window)
{
    Connection x;
    if (!x.display) {
        return false;
    }
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With no event mask the event goes to the client that created the window. The result tells
    // that it was sent, not that the program closed.
    bool sent = XSendEvent(x.display, window, False, NoEventMask, &event) != 0;
    XSync(x.display, False);
    return sent;
}

}  // namespace vd::test
