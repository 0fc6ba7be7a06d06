#pragma once

#include <string>

namespace vd {

// Whether the X display the window would use opens. SFML aborts the process when it
// does not, so the program asks first. name is set to the display's name either way.
bool canOpenDisplay(std::string& name);

}  // namespace vd
