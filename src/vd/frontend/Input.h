#pragma once

#include <cstdint>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/foundation/Event.h"

namespace vd {

// Answers whether it is held now. A plain input is held exactly when its owner says so.
class GameInput {
public:
    virtual ~GameInput();
    virtual void update();

    bool isPressed = false;
};

class KeyInput : public GameInput {
public:
    explicit KeyInput(int key) : key(key) {}
    void update() override;

    int key;
};

class MouseInput : public GameInput {
public:
    explicit MouseInput(int button) : button(button) {}
    void update() override;

    int button;
};

// An input its owner presses and releases from window events. A press is held through the
// next update even when its release came first, so that a click shorter than a slow frame
// still reaches the action as a press and then a release.
class EventInput : public GameInput {
public:
    void press();
    void release();
    void update() override;

private:
    // Whether an update has seen the press since it came.
    bool m_seen = true;
    bool m_releaseLate = false;
};

// A joystick button, or one direction of an axis past a threshold.
class JoyInput : public GameInput {
public:
    JoyInput(std::uint16_t id, std::uint16_t button) : id(id), button(button) {}
    void update() override;

    std::uint16_t id;
    std::uint16_t button;
    bool useButton = true;
    int axis = 0;
    // Above it when positive, below it otherwise.
    float delta = 0.f;
    bool useAxis = false;
};

using GameInputList = std::vector<boost::shared_ptr<GameInput>>;

// A named action: held while any of its inputs is, with the transitions of the last update
// and the time since it was last pressed.
class ActionState : public boost::enable_shared_from_this<ActionState> {
public:
    void update(std::uint32_t frameTime);

    GameInputList inputs;
    bool isDisabled = false;
    bool isPressed = false;
    bool justPressed = false;
    bool justReleased = false;
    std::uint32_t elapsed = 0;
    // Raised with the action after an update that changed it.
    Event onChange;
};

using ActionList = std::vector<boost::shared_ptr<ActionState>>;

// A set of actions updated together.
class Input {
public:
    void update(std::uint32_t frameTime);
    boost::shared_ptr<ActionState> createAction();
    // The first entry that is this action; nothing when absent.
    void removeAction(const boost::shared_ptr<ActionState>& action);

    ActionList actions;
};

// GameInput and its kinds, ActionState, Input and GameInputList, into the current scope (vardo.io).
void exportInput();

}  // namespace vd
