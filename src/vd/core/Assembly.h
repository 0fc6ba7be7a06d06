#pragma once

#include "vd/foundation/Vec2.h"

namespace vd {

class GameManager;

// The managers above core, as the game manager reaches them: core cannot name them. The
// assembly at the top of the engine implements this once for the process.
class Assembly {
public:
    virtual ~Assembly() = default;

    // Makes every manager and system, in the order in which they read each other.
    virtual void make(GameManager& game) = 0;
    // Registers the core subsystems and the generic system's kinds of the higher floors,
    // after core's own.
    virtual void registerSubsystems(GameManager& game) = 0;
    // Cleanup's part above core: the input steps, the GUI and the connections.
    virtual void shutdown(GameManager& game) = 0;
    // Drops the connections and the role before the managers are made anew.
    virtual void resetConnections(GameManager& game) = 0;
    // Empties the caches of the higher floors (textures), after core's fonts.
    virtual void cleanCaches() = 0;
    // Withdraws what the manager's systems listen to on objects that may outlive it.
    virtual void release(GameManager& game) = 0;

    // The mouse relative to the window, in pixels; (0, 0) without a window.
    virtual PixelVector getMousePosition(const GameManager& game) const = 0;
    // False only while a focused page's text field has the keyboard.
    virtual bool hasInputFocus(const GameManager& game) const = 0;
};

}  // namespace vd
