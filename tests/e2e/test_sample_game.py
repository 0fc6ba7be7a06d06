"""The sample game played end to end: the real program in run folders of its own with the
real core package and a probe package, driven through the X server as a player drives it.

A host creates a world through the menu page, walks, digs, places and crafts; a second
program joins it over UDP through the join page, sees the host's change and digs; both
close, and the host's save loads back without a window with the changes in it."""

import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from xdisplay import LEFT, Display, save_png  # noqa: E402

PROGRAM = os.environ.get("VD_PROGRAM", "")
SOURCE = pathlib.Path(os.environ.get("VD_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
STDLIB = os.environ.get("VD_PYTHON_STDLIB", "/usr/lib/python3.11")
# The whole run must end within two minutes; each wait has its own, shorter limit. A build
# whose programs run several times slower (the sanitizers) stretches every limit alike.
SLOWER = float(os.environ.get("VD_E2E_SLOWER", "1"))
RUN_LIMIT = 115 * SLOWER
# Every program logs at DEBUG (why a host refused a report, say), to look into a failure.
DEBUG = os.environ.get("VD_E2E_DEBUG") == "1"


def at_debug(conf):
    """The logging configuration's text with the engine's log and its file at DEBUG."""
    return conf.replace("main=INFO", "main=DEBUG").replace("file.Threshold=INFO", "file.Threshold=DEBUG")


# The menu panel's place in the window and its controls' centres inside the panel.
MENU = (40, 40)
CONTROLS = {"create": (76, 130), "load": (216, 130), "join": (76, 298), "name": (250, 52),
            "port": (250, 218)}
MENU_TITLE = (20, 28, 44)
TOOLBAR_PANEL = (24, 32, 48)
SELECTED_BORDER = (250, 210, 90)
# The harvest tool's handle, drawn on the cursor 11 pixels right of and below the pointer.
HANDLE = (250, 200, 40)
HANDLE_OFFSET = (11 + 8, 11 + 7)

# Run in the host's folder after both programs ended: the saved world loaded without a window,
# the player records and the ground tiles asked for (argv[1], a JSON list of [x, y]).
LOAD_CHECK = r"""
import json, sys, time
# Content files import the packages, as the program's own search path allows.
sys.path.insert(0, "mods")
import vardo
from vardo.util import TileVector, Vector
from vardo.world import World
from vardo.world.realm import Layer

game = vardo.game
game.network.setupPassthrough()
world = World.load(game, "worlds/Sample")
tiles = json.loads(sys.argv[1])
answered = []
for x, y in tiles:
    world.requestRegion(world.realm, Vector(x * 16, y * 16), lambda: answered.append(1))
until = time.monotonic() + 20
while len(answered) < len(tiles) and time.monotonic() < until:
    game.file.update()
    time.sleep(0.01)
ground = world.realm.layers[Layer.Ground]
names = {0: None}
for x, y in tiles:
    tile = ground.getTile(ground.getTilePosition(TileVector(x, y)))
    if tile not in names:
        names[tile] = game.content.get(tile).getName()
print(json.dumps({
    "players": [[record.position.x, record.position.y] for record in world.playerData],
    "tiles": [names[ground.getTile(ground.getTilePosition(TileVector(x, y)))] for x, y in tiles],
}))
"""


def load_saved_world(folder, tiles):
    """What the world saved in the folder holds, loaded back without a window."""
    done = subprocess.run([sys.executable, "-c", LOAD_CHECK, json.dumps(tiles)], cwd=folder, capture_output=True,
                          text=True, timeout=60, env=dict(os.environ, ALSOFT_DRIVERS="null"))
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


pytestmark = pytest.mark.skipif(not PROGRAM or not os.environ.get("DISPLAY"), reason="needs the program and a display")


def near(colour, expected, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class Game:
    """One running program in its run folder, seen through its probe file and its window."""

    # When the whole run must be over (time.monotonic()).
    deadline = float("inf")

    def __init__(self, folder, display, port):
        self.folder = folder
        self.display = display
        self.port = port
        (folder / "mods").mkdir(parents=True)
        (folder / "mods" / "core").symlink_to(SOURCE / "mods" / "core")
        shutil.copytree(pathlib.Path(__file__).parent / "probe", folder / "mods" / "probe")
        (folder / "modules").symlink_to(STDLIB)
        conf = (SOURCE / "log.conf").read_text()
        (folder / "log.conf").write_text(at_debug(conf) if DEBUG else conf)
        self.process = None
        self.window = None
        # Frames a second the probe holds the program to; None lets it run freely.
        self.frame_rate = None

    def start(self, others=()):
        environment = dict(os.environ, ALSOFT_DRIVERS="null")
        if self.frame_rate:
            environment["VD_PROBE_FRAME_RATE"] = str(self.frame_rate)
        with open(self.folder / "stdout.txt", "w") as out, open(self.folder / "stderr.txt", "w") as err:
            self.process = subprocess.Popen([PROGRAM], cwd=self.folder, stdout=out, stderr=err, env=environment)
        self.window = self.wait(lambda seen: self._new_window(others), "its window")

    def _new_window(self, others):
        windows = [window for window in self.display.windows("Vorn") if window not in others]
        return windows[0] if windows else None

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()

    def log(self):
        path = self.folder / "vorn.log"
        return path.read_text(errors="replace") if path.exists() else ""

    def seen(self):
        try:
            return json.loads((self.folder / "probe.json").read_text())
        except (OSError, ValueError):
            return {}

    def wait(self, condition, what, limit=20):
        """Waits for condition(probe) to be true; returns its value or fails with what was seen.
        No wait goes past the end of the whole run's time."""
        until = min(time.monotonic() + limit * SLOWER, Game.deadline)
        while time.monotonic() < until:
            if self.process.poll() is not None:
                pytest.fail(f"{self.folder.name} ended (status {self.process.returncode}) while waiting for {what}\n"
                            + self.log()[-3000:])
            value = condition(self.seen())
            if value:
                return value
            time.sleep(0.05)
        if self.window:
            left, top = self.origin()
            save_png(self.display.pixels(left, top, 1280, 800), self.folder / "failure.png")
        late = " (the run's two minutes are over)" if time.monotonic() >= Game.deadline else ""
        pytest.fail(f"{self.folder.name}: no {what} within {limit} s{late}; last seen {self.seen()}\n"
                    + self.log()[-3000:])

    def wait_quietly(self, condition, limit):
        """Whether condition(probe) becomes true within the limit."""
        until = time.monotonic() + limit * SLOWER
        while time.monotonic() < until:
            if condition(self.seen()):
                return True
            time.sleep(0.05)
        return False

    def origin(self):
        return self.display.origin(self.window)

    def screen(self, x, y):
        """A window point on the screen."""
        left, top = self.origin()
        return left + int(x), top + int(y)

    def on_screen(self, world_x, world_y):
        """The screen point of a world pixel, from the probe's view of the camera."""
        view = self.seen()["view"]
        return self.screen(world_x - view["x"], world_y - view["y"])

    def pixels(self, x, y, width, height):
        left, top = self.screen(x, y)
        return self.display.pixels(left, top, width, height)

    def pixel(self, x, y):
        return self.pixels(x, y, 1, 1)[0][0]

    def wait_for_pixel(self, x, y, colour, what, limit=20):
        until = time.monotonic() + limit * SLOWER
        while time.monotonic() < until:
            if near(self.pixel(x, y), colour):
                return
            time.sleep(0.1)
        pytest.fail(f"{self.folder.name}: no {what} at ({x}, {y}): {self.pixel(x, y)} instead of {colour}")

    def click_menu(self, control):
        x, y = CONTROLS[control]
        self.display.click(*self.screen(MENU[0] + x, MENU[1] + y))

    def fill_menu(self, control, text, attempts=5):
        """Replaces the text of a menu field, as a player selects all of it and types, and
        types it again while the page shows something else (a busy machine may drop keys)."""
        for _ in range(attempts):
            self.click_menu(control)
            self.display.key("Control_L", True)
            self.display.tap("a", hold=0.1)
            self.display.key("Control_L", False)
            self.display.tap("BackSpace", hold=0.1)
            self.display.type(text)
            until = time.monotonic() + 5
            while time.monotonic() < until:
                if self.seen().get("fields", {}).get(control) == text:
                    return
                time.sleep(0.1)
        pytest.fail(f"{self.folder.name}: the menu's {control} field shows {self.seen().get('fields')}, not {text}")

    def column(self, x):
        return self.seen()["columns"].get(str(x))


@pytest.fixture
def display():
    opened = Display()
    yield opened
    opened.button(LEFT, False)
    opened.close()


@pytest.fixture
def games(tmp_path, display):
    port = 24000 + os.getpid() % 1000
    made = {name: Game(tmp_path / name, display, port) for name in ("host", "guest")}
    yield made
    for game in made.values():
        game.stop()


def player_column(game):
    return int(game.seen()["player"]["x"]) // 16


def dig(game, column, observer=None, limit=20):
    """Holds the left button on the top tile of the column until it breaks as the observer
    (by default the digger) sees it; its new top row there."""
    observer = observer or game
    row = game.column(column)
    assert row is not None and row >= 0, game.seen()
    game.display.move(*game.on_screen(column * 16 + 8, row * 16 + 8))
    game.display.button(LEFT, True)
    try:
        return observer.wait(lambda seen: seen["columns"].get(str(column), row) > row and seen["columns"][str(column)],
                             f"the tile at column {column}, row {row} broken", limit)
    finally:
        game.display.button(LEFT, False)


def place(game, column, limit=15):
    """Holds the left button on the free place above the column's ground until the selected
    tile item fills it; the column's new top row."""
    row = game.column(column) - 1
    game.display.move(*game.on_screen(column * 16 + 8, row * 16 + 8))
    game.display.button(LEFT, True)
    try:
        return game.wait(lambda seen: seen["columns"].get(str(column)) == row and row, f"a tile placed at column {column}",
                         limit)
    finally:
        game.display.button(LEFT, False)


def select(game, entry):
    """Selects the toolbar entry with its number key."""
    game.display.tap(str((entry + 1) % 10))
    game.wait(lambda seen: seen.get("selected") == entry, f"toolbar entry {entry} selected", 5)


def carrying(game, name, quantity, what, limit=10):
    return game.wait(lambda seen: seen.get("inventory", {}).get(name, 0) == quantity and seen, what, limit)


def dig_place_and_craft(host):
    """The host digs two tiles of dirt (they fly into its bag), places one elsewhere, sets
    the workbench down and presses a dirt item into stone there. Returns the changed tiles."""
    # Right after a walk the camera still catches up: a point aimed with a view the probe
    # wrote frames ago lands beside its tile.
    steady(host)
    column = player_column(host)
    pit = column + 2
    top = host.column(pit)
    select(host, 0)
    dig(host, pit)
    carrying(host, "dirt", 1, "the first dug dirt in the bag")
    dig(host, pit)
    carrying(host, "dirt", 2, "the second dug dirt in the bag")

    mound = column - 2
    select(host, 1)
    placed = place(host, mound)
    carrying(host, "dirt", 1, "one dirt placed")

    bench = column + 4
    select(host, 2)
    host.display.move(*host.on_screen(bench * 16 + 8, host.column(bench) * 16 - 8))
    host.display.button(LEFT, True)
    time.sleep(0.3)
    host.display.button(LEFT, False)
    host.wait(lambda seen: "workbench" in seen.get("services", []), "the workbench within reach")

    # The page enables the button once it has seen the workbench: a player clicks until it works.
    until = time.monotonic() + 10
    while host.seen().get("inventory", {}).get("stone", 0) == 0 and time.monotonic() < until:
        host.display.click(*host.screen(12 + 8 + 136 + 32, 60 + 30 + 4 + 14))
        time.sleep(0.4)
    carrying(host, "stone", 1, "the stone crafted at the workbench")
    assert host.seen()["inventory"].get("dirt", 0) == 0
    return {"dug": [[pit, top], [pit, top + 1]], "placed": [mound, placed]}


def create_world(host, display):
    """The host starts and creates a world through its menu page; what its probe then sees."""
    host.start()
    host.wait(lambda seen: seen.get("scene") == "Menu", "the menu")
    display.focus(host.window)
    host.wait_for_pixel(MENU[0] + 200, MENU[1] + 10, MENU_TITLE, "menu page")

    # The port field names the port the host listens on.
    host.fill_menu("port", str(host.port))
    host.click_menu("create")
    if not host.wait_quietly(lambda seen: seen.get("scene") == "Gameplay", 8):
        # A click a busy machine lost: the menu is still there, so the player clicks again.
        host.click_menu("create")
    return host.wait(lambda seen: seen.get("player") and seen.get("columns") and seen, "the new world", 30)


def join_world(guest, host, display, port=None):
    """The guest starts and joins the host's world as "bo" through its join page (on the
    host's port, or another that leads to it)."""
    guest.start(others=[host.window])
    guest.wait(lambda seen: seen.get("scene") == "Menu", "the guest's menu")
    display.focus(guest.window)
    guest.wait_for_pixel(MENU[0] + 200, MENU[1] + 10, MENU_TITLE, "the guest's menu page")
    guest.fill_menu("name", "bo")
    guest.fill_menu("port", str(port or host.port))
    guest.click_menu("join")
    joined = guest.wait(lambda seen: seen.get("player") and seen.get("columns") and seen, "the joined world", 30)
    assert joined["world"] == "Sample" and not joined["host"]
    host.wait(lambda seen: seen.get("players") == ["Ann", "bo"], "the guest on the host")
    return joined


def test_a_world_is_created_played_joined_and_saved(games, display):
    started = time.monotonic()
    Game.deadline = started + RUN_LIMIT
    host, guest = games["host"], games["guest"]
    seen = create_world(host, display)
    assert seen["world"] == "Sample" and seen["host"]
    assert seen["inventory"] == {"harvest": 1, "workbench": 1}

    # Pixels: the page's toolbar with its first entry selected, and terrain under the player.
    width, height = 1280, 800
    host.wait_for_pixel((width - 404) // 2 + 2, height - 56 + 2, TOOLBAR_PANEL, "toolbar page")
    host.wait_for_pixel((width - 404) // 2 + 4 + 1, height - 56 + 4 + 18, SELECTED_BORDER, "selected toolbar entry")
    save_png(host.pixels(0, 0, width, height), host.folder / "world.png")
    seen = host.seen()
    surface = seen["columns"][str(player_column(host))] * 16 - int(seen["view"]["y"])
    ground = host.pixels(0, surface + 2, width, 24)
    earthy = sum(1 for row in ground for (r, g, b) in row if r > b + 30 and g > b)
    assert earthy > width * 20, f"only {earthy} pixels of lit ground below the surface"
    sky = host.pixels(300, surface - 200, width - 600, 100)
    assert sum(1 for row in sky for (r, g, b) in row if b > r + 40) > (width - 600) * 90, "no sky above the ground"

    # The tool on the cursor: taken from the first bag slot, drawn beside the pointer.
    inventory_slot = (width - 212 + 8 + 18, 60 + 32 + 18)
    display.click(*host.screen(*inventory_slot))
    host.wait(lambda seen: seen.get("grabbed") == "harvest", "the tool on the cursor")
    pointer = (width // 2, 150)
    display.move(*host.screen(*pointer))
    host.wait_for_pixel(pointer[0] + HANDLE_OFFSET[0], pointer[1] + HANDLE_OFFSET[1], HANDLE, "tool at the cursor")
    display.click(*host.screen(*inventory_slot))
    host.wait(lambda seen: seen.get("grabbed") is None and seen["inventory"].get("harvest") == 1, "the tool put back")

    # Walking right with the key held as a player holds it.
    display.move(*host.screen(width // 2, 150))
    before = host.seen()["player"]["x"]
    display.key("d", True)
    try:
        host.wait(lambda seen: seen["player"]["x"] > before + 24, "the player walking right", 10)
    finally:
        display.key("d", False)

    changes = dig_place_and_craft(host)
    assert time.monotonic() - started < RUN_LIMIT

    # The guest joins through its own menu page, as another player on this machine.
    join_world(guest, host, display)
    # The guest's things come from the host, once.
    carrying(guest, "harvest", 1, "the guest's tool")
    assert guest.seen()["inventory"] == {"harvest": 1, "workbench": 1}
    # The guest sees the pit the host dug, and its own dig reaches the host.
    (pit, top), _ = changes["dug"]
    guest.wait(lambda seen: seen["columns"].get(str(pit)) == top + 2, "the host's pit on the guest")
    steady(guest)
    trench = player_column(guest) - 5
    trench_top = guest.column(trench)
    assert dig(guest, trench, observer=host) == trench_top + 1
    # The host flies the dug dirt to the guest, the nearer player, and the guest sees it in its bag.
    carrying(guest, "dirt", 1, "the guest's dug dirt in its bag")

    walked = host.seen()["player"]["x"]
    display.request_close(guest.window)
    assert guest.process.wait(timeout=20) == 0
    display.request_close(host.window)
    assert host.process.wait(timeout=20) == 0

    tiles = changes["dug"] + [changes["placed"], [trench, trench_top]]
    saved = load_saved_world(host.folder, tiles)
    # Both players have their record; the host's is where it walked to.
    assert len(saved["players"]) == 2
    assert abs(saved["players"][0][0] - walked) < 48
    assert saved["tiles"] == [None, None, "dirt", None]
    assert time.monotonic() - started < RUN_LIMIT


# Steps after a stop within which both screens agree on every player. A guest shows the
# host's players as they were at its own step: under the sanitizers, sharing two cores with
# its host, a guest made 62 steps a second for the host's 66 and fell a second further behind
# within half a minute, so there the steps stretch too.
AGREE_STEPS = int(60 * SLOWER)
TILE = 16


def walk(game, key, tiles):
    """Holds the walking key until the player has gone the tiles, jumping what blocks it."""
    start = game.seen()["player"]["x"]
    last, since = start, time.monotonic()
    until = min(time.monotonic() + 30, Game.deadline)
    game.display.key(key, True)
    try:
        while abs(game.seen()["player"]["x"] - start) < tiles * TILE:
            x = game.seen()["player"]["x"]
            if x != last:
                last, since = x, time.monotonic()
            elif time.monotonic() - since > 0.4:
                # A block in the way: a player jumps it.
                game.display.tap("w", hold=0.25)
                since = time.monotonic()
            if time.monotonic() > until:
                pytest.fail(f"{game.folder.name}: walked only from {start} to {x}\n" + game.log()[-3000:])
            time.sleep(0.03)
    finally:
        game.display.key(key, False)


def steady(game):
    """Waits until the camera stands still, so that a click lands where the probe's view says:
    one view in six statuses the probe wrote one after another. Only a new status counts; the
    same file read twice says nothing of the camera."""
    views = {}

    def still(seen):
        if "frame" not in seen or "view" not in seen:
            return False
        views[seen["frame"]] = seen["view"]
        last = [views[frame] for frame in sorted(views)[-6:]]
        return len(last) == 6 and all(view == last[-1] for view in last)
    game.wait(still, "the camera standing still", 10)


def agree(host, guest, what, steps=AGREE_STEPS):
    """Within the steps after a stop, each screen has every player within a tile of where
    the other screen has it."""
    for game in (host, guest):
        mark = game.seen()["step"]
        game.wait(lambda seen: seen.get("step", 0) >= mark + steps and seen, f"{steps} steps after {what}", 10)
    on_host, on_guest = host.seen()["everyone"], guest.seen()["everyone"]
    assert sorted(on_host) == sorted(on_guest) == ["Ann", "bo"], (what, on_host, on_guest)
    for name in on_host:
        gap = (abs(on_host[name]["x"] - on_guest[name]["x"]), abs(on_host[name]["y"] - on_guest[name]["y"]))
        assert max(gap) <= TILE, f"after {what}, {name} lies {gap} apart: host {on_host}, guest {on_guest}"


def test_a_guest_and_the_host_agree_on_where_everyone_is(games, display):
    Game.deadline = time.monotonic() + RUN_LIMIT
    host, guest = games["host"], games["guest"]
    create_world(host, display)
    join_world(guest, host, display)
    carrying(guest, "harvest", 1, "the guest's tool")

    display.focus(guest.window)
    display.move(*guest.screen(640, 150))
    walk(guest, "a", 40)
    agree(host, guest, "the guest walked left")
    walk(guest, "d", 40)
    agree(host, guest, "the guest walked back right")

    display.focus(host.window)
    display.move(*host.screen(640, 150))
    walk(host, "d", 4)
    agree(host, guest, "the host walked right")

    # The guest digs with single clicks 400 ms apart: two hits break a dirt tile, so a tile
    # the host sees broken after its two clicks took both.
    display.focus(guest.window)
    select(guest, 0)
    column = player_column(guest)
    # Beside the guest within the tool's reach, where the host's probe sees the ground too.
    for target in (column - 2, column + 2, column - 1):
        steady(guest)
        row = guest.column(target)
        assert row is not None and row >= 0, guest.seen()
        for _ in range(2):
            guest.display.click(*guest.on_screen(target * 16 + 8, row * 16 + 8))
            time.sleep(0.4)
        host.wait(lambda seen: seen["columns"].get(str(target), row) > row, f"the guest's dig at column {target} on the host",
                  5)


RELAY = os.environ.get("VD_RELAY", "")
# Two seconds of steps of 15 ms.
RELAY_AGREE_STEPS = int(134 * SLOWER)


@pytest.fixture
def relay(games):
    """A link to the host that loses 5% of the datagrams each way and holds each 60 ms; the
    losses follow VD_RELAY_SEED when it is set, so that a run is tried again with other ones."""
    if not RELAY:
        pytest.skip("needs the test relay")
    seed = os.environ.get("VD_RELAY_SEED", "76")
    started = subprocess.Popen([RELAY, str(games["host"].port), "--loss", "0.05", "--delay", "60", "--seed", seed],
                               stdout=subprocess.PIPE, text=True)
    try:
        yield int(started.stdout.readline())
    finally:
        started.terminate()
        started.wait(timeout=10)


def joined_behind_relay(games, display, relay):
    """The host's new world and the guest joined to it through the relay, with its tool, its
    window focused and the pointer over it; both games."""
    Game.deadline = time.monotonic() + RUN_LIMIT
    host, guest = games["host"], games["guest"]
    create_world(host, display)
    join_world(guest, host, display, port=relay)
    carrying(guest, "harvest", 1, "the guest's tool")
    display.focus(guest.window)
    display.move(*guest.screen(640, 150))
    return host, guest


def test_a_guest_behind_a_lossy_link_follows_the_host(games, display, relay):
    host, guest = joined_behind_relay(games, display, relay)
    walk(guest, "a", 8)
    agree(host, guest, "the guest walked left behind the lossy link", RELAY_AGREE_STEPS)
    walk(guest, "d", 4)
    agree(host, guest, "the guest walked back behind the lossy link", RELAY_AGREE_STEPS)

    # The host digs on its side away from the guest, so that the dirt flies to the host, the
    # nearer player, and places it beyond the pit, where the guest's body cannot stand in the
    # way; the guest, a few tiles off, sees both within 3 s.
    display.focus(host.window)
    display.move(*host.screen(640, 150))
    steady(host)
    column = player_column(host)
    away = 1 if guest.seen()["player"]["x"] < host.seen()["player"]["x"] else -1
    pit, mound = column + 2 * away, column + 4 * away
    select(host, 0)
    dug = dig(host, pit)
    guest.wait(lambda seen: seen["columns"].get(str(pit)) == dug, "the host's dig on the guest", 3)
    carrying(host, "dirt", 1, "the dug dirt in the host's bag")
    select(host, 1)
    placed = place(host, mound)
    guest.wait(lambda seen: seen["columns"].get(str(mound)) == placed, "the host's placed tile on the guest", 3)
