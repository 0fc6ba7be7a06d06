"""The guide under docs/, held to the code: its shell commands run as it gives them, in a
checkout laid out as `make build` leaves one, and what it names exists."""

import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time

import vardo

SOURCE = pathlib.Path(os.environ.get("VD_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
DOCS = SOURCE / "docs"
# Where this process found the extension: the build's "python" folder.
EXTENSION = pathlib.Path(vardo.__file__).parent

# Every command line of the guide and what runs it; the tests below run the rest.
RUN_ELSEWHERE = {
    "make run": "opens the game's window",
}
RUN_HERE = {
    "cd build/run",
    "PYTHONPATH=../python /usr/bin/python3 ../../scripts/host.py Sample --port 24641 --password secret",
    "tar czf ~/vorn-worlds.tar.gz worlds",
    "tar xzf ~/vorn-worlds.tar.gz",
    "PYTHONPATH=build/python /usr/bin/python3 -m pytest -q tests/python/test_core_sample.py",
    "PYTHONPATH=build/python:tests/python /usr/bin/python3 -m pytest -q -p package_fixtures mods/brick/tests",
}

# A guest: refused with a wrong password, then let in; it gives a character and waits for
# the first state of the world, which only the host's running frames send.
GUEST = r"""
import sys, time
sys.path.insert(0, "mods")
import vardo
from vardo.network import WORLD_INFO
from vardo.util import PixelVector
from core import session

# The host's state segments; scripts have no name for the id.
GAME_STATE = 136
port, password = int(sys.argv[1]), sys.argv[2]
network = vardo.game.network

def pump(until, what):
    limit = time.monotonic() + 30
    while not until():
        if time.monotonic() > limit:
            sys.exit("no " + what)
        network.update(10)
        time.sleep(0.01)

network.setupClient("127.0.0.1", port, password + "x")
pump(lambda: network.getClient().hasFailed(), "refusal of a wrong password")
print("refused", flush=True)

seen = {}
def world_info(sender, stream):
    vardo.game.content.unpack(stream)
    seen["world"] = stream.readString()
    network.getClient().send(session.character_message("Ann", PixelVector(1280, 800)))
network.setupClient("127.0.0.1", port, password)
network.getClient().register(WORLD_INFO, world_info)
network.getClient().register(GAME_STATE, lambda sender, stream: seen.setdefault("state", True))
pump(lambda: "state" in seen, "state of the world")
print("joined " + seen["world"], flush=True)
"""


def commands(page):
    """The shell blocks of a guide page, each as its list of command lines."""
    text = (DOCS / page).read_text()
    return [block.strip().splitlines() for block in re.findall(r"```sh\n(.*?)```", text, re.S)]


def block(page, containing):
    found = [lines for lines in commands(page) if any(containing in line for line in lines)]
    assert len(found) == 1, f"{page} has {len(found)} blocks with {containing!r}"
    return found[0]


def checkout(tmp_path):
    """A checkout after `make build`: the run folder, the extension, the scripts and tests."""
    root = tmp_path / "checkout"
    run = root / "build" / "run"
    run.mkdir(parents=True)
    (run / "mods").symlink_to(SOURCE / "mods")
    shutil.copy(SOURCE / "log.conf", run / "log.conf")
    (root / "build" / "python").symlink_to(EXTENSION)
    for folder in ("scripts", "tests"):
        (root / folder).symlink_to(SOURCE / folder)
    (tmp_path / "home").mkdir()
    return root


def environment(tmp_path):
    keep = {key: value for key, value in os.environ.items() if key != "PYTHONPATH"}
    return dict(keep, HOME=str(tmp_path / "home"))


def shell(lines, root, env, **options):
    return subprocess.Popen(["bash", "-e", "-c", "\n".join(lines)], cwd=root, env=env, text=True, **options)


def wait_for_record(log, pattern, process, limit=60):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        found = re.search(pattern, log.read_text()) if log.exists() else None
        if found:
            return found
        assert process.poll() is None, f"the host ended:\n{log.read_text() if log.exists() else ''}"
        time.sleep(0.1)
    raise AssertionError(f"no record {pattern!r} in:\n{log.read_text() if log.exists() else ''}")


def test_every_command_of_the_guide_is_run_by_a_test_or_by_ci():
    lines = {line for page in ("playing.md", "hosting.md", "modding.md") for lines in commands(page) for line in lines}
    assert lines == RUN_HERE | set(RUN_ELSEWHERE)


def test_a_host_without_a_window_serves_saves_and_comes_back_from_its_backup(tmp_path):
    root = checkout(tmp_path)
    env = environment(tmp_path)
    run = root / "build" / "run"
    log = run / "vorn.log"
    # Any free port: another program on this machine may hold the guide's.
    hosting = [line.replace("--port 24641", "--port 0") for line in block("hosting.md", "scripts/host.py")]

    host = shell(hosting, root, env, start_new_session=True)
    try:
        port = int(wait_for_record(log, r"Hosting the new world Sample on UDP port (\d+)", host).group(1))
        (tmp_path / "guest").mkdir()
        (tmp_path / "guest" / "mods").symlink_to(SOURCE / "mods")
        guest = subprocess.run([sys.executable, "-c", GUEST, str(port), "secret"], cwd=tmp_path / "guest",
                               env=dict(env, PYTHONPATH=str(EXTENSION)), capture_output=True, text=True, timeout=90)
        said = [line for line in guest.stdout.splitlines() if line in ("refused", "joined Sample")]
        assert said == ["refused", "joined Sample"], guest.stdout[-3000:] + guest.stderr[-3000:]
        os.killpg(host.pid, signal.SIGINT)
        assert host.wait(timeout=60) == 0
    finally:
        if host.poll() is None:
            os.killpg(host.pid, signal.SIGKILL)
    assert (run / "worlds" / "Sample" / "info").exists()

    assert shell(block("hosting.md", "tar czf"), root, env).wait(timeout=60) == 0
    shutil.rmtree(run / "worlds")
    assert shell(block("hosting.md", "tar xzf"), root, env).wait(timeout=60) == 0
    assert (run / "worlds" / "Sample" / "info").exists()

    host = shell(hosting, root, env, start_new_session=True)
    try:
        wait_for_record(log, r"Hosting the saved world Sample on UDP port \d+", host)
        os.killpg(host.pid, signal.SIGTERM)
        assert host.wait(timeout=60) == 0
    finally:
        if host.poll() is None:
            os.killpg(host.pid, signal.SIGKILL)


def test_a_packages_tests_run_as_the_guide_says(tmp_path):
    root = checkout(tmp_path)
    tests = shell(block("modding.md", "test_core_sample"), root, environment(tmp_path), stdout=subprocess.PIPE,
                  stderr=subprocess.STDOUT)
    output, _ = tests.communicate(timeout=300)
    assert tests.returncode == 0, output[-3000:]
    assert " passed" in output


def test_a_package_of_ones_own_is_tested_as_the_guide_says(tmp_path):
    root = checkout(tmp_path)
    (root / "mods").mkdir()
    (root / "mods" / "core").symlink_to(SOURCE / "mods" / "core")
    # The guide's files, each a Python block that starts with its path.
    files = re.findall(r"```python\n# (mods/\S+)\n(.*?)```", (DOCS / "modding.md").read_text(), re.S)
    assert [name for name, _ in files] == ["mods/brick/__init__.py", "mods/brick/tiles/brick.ce",
                                           "mods/brick/tests/test_brick.py"]
    for name, text in files:
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)
    shutil.copy(SOURCE / "mods" / "core" / "tiles" / "stone.png", root / "mods" / "brick" / "tiles" / "brick.png")

    tests = shell(block("modding.md", "mods/brick/tests"), root, environment(tmp_path), stdout=subprocess.PIPE,
                  stderr=subprocess.STDOUT)
    output, _ = tests.communicate(timeout=300)
    assert tests.returncode == 0, output[-3000:]
    assert "1 passed" in output


def test_the_submodules_the_guide_names_are_the_modules():
    rows = [line for line in (DOCS / "modding.md").read_text().splitlines() if line.startswith("| `vardo.")]
    named = {name for row in rows for name in re.findall(r"`(vardo(?:\.\w+)+)`", row.split(" | ")[0])}
    modules = {f"vardo.{name}" for name, value in vars(vardo).items() if type(value) is type(vardo)}
    modules |= {f"vardo.{parent}.{name}" for parent in ("world", "graphic")
                for name, value in vars(getattr(vardo, parent)).items() if type(value) is type(vardo)}
    assert named == modules
