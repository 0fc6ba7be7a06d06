import pytest

from vardo.io import ActionState, GameInput, GameInputList, Input, JoyInput, Joystick, Keyboard, KeyInput, Mouse, MouseInput


def recorder(action):
    """Listens to the action's changes; returns the list of (isPressed, justPressed, justReleased, elapsed)."""
    seen = []
    action.onChange.listen(lambda a: seen.append((a.isPressed, a.justPressed, a.justReleased, a.elapsed)))
    return seen


def test_new_objects():
    action = ActionState()
    assert len(action.inputs) == 0
    assert (action.isDisabled, action.isPressed, action.justPressed, action.justReleased, action.elapsed) == (
        False, False, False, False, 0)
    assert not GameInput().isPressed
    key = KeyInput(key=Keyboard.Key.A)
    assert key.key == Keyboard.Key.A and not key.isPressed
    assert MouseInput(button=Mouse.Button.Middle).button == Mouse.Button.Middle
    joy = JoyInput(joyId=3, joyButton=7)
    assert (joy.id, joy.button, joy.useButton, joy.useAxis, joy.axis, joy.delta) == (3, 7, True, False, Joystick.Axis.X, 0)
    assert len(Input().actions) == 0


def test_sixteen_millisecond_steps():
    inputs = Input()
    action = inputs.createAction()
    held = GameInput()
    action.inputs.append(held)
    seen = recorder(action)
    # Down at the first update, up at the fourth.
    steps = [True, True, True, False, False]
    flags = []
    for down in steps:
        held.isPressed = down
        inputs.update(16)
        flags.append((action.isPressed, action.justPressed, action.justReleased, action.elapsed))
    # The press event sees 16 ms since creation, and elapsed restarts after it.
    assert seen == [(True, True, False, 16), (False, False, True, 48)]
    assert flags == [(True, True, False, 0), (True, False, False, 16), (True, False, False, 32),
                     (False, False, True, 48), (False, False, False, 64)]


def test_either_of_two_inputs_holds_the_action():
    inputs = Input()
    action = inputs.createAction()
    first, second = GameInput(), GameInput()
    action.inputs.extend([first, second])
    seen = recorder(action)
    table = [
        # first, second, held, events so far
        (False, True, True, 1),
        (True, True, True, 1),   # the other joins: no change, no event
        (False, True, True, 1),  # one of two released: no change, no event
        (False, False, False, 2),
        (True, False, True, 3),
    ]
    for a, b, held, events in table:
        first.isPressed, second.isPressed = a, b
        inputs.update(16)
        assert (action.isPressed, len(seen)) == (held, events)


def test_every_input_is_updated_even_after_one_is_held():
    calls = []

    class Counted(GameInput):
        def __init__(self, name, held):
            GameInput.__init__(self)
            self.name, self.held = name, held

        def update(self):
            calls.append(self.name)
            self.isPressed = self.held

    inputs = Input()
    action = inputs.createAction()
    action.inputs.extend([Counted("a", True), Counted("b", False)])
    inputs.update(16)
    assert calls == ["a", "b"] and action.isPressed


def test_disabled_action_stays_frozen():
    inputs = Input()
    action = inputs.createAction()
    held = GameInput()
    action.inputs.append(held)
    seen = recorder(action)
    action.isDisabled = True
    held.isPressed = True
    inputs.update(16)
    assert (action.isPressed, action.elapsed, seen) == (False, 0, [])
    action.isDisabled = False
    inputs.update(16)
    assert action.justPressed and len(seen) == 1


def test_remove_action():
    inputs = Input()
    first, second = inputs.createAction(), inputs.createAction()
    inputs.removeAction(ActionState())
    assert len(inputs.actions) == 2
    inputs.removeAction(first)
    assert len(inputs.actions) == 1
    first.isDisabled = True
    assert not inputs.actions[0].isDisabled
    first.isDisabled = False
    held = GameInput()
    held.isPressed = True
    first.inputs.append(held)
    inputs.update(16)
    # A removed action lives on with its holder but is no longer updated.
    assert not first.isPressed


def test_listeners_may_change_the_lists_they_are_walked_from():
    inputs = Input()
    first = inputs.createAction()
    second = inputs.createAction()
    held = GameInput()
    held.isPressed = True
    first.inputs.append(held)
    second.inputs.append(held)
    added = []

    def on_change(action):
        inputs.removeAction(second)
        added.append(inputs.createAction())
        action.inputs.append(GameInput())
        del action.inputs[0]

    first.onChange.listen(on_change)
    inputs.update(16)
    # The walk covers the actions as they were when it began.
    assert first.isPressed and second.isPressed
    assert len(inputs.actions) == 2 and len(added) == 1
    assert not added[0].isPressed and added[0].elapsed == 0


def test_a_failing_listener_does_not_stop_the_others(log_lines):
    action = ActionState()
    held = GameInput()
    held.isPressed = True
    action.inputs.append(held)

    def broken(a):
        raise ValueError("boom")

    action.onChange.listen(broken)
    seen = recorder(action)
    inputs = Input()
    inputs.actions = [action]
    inputs.update(16)
    assert len(seen) == 1
    assert any(line.startswith("ERROR|Error invoking event") for line in log_lines())


def test_input_list_takes_inputs_only():
    inputs = GameInputList()
    inputs.append(KeyInput(key=Keyboard.Key.B))
    inputs.append(JoyInput(joyId=0, joyButton=1))
    with pytest.raises(TypeError):
        inputs.append(5)
    assert isinstance(inputs[0], KeyInput) and isinstance(inputs[1], JoyInput)
    action = ActionState()
    action.inputs = inputs
    assert len(action.inputs) == 2
    with pytest.raises(TypeError):
        Input().actions = [1]


@pytest.mark.parametrize("joy_id,button", [(8, 0), (65535, 0), (0, 32), (0, 65535)])
def test_joystick_inputs_outside_the_tables_are_not_held(joy_id, button):
    joy = JoyInput(joyId=joy_id, joyButton=button)
    joy.update()
    assert not joy.isPressed
    joy.useAxis, joy.axis, joy.delta = True, 99, -1.0
    joy.update()
    assert not joy.isPressed


def test_key_and_mouse_codes_outside_their_tables_are_not_held():
    key = KeyInput(key=Keyboard.Key.A)
    key.key = 5000
    key.update()
    mouse = MouseInput(button=Mouse.Button.Left)
    mouse.button = -1
    mouse.update()
    assert not key.isPressed and not mouse.isPressed
