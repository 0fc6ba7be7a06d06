"""The game's own pages while a world is played: the toolbar, the inventory and the
crafting page. The engine makes `GameplayUi` with the gameplay scene, calls `initialize`
once the local player is in the world, then `update` every frame and `handleEvent` with the
window events the pages did not take."""

import json

import vardo
from vardo import GrabbedItemLocation, ToolItem
from vardo.sfml import sfEvent
from vardo.io import DataStream, Keyboard
from vardo.network import ITEM_SWAP_WITH_GRAB
from vardo.util import PixelRect

from core import crafting

# How often the pages are brought up to date, in milliseconds.
REFRESH = 100
# The number keys 1 to 9 and 0 select toolbar entries 0 to 9.
ENTRY_KEYS = {int(getattr(Keyboard.Key, f"Num{digit}")): (digit - 1) % 10 for digit in range(10)}


def _icon(item):
    """The icon path of a toolbar or bag item, or None."""
    if not item:
        return None
    return (item if isinstance(item, ToolItem) else ToolItem(item)).getIconPath() or None


def toolbar_state(toolbar):
    entries = []
    for index in range(toolbar.size()):
        side = toolbar.get(index).left
        entries.append({"icon": _icon(side), "count": side.quantity if side.isItem() else 0,
                        "selected": index == toolbar.selected})
    return entries


def inventory_state(inventory, bag_index=0):
    bag = inventory.getBag(bag_index)
    slots = []
    if bag is not None:
        for index in range(bag.size()):
            item = bag.get(index)
            slots.append({"icon": _icon(item), "count": item.quantity if item else 0})
    return {"bag": bag_index, "slots": slots}


def crafting_state(player):
    recipes = []
    for content_id, recipe in crafting.recipe_list():
        made = vardo.game.content.get(content_id)
        materials = ", ".join(f"{item.quantity} {item.content.getName()}" for item in recipe.materials)
        where = f" at a {recipe.serviceRequired}" if recipe.serviceRequired else ""
        product = vardo.InventoryItem(vardo.game.entity.getContentEntity(made), 1)
        recipes.append({"id": content_id, "icon": _icon(product),
                        "text": f"{made.getName()}: {materials}{where}",
                        "craftable": crafting.can_craft(player, recipe)})
    return recipes


class Page:
    """One view of the pages, shown at an area of the window, redrawn when its state changes."""

    def __init__(self, name, path, area, methods):
        gui = vardo.game.gui
        self.view = gui.createView(name, area)
        for method, callback in methods.items():
            self.view.register(method, callback)
        self.view.load(path)
        self.view.show()
        self.shown = None

    def show(self, state):
        text = json.dumps(state)
        if self.view.isLoaded and text != self.shown:
            self.shown = text
            self.view.execute(f"show({text})")


class GameplayUi:
    def __init__(self):
        self.world = None
        self.player = None
        self.pages = {}
        self.elapsed = 0

    def initialize(self, world, player):
        self.world = world
        self.player = player
        size = vardo.game.getSubsystem("render").getWindowSize()
        width, height = int(size.x), int(size.y)
        self.pages = {
            "toolbar": Page("toolbar", "mods/core/ui/toolbar.html",
                            PixelRect((width - 404) // 2, height - 56, 404, 44), {"select": self._select}),
            "inventory": Page("inventory", "mods/core/ui/inventory.html",
                              PixelRect(width - 212, 60, 200, 192), {"slot": self._slot}),
            # Down to above the toolbar: the panel grows with its recipes, and the view's
            # transparent rest lets clicks through to the world.
            "crafting": Page("crafting", "mods/core/ui/crafting.html",
                             PixelRect(12, 60, 220, max(110, height - 60 - 68)), {"craft": self._craft}),
        }

    def update(self, frameTime):
        self.elapsed += frameTime
        if self.elapsed < REFRESH or self.player is None or self.player.entity is None:
            return
        self.elapsed = 0
        entity = self.player.entity
        if entity.has("toolbar"):
            self.pages["toolbar"].show(toolbar_state(entity.get("toolbar")))
        if entity.has("inventory"):
            self.pages["inventory"].show(inventory_state(entity.get("inventory")))
        self.pages["crafting"].show(crafting_state(self.player))

    def handleEvent(self, event):
        if event.type == sfEvent.EventType.KeyPressed and self.player is not None and self.player.entity is not None:
            entry = ENTRY_KEYS.get(int(event.key.code))
            if entry is not None and self.player.entity.has("toolbar"):
                self.player.entity.get("toolbar").selected = entry

    def _select(self, view, arguments):
        entry = _integer(arguments, 1)
        if entry is not None and 0 <= entry < 10 and self.player.entity.has("toolbar"):
            self.player.entity.get("toolbar").selected = entry

    def _slot(self, view, arguments):
        bag, index = _integer(arguments, 1), _integer(arguments, 2)
        if bag is None or index is None or bag < 0 or index < 0:
            return
        request = DataStream()
        request.writeUint8(ITEM_SWAP_WITH_GRAB)
        request.writeUint8(int(GrabbedItemLocation.BAG))
        request.writeUint32(self.player.entity.id)
        request.writeUint32(bag)
        request.writeUint32(index)
        vardo.game.network.getClient().send(request)

    def _craft(self, view, arguments):
        content_id = _integer(arguments, 1)
        if content_id is not None and content_id >= 0:
            crafting.request(content_id)


def _integer(arguments, index):
    """The page's argument as an integer, or None."""
    if arguments.size() <= index:
        return None
    value = arguments.at(index)
    return value.toInteger() if value.isNumber() else None
