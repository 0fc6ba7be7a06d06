#pragma once

namespace vd {

// The body of the module init function: fills the module tree of `vardo`, then makes the
// game manager through the assembly.
void initScriptModule();

// vardo.util and its contents.
void exportUtilModule();

}  // namespace vd
