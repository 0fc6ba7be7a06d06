"""A test-only package: every few frames it writes what the running game holds to
"probe.json" in the working folder (replaced whole, so a reader never sees half of it)."""

import json
import os
import time

import vardo
from vardo.util import TileVector
from vardo.world import World
from vardo.world.realm import Layer

# Frames between two writes.
EVERY = 5
# Columns either side of the player whose top ground row is reported.
SPAN = 10
frames = [0]
saves = [0]
# The run may hold the program to this many frames a second, as a slower machine would.
FRAME_RATE = float(os.environ.get("VD_PROBE_FRAME_RATE") or 0)
last_frame = [None]
# Frames the own body spent inside a solid tile, how deep it went, and its largest move in
# one frame on each axis.
body = {"inside": 0, "deepest": 0.0, "moved": [0.0, 0.0], "last": None}


def surface(layer, column, below):
    """The first row of ground at the column, from the row `below` up to 40 rows under it."""
    for row in range(below, below + 40):
        if not layer.isEmpty(layer.getTilePosition(TileVector(column, row))):
            return row
    return -1


def slots(entity):
    """The first bag of the entity slot by slot: [content name, quantity] or None."""
    if entity is None or not entity.has("inventory"):
        return None
    bag = entity.get("inventory").getBag(0)
    if bag is None:
        return []
    return [[bag.get(index).content.getName(), bag.get(index).quantity] if bag.get(index) else None
            for index in range(bag.size())]


def toolbar(entity):
    """The counts of the toolbar's left sides."""
    if entity is None or not entity.has("toolbar"):
        return None
    bar = entity.get("toolbar")
    return [bar.get(index).left.quantity if bar.get(index).left.isItem() else 0 for index in range(bar.size())]


def bags(world):
    """Every player's bag and toolbar as this program has them, by name."""
    return {other.info.name: {"slots": slots(other.entity), "toolbar": toolbar(other.entity)}
            for other in world.players}


def snapshot():
    game = vardo.game
    seen = {"frame": frames[0], "scene": game.scene.getActive().name, "host": game.network.isHost(),
            "focus": game.hasFocus, "inputFocus": game.hasInputFocus}
    menu = game.gui.getView("menu") if not game.network.isStandalone() else None
    if menu is not None and menu.isLoaded:
        seen["fields"] = {field: menu.executeResult(f"document.getElementById('{field}').value").toString()
                          for field in ("name", "world", "port")}
        seen["status"] = menu.executeResult("document.getElementById('status').textContent").toString()
    if not game.network.isStandalone():
        seen["pages"] = [name for name in ("toolbar", "inventory", "crafting") if game.gui.getView(name) is not None]
    world = World.get()
    if world is None:
        return seen
    seen["world"] = world.name
    seen["players"] = sorted(player.info.name for player in world.players)
    seen["step"] = game.state.getCurrent()
    # The wall time of the step read, to set this clock beside another program's.
    seen["time"] = time.time()
    seen["bags"] = bags(world)
    # Where this screen has every player, its own and the others'.
    seen["everyone"] = {}
    for other in world.players:
        if other.entity is not None:
            at = other.entity.getPosition()
            seen["everyone"][other.info.name] = {"x": at.x, "y": at.y}
    player = world.player
    if player is None or player.entity is None:
        return seen
    entity = player.entity
    position = entity.getPosition()
    seen["player"] = {"x": position.x, "y": position.y, "name": player.info.name}
    if entity.has("physics"):
        velocity = entity.get("physics").getVelocity()
        seen["velocity"] = {"x": velocity.x, "y": velocity.y}
    if game.hasSystem("input"):
        seen["input"] = repr(game.getSystem("input").getState())
    mouse = game.getMousePosition()
    world_mouse = world.getMousePosition()
    seen["view"] = {"x": world_mouse.x - mouse.x, "y": world_mouse.y - mouse.y}
    seen["grabbed"] = player.grabbed.item.content.getName() if player.grabbed else None
    if entity.has("inventory"):
        inventory = entity.get("inventory")
        counts = {}
        bag = inventory.getBag(0)
        for index in range(bag.size() if bag is not None else 0):
            item = bag.get(index)
            if item:
                name = item.content.getName()
                counts[name] = counts.get(name, 0) + item.quantity
        seen["inventory"] = counts
    if entity.has("toolbar"):
        seen["selected"] = entity.get("toolbar").selected
    realm = entity.realm
    if realm is not None:
        ground = realm.layers[Layer.Ground]
        seen["columns"] = {}
        # Around every player: what another does to the ground shows here too.
        for other in [player] + [other for other in world.players if other is not player]:
            if other.entity is None or other.entity.realm is None:
                continue
            at = other.entity.getPosition()
            column = int(at.x) // 16
            top = max(int(at.y) // 16 - 6, 0)
            for x in range(column - SPAN, column + SPAN + 1):
                seen["columns"].setdefault(str(x), surface(ground, x, top))
        from core import crafting
        seen["services"] = sorted(crafting.services_near(player))
    seen["body"] = {"inside": body["inside"], "deepest": body["deepest"], "moved": list(body["moved"]),
                    "sunk": body.get("sunk")}
    return seen


def is_slope(ground, x, y):
    """Whether the physics takes the solid tile for a slope: a step's edge, room above it."""
    def solid(dx, dy):
        return ground.isSolid(ground.getTilePosition(TileVector(x + dx, y + dy)))
    if solid(0, -1):
        return False
    if not solid(1, 0) and not solid(2, 0) and not solid(1, -1) and solid(1, 1):
        return True
    if solid(-1, 0) or solid(-2, 0):
        return False
    return not solid(-1, -1) and solid(-1, 1)


def watch_body():
    """Counts the frames the own body overlaps a solid tile, as a player would see it sunk."""
    world = World.get()
    player = world.player if world is not None else None
    entity = player.entity if player is not None else None
    if entity is None or entity.realm is None or not entity.has("physics"):
        body["last"] = None
        return
    at = entity.getPosition()
    if body["last"] is not None:
        for axis, moved in enumerate((abs(at.x - body["last"][0]), abs(at.y - body["last"][1]))):
            body["moved"][axis] = max(body["moved"][axis], moved)
    body["last"] = (at.x, at.y)
    box = entity.get("physics").getWorldBody()
    ground = entity.realm.layers[Layer.Ground]
    inside = ground.overlaps(box, True, False)
    bottom = box.top + box.height
    # Climbing a slope, the body's lowest edge lies in the slope's tile.
    inside = [tile for tile in inside
              if tile.getWorldPosition().y + 16 < bottom or not is_slope(ground, tile.getWorld().x, tile.getWorld().y)]
    if inside:
        body["inside"] += 1
        body["deepest"] = max([body["deepest"]] + [bottom - tile.getWorldPosition().y for tile in inside])
        body["sunk"] = [at.x, at.y, [[tile.getWorld().x, tile.getWorld().y] for tile in inside]]


def build_course(request):
    """Sets the ground tiles the run asks for ([x, y, content name or None]) and moves the
    own player where it says, as an editing host would."""
    world = World.get()
    player = world.player if world is not None else None
    if player is None or player.entity is None or player.entity.realm is None:
        return False
    ground = player.entity.realm.layers[Layer.Ground]
    ids = {None: 0}
    for x, y, name in request.get("tiles", []):
        if name not in ids:
            ids[name] = vardo.game.content.get(name).getId()
        ground.setTile(ground.getTilePosition(TileVector(x, y)), ids[name])
    if "move" in request:
        from vardo.util import Vector
        player.entity.setPosition(Vector(*request["move"]))
    return True


def write():
    try:
        text = json.dumps(snapshot())
    except Exception as error:
        text = json.dumps({"frame": frames[0], "error": repr(error)})
    with open("probe.tmp", "w") as out:
        out.write(text)
    os.replace("probe.tmp", "probe.json")


def on_saved(world, asynchronous):
    """What the players carried when the world saved, and how many saves there were."""
    saves[0] += 1
    with open("saved.tmp", "w") as out:
        json.dump({"saves": saves[0], "bags": bags(world)}, out)
    os.replace("saved.tmp", "saved.json")


def hold_frame_rate():
    if FRAME_RATE <= 0:
        return
    now = time.monotonic()
    if last_frame[0] is not None:
        wait = last_frame[0] + 1.0 / FRAME_RATE - now
        if wait > 0:
            time.sleep(wait)
            now += wait
    last_frame[0] = now


def on_update(frame_time):
    hold_frame_rate()
    frames[0] += 1
    # The run asks the host to save, as its periodic save would.
    if os.path.exists("save.request"):
        os.remove("save.request")
        world = World.get()
        if world is not None:
            world.save(False)
    for request in sorted(name for name in os.listdir(".") if name.startswith("course") and name.endswith(".request")):
        with open(request) as text:
            asked = json.load(text)
        if build_course(asked):
            os.remove(request)
    watch_body()
    # A run that times a change asks for every frame's status, so the write's own interval does
    # not count against the change.
    if frames[0] % EVERY == 0 or os.path.exists("watch.request"):
        write()


def register():
    vardo.game.onUpdate.remove(on_update)
    vardo.game.onUpdate.listen(on_update)
    vardo.game.events["world_saved"].remove(on_saved)
    vardo.game.events["world_saved"].listen(on_saved)
