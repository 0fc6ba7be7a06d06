"""The three roads into a world, as the menu takes them: create a world and host it, load a
saved one and host it, or join a host. Each ends in the gameplay scene with the player's
character sent to the host (on a host, through its own in-process client)."""

import os
import re

import vardo
from vardo import CharacterInfo, PlayMode
from vardo.io import DataStream, File
from vardo.network import CHARACTER_INFO, WORLD_INFO
from vardo.util import PixelVector, TileVector
from vardo.world import World
from vardo.world.realm import RealmInfo, RealmInfoList

from core import host

# Tiles across and down a new world's realm.
WORLD_SIZE = TileVector(512, 256)
DEFAULT_PORT = 24641
# The one body of the sample's characters.
BODY = "adventurer"
# Names become file and folder names: letters, digits, spaces, '-' and '_', at most 32.
NAME_PATTERN = re.compile(r"[A-Za-z0-9_\- ]{1,32}")
# A peer's world information may list at most this many realms.
MAX_REALMS = 64


# What the menu says when a joined host goes away, by whether it said goodbye.
HOST_CLOSED = "The host closed the world"
HOST_LOST = "The connection to the host was lost"
# Why the last joined world ended, for the menu to show once; None when it has nothing to say.
farewell = None


class SessionError(Exception):
    """A road that cannot be taken; its text is shown on the menu page."""


def check_name(kind, name):
    if not NAME_PATTERN.fullmatch(name or "") or name.strip() != name:
        raise SessionError(f"A {kind} name is 1 to 32 letters, digits, spaces, '-' or '_'")
    return name


def check_port(port):
    try:
        number = int(port)
    except (TypeError, ValueError):
        raise SessionError("The port is a number from 1 to 65535") from None
    if not 1 <= number <= 65535:
        raise SessionError("The port is a number from 1 to 65535")
    return number


def world_folder(name):
    return os.path.join("worlds", name)


def character_path(name):
    return os.path.join("characters", name + ".cpf")


def create_world(name, character, port=DEFAULT_PORT, password=""):
    """Hosts a new world; its terrain is shaped by the package's "create_realm" listener."""
    check_name("world", name)
    check_name("character", character)
    port = check_port(port)
    if os.path.exists(world_folder(name)):
        raise SessionError(f"A world named {name} exists already")
    game = vardo.game
    game.network.setupServer(port, password)
    host.begin_session(name)
    host.expect_new_world(name)
    try:
        World.create(game, name, WORLD_SIZE)
    finally:
        host.forget_new_world(name)
    _play(character)


def load_world(name, character, port=DEFAULT_PORT, password=""):
    """Hosts a saved world from "worlds"/<name>."""
    check_name("world", name)
    check_name("character", character)
    port = check_port(port)
    if not os.path.exists(os.path.join(world_folder(name), "info")):
        raise SessionError(f"There is no saved world named {name}")
    game = vardo.game
    game.network.setupServer(port, password)
    host.begin_session(name)
    World.load(game, world_folder(name))
    _play(character)


def join_host(address, port, password, character):
    """Connects to a host; the world is built when its information arrives."""
    check_name("character", character)
    port = check_port(port)
    if not address:
        raise SessionError("The host's address is missing")
    game = vardo.game
    game.network.setupClient(address, port, password)
    game.network.getClient().register(WORLD_INFO, lambda sender, stream: _joined(stream, character))
    # The menu's scene empties the named events when it comes back, taking this with it.
    game.events["host_left"].remove(_host_left)
    game.events["host_left"].listen(_host_left)


def _host_left(closed):
    global farewell
    farewell = HOST_CLOSED if closed else HOST_LOST


def _joined(stream, character):
    game = vardo.game
    game.content.unpack(stream)
    name = stream.readString()
    uid = stream.readUint32()
    count = stream.readUint32()
    if count > MAX_REALMS:
        vardo.log.Log.error(f"Refused world information with {count} realms")
        return
    infos = RealmInfoList()
    for _ in range(count):
        info = RealmInfo()
        info.unpack(stream)
        infos.append(info)
    World.join(game, uid, name, infos)
    _play(character)


def _play(character):
    vardo.game.scene.transition("Gameplay")
    vardo.game.network.getClient().send(character_message(character, viewport_size()))


def viewport_size():
    size = vardo.game.getSubsystem("render").getWindowSize()
    return PixelVector(int(size.x), int(size.y))


def character_message(name, viewport):
    """CHARACTER_INFO: the character file's body when it exists, else a new character."""
    stream = DataStream()
    stream.writeUint8(CHARACTER_INFO)
    path = character_path(name)
    if os.path.exists(path):
        saved = DataStream()
        File.load(path, saved)
        stream.append(saved)
    else:
        info = CharacterInfo()
        info.name = name
        info.body = BODY
        info.write(stream)
        stream.writeUint8(int(PlayMode.Normal))
        # No world records, then the entity: its name and no saved components.
        stream.writeUint32(0)
        stream.writeString(name)
        stream.writeUint8(0)
        # One script block, the package's: the host gives a character its first things once,
        # when it arrives new.
        stream.writeUint8(1)
        host.write_new_character(stream)
    stream.writePixelVector(viewport)
    return stream
