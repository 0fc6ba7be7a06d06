#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vd::test {

// Windows of the X display the test runs on (DISPLAY), by their X ids.

// Keeps one connection to the display open until the process ends. An X server such as
// Xvfb resets when its last client leaves, and a program starting during that reset
// cannot open the display; false when no display could be opened.
bool holdDisplay();

// A mapped top-level window with the title, or 0 when there is none.
unsigned long findWindow(const std::string& title);

// What the X server shows of the window, a pixel per entry, rows top down; empty when
// it cannot be read.
std::vector<std::uint32_t> shownPixels(unsigned long window, unsigned width, unsigned height);

// Sends the close request a window manager sends when the user closes the window.
bool requestClose(unsigned long window);

}  // namespace vd::test
