"""The game manager as a modder's script sees it: a headless, standalone engine."""
import pytest

import vardo


@pytest.fixture
def game():
    game = vardo.game
    game.registerCoreSubsystems()
    yield game
    for name in ("input", "weather", "timer_clash"):
        game.unregisterSystem(name)


def test_module_publishes_the_initialised_manager():
    game = vardo.game
    assert vardo.Game.get() is game
    # Whether the tick is due depends on the frames other tests ran (a fresh manager's is,
    # which the engine's own tests show).
    assert isinstance(game.isOnTick(), bool) and game.hasFocus and game.hasInputFocus
    assert game.data is game.data
    for name in ("audio", "entity", "events", "gui", "content", "particles", "scene", "state"):
        assert getattr(game, name) is not None, name
    assert game.state.getCurrent() == vardo.StateManager.getCurrent() == 0


def test_named_events(game):
    calls = []
    game.events["door_opened"].listen(lambda *args: calls.append(args))
    game.events["door_opened"].listen(lambda *args: calls.append("once") or True)
    game.events["door_opened"].invoke(1, "north")
    game.events["door_opened"].invoke(2, "south")
    assert calls == [(1, "north"), "once", (2, "south")]
    # Naming an event nobody listens to makes an empty one; raising it does nothing.
    assert "never_heard" not in game.events
    game.events["never_heard"].invoke()
    assert "never_heard" in game.events


def test_focus_and_data(game):
    game.hasFocus = False
    assert game.hasFocus is False
    game.hasFocus = True
    game.data["score"] = 3
    assert vardo.Game.get().data["score"] == 3
    del game.data["score"]


def test_script_systems_and_attribute_lookup(game):
    class Weather:
        def update(self, frameTime):
            pass

    weather = Weather()
    game.registerSystem("weather", weather)
    assert game.hasSystem("weather") and game.getSystem("weather") is weather
    assert game.weather is weather
    # Subsystems come before script systems of the same name.
    game.registerSystem("timer", weather)
    assert isinstance(game.timer, vardo.TimerSystem)
    game.unregisterSystem("timer")
    assert isinstance(game.render, vardo.subsystem.RenderSystem)
    assert game.getSystem("input") is None and game.hasSystem("input")
    with pytest.raises(AttributeError):
        game.nothing_by_this_name
    assert game.getSubsystem("nothing_by_this_name") is None


def test_timers_fire_on_the_right_frame(game):
    timer = game.timer
    fired = []
    frame = 0

    def later(name):
        return lambda: fired.append((name, frame))

    first = timer.add(100, later("hundred"))
    second = timer.add(time=0, callback=later("next frame"))
    coarse = timer.add(5000, later("coarse"))
    cancelled = timer.add(50, later("cancelled"), isPrecise=True)
    assert (first, second, coarse, cancelled) == (0, 1, 2, 3)
    timer.cancel(cancelled)
    for frame in range(1, 400):
        timer.update(16)
    assert fired[:2] == [("next frame", 1), ("hundred", 7)]
    name, at = fired[2]
    assert name == "coarse" and 5000 <= at * 16 <= 6016
    assert timer.getTime(first) == 0


def test_timer_errors_are_logged_and_the_timer_dropped(game):
    timer = game.timer
    ran = []
    failing = timer.add(10, lambda: 1 / 0)
    timer.add(10, lambda: ran.append(True))
    timer.update(10)
    assert ran == [True]
    assert timer.getTime(failing) == 0
    with pytest.raises(Exception):
        vardo.TimerSystem()
    with pytest.raises(OverflowError):
        timer.add(-1, lambda: None)


class Journal(list):
    pass


def make_scene_class(journal):
    class Recorded(vardo.Scene):
        def __init__(self, name, game):
            super().__init__(name, game)
            journal.append((name, "made", self.shown))

        def create(self):
            journal.append((self.name, "create"))

        def show(self):
            super().show()
            journal.append((self.name, "show"))

        def hide(self):
            super().hide()
            journal.append((self.name, "hide"))

        def update(self, frameTime):
            journal.append((self.name, "update", frameTime))

    return Recorded


def test_scene_transition_in_order(game):
    journal = Journal()
    Recorded = make_scene_class(journal)
    scenes = game.scene
    scenes.registerScene(vardo.States.MENU, Recorded)
    scenes.registerScene(vardo.States.GAMEPLAY, lambda name, owner: Recorded(name, owner))

    scenes.transition(vardo.States.MENU)
    menu = scenes.getActive()
    assert isinstance(menu, Recorded) and menu.game is not None
    scenes.transition("Gameplay")
    assert journal == [
        ("Menu", "made", True), ("Menu", "create"), ("Menu", "show"),
        ("Menu", "hide"), ("Gameplay", "made", True), ("Gameplay", "create"), ("Gameplay", "show"),
    ]
    assert menu.shown is False and scenes.getActive().name == "Gameplay"

    journal.clear()
    with pytest.raises(RuntimeError):
        scenes.transition(vardo.States.LOGO)
    assert journal == [] and scenes.getActive().name == "Gameplay" and scenes.getActive().shown


def test_scene_errors_reach_the_caller(game):
    class Broken(vardo.Scene):
        def create(self):
            raise ValueError("no assets")

    game.scene.registerScene("Broken", Broken)
    with pytest.raises(ValueError):
        game.scene.transition("Broken")
    game.scene.registerScene("NotAScene", lambda name, owner: 5)
    with pytest.raises(TypeError):
        game.scene.transition("NotAScene")


def test_states_and_scene_manager_are_not_made_by_scripts():
    assert (vardo.States.GAMEPLAY, vardo.States.LOGO, vardo.States.MENU) == ("Gameplay", "Logo", "Menu")
    for cls in (vardo.States, vardo.SceneManager):
        with pytest.raises(Exception):
            cls()


def test_engine_is_headless():
    assert vardo.network.NetworkManager.isStandalone()
    assert vardo.game.getMousePosition() == vardo.util.PixelVector(0, 0)


def test_chat_messages_only_from_the_host(game):
    network = game.network
    heard = []
    game.broadcastMessage("nobody hosts")
    game.sendMessage(vardo.network.NetworkId(), "nobody hosts")
    try:
        # The reset listeners of the particle system and the audio manager run here.
        network.setupPassthrough()
        network.getClient().register(int(vardo.network.Message.CHAT_SYSTEM),
                                     lambda sender, stream: heard.append(stream.readString()))
        game.broadcastMessage("to all")
        game.sendMessage(network.getId(), "to one")
    finally:
        network.reset()
    assert heard == ["to all", "to one"]
