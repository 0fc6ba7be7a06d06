import importlib
import sys

import pytest

import vardo
from vardo.io import DataStream, File
from vardo.util import PixelVector, Random, Rect, TileRect, TileVector, Vector
from vardo.world.realm import (BiomeBackground, BiomeData, BiomeDataSet, BiomeMap, BiomeTracker, Realm,
                               RealmSize)
from vardo.worldgen import Biome

# 512 by 128 tiles, two region columns.
SIZE = RealmSize(PixelVector(8192, 2048))


@pytest.fixture
def kinds(game):
    """Listeners of "load_biomes" added by a test are taken back afterwards."""
    yield game.events["load_biomes"]
    game.events["load_biomes"].clear()


def named(name, sky=""):
    biome = Biome()
    biome.name = name
    biome.sky = sky
    return biome


def tracker_of(game, uid=40):
    realm = Realm.create(game=game, uid=uid, name="Wilds", realmSize=SIZE, time=None, groundLevel=20)
    return realm, realm.biomeTracker


def test_a_subclass_answers_the_defaults_and_overrides_what_it_defines():
    class Plain(Biome):
        pass

    class Cave(Biome):
        def isCompatible(self, biome):
            return False

        def getStamps(self, remainingSpace):
            return super().getStamps(remainingSpace) + [remainingSpace]

    plain = Plain()
    plain.name = "forest"
    plain.depth = 3  # script classes keep attributes of their own
    assert plain.isCompatible(biome=Cave()) is True
    occurrences = plain.getOccurrences(realmSize=SIZE)
    assert (occurrences.min, occurrences.max) == (0, 9999)
    assert plain.getStamps(remainingSpace=5) == [] and plain.getActions() == [] and plain.getPostActions() == []
    assert plain.getRules() == {}
    assert repr(plain) == "<Biome(name='forest')>" == repr(named("forest"))
    plain.reset(area=TileRect(0, 0, 4, 4))

    cave = Cave()
    assert cave.isCompatible(plain) is False
    assert cave.getStamps(7) == [7]


def test_backgrounds_are_read_by_reference_and_assigned_by_copy():
    biome = Biome()
    assert (biome.name, biome.sky, list(biome.back1.images), biome.back3.scroll.x) == ("", "", [], 0)
    given = BiomeBackground()
    given.images.append("mods/core/environment/sky.png")
    given.offset = 4
    biome.back2 = given
    given.offset = 99
    given.images.append("other.png")
    assert biome.back2.offset == 4 and list(biome.back2.images) == ["mods/core/environment/sky.png"]
    biome.back2.offset = 7
    biome.back1.scroll.y = 0.5
    biome.width.max = 30
    assert (biome.back2.offset, biome.back1.scroll.y, biome.width.max) == (7, 0.5, 30)
    assert "Background layers for parallax scrolling." in Biome.back1.__doc__
    with pytest.raises(TypeError):
        given.depth = 1


def test_load_biomes_from_a_package_registration(world, game, kinds, tmp_path, log_lines):
    package = tmp_path / "mods" / "wilds"
    package.mkdir()
    (package / "__init__.py").write_text('title = "Wilds"\nauthor = "tests"\ndescription = "Biomes"\nversion = 1\n'
                                        'priority = 5\n')
    (package / "registration.py").write_text(
        "import vardo\n"
        "from vardo.worldgen import Biome\n\n"
        "class Forest(Biome):\n"
        "    pass\n\n"
        "def make(name, sky):\n"
        "    biome = Forest()\n"
        "    biome.name = name\n"
        "    biome.sky = sky\n"
        "    return biome\n\n"
        "def add(biomes):\n"
        "    biomes.extend([make('forest', 'first'), make('forest', 'second'), make('marsh', ''),\n"
        "                   'no biome', make('late', '')])\n\n"
        "def register():\n"
        "    vardo.game.events['load_biomes'].listen(add)\n")
    importlib.invalidate_caches()
    game.content.discover("mods")
    try:
        vardo.subsystem.registration(game)
        realm, tracker = tracker_of(game)
    finally:
        game.content.discover("no such folder")
        for module in ("wilds", "wilds.registration"):
            sys.modules.pop(module, None)
    assert sorted(entry.key() for entry in tracker.biomes) == ["forest", "marsh"]
    forest = tracker.getBiomeInfo(name="forest")
    assert forest.sky == "second" and type(forest).__name__ == "Forest"
    assert any(line.startswith("WARN|Error exec_file") and "TypeError" in line for line in log_lines())


def test_the_tracker_places_finds_and_refuses(game, kinds):
    forest = named("forest")
    kinds.listen(lambda biomes: biomes.append(forest))
    realm, tracker = tracker_of(game)
    assert isinstance(tracker, BiomeTracker) and isinstance(tracker.biomes, BiomeMap)
    assert tracker.getUid() == tracker.getUid() == 0

    edge = BiomeData(biome=tracker.getBiomeInfo("forest"))
    edge.area = TileRect(250, 0, 6, 10)
    tracker.add(biome=edge)
    wide = BiomeData(forest)
    wide.area = TileRect(500, 0, 20, 10)  # past the right end: tiles 500 to 519
    tracker.add(wide)
    assert (edge.uid, wide.uid) == (0, 1) and tracker.hasBiome(uid=1) and not tracker.hasBiome(2)
    assert repr(edge) == "<BiomeData(name='forest', left=250, top=0, width=6, height=10)>"
    assert edge.ratio.x == edge.ratio.y == 1

    assert tracker.getBiome(position=Vector(4000, 10)).uid == 0
    assert tracker.getBiome(Vector(100, 10)).uid == 1  # the wrapped part, across the seam
    assert tracker.getBiome(Vector(4096, 10)) is None  # the right edge
    found = tracker.getBiomes(area=Rect(0, 0, 8192, 32))
    assert isinstance(found, BiomeDataSet) and sorted(record.uid for record in found) == [0, 1]
    assert len(tracker.getBiomes(Rect(4096, 160, 32, 32))) == 0

    # Unknown names and uids are answered without being stored.
    assert tracker.getBiomeInfo(name="nowhere") is None and "nowhere" not in tracker.biomes
    assert len(tracker.data) == 2
    with pytest.raises(ValueError):
        tracker.add(BiomeData(biome=None))
    with pytest.raises(TypeError):
        edge.biome = None
    for target in (tracker, edge):
        with pytest.raises(TypeError):
            target.depth = 1

    tracker.remove(biome=edge)
    assert tracker.getBiome(Vector(4000, 10)) is None and len(tracker.data) == 1
    assert len(BiomeDataSet()) == 0 and len(BiomeMap()) == 0


def test_the_threshold_list_is_the_trackers_own_and_is_checked(game):
    realm, tracker = tracker_of(game)
    threshold = tracker.undergroundThreshold
    threshold.append(3)
    assert len(tracker.undergroundThreshold) == 1
    given = [40] * 511
    tracker.undergroundThreshold = given
    given.append(40)
    assert len(tracker.undergroundThreshold) == 511
    with pytest.raises(ValueError):
        tracker.initializeUndergroundThreshold()  # one column short
    with pytest.raises(RuntimeError):
        tracker.getRandomUndergroundPosition(depthStart=0.0, depthEnd=1.0)  # nothing to draw from yet
    tracker.undergroundThreshold.append(129)
    with pytest.raises(ValueError):
        tracker.initializeUndergroundThreshold()  # below the realm's 128 rows
    tracker.undergroundThreshold[511] = 128
    tracker.initializeUndergroundThreshold()
    assert tracker.undergroundVolume == 511 * 88
    Random.seed(3)
    first = [tracker.getRandomUndergroundPosition(0.5, 0.5) for _ in range(5)]
    Random.seed(3)
    assert [tracker.getRandomUndergroundPosition(depthStart=0.5, depthEnd=0.5) for _ in range(5)] == first
    assert all(position.y == 40 + 43 and position.x < 511 for position in first)


def read_tail(path, size):
    stream = DataStream()
    File.load(path, stream)
    for _ in range(stream.size() - size):
        stream.readUint8()
    return stream


def test_records_and_threshold_are_saved_in_the_world_file_and_loaded_back(world, game, kinds):
    tracker = world.getRealm(1).biomeTracker
    forest = named("forest")
    tracker.biomes["forest"] = forest
    for uid, left in ((7, -10), (3, 300)):
        record = BiomeData(forest)
        record.uid = uid
        record.area = TileRect(left, 5, 20, 30)
        tracker.add(record)
    tracker.undergroundThreshold = [40, 4000000000]
    world.save(False)

    expected = DataStream()
    expected.writeUint32(2)
    for uid, left in ((3, 300), (7, -10)):
        expected.writeUint32(uid)
        expected.writeString("forest")
        for value in (left, 5, 20, 30):
            expected.writeInt32(value)
    for value in (2, 40, 4000000000):
        expected.writeUint32(value)
    # Then the section of the player records' owners: its form, and no records.
    expected.writeUint32(1)
    size = expected.size()
    saved = read_tail(f"worlds/{world.name}/data", size)
    assert [saved.readUint8() for _ in range(size)] == [expected.readUint8() for _ in range(size)]

    # The realm's record read back from the world file, as a load does: the kinds come from
    # "load_biomes" and the records find theirs by name.
    again = named("forest")
    kinds.listen(lambda biomes: biomes.append(again))
    realm = world.getRealm(1)
    header = 4 + len(realm.name.encode()) + 5 * 4 + 16
    record = read_tail(f"worlds/{world.name}/data", header + size)
    loaded = Realm.load(game=game, path=b"ignored", time=None, stream=record).biomeTracker
    assert [(entry.key(), entry.data().area.left) for entry in loaded.data] == [(3, 300), (7, -10)]
    assert all(entry.data().biome.name == "forest" for entry in loaded.data)
    assert loaded.getBiomeInfo("forest") is again
    assert list(loaded.undergroundThreshold) == [40, 4000000000]
    assert loaded.getBiome(Vector(8100, 100)).uid == 7
