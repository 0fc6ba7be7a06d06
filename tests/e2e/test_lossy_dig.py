"""A guest behind a link that loses and delays datagrams digs with single clicks, as a player
does: every hit reaches the host in time, and no tile waits for a hit sent again late."""

import pathlib
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from test_sample_game import (display, games, joined_behind_relay, player_column, pytestmark, relay,  # noqa: E402,F401
                              select, steady)

# The tiles the guest digs, by column from its own: both sides, then the first one's next row.
TARGETS = (-2, 2, -1, 1, -2)
# A dirt tile takes two hits of the tool; the guest gives them this far apart.
HIT_GAP = 0.4
# Seconds from the second hit until the host has the tile gone.
DIG_LIMIT = 1.0
# The guest's frames a second: a slower machine's, where a hit was once lost.
GUEST_FRAME_RATE = 25


def test_every_dig_of_a_guest_behind_a_lossy_link_reaches_the_host_in_time(games, display, relay):
    games["guest"].frame_rate = GUEST_FRAME_RATE
    host, guest = joined_behind_relay(games, display, relay)
    # The host reports every frame: its status of every fifth came up to 0.3 s late on a slow machine.
    (host.folder / "watch.request").touch()
    select(guest, 0)
    column = player_column(guest)
    for offset in TARGETS:
        target = column + offset
        steady(guest)
        row = guest.column(target)
        assert row is not None and row >= 0, guest.seen()
        point = guest.on_screen(target * 16 + 8, row * 16 + 8)
        guest.display.click(*point)
        time.sleep(HIT_GAP)
        guest.display.click(*point)
        host.wait(lambda seen: seen["columns"].get(str(target), row) > row,
                  f"the guest's dig at column {target} on the host within {DIG_LIMIT} s of its second hit", DIG_LIMIT)
