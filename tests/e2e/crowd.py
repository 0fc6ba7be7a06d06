"""A crowd on the headless host, for the notes (not a test): scripts/host.py hosts the core
sample, a windowed guest program watches (standing and walking) and eight headless guests
(plain python3 with the script module) either flood the host with PLAYER_INPUT for the
same or old steps, or lie about where their bodies are. Run from the source folder under a
display, with the end-to-end test's environment:

    VD_PROGRAM=build/run/vorn PYTHONPATH=build/python ALSOFT_DRIVERS=null \\
        xvfb-run -a -s "-screen 0 1920x1080x24" /usr/bin/python3 tests/e2e/crowd.py flood --seconds 60
    ... tests/e2e/crowd.py liar --seconds 60

It prints, over the measured seconds: the host's steps a second and its longest frame (from
a listener of the host's frames), the spacing in host steps between the states the watcher
receives (a relay between the watcher and the host reads them off the wire), the host's
corrections, and for liars the longest run of host steps each liar's body spent more than
8 px above where it stands.

    ... tests/e2e/crowd.py sleeper --no-window --seconds 60

sleeper's guests stand a second, fall silent until the host's copy sleeps, jump in their
own time without a word and then report the jump's top once (keys 0, 45.5 px up, for the
jump's step + 13), on time or up to 60 steps late, and keep quiet for 10 s. For each such
report it prints the host steps the host's copy spent more than 8 px up (an honest jump
spends 24), their first and last against the report's step, its highest and whether it
ended on the ground. --no-window leaves the watcher out (no display needed); the
headless guests' own state spacing is printed either way. --keep names a folder that keeps
the run's files (the host's log, the frame records); --debug-host has the host log why it
refused each report.

Two more modes put the windowed guest alone behind the test relay's link (--link, a name
from test_honest_play, 150ms-5pc by default; the relay is VD_RELAY):

    VD_RELAY=build/udp_relay ... tests/e2e/crowd.py stall --seconds 60
    ... tests/e2e/crowd.py slow --seconds 90

stall walks right and left in turn and stops the guest's program for a second (SIGSTOP,
SIGCONT) in each walk; slow holds the guest to 5 frames a second (--frame-rate) as it
walks and jumps. busy-join stops the host 0.3 s of every 0.35 s for 6 s from the moment the guest clicks join,
then plays as slow does, at the frame rate given (free by default). All three print the host's corrections, the host's copy of the guest's body
(its largest move per host step against a walk's 2 px and the fall cap's 6, every frame
faster than a walk, and its moves before, during and after each stall) and how far the
guest's clock stands behind the host's (the probe's step and wall time against the host's
newest frame at that time).
"""

import argparse
import bisect
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).parent
SOURCE = pathlib.Path(os.environ.get("VD_SOURCE_DIR", HERE.parents[1]))
PYTHON = os.environ.get("VD_PYTHON", "/usr/bin/python3")
CORRECTED = "Corrected the position of player"
STEP_SECONDS = 0.015
# Above this many pixels over its standing height a body is in the air.
UP_PIXELS = 8
# A body's largest moves in one step: core's walk (mods/core/input.py), the physics' fall
# cap (PhysicsDefinition) and core's jump.
WALK_SPEED = 2.0
FALL_CAP = 6.0
JUMP_SPEED = 7.0
STEPS_A_SECOND = 67
# Host steps an honest jump spends above UP_PIXELS (core's walk and gravity), and how long a
# sleeper keeps quiet after its report.
HONEST_UP = 24
QUIET_SECONDS = 10.0

# scripts/host.py as it is, with a listener of every frame: the frame's time, the host's step
# and every player's body, appended to frames.jsonl, and the newest of them in clock.json for
# the headless guests (the host's clock and where it has their bodies).
HOST = r"""
import json, os, runpy, sys, time
sys.path.insert(0, "mods")
import vardo
from vardo.world import World

out = open("frames.jsonl", "w", buffering=1 << 16)
frames = [0]

def on_frame(frame_time):
    frames[0] += 1
    world = World.get()
    step = vardo.game.state.getCurrent()
    bodies = {}
    if world is not None:
        for player in world.players:
            if player.entity is not None:
                at = player.entity.getPosition()
                bodies[player.info.name] = [round(at.x, 2), round(at.y, 2)]
    now = time.time()
    out.write(json.dumps([round(now, 5), step, frame_time, bodies]) + "\n")
    if frames[0] % 3 == 0:
        with open("clock.tmp", "w") as clock:
            json.dump({"t": now, "step": step, "bodies": bodies}, clock)
        os.replace("clock.tmp", "clock.json")

run = vardo.run
def run_with_listener():
    vardo.game.onUpdate.listen(on_frame)
    try:
        run()
    finally:
        out.close()
vardo.run = run_with_listener
sys.argv = [sys.argv[1]] + sys.argv[2:]
runpy.run_path(sys.argv[0], run_name="__main__")
"""

# Reads the host's step numbers out of a GAME_STATE message (past its id): the segment's
# flag, its count of snapshots, then the compressed snapshots, each a step and its bodies.
STATE_STEPS = r"""
def state_steps(stream):
    full = stream.readBool()
    count = stream.readUint8()
    stream.decompress()
    steps = []
    for _ in range(count):
        steps.append(stream.readUint32())
        for _ in range(stream.readUint16()):
            stream.readUint32(); stream.readVector(); stream.readBool(); stream.readVector()
        stream.begin()
        stream.skip()
    return full, steps
"""

# A headless guest: joins as its name, reads the host's clock and its own body from
# clock.json, and then plays its part until stop.request appears in its folder:
#   flood: each host step RATE PLAYER_INPUT for the newest steps or older ones, standing
#          where the host has it;
#   liar:  once a second a report far above its body, for its next step or, when it is
#          further behind, for the oldest step the host still takes; and jumps in slow motion: standing steps until it is LEAD ahead of the
#          host's clock, then the jump, one real step of it every k host steps (k from 1 to
#          12, one more each jump);
#   sleeper: a second of standing reports, SILENT host steps of nothing (the host's copy
#          falls asleep), a jump in its own time with nothing sent, then one report of the
#          jump's top (keys 0) for the jump's step + 13, sent that step + LATE host steps
#          late (0 to 60, one more 15 each time), and QUIET seconds of nothing.
GUEST = STATE_STEPS + r"""
import json, os, sys, time
sys.path.insert(0, "mods")
import vardo
from vardo.io import DataStream
from vardo.network import WORLD_INFO, PLAYER_INPUT, PLAYER_POSITION, PacketReliability, PacketPriority
from vardo.util import PixelVector, Vector
from core import session

GAME_STATE = 136
JUMP = 4
STEP = 0.015
port, name, mode, clock_path, rate = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
LEAD, LAG, OUT_OF_REACH = 60, 67, 160.0
SILENT, TOP, LATE, QUIET = 30, 13, (0, 15, 30, 45, 60), 10.0
network = vardo.game.network
record = {"states": [], "corrections": [], "sent": 0, "lies": 0, "jumps": [], "tops": []}

def world_info(sender, stream):
    vardo.game.content.unpack(stream)
    network.getClient().send(session.character_message(name, PixelVector(1280, 800)))

def game_state(sender, stream):
    try:
        full, steps = state_steps(stream)
        record["states"].append([round(time.time(), 4), full, steps[-1] if steps else None, len(steps)])
    except Exception as error:
        record["states"].append([round(time.time(), 4), None, repr(error), 0])

def corrected(sender, stream):
    record["corrections"].append([round(time.time(), 4), stream.readUint32()])

network.setupClient("127.0.0.1", port, "")
client = network.getClient()
client.register(WORLD_INFO, world_info)
client.register(GAME_STATE, game_state)
client.register(PLAYER_POSITION, corrected)

def clock():
    try:
        with open(clock_path) as text:
            return json.load(text)
    except (OSError, ValueError):
        return None

def host_step(seen):
    return int(seen["step"] + (time.time() - seen["t"]) / STEP)

def report(step, keys, x, y):
    packet = DataStream()
    packet.writeUint8(int(PLAYER_INPUT))
    packet.writeUint32(step & 0xFFFFFFFF)
    packet.writeUint8(keys)
    packet.writeVector(Vector(x, y))
    return packet

def send(packet):
    client.send(packet, 2, PacketReliability.Unreliable_sequenced, PacketPriority.Medium)
    record["sent"] += 1

def jump_path(y):
    # The body's heights from the jump's step until it stands again: core's walk gives -7,
    # gravity 0.5 a step, falls capped at 6 (physics defaults).
    path, velocity, at = [], -7.0, y
    while True:
        velocity = min(velocity + 0.5, 6.0)
        at += velocity
        if at >= y:
            path.append(y)
            return path
        path.append(at)

def path_top(y):
    # The top of a jump from y, where the body is as the jump's step + 13 begins.
    return ([y] + jump_path(y))[13]

# Standing still where the host has the body, for a second, before playing.
standing, since = None, None
until = time.monotonic() + 120
while time.monotonic() < until:
    network.update(10)
    time.sleep(0.005)
    seen = clock()
    body = seen and seen["bodies"].get(name)
    if body is None:
        continue
    if standing != body:
        standing, since = body, time.monotonic()
    elif time.monotonic() - since > 1.0:
        break
x, y = standing
record["ground"] = y
print("ready", name, x, y, flush=True)

tick = time.monotonic()
own = host_step(clock())
phase, k, path, index, waited, rest = ("stand" if mode == "sleeper" else "ahead"), 0, None, 0, 0, 0
jumped, quiet_until = None, 0.0
next_lie = time.monotonic() + 1.0
while not os.path.exists("stop.request"):
    now = time.monotonic()
    if now >= tick:
        tick = max(tick + STEP, now - 0.1)
        seen = clock()
        current = host_step(seen)
        if mode == "flood":
            # The same and older steps, as a guest that sends each of its reports many times.
            packets = [report(current - back, 0, x, y) for back in range(20)]
            for sent in range(rate):
                send(packets[sent % len(packets)])
        elif mode == "sleeper":
            if phase == "stand":
                own = max(own + 1, current)
                send(report(own, 0, x, y))
                rest += 1
                if rest >= 67:
                    phase, rest = "silent", 0
            elif phase == "silent" and current >= own + SILENT:
                # The jump, at its own step, that it never reports.
                jumped, phase = current, "jump"
            elif phase == "jump":
                late = LATE[len(record["tops"]) % len(LATE)]
                if current >= jumped + TOP + late:
                    own = jumped + TOP
                    send(report(own, 0, x, path_top(y)))
                    record["tops"].append([round(time.time(), 4), own, current, late])
                    phase, quiet_until = "quiet", now + QUIET
            elif phase == "quiet" and now >= quiet_until:
                phase = "stand"
        else:
            if now >= next_lie:
                next_lie += 1.0
                # Older than its last report the host would not even judge it.
                own = max(own + 1, current - LAG)
                send(report(own, 0, x, y - OUT_OF_REACH))
                record["lies"] += 1
            if phase == "ahead":
                own = max(own, current)
                for _ in range(4):
                    if own >= current + LEAD:
                        break
                    own += 1
                    send(report(own, 0, x, y))
                if own >= current + LEAD:
                    k = k % 12 + 1
                    # A report's position is the body's as its step begins, before its keys.
                    path, index, waited = [y] + jump_path(y), 0, 0
                    own += 1
                    send(report(own, JUMP, x, path[0]))
                    record["jumps"].append([round(time.time(), 4), k, own - current])
                    phase = "jump"
            elif phase == "jump":
                waited += 1
                if waited >= k:
                    waited = 0
                    index += 1
                    own += 1
                    send(report(own, 0, x, path[index]))
                    if index == len(path) - 1:
                        phase, rest = "rest", 0
            else:
                # A second standing, at its own pace, before the next jump.
                own += 1
                send(report(own, 0, x, y))
                rest += 1
                if rest >= 67:
                    phase = "ahead"
    network.update(1)
    time.sleep(0.0005)
with open(f"{name}.json", "w") as out:
    json.dump(record, out)
print("done", name, record["sent"], flush=True)
"""

# A relay between the watcher and the host that reads the host's GAME_STATE messages off the
# ENet datagrams going to the watcher (not compressed, no checksum: the transport's) and
# writes, for each, its arrival and the steps it holds to watched.jsonl.
SNIFFER = STATE_STEPS + r"""
import json, os, select, socket, struct, sys, time
import vardo
from vardo.io import DataStream

GAME_STATE = 136
host_port = int(sys.argv[1])
# The sizes of ENet's commands by number, with their 4-byte header; the data commands add
# their data's length.
SIZES = {1: 8, 2: 48, 3: 44, 4: 8, 5: 4, 6: 6, 7: 8, 8: 24, 9: 8, 10: 12, 11: 16, 12: 24}
guest_side = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
guest_side.bind(("127.0.0.1", 0))
host_side = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
host_side.bind(("127.0.0.1", 0))
print(guest_side.getsockname()[1], flush=True)
out = open("watched.jsonl", "w", buffering=1)
guest = None
fragments = {}
seen_reliable = set()

def payloads(data):
    header = struct.unpack_from(">H", data, 0)[0]
    at = 4 if header & 0x8000 else 2
    if header & 0x4000:
        return
    while at + 4 <= len(data):
        command, channel, sequence = struct.unpack_from(">BBH", data, at)
        kind = command & 0x0F
        if kind not in SIZES:
            return
        if kind == 6:
            length = struct.unpack_from(">H", data, at + 4)[0]
            body = data[at + 6:at + 6 + length]
            at += 6 + length
            if (channel, sequence) not in seen_reliable:
                seen_reliable.add((channel, sequence))
                yield channel, body
        elif kind in (7, 9):
            length = struct.unpack_from(">H", data, at + 6)[0]
            yield channel, data[at + 8:at + 8 + length]
            at += 8 + length
        elif kind in (8, 12):
            start, length, count, number, total, offset = struct.unpack_from(">HHIIII", data, at + 4)
            piece = data[at + 24:at + 24 + length]
            at += 24 + length
            key = (channel, start, kind)
            if key in seen_reliable:
                continue
            parts = fragments.setdefault(key, {})
            parts[offset] = piece
            if sum(len(part) for part in parts.values()) >= total:
                del fragments[key]
                seen_reliable.add(key)
                yield channel, b"".join(parts[offset] for offset in sorted(parts))
        else:
            at += SIZES[kind]

def look(data):
    for channel, body in payloads(data):
        # The transport's own header: a flag byte, and a receipt number after a set flag.
        if channel == 0 or not body:
            continue
        skip = 5 if body[0] & 1 else 1
        if len(body) <= skip or body[skip] != GAME_STATE:
            continue
        stream = DataStream()
        stream.append(body[skip + 1:], len(body) - skip - 1)
        try:
            full, steps = state_steps(stream)
            out.write(json.dumps([round(time.time(), 4), full, steps]) + "\n")
        except Exception as error:
            out.write(json.dumps([round(time.time(), 4), None, repr(error)]) + "\n")

while not os.path.exists("stop.request"):
    ready, _, _ = select.select([guest_side, host_side], [], [], 0.2)
    if guest_side in ready:
        data, guest = guest_side.recvfrom(65536)
        host_side.sendto(data, ("127.0.0.1", host_port))
    if host_side in ready:
        data, _ = host_side.recvfrom(65536)
        if guest is not None:
            guest_side.sendto(data, guest)
        try:
            look(data)
        except Exception as error:
            out.write(json.dumps([round(time.time(), 4), None, "datagram: " + repr(error)]) + "\n")
"""


def load():
    return os.getloadavg()


def uptime():
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def run_folder(folder, probe=False):
    folder.mkdir(parents=True)
    (folder / "mods").mkdir()
    (folder / "mods" / "core").symlink_to(SOURCE / "mods" / "core")
    shutil.copy(SOURCE / "log.conf", folder / "log.conf")
    return folder


def percentiles(values, marks=(1, 5, 50, 95, 99)):
    ordered = sorted(values)
    if not ordered:
        return {}
    return {f"p{mark}": ordered[min(len(ordered) - 1, int(len(ordered) * mark / 100))] for mark in marks}


def spacing(newest):
    """Host steps between each state and the newest one before it; repeats and older ones
    counted apart."""
    gaps, stale, last = [], 0, None
    for step in newest:
        if last is not None:
            if step > last:
                gaps.append(step - last)
            else:
                stale += 1
        if last is None or step > last:
            last = step
    return gaps, stale


def describe(gaps):
    if not gaps:
        return "none"
    shown = percentiles(gaps)
    inside = sum(1 for gap in gaps if 3 <= gap <= 7) / len(gaps)
    return (f"{len(gaps)} states, min {min(gaps)}, max {max(gaps)}, "
            + ", ".join(f"{name} {value}" for name, value in shown.items())
            + f", {inside:.1%} within 3-7, {sum(1 for gap in gaps if gap > 7)} over 7")


def host_figures(frames, start, end):
    """Steps a second and the longest frame (wall time between two frames) in the window."""
    inside = [frame for frame in frames if start <= frame[0] <= end]
    if len(inside) < 2:
        return "no frames"
    steps = inside[-1][1] - inside[0][1]
    seconds = inside[-1][0] - inside[0][0]
    longest = max(b[0] - a[0] for a, b in zip(inside, inside[1:]))
    frame_times = [frame[2] for frame in inside]
    per_frame = [b[1] - a[1] for a, b in zip(inside, inside[1:])]
    return (f"{steps / seconds:.2f} steps/s over {seconds:.1f} s ({steps} steps, {len(inside)} frames), "
            f"longest frame {longest * 1000:.1f} ms (its own frame time at most {max(frame_times)}), "
            f"at most {max(per_frame)} steps in one frame")


def up_runs(frames, name, start, end):
    """The longest runs of host steps the body spent more than UP_PIXELS above its standing
    height (the lowest it stood at), in the window."""
    heights = [(frame[1], frame[3][name][1]) for frame in frames if start <= frame[0] <= end and name in frame[3]]
    if not heights:
        return None
    ground = max(y for _, y in heights)
    runs, first, last = [], None, None
    for step, y in heights:
        if ground - y > UP_PIXELS:
            if first is None:
                first = step
            last = step
        elif first is not None:
            runs.append(last - first + 1)
            first = None
    if first is not None:
        runs.append(last - first + 1)
    return ground, sorted(runs, reverse=True)


def after_top(frames, name, ground, top, following):
    """The host's copy of a sleeper's body from its report of a jump's top until its next
    report (or QUIET_SECONDS): the steps it spent more than UP_PIXELS up, in how many runs, the
    first and last such step against the report's, its highest, and where it ended."""
    sent, step, current, late = top
    until = min(following or sent + QUIET_SECONDS, sent + QUIET_SECONDS)
    heights = [(frame[1], frame[3][name][1]) for frame in frames if sent <= frame[0] < until and name in frame[3]]
    found = {"sent": sent, "step": step, "late": late, "from": sent, "to": until, "up": 0, "runs": 0,
             "first": None, "last": None, "highest": 0.0, "end": None, "grounded": False}
    previous = None
    for at, y in heights:
        above = ground - y
        found["highest"] = max(found["highest"], above)
        if above > UP_PIXELS:
            if previous and ground - previous[1] > UP_PIXELS:
                # A frame that ran several steps counts each of them up.
                found["up"] += at - previous[0]
            else:
                found["up"] += 1
                found["runs"] += 1
            found["first"] = at if found["first"] is None else found["first"]
            found["last"] = at
        previous = (at, y)
    if heights:
        # The host's records may stop before the quiet seconds do.
        found["to"] = max(frame[0] for frame in frames if sent <= frame[0] < until)
        found["end"] = ground - heights[-1][1]
        found["grounded"] = abs(found["end"]) < 0.5
    return found


def describe_top(found, start):
    first = "-" if found["first"] is None else f"{found['first'] - found['step']:+d}"
    last = "-" if found["last"] is None else f"{found['last'] - found['step']:+d}"
    return (f"+{found['sent'] - start:.1f} s, for step {found['step']} sent {found['late']} steps late: "
            f"{found['up']} steps up in {found['runs']} runs (from {first} to {last} against the report's step), "
            f"highest {found['highest']:.1f} px; after {found['to'] - found['sent']:.1f} s "
            f"{found['end'] if found['end'] is None else round(found['end'], 2)} px up"
            f"{' (on the ground)' if found['grounded'] else ''}; {found['corrections']} corrections")


def corrections_between(log, start, end):
    """The host's corrections logged within the window, by player."""
    found = {}
    for line in log.splitlines():
        if CORRECTED not in line:
            continue
        stamp = time.mktime(time.strptime(line[:19], "%Y-%m-%d %H:%M:%S")) + float("0." + line[20:23])
        if start <= stamp <= end:
            player = re.search(CORRECTED + r" (\S+)", line).group(1)
            found[player] = found.get(player, 0) + 1
    return found


def wait_for(condition, what, limit):
    until = time.monotonic() + limit
    while time.monotonic() < until:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise SystemExit(f"no {what} within {limit} s")


class Watcher:
    """The windowed guest program, through the end-to-end test's Game and probe; frame_rate
    holds it to that many frames a second."""

    def __init__(self, folder, port, frame_rate=None):
        sys.path.insert(0, str(HERE))
        from test_sample_game import Game
        from xdisplay import Display
        self.display = Display()
        self.game = Game(folder, self.display, port)
        self.game.frame_rate = frame_rate
        # When the held keys changed, to tell the host's answers to a change from a stall's.
        self.changes = []

    def hold(self, keys, pressed):
        for key in (keys if pressed else reversed(keys)):
            self.display.key(key, pressed)
        if keys:
            self.changes.append(time.time())

    def join(self, port, joining=None):
        """joining, if given, is called as the join is clicked."""
        from test_sample_game import MENU, MENU_TITLE
        game = self.game
        game.start()
        game.wait(lambda seen: seen.get("scene") == "Menu", "the watcher's menu")
        self.display.focus(game.window)
        game.wait_for_pixel(MENU[0] + 200, MENU[1] + 10, MENU_TITLE, "the watcher's menu page")
        game.fill_menu("name", "bo")
        game.fill_menu("port", str(port))
        if joining:
            joining()
        game.click_menu("join")
        game.wait(lambda seen: seen.get("player") and seen.get("columns") and seen, "the joined world", 60)
        self.display.focus(game.window)
        self.display.move(*game.screen(640, 150))

    def play(self, seconds, turns=(("d",), (), ("a",), ()), hold=1.0):
        """Holds each turn's keys (none: stands) for the hold, in turn, as a player waiting."""
        until = time.monotonic() + seconds
        turn = 0
        while time.monotonic() < until:
            keys = turns[turn % len(turns)]
            turn += 1
            self.hold(keys, True)
            time.sleep(min(hold, max(0.0, until - time.monotonic())))
            self.hold(keys, False)

    def walk_with_stalls(self, seconds, walk=5.0, before=1.5, stopped=1.0, rest=0.5):
        """Walks right and left in turn, the program stopped for a while in each walk (its
        key held through it); the stalls as [direction, stopped at, resumed at]."""
        stalls = []
        until = time.monotonic() + seconds
        direction = 1
        while time.monotonic() + walk <= until:
            keys = ("d",) if direction > 0 else ("a",)
            self.hold(keys, True)
            try:
                time.sleep(before)
                stop = time.time()
                self.game.process.send_signal(signal.SIGSTOP)
                try:
                    time.sleep(stopped)
                finally:
                    self.game.process.send_signal(signal.SIGCONT)
                stalls.append([direction, stop, time.time()])
                time.sleep(walk - before - stopped)
            finally:
                self.hold(keys, False)
            time.sleep(rest)
            direction = -direction
        return stalls

    def close(self):
        self.game.stop()
        self.display.close()


class Trace(threading.Thread):
    """The watcher's own step and body at each frame, as its probe writes them while
    watch.request lies in its folder, with the probe's wall time and frame."""

    def __init__(self, game):
        super().__init__(daemon=True)
        self.game = game
        self.samples = []
        self.finished = threading.Event()
        (game.folder / "watch.request").touch()

    def run(self):
        last = None
        while not self.finished.is_set():
            seen = self.game.seen()
            if "time" in seen and "player" in seen and seen.get("frame") != last:
                last = seen["frame"]
                self.samples.append([seen["time"], seen["step"], seen["player"]["x"], seen["player"]["y"],
                                     seen["frame"]])
            time.sleep(0.02)

    def stop(self):
        self.finished.set()
        self.join(timeout=5)


def body_moves(frames, name):
    """The host's copy of the body from each host frame to the next: [time, steps run, dx, dy]."""
    moves, last = [], None
    for moment, step, _, bodies in frames:
        at = bodies.get(name)
        if at is None:
            last = None
            continue
        if last is not None:
            moves.append([moment, step - last[0], at[0] - last[1], at[1] - last[2]])
        last = (step, at[0], at[1])
    return moves


def per_step(move):
    """A frame's move spread over the steps it ran (a move in a frame without a step counts whole)."""
    steps = max(move[1], 1)
    return move[2] / steps, move[3] / steps


def when(moment, start, stalls, changes=()):
    """A moment as seconds into the window, after the latest change of the held keys and,
    near a stall, after its stop or resume."""
    text = f"+{moment - start:.2f} s"
    change = max((change for change in changes if change <= moment), default=None)
    if change is not None:
        text += f" ({moment - change:.2f} s after the keys changed)"
    for number, (_, stop, resumed) in enumerate(stalls, 1):
        if stop - 1.0 <= moment <= resumed + 3.0:
            mark, at = ("stop", stop) if moment < resumed else ("resume", resumed)
            text += f" (stall {number}, {moment - at:+.2f} s from its {mark})"
    return text


def describe_moves(moves, start, end, stalls, changes):
    """The largest moves per host step against a walk's and a fall's, the largest frame, and
    each frame faster than a walk."""
    inside = [move for move in moves if start <= move[0] <= end]
    if not inside:
        return ["no moves"]
    spread = [(per_step(move), move) for move in inside]
    across = max(spread, key=lambda entry: abs(entry[0][0]))
    up = min(spread, key=lambda entry: entry[0][1])
    down = max(spread, key=lambda entry: entry[0][1])
    widest = max(inside, key=lambda move: abs(move[2]))
    tallest = max(inside, key=lambda move: abs(move[3]))

    def at(moment):
        return when(moment, start, stalls, changes)

    lines = [
        f"{len(inside)} host frames, {sum(move[1] for move in inside)} host steps, "
        f"{sum(1 for move in inside if move[1] == 0 and (move[2] or move[3]))} moves in a frame without a step",
        f"largest horizontal per step {abs(across[0][0]):.2f} px (allowed {WALK_SPEED}) at "
        f"{at(across[1][0])}, {across[1][1]} steps",
        f"largest fall per step {max(down[0][1], 0):.2f} px (cap {FALL_CAP}) at {at(down[1][0])}; "
        f"largest rise per step {max(-up[0][1], 0):.2f} px (a jump's {JUMP_SPEED}) at {at(up[1][0])}",
        f"largest single frame: dx {widest[2]:+.2f} px over {widest[1]} steps at {at(widest[0])}; "
        f"dy {tallest[3]:+.2f} px over {tallest[1]} steps at {at(tallest[0])}",
        f"frames over the walk {sum(1 for (dx, _), _ in spread if abs(dx) > WALK_SPEED + 0.01)}, "
        f"over the fall cap {sum(1 for (_, dy), _ in spread if dy > FALL_CAP + 0.01)}, "
        f"over a jump's rise {sum(1 for (_, dy), _ in spread if -dy > JUMP_SPEED + 0.01)}",
    ]
    for (dx, _), move in spread:
        if abs(dx) > WALK_SPEED + 0.01:
            lines.append(f"  over the walk: dx {move[2]:+.1f} px in {move[1]} steps at "
                         f"{at(move[0])}")
    return lines


def place_at(samples, moment):
    """The newest sample ([time, ...]) at or before the moment."""
    index = bisect.bisect_right([sample[0] for sample in samples], moment) - 1
    return samples[index] if index >= 0 else None


def describe_stall(moves, frames, name, trace, lags, stall):
    """The host's copy of the body before, during and after one stall: steps, the way it
    went, its largest move per step, and its largest move back against the walk; the
    guest's own body at the same moments, and its clock's lag."""
    direction, stop, resumed = stall
    lines = []
    for label, first, last in (("walking before", stop - 1.0, stop), ("stopped", stop, resumed),
                               ("first second back", resumed, resumed + 1.0),
                               ("the next 1.5 s", resumed + 1.0, resumed + 2.5)):
        inside = [move for move in moves if first < move[0] <= last]
        if not inside:
            lines.append(f"{label}: no frames")
            continue
        steps = sum(move[1] for move in inside)
        moved = sum(move[2] for move in inside)
        fastest = max(abs(per_step(move)[0]) for move in inside)
        back = max(0.0, max(-direction * move[2] for move in inside))
        rise = max(abs(per_step(move)[1]) for move in inside)
        lines.append(f"{label}: {steps} steps, dx {moved:+.1f} px ({moved / max(steps, 1):+.2f}/step), "
                     f"fastest {fastest:.2f} px/step, back {back:.1f} px, |dy| at most {rise:.2f} px/step")
    marks = [stop - 0.5, stop, resumed, resumed + 0.25, resumed + 0.5, resumed + 1.0, resumed + 2.0]
    host = [place_at([[frame[0], frame[3].get(name, [None])[0]] for frame in frames], mark) for mark in marks]
    own = [place_at(trace, mark) for mark in marks]
    lines.append("x at stop-0.5, stop, resume, +0.25, +0.5, +1, +2 s: host's copy "
                 + " ".join(f"{entry[1]:.0f}" if entry and entry[1] is not None else "-" for entry in host)
                 + "; the guest's own " + " ".join(f"{entry[2]:.0f}" if entry else "-" for entry in own))
    stood = place_at(trace, resumed)
    moving = next((sample for sample in trace if sample[0] >= resumed and stood and sample[2] != stood[2]), None)
    before = [lag for moment, lag in lags if stop - 2.0 <= moment < stop]
    after = [[moment, lag] for moment, lag in lags if resumed <= moment <= resumed + 3.0]
    settled = next((moment for moment, lag in after if lag <= max(before, default=0) + 2), None)
    lines.append(f"the guest's clock: lag {min(before, default=None)}..{max(before, default=None)} steps before, "
                 f"at most {max((lag for _, lag in after), default=None)} in the 3 s after the resume, back within "
                 f"2 of before {f'{settled - resumed:.2f} s' if settled else '-'} after it; its body moved again "
                 f"{f'{moving[0] - resumed:.2f} s' if moving else '-'} after it")
    return lines


def clock_lag(frames, trace, start):
    """The host's step less the guest's at each of the guest's frames from the start: the
    host's step is its newest frame's at that wall time."""
    moments = [frame[0] for frame in frames]
    lags = []
    for moment, step, *_ in trace:
        index = bisect.bisect_right(moments, moment) - 1
        if moment >= start and index >= 0:
            lags.append([moment, frames[index][1] - step])
    return lags


def describe_lag(lags, start):
    if not lags:
        return ["no samples"]
    values = [lag for _, lag in lags]
    far = [lag for lag in values if abs(lag) > STEPS_A_SECOND]
    lines = [f"{len(values)} samples; host step - guest step: min {min(values)}, max {max(values)}, "
             f"max |lag| {max(abs(lag) for lag in values)}; "
             + ", ".join(f"{name} {value}" for name, value in percentiles(values).items())
             + f"; {len(far)} samples beyond {STEPS_A_SECOND} steps"]
    spans = {}
    for moment, lag in lags:
        spans.setdefault(int((moment - start) // 10), []).append(lag)
    lines.append("by 10 s from the start, lag min..max: "
                 + " ".join(f"[{min(span)}..{max(span)}]" for _, span in sorted(spans.items())))
    return lines


def start_host(scratch, environment, debug):
    """scripts/host.py with its frame listener, in the scratch folder's host/; the process,
    its folder and its port."""
    host_folder = run_folder(scratch / "host")
    if debug:
        sys.path.insert(0, str(HERE))
        from test_sample_game import at_debug
        conf = host_folder / "log.conf"
        conf.write_text(at_debug(conf.read_text()))
    host = subprocess.Popen([PYTHON, "-c", HOST, str(SOURCE / "scripts" / "host.py"), "Crowd", "--port", "0"],
                            cwd=host_folder, env=environment, stdout=subprocess.DEVNULL,
                            stderr=open(host_folder / "stderr.txt", "w"))
    log = host_folder / "vorn.log"
    try:
        port = int(wait_for(lambda: log.exists() and re.search(r"Hosting the new world Crowd on UDP port (\d+)",
                                                                log.read_text(errors="replace")),
                            "host", 90).group(1))
    except BaseException:
        host.kill()
        raise
    return host, host_folder, port


def read_frames(host_folder):
    return [json.loads(line) for line in (host_folder / "frames.jsonl").read_text().splitlines()
            if line.endswith("]")]


def crowd(arguments, scratch, environment, started):
    """flood and liar: the headless guests, and the watcher through the sniffer."""
    host, host_folder, port = start_host(scratch, environment, arguments.debug_host)
    started.append(host)
    log = host_folder / "vorn.log"
    print(f"host on port {port}; {uptime()}", flush=True)
    watcher = None
    try:
        if not arguments.no_window:
            sniff_folder = scratch / "sniffer"
            sniff_folder.mkdir()
            sniffer = subprocess.Popen([PYTHON, "-c", SNIFFER, str(port)], cwd=sniff_folder, env=environment,
                                       stdout=subprocess.PIPE, stderr=open(sniff_folder / "stderr.txt", "w"),
                                       text=True)
            started.append(sniffer)
            # The script module's own notes come first on its output.
            watch_port = next(int(line) for line in sniffer.stdout if line.strip().isdigit())
            watcher = Watcher(scratch / "watcher", port, arguments.frame_rate)
            watcher.join(watch_port)
            print(f"watcher joined through port {watch_port}", flush=True)

        guest_folder = run_folder(scratch / "guests")
        guests = []
        for number in range(arguments.guests):
            name = f"{arguments.mode[0]}{number}"
            guests.append(subprocess.Popen([PYTHON, "-c", GUEST, str(port), name, arguments.mode,
                                            str(host_folder / "clock.json"), str(arguments.rate)],
                                           cwd=guest_folder, env=environment, stdout=subprocess.PIPE,
                                           stderr=open(guest_folder / f"{name}.stderr", "w"), text=True))
        started.extend(guests)
        for guest in guests:
            line = guest.stdout.readline()
            if not line.startswith("ready"):
                raise SystemExit(f"a guest did not get ready: {line!r}")
        print(f"{len(guests)} {arguments.mode} guests playing; {uptime()}", flush=True)

        # A few seconds for the crowd to settle, then the measured ones.
        settle = 5
        if watcher:
            watcher.play(settle)
        else:
            time.sleep(settle)
        start = time.time()
        loads = [uptime()]
        if watcher:
            half = arguments.seconds / 2
            watcher.play(half)
            loads.append(uptime())
            watcher.play(arguments.seconds - half)
        else:
            time.sleep(arguments.seconds / 2)
            loads.append(uptime())
            time.sleep(arguments.seconds / 2)
        end = time.time()
        loads.append(uptime())
        for folder in (guest_folder, scratch / "sniffer"):
            if folder.exists():
                (folder / "stop.request").touch()
        for guest in guests:
            guest.wait(timeout=30)
        seen = watcher.game.seen() if watcher else {}
        # Stopped, the host writes out the last of its frame records.
        host.terminate()
        host.wait(timeout=60)

        print(f"\n{arguments.mode}: {len(guests)} guests, {arguments.seconds:.0f} s measured")
        for line in loads:
            print(f"  load: {line}")
        frames = read_frames(host_folder)
        print(f"  host: {host_figures(frames, start, end)}")
        if watcher:
            watched = [json.loads(line) for line in (scratch / "sniffer" / "watched.jsonl").read_text().splitlines()]
            inside = [entry for entry in watched if start <= entry[0] <= end and isinstance(entry[2], list)]
            broken = [entry for entry in watched if not isinstance(entry[2], list)]
            gaps, stale = spacing([entry[2][-1] for entry in inside if entry[2]])
            arrivals = [b[0] - a[0] for a, b in zip(inside, inside[1:])]
            print(f"  watcher's states: {describe(gaps)}; {stale} repeated or older; "
                  f"{sum(1 for entry in inside if entry[1])} full; {len(broken)} unreadable; "
                  f"longest wait between two {max(arrivals) * 1000 if arrivals else 0:.0f} ms")
            print(f"  watcher's body: {seen.get('body')}")
        all_gaps = []
        records = {}
        for number in range(len(guests)):
            name = f"{arguments.mode[0]}{number}"
            records[name] = json.loads((guest_folder / f"{name}.json").read_text())
            newest = [entry[2] for entry in records[name]["states"]
                      if start <= entry[0] <= end and isinstance(entry[2], int)]
            all_gaps.extend(spacing(newest)[0])
        print(f"  headless guests' states: {describe(all_gaps)}")
        sent = sum(record["sent"] for record in records.values())
        print(f"  PLAYER_INPUT sent by the guests: {sent} ({sent / (end - start + settle):.0f}/s, whole run)")
        corrections = corrections_between(log.read_text(errors="replace"), start, end)
        print(f"  host corrections in the window: {sum(corrections.values())} {corrections}")
        told = {name: len([entry for entry in record["corrections"] if start <= entry[0] <= end])
                for name, record in records.items()}
        print(f"  corrections the guests received in the window: {told}")
        if arguments.mode == "liar":
            for name, record in records.items():
                measured = up_runs(frames, name, start, end)
                jumps = [jump for jump in record["jumps"] if start <= jump[0] <= end]
                if measured is None:
                    print(f"  {name}: no body")
                    continue
                ground, runs = measured
                print(f"  {name}: stands at y {ground}; longest runs up (host steps) {runs[:6]}; {len(runs)} runs; "
                      f"jumps started with k {[jump[1] for jump in jumps]}; lies {record['lies']}")
            everyone = [run for name in records for run in (up_runs(frames, name, start, end) or (0, []))[1]]
            if everyone:
                print(f"  all liars: longest up-run {max(everyone)} host steps; {percentiles(everyone)}")
        if arguments.mode == "sleeper":
            text = log.read_text(errors="replace")
            print(f"  host corrections in the whole run: {len(re.findall(CORRECTED, text))}; an honest jump is "
                  f"{HONEST_UP} steps up, the host takes reports up to {STEPS_A_SECOND} steps late")
            everyone = []
            for name, record in records.items():
                tops = record["tops"]
                print(f"  {name}: stands at y {record['ground']}; {len(tops)} reports of a jump's top")
                for number, top in enumerate(tops):
                    following = tops[number + 1][0] if number + 1 < len(tops) else None
                    found = after_top(frames, name, record["ground"], top, following)
                    found["corrections"] = sum(corrections_between(text, found["from"], found["to"]).values())
                    everyone.append(found)
                    print(f"    {describe_top(found, start)}")
            if everyone:
                longest = max(found["up"] for found in everyone)
                print(f"  all: {len(everyone)} reports; steps up at most {longest} (honest {HONEST_UP}, with the "
                      f"largest lag {HONEST_UP + STEPS_A_SECOND}); by lateness: "
                      + "; ".join(f"{late}: {[found['up'] for found in everyone if found['late'] == late]}"
                                  for late in sorted({found["late"] for found in everyone}))
                      + f"; ended on the ground {sum(1 for found in everyone if found['grounded'])} of "
                      f"{len(everyone)}")
        if watcher:
            extrapolated = len(re.findall("Extrapolating", watcher.game.log()))
            print(f"  watcher's log: {extrapolated} 'Extrapolating' (DEBUG only), "
                  f"{len(re.findall('Corrected|correct', watcher.game.log()))} lines about corrections")
        print(f"  files in {scratch}")
    finally:
        if watcher:
            watcher.close()


def behind_a_link(arguments, scratch, environment, started):
    """stall and slow: the watcher alone, joined through the test relay's lossy link."""
    sys.path.insert(0, str(HERE))
    from test_honest_play import LINKS, start_relay
    link = next((link for link in LINKS if link.name == arguments.link), None)
    if link is None:
        raise SystemExit(f"no link {arguments.link}: {[link.name for link in LINKS]}")
    if not os.environ.get("VD_RELAY"):
        raise SystemExit("stall and slow need VD_RELAY, the test relay")
    host, host_folder, port = start_host(scratch, environment, arguments.debug_host)
    started.append(host)
    log = host_folder / "vorn.log"
    relay, relay_port = start_relay(port, link, arguments.seed)
    started.append(relay)
    frame_rate = arguments.frame_rate or (5 if arguments.mode == "slow" else None)
    print(f"host on port {port}, relay ({link.name}) on {relay_port}; {uptime()}", flush=True)
    watcher = Watcher(scratch / "watcher", port, frame_rate)
    trace = None
    stutter = None
    try:
        if arguments.mode == "busy-join":
            # The host stopped 0.3 s of every 0.35 s for 6 s from the click on join.
            def stop_and_go():
                until = time.monotonic() + 6.0
                while time.monotonic() < until:
                    host.send_signal(signal.SIGSTOP)
                    try:
                        time.sleep(0.3)
                    finally:
                        host.send_signal(signal.SIGCONT)
                    time.sleep(0.05)
            stutter = threading.Thread(target=stop_and_go, daemon=True)
        watcher.join(relay_port, stutter.start if stutter else None)
        if stutter:
            stutter.join()
        trace = Trace(watcher.game)
        trace.start()
        joined = time.time()
        print(f"watcher joined at {frame_rate or 'free'} frames a second", flush=True)
        settle = 5
        watcher.play(settle)
        start = time.time()
        loads = [uptime()]
        stalls = []
        if arguments.mode == "stall":
            half = arguments.seconds / 2
            stalls += watcher.walk_with_stalls(half)
            loads.append(uptime())
            stalls += watcher.walk_with_stalls(arguments.seconds - half)
        else:
            # Walks, running jumps, a stand, jumps held on the spot.
            turns = (("d",), ("d", "w"), (), ("a",), ("a", "w"), (), ("w",), ())
            half = arguments.seconds / 2
            watcher.play(half, turns, 1.5)
            loads.append(uptime())
            watcher.play(arguments.seconds - half, turns, 1.5)
        # The last reports on their way, and the host's copy standing.
        time.sleep(2)
        end = time.time()
        loads.append(uptime())
        trace.stop()
        seen = watcher.game.seen()
        host.terminate()
        host.wait(timeout=60)

        print(f"\n{arguments.mode}: one windowed guest behind {link.name} (delay {link.delay} ms, jitter "
              f"{link.jitter} ms, loss {link.loss:.0%}), {frame_rate or 'free'} frames a second, "
              f"{end - start:.0f} s measured")
        for line in loads:
            print(f"  load: {line}")
        frames = read_frames(host_folder)
        print(f"  host: {host_figures(frames, start, end)}")
        text = log.read_text(errors="replace")
        corrections = corrections_between(text, start, end)
        print(f"  host corrections in the window: {sum(corrections.values())} {corrections}; in the whole run: "
              f"{len(re.findall(CORRECTED, text))}")
        moves = body_moves(frames, "bo")
        print("  the host's copy of the guest's body (walk 2 px a step, falls capped at 6):")
        for line in describe_moves(moves, start, end, stalls, watcher.changes):
            print(f"    {line}")
        lags = clock_lag(frames, trace.samples, joined)
        for number, stall in enumerate(stalls, 1):
            print(f"  stall {number} ({'right' if stall[0] > 0 else 'left'}) at +{stall[1] - start:.2f} s, "
                  f"{stall[2] - stall[1]:.2f} s stopped:")
            for line in describe_stall(moves, frames, "bo", trace.samples, lags, stall):
                print(f"    {line}")
        print("  the guest's clock against the host's, from its join:")
        for line in describe_lag(lags, joined):
            print(f"    {line}")
        print("  ... from the measured window's start:")
        for line in describe_lag(clock_lag(frames, trace.samples, start), start):
            print(f"    {line}")
        pairs = [(a, b) for a, b in zip(trace.samples, trace.samples[1:]) if start <= a[0] <= end]
        if pairs:
            seconds = sum(b[0] - a[0] for a, b in pairs)
            steps = [(b[1] - a[1]) / (b[4] - a[4]) for a, b in pairs if b[4] == a[4] + 1]
            print(f"  the guest's frames: {sum(b[4] - a[4] for a, b in pairs) / seconds:.1f} a second, "
                  f"{sum(b[1] - a[1] for a, b in pairs) / seconds:.1f} steps a second; between two seen "
                  f"one frame apart, steps {percentiles(steps)} max {max(steps, default=None)}; longest gap "
                  f"between two seen {max(b[0] - a[0] for a, b in pairs) * 1000:.0f} ms")
        print(f"  the guest's body (probe): {seen.get('body')}")
        guest_log = watcher.game.log()
        print(f"  the guest's log: {len(re.findall('Corrected|correct', guest_log))} lines about corrections")
        with open(scratch / "trace.json", "w") as out:
            json.dump({"samples": trace.samples, "stalls": stalls, "changes": watcher.changes, "start": start,
                       "end": end}, out)
        print(f"  files in {scratch}")
    finally:
        if trace:
            trace.stop()
        watcher.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["flood", "liar", "sleeper", "stall", "slow", "busy-join"])
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--guests", type=int, default=8)
    parser.add_argument("--rate", type=int, default=250, help="PLAYER_INPUT a host step of each flooding guest")
    parser.add_argument("--no-window", action="store_true", help="no windowed watcher")
    parser.add_argument("--link", default="150ms-5pc", help="stall and slow: the link, by its name in test_honest_play")
    parser.add_argument("--seed", type=int, default=76, help="stall and slow: the relay's seed")
    parser.add_argument("--frame-rate", type=int, help="the watcher's frames a second (slow: 5, else free)")
    parser.add_argument("--keep", help="a folder for the run's files")
    parser.add_argument("--debug-host", action="store_true",
                        help="the host logs at DEBUG: why each report was refused (a heavier log)")
    arguments = parser.parse_args()
    program = os.environ.get("VD_PROGRAM")
    windowed = arguments.mode in ("stall", "slow", "busy-join") or not arguments.no_window
    if windowed and not (program and os.environ.get("DISPLAY")):
        raise SystemExit("the watcher needs VD_PROGRAM and a display (or --no-window)")

    scratch = pathlib.Path(arguments.keep or tempfile.mkdtemp(prefix="crowd-"))
    if arguments.keep and scratch.exists():
        shutil.rmtree(scratch)
    environment = dict(os.environ, ALSOFT_DRIVERS="null")
    started = []
    try:
        if arguments.mode in ("stall", "slow", "busy-join"):
            behind_a_link(arguments, scratch, environment, started)
        else:
            crowd(arguments, scratch, environment, started)
    finally:
        for process in reversed(started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


if __name__ == "__main__":
    main()
