#pragma once

namespace vd {

// Installs the handlers that write "vorn.dmp" (signal, faulting address, call stack)
// in the working folder when the process crashes or terminates on an uncaught exception.
void installCrashDump();

}  // namespace vd
