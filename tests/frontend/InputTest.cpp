/*
 * Checks how joystick state becomes a pressed input, what the device reader answers for numbers
 * out of range, and how SFML event types map to the numbers scripts use. The joystick tests swap
 * the global device reader for a fake, set its fields and call update(), on an input directly or
 * through an action built in script. The range tests use the reader that is in place without the
 * fake, so the fixture has to take its fake out again after each test.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include <SFML/Window/Event.hpp>

#include "support/Python.h"
#include "vd/frontend/Input.h"
#include "vd/frontend/InputDevices.h"
#include "vd/frontend/SfmlEvent.h"

namespace bp = boost::python;
using vd::DeviceState;
using vd::JoyInput;

namespace {

// Devices whose state the test sets.
class FakeDevices : public DeviceState {
public:
    float getJoystickAxisPosition(unsigned joystick, int axis) const override
    {
        // An axis nobody has set reads as centred, like a stick at rest.
        auto found = axes.find({joystick, axis});
        return found == axes.end() ? 0.f : found->second;
    }
    bool isJoystickButtonPressed(unsigned joystick, unsigned button) const override
    {
        // Answers for joystick 1 alone, so an input that asks the wrong joystick finds nothing
        // pressed.
        return joystick == 1 && button == pressedButton;
    }
    bool isKeyPressed(int key) const override { return key == pressedKey; }

    std::map<std::pair<unsigned, int>, float> axes;
    // This default and the one for the key match nothing the tests ask for, so nothing is held
    // until a test says so.
    unsigned pressedButton = 99;
    int pressedKey = -1;
};

class DeviceInputs : public testing::Test {
protected:
    void SetUp() override { DeviceState::replace(devices); }
    // Null takes the fake out again; without this it would stay in place for tests that read the
    // devices without this fixture.
    void TearDown() override { DeviceState::replace(nullptr); }

    std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
};

// Both comparisons are strict: with delta 50, position 60 is held and 50 is not. A delta of 0
// belongs to the lower side, so -1 is held while 0 and 1 are not.
TEST_F(DeviceInputs, JoystickAxisThresholds)
{
    struct Case {
        float delta, position;
        bool held;
    };
    // Positive thresholds test above, the others below.
    for (const Case& c : {Case{50, 60, true}, Case{50, 50, false}, Case{50, -60, false}, Case{-50, -60, true},
                          Case{-50, -40, false}, Case{-50, -50, false}, Case{0, -1, true}, Case{0, 0, false},
                          Case{0, 1, false}}) {
        devices->axes[{1, sf::Joystick::V}] = c.position;
        JoyInput input(1, 0);
        input.useAxis = true;
        input.axis = sf::Joystick::V;
        input.delta = c.delta;
        input.update();
        EXPECT_EQ(input.isPressed, c.held) << "delta " << c.delta << " position " << c.position;
    }
}

TEST_F(DeviceInputs, JoystickAxisComesBeforeButtonAndNeitherMeansReleased)
{
    devices->pressedButton = 3;
    devices->axes[{1, sf::Joystick::X}] = 0.f;
    JoyInput input(1, 3);
    input.update();
    EXPECT_TRUE(input.isPressed);
    // Button 3 is still down, but once the axis is in use it alone decides: position 0 is not
    // above 50, so the input is released.
    input.useAxis = true;
    input.delta = 50;
    input.update();
    EXPECT_FALSE(input.isPressed);
    input.useAxis = false;
    input.useButton = false;
    // Set by hand so that the result below shows update() writing false, not merely leaving an old
    // false alone.
    input.isPressed = true;
    input.update();
    EXPECT_FALSE(input.isPressed);
}

TEST_F(DeviceInputs, ScriptTableThroughTheReplacedReader)
{
    devices->axes[{2, sf::Joystick::Y}] = 75.f;
    // The listener notes each change. Against the threshold of 70, position 75 presses and 65
    // releases, so two updates give two entries.
    bp::dict ns = vd::test::runScript(
        "from vardo.io import JoyInput, Joystick, ActionState\n"
        "action = ActionState()\n"
        "joy = JoyInput(joyId=2, joyButton=0)\n"
        "joy.useAxis = True\n"
        "joy.axis = Joystick.Axis.Y\n"
        "joy.delta = 70.0\n"
        "action.inputs.append(joy)\n"
        "seen = []\n"
        "action.onChange.listen(lambda a: seen.append((a.isPressed, a.justPressed)))\n");
    // A reference into the object the script namespace owns; it is valid only while ns keeps the
    // action.
    vd::ActionState& state = bp::extract<vd::ActionState&>(ns["action"]);
    state.update(16);
    devices->axes[{2, sf::Joystick::Y}] = 65.f;
    state.update(16);
    EXPECT_EQ(bp::len(ns["seen"]), 2);
    EXPECT_TRUE(bp::extract<bool>(ns["seen"][0][1])());
    EXPECT_FALSE(bp::extract<bool>(ns["seen"][1][0])());
}

TEST(LiveDevices, NumbersOutsideTheTablesAnswerNothing)
{
    const DeviceState& devices = DeviceState::get();
    // SFML knows joysticks 0 to 7, so 8 is the first one outside; the huge number would run far
    // past any table indexed without a check.
    for (unsigned joystick : {8u, 100000000u}) {
        EXPECT_FALSE(devices.isJoystickConnected(joystick));
        EXPECT_EQ(devices.getJoystickButtonCount(joystick), 0u);
        EXPECT_FALSE(devices.isJoystickButtonPressed(joystick, 0));
        EXPECT_EQ(devices.getJoystickAxisPosition(joystick, 0), 0.f);
    }
    // The same edge for buttons, which run from 0 to 31, on a joystick number that is itself
    // valid.
    EXPECT_FALSE(devices.isJoystickButtonPressed(0, 32));
    for (int axis : {-1, 8, 1000}) {
        EXPECT_FALSE(devices.hasJoystickAxis(0, axis));
        EXPECT_EQ(devices.getJoystickAxisPosition(0, axis), 0.f);
    }
    // One below the range, the first above it and one far beyond; the axis and mouse button loops
    // are built alike.
    for (int key : {-1, 101, 100000}) {
        EXPECT_FALSE(devices.isKeyPressed(key));
    }
    for (int button : {-1, 5, 100000}) {
        EXPECT_FALSE(devices.isMouseButtonPressed(button));
    }
}

TEST(EventTypes, ScriptNumbersSkipTheKindsAddedLater)
{
    struct Case {
        sf::Event::EventType library;
        int script;
    };
    // SFML put MouseWheelScrolled at 8, so later types lie one higher than the script numbers:
    // MouseButtonPressed is 9 in the library and 8 in script. Types up to MouseWheelMoved, 7, are
    // the same in both.
    for (const Case& c : {Case{sf::Event::Closed, 0}, Case{sf::Event::KeyReleased, 6},
                          Case{sf::Event::MouseWheelMoved, 7}, Case{sf::Event::MouseButtonPressed, 8},
                          Case{sf::Event::MouseButtonReleased, 9}, Case{sf::Event::MouseMoved, 10},
                          Case{sf::Event::JoystickDisconnected, 17}}) {
        EXPECT_EQ(static_cast<int>(vd::toScriptEventType(c.library)), c.script) << c.library;
        EXPECT_EQ(vd::fromScriptEventType(static_cast<vd::ScriptEventType>(c.script)), c.library) << c.script;
        sf::Event event;
        event.type = c.library;
        EXPECT_TRUE(vd::isScriptEvent(event));
    }
    // These have no script number. They all fold into Count, so the way back can't recover them
    // and isScriptEvent() has to filter them out first.
    for (sf::Event::EventType later : {sf::Event::MouseWheelScrolled, sf::Event::TouchBegan, sf::Event::TouchMoved,
                                       sf::Event::TouchEnded, sf::Event::SensorChanged, sf::Event::Count}) {
        EXPECT_EQ(vd::toScriptEventType(later), vd::ScriptEventType::Count) << later;
        sf::Event event;
        event.type = later;
        EXPECT_FALSE(vd::isScriptEvent(event)) << later;
    }
    EXPECT_EQ(vd::fromScriptEventType(vd::ScriptEventType::Count), sf::Event::Count);
    // A number outside the enumeration must also end at Count and not be passed through as some
    // library type.
    EXPECT_EQ(vd::fromScriptEventType(static_cast<vd::ScriptEventType>(99)), sf::Event::Count);
}

}  // namespace
