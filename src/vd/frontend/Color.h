#pragma once

namespace vd {

// Registers Color into the current scope (vardo.graphic).
void exportColor();

}  // namespace vd
