"""What the package does for the worlds it hosts: shapes the terrain of new realms, hands
new characters their first things, answers crafting and walking requests, and writes the files
that loading a world reads back."""

import os

import vardo
from vardo import InventoryItem, ToolItem
from vardo.component import ToolbarSlot
from vardo.io import DataStream, File
from vardo.network import ITEM_CRAFT, PLAYER_INPUT
from vardo.util import Vector
from vardo.world import World
from vardo.world.realm import Layer

from core import crafting, generator
from core.input import handle_player_input

# The hour a new world starts at: daylight, so the sample is seen at once.
START_HOUR = 10
# What a new character carries, and the toolbar entries that point at it: given once, when
# the character is made, never again in another world or on another host.
STARTING_ITEMS = [("harvest", 1), ("workbench", 1)]
TOOLBAR = ["harvest", "dirt", "workbench", "stone"]
# The package's block in a character's message and file: one byte, NEW_CHARACTER only in the
# message the menu makes for a character that has no file yet.
CHARACTER_BLOCK = "core"
NEW_CHARACTER = 1
SAVED_CHARACTER = 0
# Where new players appear: this many tiles from the realm's left edge, on the surface.
SPAWN_COLUMN = 64

# Names of worlds whose realms are shaped when they are made: those created by the menu,
# not those loaded or joined, which have their terrain already.
_new_worlds = set()
# Names of the worlds hosted through the menu: the sample's rules apply to them, not to
# worlds other packages or tools make with the core package present.
_sessions = set()


def begin_session(name):
    _sessions.add(name)


def end_session(world):
    """Listener of "world_unloaded"."""
    _sessions.discard(world.name)


def expect_new_world(name):
    """The next realms made for a world of this name are new and get their terrain."""
    _new_worlds.add(name)


def forget_new_world(name):
    _new_worlds.discard(name)


def shape_realm(realm):
    """Listener of "create_realm"."""
    world = World.get()
    if world is None or world.name not in _new_worlds or not vardo.game.network.isHost():
        return
    generator.generate(realm)
    # Generation writes tiles in place, unseen by the layers' change records: all of it is new.
    for layer in (Layer.Ground, Layer.Wall):
        realm.layers[layer].fullDirty()
    # The sky lights the rows above the surface.
    realm.groundLevel = generator.surface_row(realm)
    vardo.log.Log.info(f"Shaped the terrain of {realm.name}")


def start_hosting(world):
    """Listener of "world_created": on the host, the package's own message handlers."""
    network = vardo.game.network
    if not network.isHost():
        return
    world.addPlayerDataHandlers(CHARACTER_BLOCK, read_character, write_character)
    server = network.getServer()
    if server is None:
        return
    server.register(ITEM_CRAFT, crafting.handle_craft)
    server.register(PLAYER_INPUT, handle_player_input)
    if world.name in _new_worlds:
        world.time.hours.set(START_HOUR)


def spawn_player(player):
    """Listener of "player_spawn": a player new to the world appears on the surface.
    Only the host decides that; a client's copy of its player follows the host's."""
    world = World.get()
    if not vardo.game.network.isHost() or world is None or world.name not in _sessions:
        return
    entity = player.entity
    realm = entity.realm if entity is not None else None
    if realm is None:
        return
    surface = generator.surface_row(realm)
    # The position is the top of the body's centre line: the body stands in the column.
    entity.setPosition(Vector(SPAWN_COLUMN * 16 + 8, surface * 16 - 34))


def read_character(player, stream):
    """Reader of the package's block of an arriving character: one the menu has just made
    gets its first things; a saved one keeps exactly what it brings."""
    world = World.get()
    if stream.readUint8() != NEW_CHARACTER or world is None or world.name not in _sessions:
        return
    give_first_things(player)


def write_character(player, stream):
    """Writer of the package's block in a character's file: a saved character is not new."""
    stream.writeUint8(SAVED_CHARACTER)


def write_new_character(stream):
    """The package's block, as the character messages of new characters carry it."""
    stream.writeString(CHARACTER_BLOCK)
    stream.diverge()
    stream.writeUint8(NEW_CHARACTER)
    stream.converge()


def give_first_things(player):
    entity = player.entity
    if entity is None or not (entity.has("inventory") and entity.has("toolbar")):
        return
    inventory = entity.get("inventory")
    content = vardo.game.content
    for name, quantity in STARTING_ITEMS:
        inventory.add(vardo.game.entity.getContentEntity(content.get(name)), quantity)
    toolbar = entity.get("toolbar")
    for index, name in enumerate(TOOLBAR):
        item = InventoryItem(vardo.game.entity.getContentEntity(content.get(name)), 0)
        toolbar.set(index, ToolbarSlot.LEFT, ToolItem(item))


def write_world_files(world, asynchronous):
    """Listener of "world_saved": the name, uid and content list that loading reads first."""
    if not vardo.game.network.isHost():
        return
    info = DataStream()
    info.writeString(world.name)
    info.writeUint32(world.uid)
    File.save(os.path.join(world.path, "info"), info)
    content = DataStream()
    vardo.game.content.write(content)
    File.save(os.path.join(world.path, "content"), content)
