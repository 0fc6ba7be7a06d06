"""A host without a window that is stopped tells its players at once, before it exits,
instead of leaving them to notice its silence."""
import os
import pathlib
import re
import select
import shutil
import signal
import subprocess
import sys
import time

import vardo

SOURCE = pathlib.Path(os.environ.get("VD_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
EXTENSION = pathlib.Path(vardo.__file__).parent
# How soon a stopped host's players must know; their own timeout is ten seconds.
TOLD_WITHIN = 2.0

GUEST = r"""
import sys, time
sys.path.insert(0, "mods")
import vardo
from vardo.network import WORLD_INFO
from vardo.util import PixelVector
from core import session

# The transport's notices and the state segments have no name for scripts.
GAME_STATE, ID_DISCONNECTION_NOTIFICATION, ID_CONNECTION_LOST = 136, 21, 22
network = vardo.game.network
seen = {}

def world_info(sender, stream):
    vardo.game.content.unpack(stream)
    network.getClient().send(session.character_message("Bo", PixelVector(1280, 800)))

def told(sender, stream):
    seen["told"] = "closing" if stream.readUint8() == 1 else "gone"

network.setupClient("127.0.0.1", int(sys.argv[1]), "")
client = network.getClient()
client.register(WORLD_INFO, world_info)
client.register(GAME_STATE, lambda sender, stream: seen.setdefault("state", True))
client.register(ID_DISCONNECTION_NOTIFICATION, told)
client.register(ID_CONNECTION_LOST, lambda sender, stream: seen.setdefault("told", "lost"))
limit = time.monotonic() + 60
joined = False
while "told" not in seen and time.monotonic() < limit:
    # Said once: the next word the test reads is what the guest was told.
    if not joined and seen.get("state"):
        joined = True
        print("joined", flush=True)
    network.update(10)
    time.sleep(0.005)
print("told " + seen.get("told", "nothing"), flush=True)
"""


def said(stream, limit):
    """The guest's next word ("joined" or "told ..."), past its log records; None when it
    says nothing within the limit."""
    until = time.monotonic() + limit
    while True:
        left = until - time.monotonic()
        ready, _, _ = select.select([stream], [], [], max(left, 0))
        if not ready:
            return None
        line = stream.readline()
        if not line:
            return None
        if line.startswith(("joined", "told")):
            return line.strip()


def test_a_stopped_host_without_a_window_tells_its_players_at_once(tmp_path):
    run = tmp_path / "run"
    for folder in (run, tmp_path / "guest"):
        folder.mkdir()
        (folder / "mods").symlink_to(SOURCE / "mods")
    shutil.copy(SOURCE / "log.conf", run / "log.conf")
    env = dict(os.environ, PYTHONPATH=str(EXTENSION), ALSOFT_DRIVERS="null")
    host = subprocess.Popen([sys.executable, str(SOURCE / "scripts" / "host.py"), "Stop", "--port", "0"], cwd=run,
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    guest = None
    try:
        log = run / "vorn.log"
        found = None
        until = time.monotonic() + 60
        while found is None and time.monotonic() < until:
            assert host.poll() is None, "the host ended before it hosted"
            found = re.search(r"Hosting the new world Stop on UDP port (\d+)", log.read_text()) if log.exists() else None
            time.sleep(0.1)
        assert found, "the host never said where it listens"
        guest = subprocess.Popen([sys.executable, "-c", GUEST, found.group(1)], cwd=tmp_path / "guest", env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        assert said(guest.stdout, 60) == "joined", guest.stderr.read() if guest.poll() is not None else ""
        host.send_signal(signal.SIGTERM)
        assert said(guest.stdout, TOLD_WITHIN) == "told closing"
        assert host.wait(timeout=60) == 0
    finally:
        for process in (host, guest):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
