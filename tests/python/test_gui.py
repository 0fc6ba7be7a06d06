"""The user interface's script face in a process without a window (the test module)."""

import pytest

import vardo
from vardo.graphic import Renderable
from vardo.graphic.ui import GuiManager, View
from vardo.util import PixelRect


def test_the_gui_is_a_renderable_of_the_game():
    assert isinstance(vardo.game.gui, GuiManager)
    assert isinstance(vardo.game.gui, Renderable)


@pytest.mark.parametrize("call", [
    lambda gui: gui.createView("menu"),
    lambda gui: gui.createView("menu", PixelRect(0, 0, 300, 200)),
    lambda gui: gui.destroyView("menu"),
    lambda gui: gui.focusView("menu"),
    lambda gui: gui.reset(),
])
def test_without_a_window_the_members_raise(call):
    with pytest.raises(RuntimeError, match="window"):
        call(vardo.game.gui)


def test_without_a_window_the_lookups_answer_none():
    gui = vardo.game.gui
    assert gui.getView("tooltip") is None and gui.getView("menu") is None
    assert gui.getFocused() is None


def test_views_come_only_from_the_gui():
    with pytest.raises(RuntimeError):
        View()
    for member in ("load", "show", "hide", "register", "execute", "executeResult", "contains", "chooseFiles",
                   "resize", "setPosition", "getPosition", "getSize"):
        assert callable(getattr(View, member))
