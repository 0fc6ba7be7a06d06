import pytest

import vardo
from vardo.component import Tile, TileComponent
from vardo.util import PixelVector, Rect, TileRect, TileVector, Vector
from vardo.world.realm import (ActiveTile, IdTilesMap, Layer, LayerBase, Layers, Realm, RealmSize, TerrainMap,
                               TileColumn, TileLayer, TileList, TilePosition, TilePositionIter, TilePositionList,
                               TileSegment)

# 256 by 64 tiles: 16 segment columns of 4 segments.
SIZE = RealmSize(PixelVector(4096, 1024))


@pytest.fixture(scope="module")
def game():
    vardo.subsystem.registration(vardo.game)
    return vardo.game


@pytest.fixture
def ground(game):
    realm = Realm.create(game=game, uid=5, name="Terrain", realmSize=SIZE, time=None, groundLevel=20)
    return realm.layers[Layer.Ground]


def world(position):
    coordinates = position.getWorld()
    return (coordinates.x, coordinates.y)


def test_positions_from_scripts():
    assert world(TilePosition(x=-1, y=3, realmSize=SIZE)) == (255, 3)
    assert world(TilePosition(position=TileVector(17, 35), realmSize=SIZE)) == (17, 35)
    raw = TilePosition(segment=6, x=1, y=3, realmSize=SIZE)
    assert (raw.segment, raw.x, raw.y, raw.isValid) == (6, 1, 3, True)
    assert raw == TilePosition(17, 35, SIZE) and not raw != TilePosition(17, 35, SIZE)
    assert TilePosition(17, 64, SIZE).isValid is False
    center = raw.getWorldCenter()
    assert (center.x, center.y) == (280.0, 568.0)
    assert "The grid position of the tile." in TilePosition.getWorld.__doc__

    # The in-place sum is the same object.
    moved = TilePosition(0, 0, SIZE)
    alias = moved
    moved += TileVector(-1, 2)
    assert moved is alias and world(moved) == (255, 2)
    neighbour = moved.getNeighbor(0, -3)
    assert not neighbour.isValid and world(moved) == (255, 2)

    ordered = sorted([TilePosition(), TilePosition(segment=1, x=0, y=0, realmSize=SIZE),
                      TilePosition(segment=0, x=5, y=1, realmSize=SIZE)])
    assert [p.segment for p in ordered] == [0, 1, 0xFFFFFFFF]
    assert TilePosition(segment=0, x=5, y=1, realmSize=SIZE).__cmp__(TilePosition()) == -1
    assert len({TilePosition(3, 3, SIZE), TilePosition(segment=0, x=3, y=3, realmSize=SIZE)}) == 1

    # Attributes take any byte, unchecked; without a realm size there is nothing to convert.
    raw.x = 200
    raw.isValid = False
    assert (raw.x, raw.isValid) == (200, False)
    with pytest.raises(RuntimeError):
        TilePosition().getWorld()
    with pytest.raises(RuntimeError):
        TilePositionIter(TilePosition())


def test_iterators_and_lists():
    walk = TilePositionIter(tilePosition=TilePosition(255, 0, SIZE))
    walk.stepUp()
    walk.stepRight()
    assert world(walk.current) == (0, 0)
    walk.resetX()
    assert world(walk.current) == (255, 0)
    # start and current are the iterator's own.
    walk.current.y = 4
    assert walk.current.y == 4
    walk.start = TilePosition(1, 1, SIZE)
    assert world(walk.start) == (1, 1)

    positions = TilePositionList()
    positions.append(TilePosition(3, 3, SIZE))
    positions.extend([TilePosition(4, 3, SIZE), TilePosition(5, 3, SIZE)])
    assert TilePosition(segment=0, x=4, y=3, realmSize=SIZE) in positions
    assert world(positions[-1]) == (5, 3)
    assert len(positions[1:]) == 2
    del positions[0]
    assert len(positions) == 2

    tiles = TileList()
    tiles.append(ActiveTile(id=7, component=None))
    found = ActiveTile()
    assert (found.id, found.frame, found.component) == (0, -1, None)
    found.id = 7
    found.frame = 12
    assert found in tiles and found == tiles[0]


def test_tile_layers_from_scripts(game, ground):
    assert isinstance(ground, TileLayer) and isinstance(ground, LayerBase)
    assert ground.type == Layer.Ground and ground.realmSize.tileWidth == 256
    position = TilePosition(17, 35, SIZE)
    assert ground.getTile(position) == 0
    ground.setTile(position, 9)
    assert ground.getTile(position) == 0, "its segment is not loaded"

    ground.tiles[position.segment] = TileSegment()
    assert position.segment in ground.tiles and len(ground.tiles) == 1
    assert list(ground.tiles) == [position.segment]
    ground.setTile(tilePosition=position, tileId=9)
    assert ground.getTile(position) == 9 and not ground.isEmpty(position)
    assert ground.tiles[position.segment][1][3].id == 9
    # Writing through the map bypasses setTile.
    ground.tiles[position.segment][2][3].id = 4
    assert ground.getTile(TilePosition(18, 35, SIZE)) == 4
    column = ground.tiles[position.segment][-15]
    assert isinstance(column, TileColumn) and len(column) == 16 and column[3].id == 9
    with pytest.raises(IndexError):
        column[16]

    # No kind is registered under 9: no component, and the message of an empty tile.
    assert ground.getTileComponent(position) is None
    with pytest.raises(RuntimeError, match="Cannot get TileComponent for tile id 0"):
        ground.getTileComponent(TilePosition(17, 36, SIZE))
    assert ground.damageTile(tilePosition=TilePosition(17, 36, SIZE), damage=5) is False

    ids = ground.getIdMap(area=TileRect(16, 32, 4, 4))
    assert isinstance(ids, IdTilesMap) and len(ids) == 2 and 4 in ids and 9 in ids
    assert [world(p) for p in ids[9]] == [(17, 35)]
    assert world(ground.getTileList(area=TileRect(16, 32, 4, 4), tileId=0, amount=2)[1]) == (16, 33)
    covered = ground.overlaps(area=Rect(272, 560, 32, 16), solidOnly=False, includeTouching=False)
    assert [world(p) for p in covered] == [(17, 35), (18, 35)]
    assert not ground.isSpaceAvailable(Rect(272, 560, 8, 8))
    assert world(ground.getTileInDirection(position=Vector(280, 520), direction=TileVector(0, 1))) == (17, 35)
    assert ground.getTilePosition(position=Vector(-1, 5)).x == 15
    assert ground.getSegment(Vector(-1, 5)) == 60

    # Positions a script broke cannot reach outside the segments.
    for wild in (TilePosition(segment=position.segment, x=200, y=3, realmSize=SIZE),
                 TilePosition(segment=position.segment, x=1, y=99, realmSize=SIZE),
                 TilePosition(segment=4000000000, x=1, y=3, realmSize=SIZE)):
        ground.setTile(wild, 5)
        assert ground.getTile(wild) == 0 and not ground.isSolid(wild)
        assert ground.damageTile(wild, 1) is False

    # A map of the script's own replaces the layer's segments; one beyond the realm is refused.
    replacement = TerrainMap()
    replacement[2] = TileSegment()
    ground.tiles = replacement
    assert list(ground.tiles.keys()) == [2]
    replacement[64] = TileSegment()
    with pytest.raises(ValueError):
        ground.tiles = replacement
    assert list(ground.tiles.keys()) == [2]
    with pytest.raises(KeyError):
        ground.tiles[9]
    del ground.tiles[2]
    assert len(ground.tiles) == 0
    ground.fullDirty()


def test_layers_of_a_realm(game):
    realm = Realm.create(game=game, uid=6, name="Layers", realmSize=SIZE, time=None, groundLevel=20)
    ordered = realm.layers.getOrdered()
    assert isinstance(ordered, Layers) and len(ordered) == 10
    assert [int(layer.type) for layer in ordered] == [3, 2, 1, 4, 5, 6, 7, 8, 9, 10]
    assert isinstance(realm.layers[Layer.Wall], TileLayer)
    assert realm.layers[Layer.Back].isSpaceAvailable(Rect(0, 0, 16, 16))
    with pytest.raises(KeyError):
        realm.layers[Layer.WallAndGround]


def test_tile_kinds_from_scripts(game):
    tile = Tile(layer=Layer.Wall, durability=30)
    assert (tile.layer, tile.level, tile.durability, tile.priority, tile.variants) == (Layer.Wall, 1, 30, 500, 3)
    assert (tile.standard, tile.simple, tile.solid, tile.collisions, tile.opacity) == (True, False, True, 15, 255)
    assert tile.getType() == "tile" and tile.canPlace is None and list(tile.groups) == []
    tile.particleColor.r = 40
    assert tile.particleColor.r == 40
    tile.addVariant(variant=[1, 2])
    with pytest.raises((OverflowError, TypeError)):
        tile.addVariant([70000])
    with pytest.raises(TypeError):
        tile.colour = "red"

    tiles = game.getSubsystem("tile")
    assert type(tiles).__name__ == "TileSystem"
    assert tiles.getTile(tileId=0) is None and tiles.getTileEntity(tileId=12345) is None
    with pytest.raises(RuntimeError):
        TileComponent()
