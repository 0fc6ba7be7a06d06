#pragma once

#include <memory>

#include <SFML/System/Vector2.hpp>

namespace vd {

// Whether an X display can be opened. Without one SFML 2.5 aborts the process on its first
// keyboard, mouse, texture, shader or video-mode call, so those calls ask this first.
bool hasDisplay();

// The live state of keyboard, mouse and joysticks, checked: a device number outside SFML's
// tables (script input) answers not connected, not pressed or 0 instead of reading past
// them, and without a display the keyboard and mouse answer released and (0, 0).
class DeviceState {
public:
    virtual ~DeviceState();

    virtual bool isKeyPressed(int key) const;
    virtual bool isMouseButtonPressed(int button) const;
    virtual sf::Vector2i getMousePosition() const;
    virtual void setMousePosition(const sf::Vector2i& position) const;
    virtual bool isJoystickConnected(unsigned joystick) const;
    virtual unsigned getJoystickButtonCount(unsigned joystick) const;
    virtual bool hasJoystickAxis(unsigned joystick, int axis) const;
    virtual bool isJoystickButtonPressed(unsigned joystick, unsigned button) const;
    virtual float getJoystickAxisPosition(unsigned joystick, int axis) const;

    // The reader the input actions and the script classes use.
    static const DeviceState& get();
    // Replaces the reader (tests); an empty pointer brings back the live one.
    static void replace(std::shared_ptr<DeviceState> state);
};

// Joystick, Keyboard and Mouse with their enumerations, into the current scope (vardo.io).
void exportInputDevices();

}  // namespace vd
