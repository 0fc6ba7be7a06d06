"""Bulk tile and liquid writes of world generation, on realms made for each test."""
import pytest

import vardo
from vardo.graphic import TextureCache
from vardo.package import Content
from vardo.util import PixelVector, Random, SegmentRect, TileRect, TileVector, Vector
from vardo.world.realm import Layer, Realm, RealmSize, TilePosition
from vardo.worldgen import ALL, OPEN_ONLY, SOLID_ONLY, BoolStamp, ColorStamp, FillMode, Terraform

from images import write_png

# 256 by 128 tiles: 16 segment columns of 8 segments.
SIZE = RealmSize(PixelVector(4096, 2048))
DIRT, STONE = 41, 42
WATER_PIXEL, LAVA_PIXEL, GRASS_PIXEL = (0, 0, 255, 255), (255, 0, 0, 255), (0, 200, 0, 255)
WATER, LAVA, GRASS = 0xFFFF0000, 0xFF0000FF, 0xFF00C800
# A 1 x 1 RGBA TGA, opaque: the picture tile kinds need.
TGA = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 32, 8, 255, 255, 255, 255])


@pytest.fixture
def folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    TextureCache.instance().clean()
    yield tmp_path
    TextureCache.instance().clean()


@pytest.fixture
def realm(game, folder):
    """A realm whose tile system knows the kinds dirt (41) and stone (42); no segments yet."""
    (folder / "mods" / "kinds").mkdir(parents=True)
    (folder / "mods" / "kinds" / "tile.tga").write_bytes(TGA)
    for number, name in ((DIRT, "dirt"), (STONE, "stone")):
        entity = vardo.Entity(name, 0, Content(number, "kinds", f"mods/kinds/{name}.ce"))
        game.render.create(entity, "render", vardo.component.Render("mods/kinds/tile.tga"))
        game.getSubsystem("tile").create(entity, "tile", vardo.component.Tile())
    yield Realm.create(game=game, uid=9, name="Quarry", realmSize=SIZE, time=None, groundLevel=20)
    game.render.clear()


def ids(layer, columns, rows):
    return [[layer.getTile(TilePosition(x, y, SIZE)) for x in columns] for y in rows]


def image(folder, name, rows):
    write_png(folder / "mods" / "stamps" / f"{name}.png", rows)
    return f"mods/stamps/{name}.png"


def test_segments_are_made_whole_and_only_inside_the_realm(realm):
    ground = realm.layers[Layer.Ground]
    Terraform.createSegments(layer=ground, area=SegmentRect(0, 0, 2, 1), tileId=DIRT)
    assert list(ground.tiles.keys()) == [0, 8]
    assert ground.getTileComponent(TilePosition(31, 15, SIZE)).getName() == "dirt"
    # Remade over an existing segment: all 256 tiles, frames to be chosen.
    ground.tiles[0][3][4].frame = 7
    Terraform.createSegments(ground, SegmentRect(0, 0, 1, 1), STONE)
    assert {tile.id for column in ground.tiles[0] for tile in column} == {STONE}
    assert {tile.frame for column in ground.tiles[0] for tile in column} == {-1}
    # Columns and rows past the realm's edges make nothing, not even in the next column.
    Terraform.createSegments(ground, SegmentRect(15, 7, 2, 2), 0)
    Terraform.createSegments(ground, SegmentRect(-1, -1, 1, 9), 0)
    assert list(ground.tiles.keys()) == [0, 8, 127]


@pytest.mark.parametrize("before, mode, after", [
    (0, ALL, DIRT),
    (STONE, ALL, DIRT),
    (0, SOLID_ONLY, 0),
    (STONE, SOLID_ONLY, DIRT),
    (0, OPEN_ONLY, DIRT),
    (STONE, OPEN_ONLY, STONE),
])
def test_fill_modes(realm, before, mode, after):
    ground = realm.layers[Layer.Ground]
    Terraform.createSegments(ground, SegmentRect(0, 0, 1, 1), before)
    Terraform.fillTiles(layer=ground, area=TileRect(0, 0, 16, 16), tileId=DIRT, fillMode=mode)
    assert {tile.id for column in ground.tiles[0] for tile in column} == {after}


def test_fills_wrap_at_the_seam_and_skip_rows_and_segments_outside(realm):
    ground = realm.layers[Layer.Ground]
    Terraform.createSegments(ground, SegmentRect(0, 0, 1, 8), 0)
    Terraform.createSegments(ground, SegmentRect(15, 0, 1, 8), 0)
    Terraform.fillTiles(ground, TileRect(254, -2, 4, 4), DIRT, ALL)
    Terraform.fillTiles(ground, TileRect(0, 126, 1, 5), STONE, ALL)
    assert ids(ground, [253, 254, 255, 0, 1, 2], [0, 1, 2]) == [[0, DIRT, DIRT, DIRT, DIRT, 0]] * 2 + [[0] * 6]
    assert ids(ground, [0], [125, 126, 127]) == [[0], [STONE], [STONE]]
    # Columns 16 to 239 have no segments: they stay missing, and the kind is one for all.
    Terraform.fillTiles(ground, TileRect(10, 0, 20, 1), DIRT, ALL)
    assert len(ground.tiles) == 16
    assert ground.getTileComponent(TilePosition(15, 0, SIZE)).getName() == "dirt"


def test_a_stamp_is_stretched_over_the_area(realm, folder):
    ground = realm.layers[Layer.Ground]
    Terraform.createSegments(ground, SegmentRect(0, 0, 1, 1), 0)
    path = image(folder, "corner", [[WATER_PIXEL, (0, 0, 0, 0)], [(0, 0, 0, 0), (0, 0, 0, 0)]])
    Terraform.placeTiles(DIRT, TileRect(2, 2, 4, 4), ground, ALL, BoolStamp(path, False, False))
    assert ids(ground, range(1, 7), range(1, 7)) == [[0] * 6] + [[0, DIRT, DIRT, 0, 0, 0]] * 2 + [[0] * 6] * 3
    # Only open tiles take the stamp in OPEN_ONLY.
    Terraform.createSegments(ground, SegmentRect(0, 0, 1, 1), STONE)
    Terraform.placeTiles(DIRT, area=TileRect(0, 0, 2, 2), layer=ground, fillMode=OPEN_ONLY,
                         stamp=BoolStamp(path, False, False))
    assert ids(ground, [0, 1], [0, 1]) == [[STONE, STONE], [STONE, STONE]]


def test_a_call_mirrors_the_whole_stamp_or_none_of_it(realm, folder):
    ground = realm.layers[Layer.Ground]
    path = image(folder, "diagonal", [[WATER_PIXEL, (0, 0, 0, 0)], [(0, 0, 0, 0), (0, 0, 0, 0)]])
    stamp = BoolStamp(path, True, True)
    seen = set()
    for seed in range(40):
        Random.seed(seed)
        Terraform.createSegments(ground, SegmentRect(0, 0, 1, 1), 0)
        Terraform.placeTiles(DIRT, TileRect(0, 0, 2, 2), ground, ALL, stamp)
        placed = ids(ground, [0, 1], [0, 1])
        # One corner, so each axis is mirrored as a whole.
        assert sum(row.count(DIRT) for row in placed) == 1
        seen.add(str(placed))
    assert len(seen) == 4


def test_simple_stamps_follow_their_rules(realm, folder):
    ground, wall = realm.layers[Layer.Ground], realm.layers[Layer.Wall]
    for layer in (ground, wall):
        Terraform.createSegments(layer, SegmentRect(0, 0, 1, 1), STONE)
    path = image(folder, "pond", [[WATER_PIXEL, LAVA_PIXEL, GRASS_PIXEL, (9, 9, 9, 255)]])
    rules = {WATER: (0, 1), LAVA: (1, 1), GRASS: (0, 1)}
    Terraform.applySimpleStamp(stamp=ColorStamp(path, False, False), position=TileVector(2, 3), rules=rules,
                               flipX=False, ground=ground, wall=wall, automata=realm.automata)
    # Water empties the ground and fills the tile's four cells; (1, 1) keeps both tiles;
    # other colours only empty the ground; a colour without a rule changes nothing.
    assert ids(ground, range(2, 6), [3]) == [[0, STONE, 0, STONE]]
    assert ids(wall, range(2, 6), [3]) == [[STONE] * 4]
    for x, y in ((32, 48), (32, 56), (40, 48), (40, 56)):
        cell = realm.automata.getCell(Vector(x, y))
        assert cell.quantity == 8 and cell.isActive()
    assert all(realm.automata.getCell(Vector(x, 48)) is None for x in (48, 56, 64, 72))
    # Flipped, the water lands at the other end; a rule may set both layers.
    Terraform.applySimpleStamp(ColorStamp(path, False, False), TileVector(2, 5), {WATER: (DIRT, 0)}, True,
                               ground, wall, realm.automata)
    assert ids(ground, range(2, 6), [5]) == [[STONE, STONE, STONE, DIRT]]
    assert ids(wall, range(2, 6), [5]) == [[STONE, STONE, STONE, 0]]
    assert realm.automata.getCell(Vector(80, 80)) is None


def test_simple_stamps_wrap_and_skip_rows_outside(realm, folder):
    ground, wall = realm.layers[Layer.Ground], realm.layers[Layer.Wall]
    for layer in (ground, wall):
        Terraform.createSegments(layer, SegmentRect(0, 0, 16, 8), STONE)
    path = image(folder, "column", [[WATER_PIXEL, WATER_PIXEL]] * 2)
    Terraform.applySimpleStamp(ColorStamp(path, False, False), TileVector(255, -1), {WATER: (0, 1)}, False,
                               ground, wall, realm.automata)
    assert ids(ground, [255, 0, 1], [0, 1]) == [[0, 0, STONE], [STONE, STONE, STONE]]
    assert realm.automata.getCell(Vector(4088, 0)).quantity == 8
    assert realm.automata.getCell(Vector(0, 8)).quantity == 8


def test_map_colours_by_ground_then_wall(realm):
    ground, wall = realm.layers[Layer.Ground], realm.layers[Layer.Wall]
    Terraform.createSegments(ground, SegmentRect(0, 0, 1, 1), 0)
    Terraform.createSegments(wall, SegmentRect(0, 0, 1, 2), STONE)
    Terraform.fillTiles(ground, TileRect(0, 0, 2, 1), DIRT, ALL)
    Terraform.fillTiles(ground, TileRect(2, 0, 1, 1), 77, ALL)
    data = [None] * SIZE.tileCount
    colors = {DIRT: ((1, 1, 1, 255), (2, 2, 2, 255)), STONE: ((3, 3, 3, 255), (4, 4, 4, 255))}
    Terraform.populateMapData(realm=realm, data=data, colors=colors)
    # Ground wins; an id without colours lets the wall show; missing segments are skipped.
    assert data[:4] == [(1, 1, 1, 255), (1, 1, 1, 255), (4, 4, 4, 255), (4, 4, 4, 255)]
    assert data[31 * 256 + 15] == (4, 4, 4, 255) and data[32 * 256] is None and data[16] is None


@pytest.mark.parametrize("cells, under, expected", [
    ([("water", 8)] * 4, (10, 20, 30, 255), (0, 0, 255, 255)),
    ([("water", 8)], (100, 100, 100, 255), (75, 75, 138, 255)),
    ([("water", 8), ("water", 8), ("lava", 8), ("lava", 8)], (0, 0, 0, 255), (127, 0, 127, 255)),
    ([("lava", 4)], (0, 0, 0, 255), (31, 0, 0, 255)),
])
def test_map_colours_of_liquids(realm, cells, under, expected):
    kinds = {"water": vardo.world.realm.WaterCell, "lava": vardo.world.realm.LavaCell}
    for (kind, quantity), (dx, dy) in zip(cells, ((0, 0), (1, 0), (0, 1), (1, 1))):
        realm.automata.setCell(x=2 * 70 + dx, y=2 * 9 + dy, cell=kinds[kind](quantity=quantity))
    data = [under] * SIZE.tileCount
    Terraform.populateMapAutomataData(realm=realm, data=data)
    assert data[9 * 256 + 70] == expected
    assert data[9 * 256 + 71] == under


def test_the_empty_threshold_per_column(realm):
    ground = realm.layers[Layer.Ground]
    Terraform.createSegments(ground, SegmentRect(0, 0, 1, 1), STONE)
    ground.tiles[0][1][9].id = 0
    ground.tiles[0][2][12].id = 0
    threshold = [0] * 256
    Terraform.populateAreaEmptyThreshold(layer=ground, area=TileRect(0, 8, 3, 5), tolerance=2, threshold=threshold)
    # Solid all the way: the top row; an empty tile above the bottom; an empty bottom tile.
    assert threshold[:4] == [10, 11, 14, 0]
    with pytest.raises(IndexError):
        Terraform.populateAreaEmptyThreshold(ground, TileRect(0, 8, 1, 1), 0, [])


@pytest.mark.parametrize("start, y, width, expected", [
    (0, 10, 0, False),
    (0, 9, 0, True),
    (1, 10, 0, False),
    (1, 10, 1, True),
    (255, 10, 2, False),
    (255, 10, 3, True),
])
def test_overlapping_the_surface(start, y, width, expected):
    # The surface lies at row 10 in columns 0 and 1, at row 12 in column 2, at 0 elsewhere.
    threshold = [10, 10, 12] + [0] * 253
    assert Terraform.overlapsSurface(startX=start, y=y, width=width, threshold=threshold, realmSize=SIZE) == expected


def test_fill_modes_are_named_in_the_module(game):
    assert (int(ALL), int(SOLID_ONLY), int(OPEN_ONLY)) == (0, 1, 2)
    assert FillMode.SOLID_ONLY == SOLID_ONLY
    terraform = Terraform(game=game, world=None)
    assert terraform.game is not None and terraform.world is None
    with pytest.raises(TypeError):
        Terraform.placeTiles(DIRT, area=TileRect(), layer=None, fillMode=ALL, stamp=None)


def test_a_kind_a_script_holds_outlives_the_tile_and_its_registration(realm, game):
    ground = realm.layers[Layer.Ground]
    Terraform.createSegments(ground, SegmentRect(0, 0, 1, 1), DIRT)
    position = TilePosition(3, 4, SIZE)
    tile = ground.tiles[0][3][4]
    kinds = [tile.component, ground.getTileComponent(position)]
    ground.setTile(position, STONE)
    # The tile is a view of the stored one: its kind follows the id.
    assert tile.id == STONE and tile.component.getName() == "stone"
    game.getSubsystem("tile").clear()
    assert tile.component is None and not ground.isSolid(position)
    assert [kind.getName() for kind in kinds] == ["dirt", "dirt"]
    with pytest.raises(AttributeError, match="follows its id"):
        tile.component = kinds[0]
