/*
 * Translates between SFML's event numbers and the stable ones scripts use, and exposes sf::Event
 * to Python on top of that translation. The two conversion functions are inverses for the kinds
 * scripts know, and each answers with its own Count for anything else. The Python `type` property
 * goes through them, while the detail attributes reach straight into the SFML event. Both
 * conversions rely on the order of the two enums, so a change to either enum has to be matched in
 * them.
 */
#include "vd/frontend/SfmlEvent.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

ScriptEventType toScriptEventType(sf::Event::EventType type)
{
    // The kinds before MouseWheelScrolled, 0 to 7, have the same number on both sides.
    if (type < sf::Event::MouseWheelScrolled) {
        return static_cast<ScriptEventType>(type);
    }
    // Past the gap, SFML's numbers are one higher: MouseMoved is 11 there and 10 for scripts. The
    // upper bound keeps out the touch and sensor kinds, which would otherwise land on Count or
    // beyond.
    if (type > sf::Event::MouseWheelScrolled && type <= sf::Event::JoystickDisconnected) {
        return static_cast<ScriptEventType>(type - 1);
    }
    return ScriptEventType::Count;
}

sf::Event::EventType fromScriptEventType(ScriptEventType type)
{
    auto number = static_cast<int>(type);
    // Count itself is refused here too, so only 0 to 17 are converted.
    if (number < 0 || number >= static_cast<int>(ScriptEventType::Count)) {
        return sf::Event::Count;
    }
    if (type < ScriptEventType::MouseButtonPressed) {
        return static_cast<sf::Event::EventType>(number);
    }
    // Steps over MouseWheelScrolled: MouseButtonPressed goes from 8 to 9 and JoystickDisconnected
    // from 17 to 18. MouseWheelScrolled is therefore never a result.
    return static_cast<sf::Event::EventType>(number + 1);
}

bool isScriptEvent(const sf::Event& event)
{
    return toScriptEventType(event.type) != ScriptEventType::Count;
}

namespace {

// Reads as Count for a kind without a script number, such as a touch event.
ScriptEventType getType(const sf::Event& event)
{
    return toScriptEventType(event.type);
}

// Changes only the kind and leaves the detail as it was, so a script building an event sets the
// matching detail as well.
void setType(sf::Event& event, ScriptEventType type)
{
    event.type = fromScriptEventType(type);
}

// The detail attributes are live parts of the event they come from.
template <class Detail>
void addDetail(bp::class_<sf::Event>& cls, const char* name, Detail sf::Event::*member)
{
    // The getter returns a reference into the event and keeps the event alive while that reference
    // exists, so `event.key.code = x` in a script changes the event itself. The details share one
    // union in sf::Event: writing one overwrites the bytes of the others.
    cls.add_property(name, bp::make_getter(member, bp::return_internal_reference<>()),
                     bp::make_setter(member));
}

}  // namespace

void exportSfmlEvent()
{
    bp::class_<sf::Event> event("sfEvent", "A window event; only the detail matching `type` is meaningful.",
                                bp::init<>());
    {
        // While this scope lives, registrations become attributes of sfEvent, as in
        // sfEvent.EventType.KeyPressed. The closing brace restores the outer scope.
        bp::scope inEvent = event;
        bp::enum_<ScriptEventType>("EventType")
            .value("Closed", ScriptEventType::Closed)
            .value("Resized", ScriptEventType::Resized)
            .value("LostFocus", ScriptEventType::LostFocus)
            .value("GainedFocus", ScriptEventType::GainedFocus)
            .value("TextEntered", ScriptEventType::TextEntered)
            .value("KeyPressed", ScriptEventType::KeyPressed)
            .value("KeyReleased", ScriptEventType::KeyReleased)
            .value("MouseWheelMoved", ScriptEventType::MouseWheelMoved)
            .value("MouseButtonPressed", ScriptEventType::MouseButtonPressed)
            .value("MouseButtonReleased", ScriptEventType::MouseButtonReleased)
            .value("MouseMoved", ScriptEventType::MouseMoved)
            .value("MouseEntered", ScriptEventType::MouseEntered)
            .value("MouseLeft", ScriptEventType::MouseLeft)
            .value("JoystickButtonPressed", ScriptEventType::JoystickButtonPressed)
            .value("JoystickButtonReleased", ScriptEventType::JoystickButtonReleased)
            .value("JoystickMoved", ScriptEventType::JoystickMoved)
            .value("JoystickConnected", ScriptEventType::JoystickConnected)
            .value("JoystickDisconnected", ScriptEventType::JoystickDisconnected)
            .value("Count", ScriptEventType::Count);

        using JB = sf::Event::JoystickButtonEvent;
        bp::class_<JB>("JoystickButtonEvent", bp::init<>())
            .def_readwrite("joystickId", &JB::joystickId)
            .def_readwrite("button", &JB::button);
        using JC = sf::Event::JoystickConnectEvent;
        bp::class_<JC>("JoystickConnectEvent", bp::init<>()).def_readwrite("joystickId", &JC::joystickId);
        using JM = sf::Event::JoystickMoveEvent;
        bp::class_<JM>("JoystickMoveEvent", bp::init<>())
            .def_readwrite("joystickId", &JM::joystickId)
            .def_readwrite("axis", &JM::axis)
            .def_readwrite("position", &JM::position);
        using K = sf::Event::KeyEvent;
        // `code` is an sf::Keyboard::Key, so Python can read it only with a converter registered
        // for that enum. The same holds for the mouse `button` and the joystick `axis`, but the
        // joystick `button` is a plain number.
        bp::class_<K>("KeyEvent", bp::init<>())
            .def_readwrite("code", &K::code)
            .def_readwrite("alt", &K::alt)
            .def_readwrite("control", &K::control)
            .def_readwrite("shift", &K::shift)
            .def_readwrite("system", &K::system);
        using MB = sf::Event::MouseButtonEvent;
        bp::class_<MB>("MouseButtonEvent", bp::init<>())
            .def_readwrite("button", &MB::button)
            .def_readwrite("x", &MB::x)
            .def_readwrite("y", &MB::y);
        using MM = sf::Event::MouseMoveEvent;
        bp::class_<MM>("MouseMoveEvent", bp::init<>()).def_readwrite("x", &MM::x).def_readwrite("y", &MM::y);
        using MW = sf::Event::MouseWheelEvent;
        // The detail of MouseWheelMoved, with whole steps in `delta`. The detail of
        // MouseWheelScrolled is not bound, in line with that kind having no script number.
        bp::class_<MW>("MouseWheelEvent", bp::init<>())
            .def_readwrite("delta", &MW::delta)
            .def_readwrite("x", &MW::x)
            .def_readwrite("y", &MW::y);
        using S = sf::Event::SizeEvent;
        bp::class_<S>("SizeEvent", bp::init<>()).def_readwrite("width", &S::width).def_readwrite("height", &S::height);
        using T = sf::Event::TextEvent;
        // `unicode` is a code point and reads as an integer: "A" arrives as 65.
        bp::class_<T>("TextEvent", bp::init<>()).def_readwrite("unicode", &T::unicode);
    }
    event.add_property("type", &getType, &setType, "The kind, in the script numbering.");
    // One detail can serve several kinds: joystickConnect covers both connecting and
    // disconnecting, and mouseButton both press and release. Kinds such as Closed or MouseEntered
    // have no detail.
    addDetail(event, "joystickButton", &sf::Event::joystickButton);
    addDetail(event, "joystickConnect", &sf::Event::joystickConnect);
    addDetail(event, "joystickMove", &sf::Event::joystickMove);
    addDetail(event, "key", &sf::Event::key);
    addDetail(event, "mouseButton", &sf::Event::mouseButton);
    addDetail(event, "mouseMove", &sf::Event::mouseMove);
    addDetail(event, "mouseWheel", &sf::Event::mouseWheel);
    addDetail(event, "size", &sf::Event::size);
    addDetail(event, "text", &sf::Event::text);
}

}  // namespace vd
