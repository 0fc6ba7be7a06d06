/*
 * Tests the default X display by opening a connection and closing it at once.
 */
#include "Display.h"

#include <X11/Xlib.h>

namespace vd {

bool canOpenDisplay(std::string& name)
{
    const char* display = XDisplayName(nullptr);
    // Set before the attempt, so a failed open can still be reported by name.
    name = display ? display : "";
    ::Display* opened = XOpenDisplay(nullptr);
    if (!opened) {
        return false;
    }
    XCloseDisplay(opened);
    return true;
}

}  // namespace vd
