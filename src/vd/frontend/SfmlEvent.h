#pragma once

#include <SFML/Window/Event.hpp>

namespace vd {

// Window event kinds as scripts number them. SFML 2.5 inserts MouseWheelScrolled at 8 and
// four touch and sensor kinds before Count, so its own numbers never reach scripts.
enum class ScriptEventType {
    Closed = 0,
    Resized,
    LostFocus,
    GainedFocus,
    TextEntered,
    KeyPressed,
    KeyReleased,
    MouseWheelMoved,
    MouseButtonPressed,
    MouseButtonReleased,
    MouseMoved,
    MouseEntered,
    MouseLeft,
    JoystickButtonPressed,
    JoystickButtonReleased,
    JoystickMoved,
    JoystickConnected,
    JoystickDisconnected,
    Count,
};

// Count for a kind scripts have no number for.
ScriptEventType toScriptEventType(sf::Event::EventType type);
sf::Event::EventType fromScriptEventType(ScriptEventType type);

// Whether scenes and scripts are shown the event: only the kinds they have numbers for.
// SFML on X11 sends the old MouseWheelMoved beside every MouseWheelScrolled, so dropping the
// latter loses no wheel step.
bool isScriptEvent(const sf::Event& event);

// sfEvent with its nested detail classes and EventType, into the current scope.
void exportSfmlEvent();

}  // namespace vd
