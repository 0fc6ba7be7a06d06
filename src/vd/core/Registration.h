#pragma once

#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>

namespace vd {

class GameManager;

// Puts the engine into a known state before content is used: resets the game manager,
// registers the core and built-in systems and component kinds, runs every package's
// registration module and makes the content entities.
void registration(const boost::shared_ptr<GameManager>& game);

// Imports "<stem>.registration" of every package folder and calls its register, from the
// last folder to the first. A package that fails is logged and the next one follows; one
// without a registration module has nothing to register.
void registerPackages(const std::vector<boost::filesystem::path>& folders);

// Registers the function registration into the current scope.
void exportRegistration();

}  // namespace vd
