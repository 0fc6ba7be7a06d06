"""Frame rate and resident memory of the sample game, for the notes (not a test): the program
with its menu, then with a new world, each process of it (the game and the HTML engine's
helpers) by its resident set. Run under a display with the same environment as the
end-to-end test:

    VD_PROGRAM=build/run/vorn xvfb-run -a -s "-screen 0 1920x1080x24" python3 tests/e2e/figures.py
"""

import os
import pathlib
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).parent))
from test_sample_game import MENU, MENU_TITLE, Game  # noqa: E402
from xdisplay import Display  # noqa: E402

SECONDS = 5


def family(root):
    """The process and all its descendants, as (pid, name)."""
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            name = (entry / "comm").read_text().strip()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append((int(entry.name), name))
    found, waiting = [], [(root, "vorn")]
    while waiting:
        pid, name = waiting.pop()
        found.append((pid, name))
        waiting.extend(children.get(pid, []))
    return found


def resident(pid):
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) // 1024
    return 0


def measure(game, label):
    first = game.seen()["frame"]
    time.sleep(SECONDS)
    frames = game.seen()["frame"] - first
    print(f"{label}: {frames / SECONDS:.1f} frames per second")
    for pid, name in family(game.process.pid):
        print(f"  {name} ({pid}): {resident(pid)} MiB resident")


def main():
    display = Display()
    with tempfile.TemporaryDirectory() as scratch:
        game = Game(pathlib.Path(scratch) / "host", display, 24000 + os.getpid() % 1000)
        try:
            game.start()
            game.wait(lambda seen: seen.get("scene") == "Menu", "the menu")
            display.focus(game.window)
            game.wait_for_pixel(MENU[0] + 200, MENU[1] + 10, MENU_TITLE, "menu page")
            measure(game, "menu")
            game.click_menu("create")
            game.wait(lambda seen: seen.get("player"), "the new world", 30)
            time.sleep(1)
            measure(game, "world")
        finally:
            game.stop()
    display.close()


if __name__ == "__main__":
    main()
