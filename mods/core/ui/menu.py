"""The main menu: the engine makes `MainMenu` when it enters the menu scene."""

import json

import vardo
from vardo.network import ConnectFailure
from vardo.util import PixelRect
from vardo.world import World

from core import session

VIEW = "menu"
PAGE = "mods/core/ui/menu.html"
# The page's panel, in window pixels.
AREA = PixelRect(40, 40, 400, 400)
# The volume sliders of the page and the audio manager's properties they set.
VOLUMES = ("sfxVolume", "musicVolume")

# The page's buttons and the roads they take, with the fields each hands over.
ROADS = {
    "create": lambda world, name, port, password: session.create_world(world, name, port, password),
    "load": lambda world, name, port, password: session.load_world(world, name, port, password),
    "join": lambda address, port, password, name: session.join_host(address, port, password, name),
}
# The page's fields each road hands over, in the order it hands them.
FIELDS = {"create": ("world", "name", "port", "password"), "load": ("world", "name", "port", "password"),
          "join": ("address", "port", "password", "name")}
# The fields as the player last typed them, put back when the menu comes again.
typed = {}
# What the page says when joining fails, by the client's reason.
UNREACHABLE = "Could not reach the host"
JOIN_FAILURES = {
    ConnectFailure.PASSWORD_REFUSED: "The password was refused",
    ConnectFailure.OTHER_VERSION: "The host runs another version of the game",
    ConnectFailure.HOST_FULL: "The host has no room for another player",
    ConnectFailure.REFUSED: "The host refused the connection",
}


class MainMenu:
    """The script side of the menu scene. `register` runs once after the menu is made,
    `update` every frame with the elapsed milliseconds, `hide` when the menu is left.

    A button only records its road; `update` takes it after the interface's own update, so
    that leaving the menu never destroys the page inside the page's call."""

    def __init__(self):
        self.game = vardo.game
        self.elapsed = 0
        self.shown = False
        self.view = None
        self.pending = None
        self.joining = False
        # The page gets the typed fields and the farewell once it has loaded.
        self.restoring = False

    def register(self):
        self.shown = True
        if not self.game.network.isStandalone():
            self.view = self.game.gui.createView(VIEW, AREA)
            for name in ROADS:
                self.view.register(name, self._pressed)
            self.view.register("volume", self._volume)
            self.view.load(PAGE)
            self.view.show()
            self.restoring = True
        vardo.log.Log.info("Main menu ready")

    def _pressed(self, view, arguments):
        fields = [arguments.at(index).toString() for index in range(arguments.size())]
        if fields and fields[0] in ROADS:
            self.pending = fields
            typed.update(zip(FIELDS[fields[0]], fields[1:]))

    def _volume(self, view, arguments):
        if arguments.size() != 3 or arguments.at(1).toString() not in VOLUMES:
            return
        try:
            percent = min(max(int(arguments.at(2).toString()), 0), 100)
        except ValueError:
            return
        setattr(self.game.audio, arguments.at(1).toString(), percent)

    def update(self, frameTime):
        self.elapsed += frameTime
        if self.restoring and self.view is not None and self.view.isLoaded:
            self.restoring = False
            for field, text in typed.items():
                self.view.execute(f"document.getElementById({json.dumps(field)}).value = {json.dumps(text)}")
            if session.farewell is not None:
                self.status(session.farewell)
                session.farewell = None
        if self.pending is not None:
            road, *fields = self.pending
            self.pending = None
            self.take(road, fields)
        if self.joining:
            client = self.game.network.getClient()
            if client is None or client.hasFailed():
                failure = client.getFailure() if client is not None else ConnectFailure.NOT_STARTED
                self.joining = False
                self.game.network.reset()
                self.status(JOIN_FAILURES.get(failure, UNREACHABLE))

    def take(self, road, fields):
        """Takes the road with the page's fields; a refusal is shown on the page and
        undoes what the road had set up."""
        try:
            ROADS[road](*fields)
        except Exception as error:
            if isinstance(error, session.SessionError):
                vardo.log.Log.info(f"The menu refused to {road}: {error}")
            else:
                vardo.log.Log.warn(f"The menu could not {road}: {error!r}")
            if World.get() is not None:
                World.reset()
            self.game.network.reset()
            self.status(str(error))
        else:
            self.joining = road == "join"
            if self.joining:
                self.status("Connecting...")

    def status(self, text):
        if self.view is not None:
            self.view.execute("showStatus(" + json.dumps(text) + ")")

    def hide(self):
        self.shown = False
        self.joining = False
        if self.view is not None:
            self.game.gui.destroyView(VIEW)
            self.view = None
