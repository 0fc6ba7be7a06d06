"""Crafting: the engine keeps the recipes (craft components) and answers which services lie
within a player's reach; this module does the crafting itself. A client asks with
ITEM_CRAFT (150) and the content id of what it wants; the host checks the service and the
materials, takes the materials out of the player's inventory and puts the results in."""

import vardo
from vardo.io import DataStream
from vardo.network import ITEM_CRAFT
from vardo.util import Vector
from vardo.world import World
from vardo.world.realm import Layer

from core.input import find_player

# The entity layers a placed surface may lie in.
SURFACE_LAYERS = [int(Layer.Back), int(Layer.Item), int(Layer.Active), int(Layer.Fore)]
# ITEM_CRAFT after its id: the content id as u32.
REQUEST_SIZE = 4


def recipes():
    """The craft components of every content, by content id."""
    return vardo.game.getSubsystem("craft").getComponents()


def recipe_list():
    """(content id, craft component) of every recipe, by content id."""
    return sorted(((entry.key(), entry.data()) for entry in recipes()), key=lambda pair: pair[0])


def request(content_id):
    """A client's (or the host's own) request to craft one of that content."""
    stream = DataStream()
    stream.writeUint8(ITEM_CRAFT)
    stream.writeUint32(content_id)
    vardo.game.network.getClient().send(stream)


def services_near(player):
    entity = player.entity
    realm = entity.realm
    if realm is None:
        return set()
    craft = vardo.game.getSubsystem("craft")
    return set(craft.getAvailableServices(layerManager=realm.layers, layers=list(SURFACE_LAYERS), playerEntity=entity))


def can_craft(player, recipe):
    """Whether the player stands within reach of the recipe's service and carries its materials."""
    if recipe.serviceRequired and recipe.serviceRequired not in services_near(player):
        return False
    inventory = player.entity.get("inventory")
    return all(inventory.getContentQuantity(item.content) >= item.quantity for item in recipe.materials)


def craft(player, content_id):
    """Crafts one of the content for the player; whether it was crafted."""
    known = recipes()
    recipe = known[content_id] if content_id in known else None
    if recipe is None:
        vardo.log.Log.error(f"Refused to craft content {content_id}: it has no recipe")
        return False
    if player.entity is None or not player.entity.has("inventory"):
        vardo.log.Log.warn(f"{player.info.name} cannot craft without an inventory")
        return False
    if not can_craft(player, recipe):
        vardo.log.Log.info(f"{player.info.name} cannot craft {content_id} here")
        return False
    inventory = player.entity.get("inventory")
    results = [item for result in recipe.results[:1] for item in result.items]
    for item in recipe.materials:
        inventory.remove(item.content, item.quantity)
    for item in results:
        left = inventory.add(item.entity, item.quantity)
        if left:
            # No room: the rest falls at the player's feet rather than being lost.
            entity = player.entity
            entity.realm.dropped.create(vardo.InventoryItem(item.entity, left), entity.getPosition(), Vector(0, 0))
    vardo.log.Log.info(f"{player.info.name} crafted {', '.join(item.content.getName() for item in results)}")
    return True


def handle_craft(sender, stream):
    """The host's handler of ITEM_CRAFT."""
    # The stream holds the id byte too.
    if stream.size() < 1 + REQUEST_SIZE:
        vardo.log.Log.error("Refused a craft request that ends early")
        return
    content_id = stream.readUint32()
    player = find_player(sender)
    if player is None or World.get() is None:
        vardo.log.Log.error(f"Refused a craft request of {sender!r}: no such player")
        return
    craft(player, content_id)
