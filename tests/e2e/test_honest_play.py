"""An honest guest behind links from none to 300 ms with loss plays a course the host lays
out around it, as a player does: walks both ways, climbs one-tile steps, pushes into a
wall, makes running jumps and holds jump through landings, walks off a ledge and jumps back
up, taps single jumps, walks into a hole the host digs and jumps out; its session's first jump
is pressed as it lands below a ledge, it holds jump under a low ceiling, and the host places a
tile under it in mid-jump and one over its feet as it stands. The host never corrects it, its
body never sinks into a tile, and both screens agree after each stop. The last link holds the
guest's datagrams for up to a second and delivers them together.

VD_HONEST_ROUNDS plays the course that many times per link (one by default); VD_HONEST_FRAME_RATE
holds the guest to that many frames a second on every link instead of each link's own."""

import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from test_sample_game import (RELAY, SLOWER, TILE, Game, agree, create_world, display, games,  # noqa: E402,F401
                              join_world, pytestmark)

ROUNDS = int(os.environ.get("VD_HONEST_ROUNDS", "1"))
FRAME_RATE = int(os.environ.get("VD_HONEST_FRAME_RATE", "0"))
CORRECTED = "Corrected the position of player"
# Two seconds of steps of 15 ms.
AGREE_STEPS = int(134 * SLOWER)


class Link:
    def __init__(self, name, delay, jitter, loss, frame_rate, bunch=0):
        self.name, self.delay, self.jitter, self.loss, self.frame_rate = name, delay, jitter, loss, frame_rate
        # The guest's datagrams reach the host only every that many ms, all at once.
        self.bunch = bunch


LINKS = [
    Link("none", 0, 0, 0.0, 60),
    Link("60ms-5pc-30fps", 60, 20, 0.05, 30),
    Link("150ms-5pc", 150, 50, 0.05, 60),
    Link("300ms-10pc-30fps", 300, 0, 0.10, 30),
    Link("bursts-1s", 0, 0, 0.0, 60, bunch=1000),
]


def start_relay(port, link, seed):
    # The bursts start once the course is laid (SIGUSR1): the join and the course's tiles
    # would otherwise wait on acknowledgements held a second each.
    started = subprocess.Popen([RELAY, str(port), "--loss", str(link.loss), "--delay", str(link.delay), "--jitter",
                                str(link.jitter), "--then-to-host-bunch", str(link.bunch), "--seed", str(seed)],
                               stdout=subprocess.PIPE, text=True)
    return started, int(started.stdout.readline())


class Course:
    """The course's place: the guest's column when it was laid out and the floor's row."""

    def __init__(self, guest):
        at = guest.seen()["player"]
        self.column = int(at["x"] + 8) // TILE
        # The body's feet lie two tiles below its position.
        self.floor = int(at["y"] + 2 * TILE + 2) // TILE

    def x(self, column):
        return (self.column + column) * TILE

    def tiles(self):
        c, f = self.column, self.floor
        out = []
        for x in range(c - 24, c + 34):
            for y in range(f - 10, f + 3):
                solid = y >= f
                if c - 24 <= x <= c - 14:
                    # Below the ledge, two tiles down.
                    solid = y >= f + 2
                elif c + 8 <= x <= c + 13 or c + 19 <= x <= c + 23:
                    solid = y >= f - 1
                elif c + 14 <= x <= c + 18:
                    solid = y >= f - 2
                elif c + 28 <= x <= c + 29:
                    solid = y >= f - 8
                elif c + 2 <= x <= c + 6 and y == f - 4:
                    # A low ceiling: three tiles of room, less than a jump.
                    solid = True
                out.append([x, y, "dirt" if solid else None])
        return out

    def hole(self):
        c, f = self.column, self.floor
        return [[x, y, None] for x in (c - 6, c - 5) for y in (f, f + 1)]


def roof_under(x, column, floor):
    """Where a body standing at x (its box's middle) rests on a lone tile at the column on the
    floor: the tile is a roof, its ridge half a tile up, lower by as far as the box's nearer
    edge lies past the tile's middle."""
    left = x - 6 - column * TILE
    rise = left - 8 if left >= 8 else 8 - (left + 12)
    return (floor - 1) * TILE + 8 + max(0, rise) - 2 * TILE


def place_under(host, guest, course):
    """While the guest jumps on the spot, the host places a tile under its body's column,
    then takes it away again; then places it over the feet of the standing body, which goes
    up onto the tile's roof on both screens, and takes it away again."""
    column = int(guest.seen()["player"]["x"] + 8) // TILE
    tile = [[column, course.floor - 1, "dirt"]]
    guest.display.key("w", True)
    try:
        time.sleep(0.3)
        request(host, "course", {"tiles": tile})
        time.sleep(1.5)
    finally:
        guest.display.key("w", False)
    standing(guest)
    agree(host, guest, "a tile placed under the body in mid-jump", AGREE_STEPS)
    request(host, "course", {"tiles": [[column, course.floor - 1, None]]})
    standing(guest)
    at = guest.seen()["player"]
    column = int(at["x"]) // TILE
    request(host, "course", {"tiles": [[column, course.floor - 1, "dirt"]]})
    standing(guest)
    agree(host, guest, "a tile placed over the standing body's feet", AGREE_STEPS)
    roof = roof_under(at["x"], column, course.floor)
    assert guest.seen()["player"] == {**at, "y": roof}, (at, guest.seen()["player"], roof)
    assert host.seen()["everyone"]["bo"] == {"x": at["x"], "y": roof}, (at, host.seen()["everyone"], roof)
    request(host, "course", {"tiles": [[column, course.floor - 1, None]]})
    standing(guest)


def request(game, name, asked):
    path = game.folder / f"{name}.tmp"
    path.write_text(json.dumps(asked))
    os.replace(path, game.folder / f"{name}.request")
    game.wait(lambda seen: not (game.folder / f"{name}.request").exists(), f"the host's {name}", 10)


def hold(game, keys, seconds=None, until=None, limit=15):
    """Holds the keys for the seconds, or until until(x) of the player's x is true."""
    for key in keys:
        game.display.key(key, True)
    try:
        if seconds is not None:
            time.sleep(seconds)
        else:
            game.wait(lambda seen: "player" in seen and until(seen["player"]["x"]), f"the walk with {keys}", limit)
    finally:
        for key in reversed(keys):
            game.display.key(key, False)


def standing(game):
    """Waits until the player's body stays put over half a second."""
    def still(seen):
        at = seen.get("player")
        if at is None:
            return False
        time.sleep(0.5)
        return game.seen().get("player") == at
    game.wait(still, "the player standing", 10)


def corrections(host):
    return len(re.findall(CORRECTED, host.log()))


def first_jump_on_landing(host, guest, course):
    """The session's first jump, pressed as the body lands after walking off the ledge; then
    a running jump back up."""
    hold(guest, ["a"], until=lambda x: x <= course.x(-14) - 4)
    hold(guest, ["a", "w"], 0.5)
    hold(guest, ["a"], until=lambda x: x <= course.x(-17))
    agree(host, guest, "the first jump, pressed on landing", AGREE_STEPS)
    hold(guest, ["d", "w"], until=lambda x: x >= course.x(-11))
    hold(guest, ["d"], until=lambda x: x >= course.x(0))
    agree(host, guest, "back up the ledge", AGREE_STEPS)


def play(host, guest, course):
    """One round of the course; returns nothing, fails on disagreement."""
    hold(guest, ["d"], until=lambda x: x >= course.x(4))
    hold(guest, ["w"], 2.0)
    agree(host, guest, "jump held under the low ceiling", AGREE_STEPS)
    hold(guest, ["d"], until=lambda x: x >= course.x(26))
    hold(guest, ["d"], 1.5)
    agree(host, guest, "climbing the steps and pushing into the wall", AGREE_STEPS)
    hold(guest, ["a", "w"], 3.0)
    agree(host, guest, "running jumps down the steps", AGREE_STEPS)
    hold(guest, ["a"], until=lambda x: x <= course.x(-18))
    agree(host, guest, "walking off the ledge", AGREE_STEPS)
    hold(guest, ["w"], 3.0)
    for _ in range(3):
        guest.display.tap("w", hold=0.1)
        time.sleep(0.8)
    agree(host, guest, "held and single jumps", AGREE_STEPS)
    hold(guest, ["d", "w"], until=lambda x: x >= course.x(-11))
    hold(guest, ["d"], until=lambda x: x >= course.x(-9))
    agree(host, guest, "the running jump up the ledge", AGREE_STEPS)


def test_an_honest_guest_is_never_corrected(games, display, link):
    if not RELAY:
        pytest.skip("needs the test relay")
    Game.deadline = time.monotonic() + (150 + 80 * ROUNDS) * SLOWER
    host, guest = games["host"], games["guest"]
    guest.frame_rate = FRAME_RATE or link.frame_rate
    create_world(host, display)
    relay, port = start_relay(host.port, link, 76)
    try:
        join_world(guest, host, display, port=port)
        display.focus(guest.window)
        display.move(*guest.screen(640, 150))
        standing(guest)
        course = Course(guest)
        print(f"{link.name}: the course at column {course.column}, floor row {course.floor}")
        request(host, "course", {"tiles": course.tiles(), "move": [course.x(31), course.floor * TILE - 2 * TILE]})
        guest.wait(lambda seen: seen.get("columns", {}).get(str(course.column + 28)) == course.floor - 8,
                   "the course on the guest", 10)
        agree(host, guest, "the course was laid", AGREE_STEPS)
        if link.bunch:
            relay.send_signal(signal.SIGUSR1)
        first_jump_on_landing(host, guest, course)
        for _ in range(ROUNDS):
            play(host, guest, course)
            request(host, "course", {"tiles": course.hole()})
            guest.wait(lambda seen: seen.get("columns", {}).get(str(course.column - 6)) == course.floor + 2,
                       "the hole on the guest", 10)
            hold(guest, ["d"], until=lambda x: x >= course.x(-6) + 2)
            time.sleep(1.0)
            agree(host, guest, "walking into the hole", AGREE_STEPS)
            hold(guest, ["d", "w"], 1.2)
            agree(host, guest, "jumping out of the hole", AGREE_STEPS)
            # Back to the start, the hole filled for the next round.
            hold(guest, ["a"], until=lambda x: x <= course.x(0))
            request(host, "course", {"tiles": [[x, y, "dirt"] for x, y, _ in course.hole()]})
            place_under(host, guest, course)
        seen = guest.seen()
        body = seen.get("body", {})
        print(f"{link.name}: {corrections(host)} corrections, body {body}")
        assert corrections(host) == 0, [line for line in host.log().splitlines() if CORRECTED in line]
        assert body.get("inside") == 0, body
    finally:
        relay.terminate()
        relay.wait(timeout=10)


@pytest.fixture(params=LINKS, ids=[link.name for link in LINKS])
def link(request):
    return request.param
