"""The layer manager's checked tile changes and the entity layers as scripts reach them."""
import math

import pytest

import vardo
from vardo.util import PixelVector, Rect, Vector
from vardo.world.realm import EntityLayer, Layer, Realm, RealmSize, TilePosition, TileSegment

# 256 by 64 tiles.
SIZE = RealmSize(PixelVector(4096, 1024))


@pytest.fixture
def realm(game):
    return Realm.create(game=game, uid=7, name="Entities", realmSize=SIZE, time=None, groundLevel=20)


def test_entity_layers_answer_by_rectangle_point_and_entity(realm):
    back = realm.layers[Layer.Back]
    assert isinstance(back, EntityLayer)
    assert len(back.getAll()) == 0
    assert len(back.getNearby(Rect(0, 0, 10, 10))) == 0
    assert len(back.getNearby(Vector(5, 5), 100.0)) == 0
    assert back.isSpaceAvailable(area=Rect(0, 0, 16, 16))
    # An entity without a picture is nowhere.
    bare = vardo.Entity("bare", 901, None)
    back.add(bare)
    assert not back.has(bare)
    with pytest.raises(ValueError):
        back.getNearby(bare)
    back.remove(bare)
    back.remove(entityId=901)
    assert "1024-pixel cells" in EntityLayer.getNearby.__doc__


@pytest.mark.parametrize("area", [Rect(math.inf, 0, 1, 1), Rect(0, 0, math.nan, 1), Rect(0, -math.inf, 1, 1)])
def test_non_finite_rectangles_are_refused(realm, area):
    back = realm.layers[Layer.Back]
    with pytest.raises(ValueError):
        back.getNearby(area)
    with pytest.raises(ValueError):
        back.isSpaceAvailable(area)
    with pytest.raises(ValueError):
        realm.layers.isSpaceAvailable(Layer.Back, area)


def test_huge_rectangles_are_cut_to_the_realm(realm):
    back = realm.layers[Layer.Back]
    assert len(back.getNearby(Rect(-3e38, -3e38, 3e38, 3e38))) == 0
    assert len(back.getNearby(Vector(0, 0), 1e30)) == 0


def test_tile_changes_from_scripts(game, realm):
    layers = realm.layers
    ground = layers[Layer.Ground]
    position = TilePosition(10, 20, SIZE)
    ground.tiles[position.segment] = TileSegment()
    heard = []

    def changed(layer, pos, current, new):
        heard.append((int(layer.type), pos.getWorld().x, current, new))

    game.events["tile_changed"].listen(changed)
    try:
        assert layers.canChangeTile(Layer.Ground, position, 0)
        assert layers.setTile(Layer.Ground, position, 3)
        assert layers.setTile(layer=Layer.Ground, tilePos=position, tileId=0, forced=True)
        # A segment that is not loaded takes nothing, and nothing is announced.
        assert not layers.setTile(Layer.Ground, TilePosition(200, 20, SIZE), 3)
        with pytest.raises(ValueError):
            layers.setTile(Layer.Back, position, 0)
        with pytest.raises(KeyError):
            layers.canChangeTile(Layer.WallAndGround, position, 0)
    finally:
        game.events["tile_changed"].clear()
    assert heard == [(8, 10, 0, 3), (8, 10, 3, 0)]
