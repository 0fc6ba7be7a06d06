import struct

import pytest

import vardo
from vardo import Entity, Player
from vardo.component import CombatTeam
from vardo.graphic import Color
from vardo.io import DataStream
from vardo.util import PixelVector, Rect, Vector
from vardo.world import PlayerList, RealmLoader, WorldTime, getNearbyEnemies
from vardo.world.realm import Layer, Realm, RealmArea, RealmSize


@pytest.fixture(scope="module")
def game():
    vardo.game.registerCoreSubsystems()
    return vardo.game


def make_realm(game, width=8192, name="Home"):
    return Realm.create(game=game, uid=3, name=name, realmSize=RealmSize(PixelVector(width, 2048)),
                        time=None, groundLevel=90)


def test_realm_size_from_scripts():
    size = RealmSize(PixelVector(10000, 3000))
    assert (size.size.x, size.size.y) == (10000, 3000)
    assert (size.tileWidth, size.tileHeight, size.segmentHeight, size.segmentWidth) == (625, 187, 11, 39)
    assert (size.regionHeight, size.regionWidth, size.regionCount) == (0, 2, 0)
    with pytest.raises(AttributeError):
        size.width = 5


def test_world_time_class_face():
    assert (WorldTime.HOURS_IN_DAY, WorldTime.MINUTES_IN_HOUR, WorldTime.TIME_IN_MINUTE) == (24, 60, 1000)
    with pytest.raises(RuntimeError):
        WorldTime()


def test_layer_and_colour():
    assert (int(Layer.BG1), int(Layer.BG3), int(Layer.Dropped), int(Layer.Fore)) == (3, 1, 10, 9)
    assert Color(10, 20, 30).a == 255
    assert Color(1, 2, 3, 4) == Color(red=1, green=2, blue=3, alpha=4)


def test_created_realm_properties(game):
    realm = make_realm(game)
    assert (realm.uid, realm.name, realm.groundLevel, realm.surfaceLevel) == (3, "Home", 90, 0)
    assert realm.path == "worlds/Home"
    assert realm.size.regionWidth == 2
    assert (realm.startArea.left, realm.startArea.width) == (0.0, 0.0)
    # Not hosting here: no region loader.
    assert realm.loader is None
    for handler in (realm.automata, realm.dropped, realm.layers, realm.biomeTracker, realm.lighting,
                    realm.placement, realm.physics):
        assert handler is not None
    realm.startArea.left = 16.5
    assert realm.startArea.left == 16.5
    realm.path = "worlds/Elsewhere"
    assert realm.path == "worlds/Elsewhere"
    realm.surfaceLevel = 40
    with pytest.raises(TypeError):
        realm.colour = "blue"
    with pytest.raises(RuntimeError):
        Realm()
    realm.update(16)


def test_realm_header_round_trip_from_scripts(game):
    realm = make_realm(game)
    realm.surfaceLevel = 12
    realm.startArea = Rect(10.75, -3.5, 100.9, 64.0)
    stream = DataStream()
    realm.save(stream)
    loaded = Realm.load(game, b"ignored", None, stream)
    assert (loaded.name, loaded.uid, loaded.size.width, loaded.size.height) == ("Home", 3, 8192, 2048)
    assert (loaded.groundLevel, loaded.surfaceLevel) == (90, 12)
    area = loaded.startArea
    assert (area.left, area.top, area.width, area.height) == (10.0, -3.0, 100.0, 64.0)
    assert loaded.path == "worlds/Home"


@pytest.mark.parametrize("width", [0, 4095, 5000, 12000])
def test_partial_regions_are_refused(game, width):
    with pytest.raises(ValueError, match="whole number of regions"):
        make_realm(game, width)


@pytest.mark.parametrize("name", ["", "..", "../../etc", "a/b"])
def test_names_that_leave_the_worlds_folder_are_refused(game, name):
    with pytest.raises(ValueError, match="plain folder name"):
        make_realm(game, 4096, name)


def test_closest_player_and_player_list(game):
    realm = make_realm(game, 4096)
    assert realm.getClosestPlayer(position=Vector(10, 10)) == (None, pytest.approx(3.4028235e38))
    player = Player()
    player.entity = Entity("player", 1, None)
    realm.add(player=player)
    assert isinstance(realm.players, PlayerList)
    assert len(realm.players) == 1 and realm.players[0] is not None
    found, distance = realm.getClosestPlayer(Vector(4090, 0))
    assert found.entity == player.entity
    assert distance == pytest.approx(6.0)
    assert player.entity.realm is not None
    realm.remove(player=player)
    assert len(realm.players) == 0


def test_realm_area_face():
    area = RealmArea(Rect(0, 0, 64, 32))
    assert (area.onSurface, area.isUnderground) == (False, False)
    area = RealmArea(area=Rect(0, 0, 64, 32), onSurface=True)
    area.area.width = 128
    assert area.area.width == 128
    area.isUnderground = True
    with pytest.raises(TypeError):
        area.count = 3
    # The predicate type has no script form: engine callers only.
    with pytest.raises(Exception):
        area.randomDistribute(None, lambda column, row: 0, 1)


def test_nearby_enemies_keyword_form(game):
    realm = make_realm(game)
    enemies = getNearbyEnemies(CombatTeam.ALPHA, entity=realm.layers, area=Rect(0, 0, 500, 500))
    assert len(enemies) == 0
    assert len(getNearbyEnemies(CombatTeam.NONE, realm.layers, Rect(0, 0, 5, 5), True, True)) == 0
