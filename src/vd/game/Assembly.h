#pragma once

namespace vd {

class GameManager;

// Makes every manager and system of the game manager, in the order in which they read
// each other; the network manager only when there is none yet, for it outlives a
// reinitialisation.
void assemble(GameManager& game);

// Reads the logging configuration: the first thing the script module does.
void startLogging();
// Gives the process its assembly, then makes the game manager, which publishes itself as
// the singleton and vardo.game.
void startGame();

}  // namespace vd
