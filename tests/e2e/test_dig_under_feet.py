"""A guest behind a link of 150 ms digs the tile under its own feet five times, each after
the fall the last dig left, holding the button on the tile until it sees it broken, as a
player does: five tiles go, and the guest stands where five digs leave it on both screens,
though the falls past the camera's dead zone move the view under the still pointer."""

import pathlib
import sys
import time

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from test_honest_play import AGREE_STEPS, CORRECTED, Link, corrections, hold, request, standing, start_relay  # noqa: E402
from test_sample_game import (RELAY, RUN_LIMIT, TILE, Game, agree, create_world, display, games,  # noqa: E402,F401
                              join_world, pytestmark, select, steady)
from xdisplay import LEFT  # noqa: E402

LINK = Link("150ms-5pc", 150, 50, 0.05, 60)
DIGS = 5
# The body's feet lie this far below its position (core's body: 2 px down, 30 px tall).
FEET = 32
# The body's half width (core's body is 12 px wide about its position).
HALF_WIDTH = 6
# A player lets go of the button this long after seeing the tile break: the tool's use time
# twice over, so that the hand still on the button hits whatever the pointer then names.
REACTION = 0.3


def dig_held(game, column, row):
    """Holds the left button on the tile until the game shows it broken, and a player's
    reaction longer."""
    game.display.move(*game.on_screen(column * TILE + 8, row * TILE + 8))
    game.display.button(LEFT, True)
    try:
        game.wait(lambda seen: seen["columns"].get(str(column), row) > row, f"the tile at column {column}, row {row} broken")
        time.sleep(REACTION)
    finally:
        game.display.button(LEFT, False)


@pytest.mark.parametrize("frame_rate", [LINK.frame_rate, 5])
def test_five_digs_under_the_feet_behind_a_slow_link_take_five_tiles(games, display, frame_rate):
    if not RELAY:
        pytest.skip("needs the test relay")
    Game.deadline = time.monotonic() + RUN_LIMIT
    host, guest = games["host"], games["guest"]
    guest.frame_rate = frame_rate
    create_world(host, display)
    relay, port = start_relay(host.port, LINK, 76)
    try:
        join_world(guest, host, display, port=port)
        display.focus(guest.window)
        display.move(*guest.screen(640, 150))
        standing(guest)
        at = guest.seen()["player"]
        column = int(at["x"]) // TILE
        floor = int(at["y"] + FEET + 2) // TILE
        # Flat dirt under the guest, and a wall two columns to its right that its walk stops
        # at, so that its body stands over one column only: the shaft's.
        wall = column + 2
        tiles = [[x, y, "dirt" if y >= floor or (x == wall and y >= floor - 3) else None]
                 for x in range(column - 3, column + 4) for y in range(floor - 5, floor + DIGS + 4)]
        request(host, "course", {"tiles": tiles})
        guest.wait(lambda seen: seen.get("columns", {}).get(str(wall)) == floor - 3, "the wall on the guest", 10)
        # Walked until its box lies over the shaft's column alone: the wall stops it there,
        # however slowly the programs run.
        shaft = wall - 1
        hold(guest, ["d"], until=lambda x: shaft * TILE <= x - HALF_WIDTH)
        standing(guest)
        x = guest.seen()["player"]["x"]
        assert shaft * TILE <= x - HALF_WIDTH and x + HALF_WIDTH <= wall * TILE, (x, shaft)

        select(guest, 0)
        for done in range(DIGS):
            steady(guest)
            assert guest.column(shaft) == floor + done, guest.seen()
            dig_held(guest, shaft, floor + done)
            standing(guest)
        agree(host, guest, "five digs under the feet", AGREE_STEPS)
        # The host's copy fell into each hole at the guest's own step: nothing to correct.
        assert corrections(host) == 0, [line for line in host.log().splitlines() if CORRECTED in line]
        for game in (host, guest):
            seen = game.seen()
            assert seen["columns"][str(shaft)] == floor + DIGS, (game.folder.name, seen["columns"])
            bo = seen["everyone"]["bo"]
            assert bo["y"] == (floor + DIGS) * TILE - FEET, (game.folder.name, bo)
    finally:
        relay.terminate()
        relay.wait(timeout=10)
