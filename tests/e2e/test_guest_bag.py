"""A guest's things played end to end with two programs: its bag and toolbar follow the
host's record of them, what it keeps when the host goes is what the host saved of it, and
it gets the menu back, saying why, when the host goes."""

import json
import os
import pathlib
import signal
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from test_sample_game import (LEFT, MENU, MENU_TITLE, SLOWER, TOOLBAR_PANEL, Game, carrying, create_world,  # noqa: E402,F401
                              dig, dig_place_and_craft, display, games, join_world, near, pytestmark, save_png, select, steady, walk)

WIDTH, HEIGHT = 1280, 800
# Where the toolbar page lies while it is shown.
TOOLBAR_POINT = ((WIDTH - 404) // 2 + 2, HEIGHT - 56 + 2)


def in_step(host, guest, what):
    """The guest's bag and toolbar equal the host's record of them, slot by slot."""
    def same(seen):
        mine = seen.get("bags", {}).get("bo")
        theirs = host.seen().get("bags", {}).get("bo")
        return mine is not None and mine == theirs and mine
    return guest.wait(same, f"the guest's bag as the host has it {what}", 10)


def back_at_menu(guest, reason, limit):
    """The guest's menu with the reason, no gameplay page and the fields as typed; its screen."""
    seen = guest.wait(lambda seen: seen.get("scene") == "Menu" and seen.get("status") == reason and seen,
                      f"the menu saying {reason!r}", limit)
    assert seen.get("pages") == [], seen
    assert seen["fields"]["name"] == "bo" and seen["fields"]["port"] == str(guest.port), seen
    guest.wait_for_pixel(MENU[0] + 200, MENU[1] + 10, MENU_TITLE, "the menu page")
    picture = guest.pixels(0, 0, WIDTH, HEIGHT)
    save_png(picture, guest.folder / "left.png")
    x, y = TOOLBAR_POINT
    assert not near(picture[y][x], TOOLBAR_PANEL), "the toolbar page is still drawn over the menu"


def reload_world(host, guest, display):
    """The host's program again, loading the saved world through its menu page."""
    host.start(others=[guest.window])
    host.wait(lambda seen: seen.get("scene") == "Menu", "the menu")
    display.focus(host.window)
    host.wait_for_pixel(MENU[0] + 200, MENU[1] + 10, MENU_TITLE, "menu page")
    host.fill_menu("port", str(host.port))
    host.click_menu("load")
    return host.wait(lambda seen: seen.get("player") and seen.get("columns") and seen, "the loaded world", 30)


def rejoin(guest, host, display):
    """The guest joins again from the menu it was given back, with the fields it kept."""
    display.focus(guest.window)
    guest.click_menu("join")
    if not guest.wait_quietly(lambda seen: seen.get("scene") == "Gameplay", 8):
        guest.click_menu("join")
    # The host's states reach the world joined again: its ground is there.
    guest.wait(lambda seen: seen.get("player") and any(row >= 0 for row in seen.get("columns", {}).values()),
               "the ground of the world joined again", 30)
    host.wait(lambda seen: seen.get("players") == ["Ann", "bo"], "the guest on the host again")


def test_a_guests_bag_follows_the_host_and_a_clean_close_keeps_nothing_twice(games, display):
    Game.deadline = time.monotonic() + 240 * SLOWER
    host, guest = games["host"], games["guest"]
    create_world(host, display)
    join_world(guest, host, display)
    in_step(host, guest, "after joining")

    # Away from the host, so that what it digs flies to it.
    display.focus(guest.window)
    display.move(*guest.screen(WIDTH // 2, 150))
    walk(guest, "a", 12)
    steady(guest)
    dig_place_and_craft(guest)
    mine = in_step(host, guest, "after digging, placing and crafting")
    counts = {}
    for slot in mine["slots"]:
        if slot:
            counts[slot[0]] = counts.get(slot[0], 0) + slot[1]
    assert counts == {"harvest": 1, "stone": 1}, mine
    # The placed workbench's entry shows none left.
    assert mine["toolbar"][2] == 0, mine

    display.request_close(host.window)
    assert host.process.wait(timeout=20) == 0
    back_at_menu(guest, "The host closed the world", 10)

    reload_world(host, guest, display)
    rejoin(guest, host, display)
    # The workbench stands where the guest put it, and is not in its bag again.
    seen = guest.wait(lambda seen: "workbench" in seen.get("services", []) and seen, "the placed workbench near the guest")
    assert seen["inventory"] == {"harvest": 1, "stone": 1}, seen
    in_step(host, guest, "after rejoining")


def test_a_guest_keeps_what_the_host_saved_of_it_when_the_host_is_killed(games, display):
    Game.deadline = time.monotonic() + 240 * SLOWER
    host, guest = games["host"], games["guest"]
    create_world(host, display)
    join_world(guest, host, display)

    display.focus(guest.window)
    display.move(*guest.screen(WIDTH // 2, 150))
    walk(guest, "a", 12)
    steady(guest)
    column = int(guest.seen()["player"]["x"]) // 16
    dig(guest, column + 2)
    carrying(guest, "dirt", 1, "the first dug dirt")
    # The workbench set down before the save: in the saved world, so never in the bag again.
    select(guest, 2)
    bench = column + 4
    display.move(*guest.on_screen(bench * 16 + 8, guest.column(bench) * 16 - 8))
    display.button(LEFT, True)
    time.sleep(0.3)
    display.button(LEFT, False)
    guest.wait(lambda seen: "workbench" in seen.get("services", []), "the workbench within reach")
    in_step(host, guest, "after placing the workbench")
    select(guest, 0)
    (host.folder / "save.request").touch()
    host.wait(lambda seen: (host.folder / "saved.json").exists(), "the host's save")
    saved = json.loads((host.folder / "saved.json").read_text())["bags"]["bo"]
    guest.wait(lambda seen: (guest.folder / "characters" / "bo.cpf").exists(), "the guest's character saved")

    # Played on after the save: lost with the host's world, so lost to the guest too.
    dig(guest, column + 2)
    carrying(guest, "dirt", 2, "the second dug dirt")
    os.kill(host.process.pid, signal.SIGKILL)
    host.process.wait()
    back_at_menu(guest, "The connection to the host was lost", 40)

    reload_world(host, guest, display)
    rejoin(guest, host, display)
    in_step(host, guest, "after rejoining")
    seen = guest.wait(lambda seen: "workbench" in seen.get("services", []) and seen, "the saved workbench near the guest")
    assert seen["bags"]["bo"]["slots"] == saved["slots"], (seen["bags"], saved)
    assert seen["inventory"] == {"harvest": 1, "dirt": 1}, seen
