#pragma once

namespace vd {

// Registers the script classes of the multimedia library's types into the current scope
// (vardo.sfml).
void registerSfmlModule();

// sfVector, sfTileVector and sfVector3f.
void exportSfmlVectors();

}  // namespace vd
