"""The sample's tile contents: a tile kind that is also an item of itself."""

from core.define import content
from vardo.component import Item, Render, Tile
from vardo.world.realm import Layer

# Tiles of one kind that one bag slot holds.
STACK = 99


def tile(name, picture, durability, extra=()):
    """Declares the tile content `name`: drawn with the 16 x 16 picture (also its icon),
    placed on the ground or the wall, broken after `durability` points of tool power, and
    dropping one item of itself."""
    render = Render(picture)
    render.icon = picture
    kind = Tile(layer=Layer.WallAndGround, durability=durability, variants=1)
    # One picture: no neighbour frames to choose from.
    kind.simple = True
    kind.standard = False
    kind.dropped = name
    return content(name, [render, Item(stack=STACK), kind] + list(extra))
