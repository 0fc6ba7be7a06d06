"""The core package's own game logic, headless: the terrain of new worlds, crafting on the
host and the players' walking input, as the package's listeners and handlers run them."""
import json
import os
import pathlib
import socket
import subprocess
import sys
import time

import pytest

import vardo
from vardo.io import DataStream
from vardo.network import ITEM_CRAFT, PLAYER_INPUT, NetworkId
from vardo.util import TileVector, Vector
from vardo.world import World
from vardo.world.realm import Layer

@pytest.fixture
def hosting(core_run):
    """A hosting game in a run folder with the core package; worlds and contents undone
    afterwards."""
    return core_run


def create(name, shaped):
    from core import host
    if shaped:
        host.expect_new_world(name)
    try:
        # Regions are 4096 pixels square: this realm holds two of them.
        return World.create(vardo.game, name, TileVector(512, 256))
    finally:
        host.forget_new_world(name)


def ground_at(world, x, y):
    layer = world.realm.layers[Layer.Ground]
    return layer.getTile(layer.getTilePosition(TileVector(x, y)))


def tile_id(name):
    return vardo.game.content.get(name).getId()


def test_a_new_world_gets_its_terrain_and_others_do_not(hosting):
    from core import generator
    world = create("Fresh", shaped=True)
    surface = generator.surface_row(world.realm)
    column = 20
    assert ground_at(world, column, surface - 1) == 0
    assert ground_at(world, column, surface) == tile_id("dirt")
    assert ground_at(world, column, surface + generator.DIRT_DEPTH - 1) == tile_id("dirt")
    assert ground_at(world, column, surface + generator.DIRT_DEPTH) == tile_id("stone")
    # All of it is saved, both tile layers of every region.
    world.save(False)
    assert sorted(path.name for path in pathlib.Path("worlds/Fresh").glob("*[gw].region")) == [
        "0g.region", "0w.region", "1g.region", "1w.region"]
    World.reset()

    # A world made by any other road keeps the terrain it has (none here).
    world = create("Plain", shaped=False)
    assert ground_at(world, column, surface) == 0


def make_player(world, name="Ann"):
    game = vardo.game
    player = vardo.Player()
    player.info.name = name
    player.info.body = "adventurer"
    player.setup(contentStash=game.content, entityManager=game.entity, entityId=0)
    world.players.append(player)
    world.move(player=player, realm=world.realm)
    player.entity.setPosition(Vector(400, 300))
    return player


def place_bench(world, x, y):
    game = vardo.game
    bench = game.entity.create(game.content.get("workbench"))
    world.move(entity=bench, realm=world.realm, layer=int(Layer.Item))
    bench.setPosition(Vector(x, y))
    return bench


def craft_request(content_id, size=None):
    stream = DataStream()
    stream.writeUint8(ITEM_CRAFT)
    stream.writeUint32(content_id)
    if size is not None:
        stream = DataStream()
        stream.writeUint8(ITEM_CRAFT)
        for _ in range(size):
            stream.writeUint8(0)
    stream.readUint8()  # a handler gets the stream after the id
    return stream


def carried(player, name):
    return player.entity.get("inventory").getContentQuantity(vardo.game.content.get(name))


@pytest.mark.parametrize("bench_distance, dirt, crafted", [
    (40, 1, True),
    (40, 0, False),
    # The player's reach is 80 pixels to the bench's centre: its edge counts, past it not.
    (80, 1, True),
    (81, 1, False),
])
def test_crafting_needs_the_surface_in_reach_and_the_materials(hosting, log_lines, bench_distance, dirt, crafted):
    from core import crafting
    world = create("Craft", shaped=False)
    player = make_player(world)
    if dirt:
        player.entity.get("inventory").add(vardo.game.entity.getContentEntity(vardo.game.content.get("dirt")), dirt)
    # The bench's picture is 32 x 16: its centre lies (16, 8) from its position.
    place_bench(world, 400 + bench_distance - 16, 300 - 8)

    crafting.handle_craft(player.networkId, craft_request(tile_id("stone")))
    assert carried(player, "stone") == (1 if crafted else 0)
    assert carried(player, "dirt") == (0 if crafted else dirt)


@pytest.mark.parametrize("request_size, content", [(3, None), (4, "harvest"), (4, 999999)])
def test_craft_requests_of_no_recipe_change_nothing(hosting, log_lines, request_size, content):
    from core import crafting
    world = create("Refuse", shaped=False)
    player = make_player(world)
    player.entity.get("inventory").add(vardo.game.entity.getContentEntity(vardo.game.content.get("dirt")), 1)
    place_bench(world, 420, 300)
    if content is None:
        stream = craft_request(0, size=request_size)
    else:
        stream = craft_request(tile_id(content) if isinstance(content, str) else content)
    crafting.handle_craft(player.networkId, stream)
    assert carried(player, "dirt") == 1 and carried(player, "stone") == 0
    assert any(line.startswith("ERROR|") for line in log_lines())


def test_input_states_travel_in_one_byte(hosting):
    from core.input import InputState
    for flags in range(8):
        stream = DataStream()
        InputState(flags).write(stream)
        assert InputState.read(stream) == InputState(flags)
    stream = DataStream()
    stream.writeUint8(0xFF)
    assert InputState.read(stream) == InputState(7)


def input_message(flags, step=7, size=None):
    stream = DataStream()
    stream.writeUint8(PLAYER_INPUT)
    stream.writeUint32(step)
    stream.writeUint8(flags)
    stream.writeFloat(400.0)
    stream.writeFloat(300.0)
    if size is not None:
        stream = DataStream()
        stream.writeUint8(PLAYER_INPUT)
        for _ in range(size):
            stream.writeUint8(0)
    stream.readUint8()
    return stream


@pytest.mark.parametrize("size, recorded", [(12, False), (13, True)])
def test_the_host_records_a_player_input_that_is_whole(hosting, log_lines, size, recorded):
    from core.input import InputState, handle_player_input
    stream = input_message(2, step=7) if recorded else input_message(2, size=size)
    records = []
    reports = []
    handle_player_input(NetworkId(), stream, record=lambda *args: records.append(args),
                        report=lambda *args: reports.append(args))
    if recorded:
        assert records == [(NetworkId(), 7, InputState(2))]
        assert reports == [(NetworkId(), 7, Vector(400.0, 300.0))]
    else:
        assert records == []
        assert reports == []
        assert "ERROR|Refused a player input that ends early" in log_lines()


@pytest.mark.parametrize("flags, speed", [(0, 0.0), (1, -2.0), (2, 2.0), (3, 0.0)])
def test_the_input_system_walks_the_player_of_the_id(hosting, flags, speed):
    from core.input import InputState, PlayerInput
    world = create("Walk", shaped=False)
    walker = make_player(world, "Bo")
    physics = walker.entity.get("physics")
    physics.setVelocity(Vector(5.0, 0.0))
    PlayerInput().handle(3, walker.networkId, InputState(flags), 15)
    assert physics.getVelocity().x == speed
    # No input recorded yet for the step: the player stops.
    physics.setVelocity(Vector(5.0, 0.0))
    PlayerInput().handle(4, walker.networkId, None, 15)
    assert physics.getVelocity().x == 0.0


def test_a_jump_starts_only_from_the_ground(hosting):
    from core.input import InputState, walk
    from vardo.component import Direction
    world = create("Jump", shaped=False)
    physics = make_player(world).entity.get("physics")
    walk(physics, InputState(4))
    assert physics.getVelocity().y == 0.0
    physics.addTouching(Direction.BOTTOM)
    walk(physics, InputState(4))
    assert physics.getVelocity().y < 0.0


@pytest.mark.parametrize("grounded", [False, True])
def test_the_choices_do_all_that_any_keys_do(hosting, grounded):
    # The host searches a lost frame over these: a speed that other keys give and none of
    # them does would be a frame it could never find.
    from core.input import InputState, PlayerInput, walk
    from vardo.component import Direction
    world = create("Choices", shaped=False)

    def speed(state):
        physics = make_player(world).entity.get("physics")
        if grounded:
            physics.addTouching(Direction.BOTTOM)
        walk(physics, state)
        v = physics.getVelocity()
        return (v.x, v.y)

    chosen = {speed(state) for state in PlayerInput().getChoices()}
    assert {speed(InputState(flags)) for flags in range(8)} == chosen
    assert len(chosen) == (6 if grounded else 3)


def test_a_new_player_stands_inside_the_spawn_column_just_over_the_surface(hosting):
    from core import generator, host
    # The world's unloading ends the session.
    host.begin_session("Spawn")
    world = create("Spawn", shaped=True)
    player = make_player(world)
    host.spawn_player(player)
    body = player.entity.get("physics").getWorldBody()
    column = host.SPAWN_COLUMN * 16
    assert column <= body.left and body.left + body.width <= column + 16
    assert body.top + body.height == generator.surface_row(world.realm) * 16 - 2


@pytest.mark.parametrize("name, accepted", [
    ("A", True), ("x" * 32, True), ("Ann-2 the_bold", True),
    ("", False), ("x" * 33, False), ("a/b", False), ("..", False), (" Ann", False), ("Ann\n", False),
])
def test_names_become_file_names_only_when_plain(hosting, name, accepted):
    from core import session
    if accepted:
        assert session.check_name("world", name) == name
    else:
        with pytest.raises(session.SessionError):
            session.check_name("world", name)


@pytest.mark.parametrize("port, accepted", [("1", True), ("65535", True), ("0", False), ("65536", False),
                                            ("", False), ("port", False)])
def test_ports_are_numbers_of_the_transport(hosting, port, accepted):
    from core import session
    if accepted:
        assert session.check_port(port) == int(port)
    else:
        with pytest.raises(session.SessionError):
            session.check_port(port)


def test_a_new_character_is_sent_as_a_character_file_would_hold_it(hosting):
    from core import session
    from vardo.util import PixelVector
    stream = session.character_message("Ann", PixelVector(1280, 800))
    assert stream.readUint8() == vardo.network.CHARACTER_INFO
    info = vardo.CharacterInfo()
    info.read(stream)
    assert (info.name, info.body, len(info.customizations)) == ("Ann", "adventurer", 0)
    assert stream.readUint8() == int(vardo.PlayMode.Normal)
    assert stream.readUint32() == 0  # no world records
    assert stream.readString() == "Ann" and stream.readUint8() == 0  # the entity, no components
    # One script block, the package's, saying the character is new.
    assert stream.readUint8() == 1 and stream.readString() == "core"
    stream.begin()
    assert stream.readUint8() == 1
    stream.end()
    assert (stream.readInt32(), stream.readInt32()) == (1280, 800)


def test_a_saved_character_is_sent_from_its_file(hosting):
    from core import session
    from vardo.io import File
    from vardo.util import PixelVector
    saved = DataStream()
    saved.writeString("the character's own bytes")
    os.makedirs("characters")
    File.save("characters/Bo.cpf", saved)
    stream = session.character_message("Bo", PixelVector(640, 480))
    assert stream.readUint8() == vardo.network.CHARACTER_INFO
    assert stream.readString() == "the character's own bytes"
    assert (stream.readInt32(), stream.readInt32()) == (640, 480)


def world_info(realms):
    """WORLD_INFO with a realm count and no realm records after it."""
    stream = DataStream()
    stream.writeUint8(vardo.network.WORLD_INFO)
    vardo.game.content.pack(stream)
    stream.writeString("Hosted")
    stream.writeUint32(77)
    stream.writeUint32(realms)
    stream.readUint8()
    return stream


def test_world_information_with_too_many_realms_is_refused(hosting, log_lines):
    from core import session
    session._joined(world_info(session.MAX_REALMS + 1), "Ann")
    assert World.get() is None
    assert f"ERROR|Refused world information with {session.MAX_REALMS + 1} realms" in log_lines()


@pytest.mark.parametrize("property, value, expected", [
    ("sfxVolume", "40", 40), ("musicVolume", "0", 0), ("sfxVolume", "100", 100),
    ("sfxVolume", "101", 100), ("musicVolume", "-1", 0), ("sfxVolume", "loud", None), ("masterVolume", "10", None),
])
def test_the_menu_sets_the_volumes_within_their_range(hosting, property, value, expected):
    from vardo.graphic.ui import JSArray, JSValue
    from core.ui.menu import MainMenu
    audio = vardo.game.audio
    before = {name: getattr(audio, name) for name in ("sfxVolume", "musicVolume", "masterVolume")}
    arguments = JSArray()
    for text in ("volume", property, value):
        arguments.push(JSValue(text))
    try:
        MainMenu()._volume(None, arguments)
        after = {name: getattr(audio, name) for name in before}
        if expected is None:
            assert after == before
        else:
            assert after[property] == expected
    finally:
        for name, volume in before.items():
            setattr(audio, name, volume)


# A host without a window on a port of the system's choosing, with the password it is given;
# it prints the port after its log lines and serves until it is ended.
PASSWORD_HOST = r"""
import sys, time, vardo
network = vardo.game.network
network.setupServer(0, sys.argv[1])
print("port", network.getServer().getPort(), flush=True)
while True:
    network.update(10)
    time.sleep(0.01)
"""


class Page:
    """Stands in for the menu's page: keeps the scripts the menu runs in it."""

    def __init__(self):
        self.scripts = []

    def execute(self, script):
        self.scripts.append(script)


def unused_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.mark.parametrize("listening, shown", [
    (True, "The password was refused"),
    (False, "Could not reach the host"),
])
def test_the_menu_says_why_joining_failed(hosting, tmp_path, listening, shown):
    from core.ui.menu import MainMenu
    host = None
    try:
        if listening:
            # The extension this process runs, also where the search path was given relative.
            extension = str(pathlib.Path(vardo.__file__).parent)
            host = subprocess.Popen([sys.executable, "-c", PASSWORD_HOST, "secret"], cwd=tmp_path,
                                    stdout=subprocess.PIPE, text=True, env=dict(os.environ, PYTHONPATH=extension))
            said = next(line for line in host.stdout if line.startswith("port "))
            port = int(said.split()[1])
        else:
            port = unused_port()
        menu = MainMenu()
        menu.view = Page()
        menu.take("join", ["127.0.0.1", str(port), "wrong", "Ann"])
        assert menu.view.scripts == ['showStatus("Connecting...")']
        # The transport gives up on a silent address after about six seconds.
        until = time.monotonic() + 30
        while menu.joining and time.monotonic() < until:
            vardo.game.network.update(10)
            menu.update(10)
            time.sleep(0.01)
        assert menu.view.scripts[1:] == ["showStatus(" + json.dumps(shown) + ")"]
        assert vardo.game.network.getClient() is None
    finally:
        if host is not None:
            host.kill()
            host.wait()


# A host of a new world in the run folder, without a window, as scripts/host.py hosts one. It
# prints the bag the named guest arrives with, adds the given things, saves the guest's
# character file as a host saves its own (with the package's block) or as a guest saves its
# own (no block), and ends.
BAG_HOST = """
import json, sys, vardo
sys.path.insert(0, "mods")
from vardo.util import ObjectMap
from vardo.world import World
from core import host, session
world_name, named, added, blocks = sys.argv[1], sys.argv[2], json.loads(sys.argv[3]), sys.argv[4]
game = vardo.game
game.network.setupServer(0, "")
host.begin_session(world_name)
host.expect_new_world(world_name)
World.create(game, world_name, session.WORLD_SIZE)
host.forget_new_world(world_name)
print("port", game.network.getServer().getPort(), flush=True)
frames = [0]
def update(frameTime):
    frames[0] += 1
    world = World.get()
    arrived = [player for player in world.players if player.info.name == named and player.entity is not None]
    if arrived:
        inventory = arrived[0].entity.get("inventory")
        found = {name: inventory.getContentQuantity(game.content.get(name))
                 for name in ("harvest", "workbench", "dirt", "stone")}
        print("bag", json.dumps({name: count for name, count in found.items() if count}), flush=True)
        for name, count in added.items():
            inventory.add(game.entity.getContentEntity(game.content.get(name)), count)
        writers = ObjectMap()
        if blocks == "package":
            writers[host.CHARACTER_BLOCK] = host.write_character
        arrived[0].save(world.uid, game.content, writers)
    if arrived or frames[0] > 3000:
        game.exit()
game.onUpdate.listen(update)
vardo.run()
"""

# A guest that joins the host on the port with its character (new, or from its file).
BAG_GUEST = """
import sys, time, vardo
sys.path.insert(0, "mods")
from vardo.network import WORLD_INFO
from vardo.util import PixelVector
from core import session
network = vardo.game.network
def joined(sender, stream):
    vardo.game.content.unpack(stream)
    network.getClient().send(session.character_message(sys.argv[2], PixelVector(1280, 800)))
network.setupClient("127.0.0.1", int(sys.argv[1]), "")
network.getClient().register(WORLD_INFO, joined)
until = time.monotonic() + 60
while time.monotonic() < until:
    network.update(10)
    time.sleep(0.01)
"""


def test_a_character_gets_its_first_things_once_and_keeps_its_bag_in_other_worlds(hosting, tmp_path):
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(vardo.__file__).parent))

    def play(world, character, added=None, blocks="package"):
        """The bag the character arrives with in a new world that another process hosts."""
        host = subprocess.Popen([sys.executable, "-c", BAG_HOST, world, character, json.dumps(added or {}), blocks],
                                cwd=tmp_path, stdout=subprocess.PIPE, text=True, env=env)
        guest = None
        try:
            port = int(next(line for line in host.stdout if line.startswith("port ")).split()[1])
            guest = subprocess.Popen([sys.executable, "-c", BAG_GUEST, str(port), character], cwd=tmp_path, env=env)
            said = [line for line in host.stdout if line.startswith("bag ")]
            assert host.wait(timeout=120) == 0
            assert len(said) == 1, "the character never arrived"
            return json.loads(said[0].split(" ", 1)[1])
        finally:
            for process in (host, guest):
                if process is not None and process.poll() is None:
                    process.kill()
                    process.wait()

    # Made now: the sample's first things, and nothing else.
    assert play("First", "Pia", added={"stone": 3}) == {"harvest": 1, "workbench": 1}
    # Saved with its bag: exactly that bag in another new world, from the file a host writes of
    # its own character and from the file a guest writes of its own.
    assert play("Second", "Pia", blocks="none") == {"harvest": 1, "workbench": 1, "stone": 3}
    assert play("Third", "Pia") == {"harvest": 1, "workbench": 1, "stone": 3}
    # Another character made now gets them too.
    assert play("Fourth", "Bo") == {"harvest": 1, "workbench": 1}
