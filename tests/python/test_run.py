"""vardo.run: the game's frames in a python3 without a window, as a host of its own runs them."""
import os
import pathlib
import signal

import pytest

import vardo
from vardo.util import TileVector
from vardo.world import World


class Stopper:
    """A script system that sends the process a signal at its given frame."""

    def __init__(self, frame, number):
        self.frame = frame
        self.number = number
        self.frames = 0

    def update(self, frameTime):
        self.frames += 1
        if self.frames == self.frame:
            os.kill(os.getpid(), self.number)


@pytest.fixture
def alone(core_run):
    """A world hosted on a port of its own, with no player: it plays from the start."""
    game = core_run
    game.network.reset()
    game.network.setupServer(0, "")
    world = World.create(game, "Alone", TileVector(512, 256))
    yield game, world
    game.unregisterSystem("stopper")
    game.unregisterSystem("debugRender")
    # The loop's input steps counted on.
    game.state.reset(game)
    # Out of the gameplay scene, which holds the world.
    game.scene.registerScene("Idle", lambda name, owner: vardo.Scene(name, owner))
    game.scene.transition("Idle")


@pytest.mark.parametrize("number", [signal.SIGINT, signal.SIGTERM])
def test_run_plays_the_world_until_a_stop_signal_then_saves_it(alone, number):
    game, world = alone
    stopper = Stopper(40, number)
    game.registerSystem("stopper", stopper)
    exits = []

    def exiting():
        exits.append(World.get().name)

    game.events["exit_game"].listen(exiting)
    clock = world.time
    before = (clock.hours.get(), clock.minutes.get(), clock.seconds)
    try:
        vardo.run()
    finally:
        game.events["exit_game"].remove(exiting)

    # The signal ends the loop at the next frame, before anything else of it runs.
    assert stopper.frames == 40
    assert game.scene.getActive().name == "Gameplay"
    assert (clock.hours.get(), clock.minutes.get(), clock.seconds) != before
    assert exits == ["Alone"]
    assert pathlib.Path("worlds/Alone/data").is_file()
    # The interpreter's own handlers are back.
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    assert signal.getsignal(signal.SIGTERM) is signal.SIG_DFL


def test_run_refuses_a_game_with_a_window():
    network = vardo.game.network
    network.setStandalone(False)
    try:
        with pytest.raises(RuntimeError, match="without a window"):
            vardo.run()
    finally:
        network.setStandalone(True)
