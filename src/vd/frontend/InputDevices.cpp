/*
 * Answers questions about keyboard, mouse and joysticks for the engine and for Python. Callers go
 * through DeviceState::get, which returns one process-wide object that replace can swap for
 * another; the script functions take the same path, so a replacement is seen on both sides. The
 * default methods check ranges before calling SFML, and those for keyboard and mouse also need an
 * X display, answering "not pressed" or the origin without one. exportInputDevices builds the
 * classes Joystick, Keyboard and Mouse, each with its enumeration nested inside.
 */
#include "vd/frontend/InputDevices.h"

#include <X11/Xlib.h>

#include <boost/python.hpp>

#include <SFML/Window/Joystick.hpp>
#include <SFML/Window/Keyboard.hpp>
#include <SFML/Window/Mouse.hpp>

namespace bp = boost::python;

namespace vd {

bool hasDisplay()
{
    // Once found, the display is taken to stay; until then each call looks again. The
    // connection stays open: an X server such as Xvfb resets when its last client leaves,
    // and a window opened during that reset fails.
    static Display* display = nullptr;
    if (!display) {
        // A null name makes Xlib use the DISPLAY environment variable. A failed attempt leaves the
        // pointer null, so a display that appears later is still found.
        display = XOpenDisplay(nullptr);
    }
    return display != nullptr;
}

namespace {

// SFML keeps its joystick state in arrays indexed by this number, so Count itself is already out
// of range.
bool isJoystick(unsigned joystick)
{
    return joystick < sf::Joystick::Count;
}

// The axis is signed because scripts and JoyInput pass plain integers; both ends need a test
// before the cast to the enumeration.
bool isAxis(int axis)
{
    return axis >= 0 && axis < static_cast<int>(sf::Joystick::AxisCount);
}

// Created on first use and never left empty, since replace puts a default object in place of an
// empty pointer; get can therefore dereference it without a test.
std::shared_ptr<DeviceState>& currentState()
{
    static std::shared_ptr<DeviceState> state = std::make_shared<DeviceState>();
    return state;
}

}  // namespace

DeviceState::~DeviceState() = default;

bool DeviceState::isKeyPressed(int key) const
{
    // The lower bound also turns away sf::Keyboard::Unknown, which is -1. The display is asked for
    // last, so a code out of range does not open a connection.
    if (key < 0 || key >= sf::Keyboard::KeyCount || !hasDisplay()) {
        return false;
    }
    return sf::Keyboard::isKeyPressed(static_cast<sf::Keyboard::Key>(key));
}

bool DeviceState::isMouseButtonPressed(int button) const
{
    if (button < 0 || button >= sf::Mouse::ButtonCount || !hasDisplay()) {
        return false;
    }
    return sf::Mouse::isButtonPressed(static_cast<sf::Mouse::Button>(button));
}

sf::Vector2i DeviceState::getMousePosition() const
{
    // Without a display the answer is (0, 0), which a caller cannot tell from a cursor in the
    // corner.
    return hasDisplay() ? sf::Mouse::getPosition() : sf::Vector2i();
}

void DeviceState::setMousePosition(const sf::Vector2i& position) const
{
    if (hasDisplay()) {
        sf::Mouse::setPosition(position);
    }
}

// The joystick queries do not ask for a display, so they work in a process without one.
bool DeviceState::isJoystickConnected(unsigned joystick) const
{
    return isJoystick(joystick) && sf::Joystick::isConnected(joystick);
}

unsigned DeviceState::getJoystickButtonCount(unsigned joystick) const
{
    return isJoystick(joystick) ? sf::Joystick::getButtonCount(joystick) : 0;
}

bool DeviceState::hasJoystickAxis(unsigned joystick, int axis) const
{
    return isJoystick(joystick) && isAxis(axis) && sf::Joystick::hasAxis(joystick, static_cast<sf::Joystick::Axis>(axis));
}

bool DeviceState::isJoystickButtonPressed(unsigned joystick, unsigned button) const
{
    // The short-circuit order keeps both numbers within SFML's limits before the call.
    return isJoystick(joystick) && button < sf::Joystick::ButtonCount &&
           sf::Joystick::isButtonPressed(joystick, button);
}

float DeviceState::getJoystickAxisPosition(unsigned joystick, int axis) const
{
    if (!isJoystick(joystick) || !isAxis(axis)) {
        // JoyInput never counts this 0 as held, whatever its delta: 0 > 50, 0 < -50 and 0 < 0 are
        // all false.
        return 0.f;
    }
    return sf::Joystick::getAxisPosition(joystick, static_cast<sf::Joystick::Axis>(axis));
}

// The reference lasts until the next replace unless someone else holds the object, so fetch it
// again for each use instead of storing it.
const DeviceState& DeviceState::get()
{
    return *currentState();
}

void DeviceState::replace(std::shared_ptr<DeviceState> state)
{
    // An empty pointer brings back the default state that reads the real devices.
    currentState() = state ? std::move(state) : std::make_shared<DeviceState>();
}

namespace {

// Script arguments arrive as plain integers (enumeration members are integers too), so the
// range checks above see every value a script can pass.
float axisPosition(unsigned joystick, int axis)
{
    return DeviceState::get().getJoystickAxisPosition(joystick, axis);
}
// Like the other wrappers, this fetches the state at call time. Binding a method to one
// DeviceState object instead would leave scripts with the old object after a replace.
unsigned buttonCount(unsigned joystick)
{
    return DeviceState::get().getJoystickButtonCount(joystick);
}
bool hasAxis(unsigned joystick, int axis)
{
    return DeviceState::get().hasJoystickAxis(joystick, axis);
}
bool isJoystickButtonPressed(unsigned joystick, unsigned button)
{
    return DeviceState::get().isJoystickButtonPressed(joystick, button);
}
bool isConnected(unsigned joystick)
{
    return DeviceState::get().isJoystickConnected(joystick);
}
bool isKeyPressed(int key)
{
    return DeviceState::get().isKeyPressed(key);
}
bool isMouseButtonPressed(int button)
{
    return DeviceState::get().isMouseButtonPressed(button);
}
sf::Vector2i mousePosition()
{
    return DeviceState::get().getMousePosition();
}
void setMousePosition(const sf::Vector2i& position)
{
    DeviceState::get().setMousePosition(position);
}

// Empty types that only give Python a class to hang the static functions and enumerations on;
// bp::no_init keeps scripts from creating instances.
struct Joystick {};
struct Keyboard {};
struct Mouse {};

// The enumeration lands in whatever scope is current, so the caller must have the Keyboard class
// open as scope to get Keyboard.Key.
void exportKeys()
{
    using K = sf::Keyboard;
    bp::enum_<K::Key> key("Key");
    const char* letters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                             "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
    for (int i = 0; i < 26; ++i) {
        // Relies on SFML numbering the letters consecutively: index 2 gives K::A + 2, which is
        // K::C. The digits, numpad and function keys below work the same way.
        key.value(letters[i], static_cast<K::Key>(K::A + i));
    }
    const char* digits[] = {"Num0", "Num1", "Num2", "Num3", "Num4", "Num5", "Num6", "Num7", "Num8", "Num9"};
    for (int i = 0; i < 10; ++i) {
        key.value(digits[i], static_cast<K::Key>(K::Num0 + i));
    }
    // Names of SFML 2.0, which 2.5 keeps as deprecated aliases of the same numbers.
    const char* middle[] = {"Escape",   "LControl", "LShift",    "LAlt",      "LSystem",  "RControl",
                            "RShift",   "RAlt",     "RSystem",   "Menu",      "LBracket", "RBracket",
                            "SemiColon", "Comma",   "Period",    "Quote",     "Slash",    "BackSlash",
                            "Tilde",    "Equal",    "Dash",      "Space",     "Return",   "BackSpace",
                            "Tab",      "PageUp",   "PageDown",  "End",       "Home",     "Insert",
                            "Delete",   "Add",      "Subtract",  "Multiply",  "Divide",   "Left",
                            "Right",    "Up",       "Down"};
    for (int i = 0; i < static_cast<int>(std::size(middle)); ++i) {
        // The position in the table decides the code, so the names must follow SFML's order from
        // Escape to Down without a gap. "LControl" at index 1 becomes K::Escape + 1; a name
        // inserted or left out would shift every one after it.
        key.value(middle[i], static_cast<K::Key>(K::Escape + i));
    }
    const char* numpad[] = {"Numpad0", "Numpad1", "Numpad2", "Numpad3", "Numpad4",
                            "Numpad5", "Numpad6", "Numpad7", "Numpad8", "Numpad9"};
    for (int i = 0; i < 10; ++i) {
        key.value(numpad[i], static_cast<K::Key>(K::Numpad0 + i));
    }
    const char* functions[] = {"F1", "F2",  "F3",  "F4",  "F5",  "F6",  "F7", "F8",
                               "F9", "F10", "F11", "F12", "F13", "F14", "F15"};
    for (int i = 0; i < 15; ++i) {
        key.value(functions[i], static_cast<K::Key>(K::F1 + i));
    }
    // KeyCount is a limit, not a key; DeviceState::isKeyPressed answers false for it.
    key.value("Pause", K::Pause).value("KeyCount", K::KeyCount);
}

}  // namespace

// Each block's bp::scope makes its class the current scope until the closing brace. Without the
// braces Keyboard would be created inside Joystick, and Mouse inside Keyboard.
void exportInputDevices()
{
    {
        // Each staticmethod call has to follow the def of the same name, as it converts the
        // attribute already there. update is bound straight to SFML and so bypasses a state set
        // with replace; SFML needs it when no window is processing events.
        bp::scope joystick = bp::class_<Joystick>("Joystick", "The joysticks' state.", bp::no_init)
            .def("getAxisPosition", &axisPosition, (bp::arg("joystick"), bp::arg("axis")),
                 "Position of the axis, -100 to 100; 0 for a joystick or axis that does not exist.")
            .staticmethod("getAxisPosition")
            .def("getButtonCount", &buttonCount, bp::arg("joystick"))
            .staticmethod("getButtonCount")
            .def("hasAxis", &hasAxis, (bp::arg("joystick"), bp::arg("axis")))
            .staticmethod("hasAxis")
            .def("isButtonPressed", &isJoystickButtonPressed, (bp::arg("joystick"), bp::arg("button")))
            .staticmethod("isButtonPressed")
            .def("isConnected", &isConnected, bp::arg("joystick"))
            .staticmethod("isConnected")
            .def("update", &sf::Joystick::update, "Refreshes the joysticks' state.")
            .staticmethod("update");
        // The casts turn the constants into plain integers; their own enumeration type has no
        // Python conversion, and assigning them directly would raise an error.
        joystick.attr("Count") = static_cast<unsigned>(sf::Joystick::Count);
        joystick.attr("ButtonCount") = static_cast<unsigned>(sf::Joystick::ButtonCount);
        joystick.attr("AxisCount") = static_cast<unsigned>(sf::Joystick::AxisCount);
        using J = sf::Joystick;
        // Registering the enumeration also lets JoyInput.axis be read from script, since its
        // getter returns this type. Key and Button below do the same for KeyInput.key and
        // MouseInput.button.
        bp::enum_<J::Axis>("Axis")
            .value("X", J::X)
            .value("Y", J::Y)
            .value("Z", J::Z)
            .value("R", J::R)
            .value("U", J::U)
            .value("V", J::V)
            .value("PovX", J::PovX)
            .value("PovY", J::PovY);
    }
    {
        bp::scope keyboard = bp::class_<Keyboard>("Keyboard", "The keyboard's state.", bp::no_init)
            .def("isKeyPressed", &isKeyPressed, bp::arg("key"), "Whether the key is held; False without a display.")
            .staticmethod("isKeyPressed");
        exportKeys();
    }
    {
        bp::scope mouse = bp::class_<Mouse>("Mouse", "The mouse's state.", bp::no_init)
            .def("getPosition", &mousePosition, "The cursor on the desktop; (0, 0) without a display.")
            .staticmethod("getPosition")
            .def("isButtonPressed", &isMouseButtonPressed, bp::arg("button"))
            .staticmethod("isButtonPressed")
            .def("setPosition", &setMousePosition, bp::arg("position"), "Moves the cursor on the desktop.")
            .staticmethod("setPosition");
        using M = sf::Mouse;
        // ButtonCount is exported as a limit; passed as a button it fails the range check and
        // reads as not pressed.
        bp::enum_<M::Button>("Button")
            .value("Left", M::Left)
            .value("Right", M::Right)
            .value("Middle", M::Middle)
            .value("XButton1", M::XButton1)
            .value("XButton2", M::XButton2)
            .value("ButtonCount", M::ButtonCount);
    }
}

}  // namespace vd
