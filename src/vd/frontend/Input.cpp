/*
 * Turns device state into actions with press and release transitions, and exposes both to Python.
 * Input::update steps its actions in order; each ActionState updates its inputs, combines their
 * isPressed flags and raises onChange when the combined state differs from the last one. Key,
 * mouse and joystick inputs poll DeviceState, while EventInput is driven by press and release
 * calls made between updates. Inputs and actions are held by shared pointers, so scripts and the
 * engine can own the same objects, and the lists are copied before they are walked because script
 * code may change them meanwhile.
 */
#include "vd/frontend/Input.h"

#include <algorithm>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include <SFML/Window/Joystick.hpp>
#include <SFML/Window/Keyboard.hpp>
#include <SFML/Window/Mouse.hpp>

#include "vd/frontend/InputDevices.h"

namespace bp = boost::python;

namespace vd {

GameInput::~GameInput() = default;

void GameInput::update() {}

void KeyInput::update()
{
    isPressed = DeviceState::get().isKeyPressed(key);
}

void MouseInput::update()
{
    isPressed = DeviceState::get().isMouseButtonPressed(button);
}

// Starts a new press that no update has seen yet and cancels a release still waiting. Press,
// release, press before one update therefore leaves the input held.
void EventInput::press()
{
    isPressed = true;
    m_seen = false;
    m_releaseLate = false;
}

void EventInput::release()
{
    // Once an update has seen the press the release takes effect at once; before that it is only
    // noted, and update carries it out.
    if (m_seen) {
        isPressed = false;
    } else {
        m_releaseLate = true;
    }
}

void EventInput::update()
{
    // Tested before m_seen is set, so a late release waits one more update. After press and
    // release in one frame, the first update leaves isPressed true and the second clears it; with
    // the order reversed the first would clear it and the action would miss the click.
    if (m_releaseLate && m_seen) {
        isPressed = false;
        m_releaseLate = false;
    }
    m_seen = true;
}

void JoyInput::update()
{
    const DeviceState& devices = DeviceState::get();
    // The axis wins when both flags are set. With delta 50 a position of 60 counts as held, with
    // delta -50 a position of -60 does; a position equal to delta does not. A delta of 0 takes the
    // "below" branch.
    if (useAxis) {
        float position = devices.getJoystickAxisPosition(id, axis);
        isPressed = delta > 0.f ? position > delta : position < delta;
    } else if (useButton) {
        isPressed = devices.isJoystickButtonPressed(id, button);
    } else {
        isPressed = false;
    }
}

// The action must be owned by a shared pointer, since shared_from_this throws otherwise. While
// disabled it reads no input and raises no event, and its flags and elapsed stay as they were.
void ActionState::update(std::uint32_t frameTime)
{
    if (isDisabled) {
        return;
    }
    // Added before the inputs are read: with a frameTime of 16, listeners of a press that comes 30
    // updates after the previous one read 480.
    elapsed += frameTime;

    // A copy: an input's update may be script code that changes the list.
    GameInputList current = inputs;
    bool held = false;
    for (const boost::shared_ptr<GameInput>& input : current) {
        if (!input) {
            continue;
        }
        // Runs for each input even when an earlier one is already held, because EventInput counts
        // on its update to let go of a late release.
        input->update();
        held = held || input->isPressed;
    }

    // Both flags compare with the previous isPressed, so they are set before it is overwritten. If
    // one input is released in the same update as another is pressed, held stays true and there is
    // no transition.
    justPressed = held && !isPressed;
    justReleased = !held && isPressed;
    const bool changed = held != isPressed;
    isPressed = held;
    if (changed) {
        onChange.invoke(shared_from_this());
    }
    // After the event: listeners of a press see the time since the previous one.
    if (justPressed) {
        elapsed = 0;
    }
}

void Input::update(std::uint32_t frameTime)
{
    // A copy: a listener may add or remove actions while they are updated.
    ActionList current = actions;
    for (const boost::shared_ptr<ActionState>& action : current) {
        action->update(frameTime);
    }
}

boost::shared_ptr<ActionState> Input::createAction()
{
    auto action = boost::make_shared<ActionState>();
    actions.push_back(action);
    return action;
}

void Input::removeAction(const boost::shared_ptr<ActionState>& action)
{
    // Compares the addresses of the actions, not their contents.
    auto found = std::find(actions.begin(), actions.end(), action);
    if (found != actions.end()) {
        actions.erase(found);
    }
}

namespace {

// The engine-side object of an input whose kind is written in script.
class GameInputWrap : public GameInput, public bp::wrapper<GameInput> {
public:
    void update() override
    {
        // get_override is empty when the script class defines no update of its own; the base
        // version then leaves isPressed as the script set it.
        if (bp::override method = get_override("update")) {
            method();
        } else {
            GameInput::update();
        }
    }
    // The qualified call skips virtual dispatch. Without it, a script's update that calls the base
    // method would be sent back to itself without end.
    void defaultUpdate() { GameInput::update(); }
};

boost::shared_ptr<KeyInput> makeKeyInput(int key)
{
    return boost::make_shared<KeyInput>(key);
}

boost::shared_ptr<MouseInput> makeMouseInput(int button)
{
    return boost::make_shared<MouseInput>(button);
}

boost::shared_ptr<JoyInput> makeJoyInput(std::uint16_t id, std::uint16_t button)
{
    return boost::make_shared<JoyInput>(id, button);
}

// Codes are stored as integers so any integer a script sets is checked at the device; they
// read back as members of their enumerations.
sf::Keyboard::Key getKey(const KeyInput& input)
{
    return static_cast<sf::Keyboard::Key>(input.key);
}

sf::Mouse::Button getButton(const MouseInput& input)
{
    return static_cast<sf::Mouse::Button>(input.button);
}

sf::Joystick::Axis getAxis(const JoyInput& input)
{
    return static_cast<sf::Joystick::Axis>(input.axis);
}

// The list is new on each read, so appending to it in a script does not change the Input; the
// script has to assign a list back or use createAction and removeAction.
bp::list getActions(const Input& input)
{
    bp::list actions;
    for (const boost::shared_ptr<ActionState>& action : input.actions) {
        actions.append(action);
    }
    return actions;
}

void setActions(Input& input, bp::object actions)
{
    // Copies any iterable into a list. The entries are then gathered in a separate vector, so an
    // unsuitable one raises TypeError and leaves the current actions as they were.
    bp::list items(actions);
    ActionList replacement;
    for (bp::ssize_t i = 0, n = bp::len(items); i < n; ++i) {
        bp::object item = items[i];
        // Extracting a reference refuses None, which the shared-pointer extraction below would
        // accept as an empty pointer; Input::update dereferences its actions without a test.
        bp::extract<ActionState&> action(item);
        if (!action.check()) {
            PyErr_SetString(PyExc_TypeError, "actions must be ActionState objects");
            bp::throw_error_already_set();
        }
        replacement.push_back(bp::extract<boost::shared_ptr<ActionState>>(item)());
    }
    input.actions = std::move(replacement);
}

// Unlike getActions this hands out the live list, so script changes to it act on the action
// directly. The call policy at the export keeps the action alive as long as the list object is.
GameInputList& getInputs(ActionState& action)
{
    return action.inputs;
}

void setInputs(ActionState& action, const GameInputList& inputs)
{
    action.inputs = inputs;
}

Event& getOnChange(ActionState& action)
{
    return action.onChange;
}

}  // namespace

void exportInput()
{
    bp::class_<GameInputList>("GameInputList", "The inputs of an action.")
        .def(bp::vector_indexing_suite<GameInputList, true>());

    bp::class_<GameInputWrap, boost::shared_ptr<GameInputWrap>, boost::noncopyable>(
        "GameInput", "An input held exactly when its owner sets isPressed.", bp::init<>())
        .def("update", &GameInput::update, &GameInputWrap::defaultUpdate, "Reads the input's device.")
        .def_readwrite("isPressed", &GameInput::isPressed);
    // The class is held by a pointer to GameInputWrap, while GameInputList stores pointers to
    // GameInput; this registers the conversion that reading an element needs.
    bp::register_ptr_to_python<boost::shared_ptr<GameInput>>();

    bp::class_<KeyInput, boost::shared_ptr<KeyInput>, bp::bases<GameInput>, boost::noncopyable>(
        "KeyInput", "Held while the keyboard key is.", bp::no_init)
        .def("__init__", bp::make_constructor(&makeKeyInput, bp::default_call_policies(), bp::arg("key")))
        .add_property("key", &getKey, bp::make_setter(&KeyInput::key));

    bp::class_<MouseInput, boost::shared_ptr<MouseInput>, bp::bases<GameInput>, boost::noncopyable>(
        "MouseInput", "Held while the mouse button is.", bp::no_init)
        .def("__init__", bp::make_constructor(&makeMouseInput, bp::default_call_policies(), bp::arg("button")))
        .add_property("button", &getButton, bp::make_setter(&MouseInput::button));

    bp::class_<JoyInput, boost::shared_ptr<JoyInput>, bp::bases<GameInput>, boost::noncopyable>(
        "JoyInput", "A joystick button, or an axis past delta (above when delta > 0, else below).", bp::no_init)
        .def("__init__", bp::make_constructor(&makeJoyInput, bp::default_call_policies(),
                                              (bp::arg("joyId"), bp::arg("joyButton"))))
        .def_readwrite("id", &JoyInput::id)
        .def_readwrite("button", &JoyInput::button)
        .def_readwrite("useButton", &JoyInput::useButton)
        .add_property("axis", &getAxis, bp::make_setter(&JoyInput::axis))
        .def_readwrite("delta", &JoyInput::delta)
        .def_readwrite("useAxis", &JoyInput::useAxis);

    // Holding it by shared pointer gives actions created in script the ownership that
    // shared_from_this in update relies on.
    bp::class_<ActionState, boost::shared_ptr<ActionState>, boost::noncopyable>(
        "ActionState", "An action held while any of its inputs is.", bp::init<>())
        .add_property("inputs", bp::make_function(&getInputs, bp::return_internal_reference<>()), &setInputs)
        .def_readwrite("isDisabled", &ActionState::isDisabled)
        .def_readwrite("isPressed", &ActionState::isPressed)
        .def_readwrite("justPressed", &ActionState::justPressed)
        .def_readwrite("justReleased", &ActionState::justReleased)
        .def_readwrite("elapsed", &ActionState::elapsed)
        .add_property("onChange", bp::make_function(&getOnChange, bp::return_internal_reference<>()));

    bp::class_<Input, boost::shared_ptr<Input>, boost::noncopyable>("Input", "A set of actions updated together.",
                                                                    bp::init<>())
        .def("update", &Input::update, bp::arg("frameTime"), "Updates every action in order.")
        .def("createAction", &Input::createAction, "A new action, appended and returned.")
        .def("removeAction", &Input::removeAction, bp::arg("actionState"),
             "Removes the action; nothing when it is not in the set.")
        .add_property("actions", &getActions, &setActions);
}

}  // namespace vd
