import pytest

import vardo


class Input:
    """A package's input system, reduced to what the engine calls."""

    def __init__(self):
        self.calls = []

    def updateReal(self, frameTime):
        self.calls.append("updateReal")

    def getState(self):
        return None

    def handle(self, step, id, state, time):
        self.calls.append(("handle", step, state, time))

    def reset(self):
        self.calls.append("reset")


@pytest.fixture
def game():
    game = vardo.game
    yield game
    game.unregisterSystem("input")
    game.state.reset(game)


def test_step_counter():
    assert vardo.StateManager.TIMESTEP_TIME == 15
    assert vardo.StateManager.getCurrent() == 0


def test_counter_on_the_class_and_the_game_state(game):
    assert game.state.getCurrent() == vardo.StateManager.getCurrent() == 0
    assert game.state.TIMESTEP_TIME == 15


def test_state_manager_is_not_made_by_scripts():
    with pytest.raises(RuntimeError):
        vardo.StateManager()


def test_state_manager_refuses_new_attributes(game):
    with pytest.raises(TypeError):
        game.state.speed = 2


def test_reset_resets_the_input_system(game):
    input = Input()
    game.registerSystem("input", input)
    game.state.reset(game)
    assert input.calls == ["reset"]
    assert vardo.StateManager.getCurrent() == 0


def test_reset_without_an_input_system_registers_none(game):
    game.state.reset(game)
    assert not game.hasSystem("input")


def test_reset_needs_the_game(game):
    with pytest.raises(TypeError):
        game.state.reset(None)


def test_set_input_state_records_a_client_input(game):
    # Not hosting: the input is only recorded, nothing is handed to the script.
    input = Input()
    game.registerSystem("input", input)
    assert game.state.setInputState(vardo.network.NetworkId(), 0, object()) is None
    assert input.calls == []
    with pytest.raises(Exception):
        game.state.setInputState(vardo.network.NetworkId(), -1, None)
