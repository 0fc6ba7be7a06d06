#pragma once

#include <string>

namespace vd::test {

// Windows of the X display the test runs on (DISPLAY), by their X ids.

// Keeps one connection to the display open until the process ends. An X server such as
// Xvfb resets when its last client leaves, and a program starting during that reset
// cannot open the display; false when no display could be opened.
bool holdDisplay();

// A mapped top-level window with the title, or 0 when there is none.
unsigned long findWindow(const std::string& title);

// Sends the close request a window manager sends when the user closes the window.
bool requestClose(unsigned long window);

}  // namespace vd::test
