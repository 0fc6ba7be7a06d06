#pragma once

namespace vd::role {

// The process's role, read by every floor and set only by the network manager (and by
// the program, which has a window). A process starts standalone and neither host nor
// passthrough.
bool isHost();
bool isPassthrough();
// No window, GUI or drawing: a dedicated host, or the engine imported as a module.
bool isStandalone();

void setHost(bool host);
void setPassthrough(bool passthrough);
void setStandalone(bool standalone);

}  // namespace vd::role
