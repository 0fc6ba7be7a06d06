"""The sample world's terrain, made with the engine's generation primitives.

`generate(realm)` fills a new realm: dirt from the surface down, stone below it, a ridge
that runs across the realm's seam, a hill from a mask image and a pond from a colour
image. Only the host calls it, once, for a realm it has just created: realms that are
loaded or joined already have their terrain, so it is not tied to "create_realm", which
fires for those too."""

import vardo
from vardo.util import SegmentRect, TileRect, TileVector
from vardo.world.realm import Layer
from vardo.worldgen import BoolStamp, ColorStamp, FillMode, Terraform

HILL = "mods/core/worldgen/hill.png"
POND = "mods/core/worldgen/pond.png"
# Stamp colours are red + 256 green + 65536 blue + 16777216 alpha: opaque blue is water.
WATER = 0xFFFF0000
# A pond pixel of water empties the ground and keeps the wall; other pixels change nothing.
POND_RULES = {WATER: (0, 1)}
# Tiles of dirt above the stone.
DIRT_DEPTH = 8


def tile_id(name):
    """The tile id of a content: its content id."""
    return vardo.game.content.get(name).getId()


def surface_row(realm):
    """The first row of ground: a quarter of the way down."""
    return realm.size.tileHeight // 4


def generate(realm, dirt=None, stone=None):
    """Fills the realm's Ground and Wall layers; dirt and stone are tile ids, by default
    those of the core contents "dirt" and "stone"."""
    dirt = tile_id("dirt") if dirt is None else dirt
    stone = tile_id("stone") if stone is None else stone
    size = realm.size
    ground = realm.layers[Layer.Ground]
    wall = realm.layers[Layer.Wall]
    everything = SegmentRect(0, 0, size.segmentWidth, size.segmentHeight)
    Terraform.createSegments(ground, everything, 0)
    Terraform.createSegments(wall, everything, 0)

    surface = surface_row(realm)
    below = TileRect(0, surface, size.tileWidth, size.tileHeight - surface)
    Terraform.fillTiles(ground, below, dirt, FillMode.ALL)
    Terraform.fillTiles(wall, below, dirt, FillMode.ALL)
    rock = TileRect(0, surface + DIRT_DEPTH, size.tileWidth, size.tileHeight - surface - DIRT_DEPTH)
    Terraform.fillTiles(ground, rock, stone, FillMode.SOLID_ONLY)

    # A ridge two tiles high from eight columns left of the seam to eight right of it.
    Terraform.fillTiles(ground, TileRect(size.tileWidth - 8, surface - 2, 16, 2), dirt, FillMode.OPEN_ONLY)

    hill = BoolStamp(HILL, False, False)
    Terraform.placeTiles(dirt, TileRect(size.tileWidth // 3, surface - 8, 16, 8), ground, FillMode.OPEN_ONLY, hill)

    pond = ColorStamp(POND, False, False)
    Terraform.applySimpleStamp(pond, pond_position(realm), POND_RULES, False, ground, wall, realm.automata)


def pond_position(realm):
    """The top-left tile of the pond: dug into the surface two thirds of the way across."""
    return TileVector(realm.size.tileWidth * 2 // 3, surface_row(realm))
