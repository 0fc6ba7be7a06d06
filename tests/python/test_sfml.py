import os
import subprocess
import sys

import pytest

import vardo
from vardo.graphic import Color, VideoMode, VideoModeList
from vardo.io import Joystick, Keyboard, Mouse
from vardo.sfml import (
    BlendMode,
    Drawable,
    PrimitiveType,
    RenderStates,
    SoundSource,
    Transform,
    Vertex,
    VertexArray,
    sfEvent,
    sfIntRect,
    sfRect,
    sfTileVector,
    sfVector,
    sfVector3f,
    sfmicroseconds,
    sfmilliseconds,
    sfseconds,
)

EVENT_NUMBERS = [
    ("Closed", 0), ("Resized", 1), ("LostFocus", 2), ("GainedFocus", 3), ("TextEntered", 4),
    ("KeyPressed", 5), ("KeyReleased", 6), ("MouseWheelMoved", 7), ("MouseButtonPressed", 8),
    ("MouseButtonReleased", 9), ("MouseMoved", 10), ("MouseEntered", 11), ("MouseLeft", 12),
    ("JoystickButtonPressed", 13), ("JoystickButtonReleased", 14), ("JoystickMoved", 15),
    ("JoystickConnected", 16), ("JoystickDisconnected", 17), ("Count", 18),
]


@pytest.mark.parametrize("name,number", EVENT_NUMBERS)
def test_event_type_numbers_round_trip(name, number):
    kind = getattr(sfEvent.EventType, name)
    assert int(kind) == number
    event = sfEvent()
    event.type = kind
    assert event.type == kind and int(event.type) == number


def test_event_type_has_only_its_own_kinds():
    assert sorted(int(v) for v in sfEvent.EventType.values) == list(range(19))


def test_event_details_are_live_parts_of_the_event():
    event = sfEvent()
    assert event.type == sfEvent.EventType.Closed
    event.type = sfEvent.EventType.KeyPressed
    event.key.code = Keyboard.Key.Q
    event.key.shift = True
    assert event.key.code == Keyboard.Key.Q and event.key.shift
    event.mouseButton.button = Mouse.Button.Right
    event.mouseButton.x = 12
    assert event.mouseButton.button == Mouse.Button.Right and event.mouseButton.x == 12
    event.joystickMove.axis = Joystick.Axis.PovY
    assert event.joystickMove.axis == Joystick.Axis.PovY


def test_tile_vector_as_a_key():
    a, b = sfTileVector(1, 2), sfTileVector(1, 2)
    assert a == b and hash(a) == hash(b) == 131073
    assert a < sfTileVector(1, 3) and a < sfTileVector(2, 0)
    assert sfTileVector(2, 0) > a and a <= b and a >= b
    assert len({a, b, sfTileVector(2, 1)}) == 2


def test_vectors_and_rectangles():
    v = sfVector(1.5, 2.0) + sfVector(0.5, 1.0)
    assert (v.x, v.y) == (2.0, 3.0)
    w = sfVector3f(1, 2, 3)
    w += sfVector3f(1, 1, 1)
    assert (w.x, w.y, w.z) == (2, 3, 4)
    assert repr(sfTileVector(3, -4)) == "<sfTileVector(x=3, y=-4)>"
    assert repr(sfIntRect(1, 2, 3, 4)) == "<sfIntRect(x=1, y=2, width=3, height=4)>"

    class Area(sfRect):
        pass

    assert repr(Area(0, 0, 1, 2)) == "<Area(x=0.0, y=0.0, width=1.0, height=2.0)>"
    r = sfIntRect(0, 0, 10, 10)
    assert r.contains(9, 9) and not r.contains(10, 0) and r.contains(sfTileVector(0, 0))
    overlap = sfIntRect()
    assert r.intersects(sfIntRect(5, 5, 10, 10), overlap)
    assert (overlap.x, overlap.y, overlap.width, overlap.height) == (5, 5, 5, 5)
    assert not r.intersects(sfIntRect(10, 0, 5, 5))


def test_times():
    assert sfmilliseconds(1500).asSeconds() == pytest.approx(1.5)
    assert sfseconds(0.25).asMilliseconds() == 250
    assert sfmicroseconds(3000).asMilliseconds() == 3


def test_colors():
    assert (Color().r, Color().a) == (0, 255)
    c = Color(1, 2, 3)
    assert (c.r, c.g, c.b, c.a) == (1, 2, 3, 255)
    assert Color(red=9).r == 9
    assert Color(200, 0, 0) + Color(100, 5, 0) == Color(255, 5, 0)
    assert Color(255, 128, 0) * Color(255, 255, 0, 0) == Color(255, 128, 0, 0)
    d = Color(1, 1, 1)
    d += Color(1, 1, 1)
    assert d == Color(2, 2, 2) and d != Color(2, 2, 3)
    with pytest.raises(OverflowError):
        Color(256)


def test_video_modes():
    mode = VideoMode(800, 600)
    assert mode.bitsPerPixel == 32
    assert VideoMode(800, 600) < VideoMode(1024, 768)
    assert VideoMode(640, 480, 16) != mode
    modes = VideoModeList()
    modes.append(mode)
    modes.extend([VideoMode(1, 1)])
    assert len(modes) == 2 and mode in modes
    del modes[0]
    assert modes[0] == VideoMode(1, 1)


def test_vertices_and_transforms():
    assert VertexArray(PrimitiveType.Quads).getVertexCount() == 0
    array = VertexArray(PrimitiveType.Lines, 3)
    assert array.getVertexCount() == 3 and array.getPrimitiveType() == PrimitiveType.Lines
    vertex = Vertex(sfVector(1, 2), Color(1, 2, 3))
    vertex.position.x = 5
    vertex.color.a = 7
    assert (vertex.position.x, vertex.color.a) == (5, 7)
    array.append(vertex)
    assert array.getVertexCount() == 4
    t = Transform()
    moved = t.translate(10, 20)
    assert moved.transformPoint(1, 1) == sfVector(11, 21)
    assert t.getInverse().transformPoint(sfVector(11, 21)) == sfVector(1, 1)
    assert [int(PrimitiveType.values[i]) for i in range(7)] == list(range(7))


@pytest.mark.parametrize("name,number", [("BlendAlpha", 0), ("BlendAdd", 1), ("BlendMultiply", 2), ("BlendNone", 3)])
def test_blend_modes_round_trip(name, number):
    mode = getattr(BlendMode, name)
    assert int(mode) == number
    assert RenderStates(mode).blendMode == mode
    states = RenderStates()
    assert states.blendMode == BlendMode.BlendAlpha
    states.blendMode = mode
    assert states.blendMode == mode


def test_render_states_transform_is_live_and_empty_states_have_no_texture():
    states = RenderStates()
    assert states.texture is None and states.shader is None
    states.transform.translate(3, 4)
    assert states.transform.transformPoint(0, 0) == sfVector(3, 4)


def test_abstract_bases_cannot_be_made():
    with pytest.raises(Exception):
        SoundSource()
    with pytest.raises(TypeError):
        Drawable()

    class Dot(Drawable):
        def draw(self, target, states):
            return "drawn"

    assert Dot().draw(None, RenderStates()) == "drawn"

    class Nothing(Drawable):
        pass

    with pytest.raises(TypeError):
        Nothing().draw(None, RenderStates())


def test_input_device_enumerations():
    assert len(Keyboard.Key.names) == 102
    assert int(Keyboard.Key.KeyCount) == 101
    assert sorted(int(v) for v in Keyboard.Key.values) == list(range(102))
    for name, number in [("A", 0), ("Z", 25), ("Num0", 26), ("Escape", 36), ("Menu", 45), ("SemiColon", 48),
                         ("BackSlash", 53), ("Dash", 56), ("Return", 58), ("BackSpace", 59), ("Tab", 60),
                         ("Delete", 66), ("Divide", 70), ("Down", 74), ("Numpad9", 84), ("F1", 85),
                         ("F15", 99), ("Pause", 100)]:
        assert int(getattr(Keyboard.Key, name)) == number
    for alias in ("Unknown", "Semicolon", "Backslash", "Hyphen", "Enter", "Backspace"):
        assert not hasattr(Keyboard.Key, alias)
    assert int(Mouse.Button.ButtonCount) == 5 and len(Mouse.Button.names) == 6
    assert [int(getattr(Joystick.Axis, n)) for n in ("X", "Y", "Z", "R", "U", "V", "PovX", "PovY")] == list(range(8))
    assert (Joystick.Count, Joystick.ButtonCount, Joystick.AxisCount) == (8, 32, 8)


@pytest.mark.parametrize(
    "call",
    [
        lambda: Joystick.isConnected(8),
        lambda: Joystick.isConnected(100000000),
        lambda: Joystick.isButtonPressed(0, 32),
        lambda: Joystick.isButtonPressed(100000000, 0),
        lambda: Joystick.hasAxis(0, 8),
        lambda: Joystick.getAxisPosition(8, Joystick.Axis.X),
        lambda: Joystick.getAxisPosition(0, -1),
        lambda: Joystick.getButtonCount(8),
        lambda: Keyboard.isKeyPressed(101),
        lambda: Keyboard.isKeyPressed(-1),
        lambda: Mouse.isButtonPressed(5),
        lambda: Mouse.isButtonPressed(-3),
    ],
)
def test_device_numbers_outside_the_tables_answer_nothing(call):
    assert not call()


def test_without_a_display_devices_answer_released():
    program = (
        "import vardo\n"
        "from vardo.io import Keyboard, Mouse\n"
        "from vardo.graphic import VideoMode\n"
        "from vardo.sfml import Shader, sfTexture\n"
        "assert not Keyboard.isKeyPressed(Keyboard.Key.A)\n"
        "assert not Mouse.isButtonPressed(Mouse.Button.Left)\n"
        "p = Mouse.getPosition()\n"
        "assert (p.x, p.y) == (0, 0)\n"
        "assert len(VideoMode.getFullscreenModes()) == 0\n"
        "assert VideoMode.getDesktopMode().width == 0\n"
        "assert not Shader.isAvailable()\n"
        "for cls in (Shader, sfTexture):\n"
        "    try:\n"
        "        cls()\n"
        "    except RuntimeError:\n"
        "        pass\n"
        "    else:\n"
        "        raise AssertionError(cls)\n"
        "print('ok')\n"
    )
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    done = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip().endswith("ok")
