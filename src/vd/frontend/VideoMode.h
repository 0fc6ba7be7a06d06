#pragma once

namespace vd {

// VideoMode and VideoModeList, into the current scope (vardo.graphic).
void exportVideoMode();

}  // namespace vd
