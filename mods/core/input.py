"""The script input system "input": reads the walking keys once per frame and walks every
player by the input recorded for its step.

The engine asks `getState` for the local player's input, records it and, on a client,
sends it to the host as PLAYER_INPUT; every input step it calls `handle` for the host's
own player (or the client's, which predicts its own walk), and the host calls it for a
remote player whenever that player's PLAYER_INPUT arrives (`handle_player_input`), and the
host judges the position the message carries."""

import vardo
from vardo.component import Direction
from vardo.io import Input, Keyboard, KeyInput
from vardo.util import Vector
from vardo.world import World

# Horizontal pixels per input step while a walking key is held.
WALK_SPEED = 2.0
# Upward pixels per step at the start of a jump.
JUMP_SPEED = 7.0

LEFT = 1
RIGHT = 2
JUMP = 4
# PLAYER_INPUT after its id: step u32, the state's byte, the position as two floats.
INPUT_SIZE = 4 + 1 + 4 + 4


class InputState:
    """The keys one player held at one step, as three flags in one byte."""

    def __init__(self, flags=0):
        self.flags = flags & (LEFT | RIGHT | JUMP)

    @property
    def left(self):
        return bool(self.flags & LEFT)

    @property
    def right(self):
        return bool(self.flags & RIGHT)

    @property
    def jump(self):
        return bool(self.flags & JUMP)

    def write(self, stream):
        stream.writeUint8(self.flags)

    @classmethod
    def read(cls, stream):
        # Unknown bits of a peer's byte are dropped, not refused: they change nothing. Each
        # message's keys are one of the few shared states, made once: the host reads one a
        # message from every guest.
        return _SHARED[stream.readUint8() & (LEFT | RIGHT | JUMP)]

    def __eq__(self, other):
        return isinstance(other, InputState) and other.flags == self.flags

    def __hash__(self):
        return self.flags

    def __repr__(self):
        return f"InputState(left={self.left}, right={self.right}, jump={self.jump})"


# Every state a byte reads as, by its flags; nothing changes an InputState once made.
_SHARED = tuple(InputState(flags) for flags in range((LEFT | RIGHT | JUMP) + 1))
# Both walking keys walk nowhere, as neither does.
CHOICES = tuple(_SHARED[flags] for flags in (0, LEFT, RIGHT, JUMP, LEFT | JUMP, RIGHT | JUMP))


def _action(input, *keys):
    action = input.createAction()
    for key in keys:
        action.inputs.append(KeyInput(key))
    return action


class PlayerInput:
    """The package's input system; the registration files it under "input"."""

    def __init__(self):
        self.input = Input()
        self.left = _action(self.input, Keyboard.Key.A, Keyboard.Key.Left)
        self.right = _action(self.input, Keyboard.Key.D, Keyboard.Key.Right)
        self.jump = _action(self.input, Keyboard.Key.W, Keyboard.Key.Space, Keyboard.Key.Up)

    def updateReal(self, frameTime):
        self.input.update(frameTime)

    def getState(self):
        game = vardo.game
        # The keyboard's state is the whole display's: a window without focus, or one whose
        # page has the caret (the game lacks the input focus), must not walk its player.
        if not game.hasFocus or not game.hasInputFocus:
            return InputState()
        flags = 0
        if self.left.isPressed:
            flags |= LEFT
        if self.right.isPressed:
            flags |= RIGHT
        if self.jump.isPressed:
            flags |= JUMP
        return InputState(flags)

    def handle(self, step, networkId, state, timestep):
        player = find_player(networkId)
        if player is None:
            return
        entity = player.entity
        if entity is None:
            return
        # One lookup, not `has` then `get`: the host calls this for every guest's message.
        try:
            physics = entity.get("physics")
        except KeyError:
            return
        walk(physics, state if state is not None else _SHARED[0])

    def getChoices(self):
        """Every keys a player can hold that walk tells apart: the host tries them for the
        steps of a guest's frames that never arrived."""
        return list(CHOICES)

    def drive(self, state):
        """The speeds `walk` gives for the keys: the host steps its trials of a guest's lost
        frames with them, without calling `handle` for each."""
        return drive(state)

    def reset(self):
        for action in self.input.actions:
            action.isPressed = False


def find_player(networkId):
    """The world's player of that network id, or None."""
    world = World.get()
    if world is None:
        return None
    return world.findPlayer(networkId)


def _speeds(flags):
    return ((WALK_SPEED if flags & RIGHT else 0.0) - (WALK_SPEED if flags & LEFT else 0.0),
            JUMP_SPEED if flags & JUMP else 0.0)


# The speeds of each state's flags, worked out once.
_SPEEDS = tuple(_speeds(flags) for flags in range((LEFT | RIGHT | JUMP) + 1))


def drive(state):
    """The keys' horizontal speed, and the upward speed of a jump they start from the ground
    (0 for none)."""
    return _SPEEDS[state.flags]


def walk(physics, state):
    """Sets the body's horizontal speed from the keys; a jump starts only from the ground."""
    velocity = physics.getVelocity()
    flags = state.flags
    x, jump = _SPEEDS[flags]
    y = velocity.y
    if jump and physics.isTouching(Direction.BOTTOM):
        y = -jump
    if x != velocity.x or y != velocity.y:
        physics.setVelocity(Vector(x, y))
        if bool(flags & RIGHT) != bool(flags & LEFT):
            physics.flipX(bool(flags & LEFT))


def handle_player_input(sender, stream, record=None, report=None):
    """The host's handler of PLAYER_INPUT: step, the input state, the sender's position.
    The input goes to the state manager's `setInputState` (or to `record`), then the position
    to its `reportPosition` (or to `report`), which takes it or corrects the sender."""
    # The stream holds the id byte too.
    if stream.size() < 1 + INPUT_SIZE:
        vardo.log.Log.error("Refused a player input that ends early")
        return
    step = stream.readUint32()
    state = InputState.read(stream)
    position = stream.readVector()
    # The input first: the position is judged with the speed that input gives the body.
    manager = None if record and report else vardo.game.state
    (record or manager.setInputState)(sender, step, state)
    (report or manager.reportPosition)(sender, step, position)
