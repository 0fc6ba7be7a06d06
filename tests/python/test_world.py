import os

import pytest

import vardo
from vardo.io import DataStream
from vardo.util import PixelVector, TileVector, Vector
from vardo.world import (PlayerList, SegmentList, World, WorldPlayerData, WorldPlayerDataList, toDegrees,
                         toRadians)
from vardo.world.realm import RealmInfo, RealmInfoList


@pytest.fixture
def game(tmp_path, monkeypatch):
    """A hosting game in an empty working folder, with no world left behind."""
    monkeypatch.chdir(tmp_path)
    vardo.game.network.setupPassthrough()
    yield vardo.game
    if World.get() is not None:
        World.reset()
    vardo.game.events["world_saved"].clear()
    vardo.game.network.reset()


@pytest.fixture
def world(game):
    return World.create(game, "alpha", TileVector(512, 64))


def test_no_world_before_create_and_after_reset(game):
    assert World.get() is None
    World.create(game=game, name="alpha", size=TileVector(256, 64))
    assert World.get().name == "alpha"
    World.reset()
    assert World.get() is None


def test_created_world_face(world):
    assert world.name == "alpha"
    assert isinstance(world.uid, int)
    assert world.path == "worlds/alpha"
    assert world.realm.uid == 1 and world.realm.name == "alpha"
    assert [realm.uid for realm in world.getRealms()] == [1]
    assert world.getRealm(1).name == "alpha"
    assert world.getRealm(5) is None
    with pytest.raises(KeyError):
        world.getRealm(0)
    assert world.player is None and world.getPlayer() is None
    assert world.getRealm() is None
    assert len(world.players) == 0 and isinstance(world.getPlayers(), PlayerList)
    assert world.time.hours.get() == 0
    assert "Retrieves the current World instance." in World.get.__doc__


def test_attributes_are_guarded_and_the_path_stays_under_worlds(world):
    with pytest.raises(TypeError):
        world.colour = 3
    with pytest.raises(AttributeError):
        world.name = "other"
    world.path = "worlds/beta"
    assert world.path == "worlds/beta"
    for outside in ("elsewhere/beta", "worlds/../beta", "/tmp/beta", "worlds"):
        with pytest.raises(ValueError):
            world.path = outside
    assert world.path == "worlds/beta"
    record = WorldPlayerData()
    with pytest.raises(TypeError):
        record.realmUid = 2


@pytest.mark.parametrize("name", ["", "a/b", "..", "x..y", "/abs", "back\\slash"])
def test_names_outside_worlds_are_refused(game, name):
    with pytest.raises(ValueError):
        World.create(game, name, TileVector(256, 64))
    assert World.get() is None



@pytest.mark.parametrize("folder", ["worlds", "worlds/../x", "../worlds/x", "/tmp/worlds/x", "mods/x", "worlds/a/b"])
def test_folders_outside_worlds_are_not_loaded(game, folder):
    with pytest.raises(ValueError):
        World.load(game, folder)
    assert World.get() is None


def test_player_records_are_live(world):
    first = WorldPlayerData()
    first.position = Vector(1, 2)
    world.playerData.append(first)
    second = WorldPlayerData()
    second.homePoint = Vector(5, 6)
    world.playerData.append(second)
    assert len(world.playerData) == 2
    world.playerData[0].position = Vector(10, 20)
    assert (world.playerData[0].position.x, world.playerData[0].position.y) == (10, 20)
    world.playerData[1].homePoint.x = 50
    assert world.playerData[1].homePoint.x == 50
    # Records are equal by position and home point.
    probe = WorldPlayerData()
    probe.position = Vector(10, 20)
    assert probe in world.playerData
    assert isinstance(world.playerData, WorldPlayerDataList)


def test_save_writes_the_world_file_and_tells_listeners(world, game):
    told = []
    game.events["world_saved"].listen(lambda saved, asynchronous: told.append((saved.name, asynchronous)))
    world.save(asynchronous=False)
    assert told == [("alpha", False)]
    stream = DataStream()
    vardo.io.File.load("worlds/alpha/data", stream)
    stream.readString()  # the random generator's state
    assert stream.readUint32() == 0  # no entity ids in use
    # An asynchronous save is told once its files are written, in a later frame.
    world.save()
    assert told == [("alpha", False)]


def save_world_files(world, game):
    """The "info" and "content" files a host writes beside the world's own save."""
    info = DataStream()
    info.writeString(world.name)
    info.writeUint32(world.uid)
    vardo.io.File.save("worlds/alpha/info", info)
    content = DataStream()
    game.content.write(content)
    vardo.io.File.save("worlds/alpha/content", content)


def test_save_reset_and_load_from_scripts(world, game):
    world.time.days.set(4)
    record = WorldPlayerData()
    record.position = Vector(3, 4)
    world.playerData.append(record)
    world.save(False)
    save_world_files(world, game)
    uid = world.uid
    unloaded = []
    game.events["world_unloaded"].listen(lambda gone: unloaded.append(gone.name))
    World.reset()
    game.events["world_unloaded"].clear()
    assert unloaded == ["alpha"]

    loaded = World.load(game=game, path="worlds/alpha")
    assert World.get().uid == uid == loaded.uid
    assert loaded.time.days.get() == 4
    assert len(loaded.playerData) == 1 and loaded.playerData[0].position.y == 4
    assert loaded.getRealm(1).name == "alpha"


@pytest.mark.parametrize("name", ["info", "content", "data"])
def test_a_folder_in_place_of_a_world_file_is_named_with_its_reason(world, game, log_lines, name):
    world.save(False)
    save_world_files(world, game)
    World.reset()
    target = f"worlds/alpha/{name}"
    os.remove(target)
    os.mkdir(target)

    message = f"Could not read the world file {target}: Is a directory"
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        World.load(game=game, path="worlds/alpha")
    assert World.get() is None
    assert [line for line in log_lines() if line.startswith("ERROR|")] == [f"ERROR|{message}"]


def test_join_builds_realms_from_records(game):
    info = RealmInfo()
    info.name = "far"
    info.uid = 1
    info.size = PixelVector(8192, 1024)
    info.groundLevel = 3
    infos = RealmInfoList()
    infos.append(info)
    assert info not in infos
    joined = World.join(game=game, uid=77, name="guest", realmInfos=infos)
    assert (joined.uid, joined.realm.name, joined.realm.size.regionWidth, joined.realm.groundLevel) == (77, "far", 2, 3)


def test_realm_info_travels_in_whole_tiles(world):
    world.realm.startArea.left = 40
    world.realm.startArea.top = -24
    world.realm.startArea.width = 100
    world.realm.startArea.height = -8
    stream = DataStream()
    RealmInfo.pack(realm=world.realm, stream=stream)
    info = RealmInfo()
    info.unpack(stream)
    assert (info.name, info.uid, info.size.x, info.groundLevel) == ("alpha", 1, 8192, 0)
    area = info.startArea
    assert (area.left, area.top, area.width, area.height) == (32, -16, 96, 0)


def test_region_loader_face(world):
    loader = world.realm.loader
    assert loader.getLoadedRegions() == [0, 1]
    segments = loader.getSegments(1)
    assert isinstance(segments, SegmentList) and segments[0] == 16 * 4
    with pytest.raises(TypeError):
        loader.getSegments(region=1)
    # asynchronous has no default, though shouldUnload before it has one.
    with pytest.raises(TypeError):
        loader.saveRegion(0, shouldUnload=True)
    loader.saveRegion(region=0, asynchronous=False)
    loader.saveRegions(asynchronous=False)
    unloads = []
    loader.onRegionUnload.listen(lambda region, segments: unloads.append((region, len(segments))))
    loader.unloadRegion(region=1)
    assert unloads == [(1, 64)]
    assert loader.getLoadedRegions() == [0]
    with pytest.raises(TypeError):
        loader.updateRegion(1, handler=5)
    loader.updateRegion(region=1, handler=None)
    replaced = vardo.util.GameEvent()
    loader.onRegionLoad = replaced
    with pytest.raises(TypeError):
        loader.something = 1


def test_angles():
    assert toDegrees(1.0) == pytest.approx(57.29578)
    assert toRadians(180.0) == pytest.approx(3.14159265, rel=1e-6)
