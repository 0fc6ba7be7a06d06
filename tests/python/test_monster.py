"""Monsters as scripts use them: cores made on request, driven on the host only, the biome
index of monster contents, and nightfall and daybreak told to every core."""
import pytest

import vardo
from vardo.component import Monster, MonsterComponent
from vardo.util import TileVector, Vector
from vardo.world import World


class Core:
    def __init__(self, journal, name):
        self.journal, self.name = journal, name

    def update(self, frameTime):
        self.journal.append(("update", self.name, frameTime))

    def handleNight(self):
        self.journal.append(("night", self.name))

    def handleDay(self):
        self.journal.append(("day", self.name))


class Broken(Core):
    def handleNight(self):
        raise RuntimeError("no night for me")

    handleDay = property(lambda self: None)


@pytest.fixture
def world(game, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    game = vardo.game
    game.network.setupPassthrough()
    made = World.create(game, "alpha", TileVector(512, 64))
    yield made
    World.reset()
    game.network.reset()


def monster_of(game, new_entity, journal, name, core=Core):
    entity = new_entity()
    definition = Monster(onCreate=lambda e, c: core(journal, name), spawnOffset=Vector(0, -8))
    definition.biomes = ["forest", "cave"]
    definition.weight = 3
    game.entity.addComponent(entity, definition)
    return entity


def test_components_and_cores(world, game, new_entity):
    journal = []
    monsters = game.getSubsystem("monster")
    wolf = monster_of(game, new_entity, journal, "wolf")
    component = wolf.monster
    assert isinstance(component, MonsterComponent) and component.getCid() == 21 and component.core is None
    assert list(component.biomes) == ["forest", "cave"] and component.weight == 3 and component.spawnOffset.y == -8
    assert monsters.getCount() == 1
    component.create()
    assert component.core.name == "wolf"
    monsters.update(16)
    assert journal == [("update", "wolf", 16)]
    game.network.reset()
    monsters.update(16)
    assert len(journal) == 1
    game.network.setupPassthrough()


def test_a_monster_without_a_core_is_destroyed_by_the_host_only(world, game, new_entity):
    monsters = game.getSubsystem("monster")
    bat = monster_of(game, new_entity, [], "bat")
    game.network.reset()
    monsters.update(16)
    assert not bat.isDestroyed()
    game.network.setupPassthrough()
    monsters.update(16)
    assert bat.isDestroyed() and monsters.getCount() in (0, 1)


def test_non_string_biomes_and_spawners_are_refused(world, game, new_entity):
    definition = Monster()
    definition.biomes = ["forest", 3]
    entity = new_entity()
    with pytest.raises(Exception):
        game.getSubsystem("monster").create(entity, "monster", definition)
    wolf = monster_of(game, new_entity, [], "wolf")
    with pytest.raises(ValueError):
        wolf.monster.setSpawner(new_entity())
    assert wolf.monster.getSpawner() is None
    assert len(game.getSubsystem("monster").getMonstersForBiome("desert")) == 0


def test_the_spawner_is_answered_while_it_exists(world, game, new_entity, tmp_path):
    import gc
    from vardo.component import Render
    # A 1 x 1 uncompressed TGA, enough for a render component.
    (tmp_path / "mods" / "pkg").mkdir(parents=True)
    (tmp_path / "mods" / "pkg" / "den.tga").write_bytes(bytes([0, 0, 2] + [0] * 9 + [1, 0, 1, 0, 32, 8, 0, 0, 255, 255]))
    wolf = monster_of(game, new_entity, [], "wolf")
    den = vardo.Entity("den", 0, None)
    game.render.create(den, "render", Render("mods/pkg/den.tga"))
    game.render.remove(den)
    wolf.monster.setSpawner(den)
    assert wolf.monster.getSpawner() == den and wolf.monster.getSpawner().getName() == "den"
    del den
    gc.collect()
    assert wolf.monster.getSpawner() is None


def test_hours_with_one_broken_core_among_three(world, game, new_entity):
    journal = []
    monsters = game.getSubsystem("monster")
    made = [monster_of(game, new_entity, journal, name, core)
            for name, core in (("a", Core), ("b", Broken), ("c", Core))]
    for entity in made:
        entity.monster.create()
    idle = monster_of(game, new_entity, journal, "idle")
    clock = world.time.hours
    clock.set(18)
    assert journal == []
    clock.set(19)
    assert sorted(journal) == [("night", "a"), ("night", "c")]
    clock.set(20)
    clock.set(4)
    assert len(journal) == 2
    clock.set(5)
    assert sorted(journal[2:]) == [("day", "a"), ("day", "c")]


def test_the_biome_index_of_monster_contents(world, game):
    monsters = game.getSubsystem("monster")

    def content_entity(name, biomes):
        entity = vardo.Entity(name, 0, None)
        definition = Monster()
        definition.biomes = biomes
        monsters.create(entity, "monster", definition)
        return entity, definition

    wolf, wolf_definition = content_entity("wolf", ["forest", "forest", "tundra"])
    bear, _ = content_entity("bear", ["forest"])
    assert monsters.getCount() == 0
    assert len(monsters.getMonstersForBiome("forest")) == 2 and len(monsters.getMonstersForBiome("tundra")) == 1
    assert len(monsters.getMonstersForBiome("desert")) == 0
    wolf_definition.biomes.append("desert")
    assert len(monsters.getMonstersForBiome("desert")) == 0
    copy = monsters.getMonstersForBiome("tundra")
    copy.clear()
    assert len(monsters.getMonstersForBiome("tundra")) == 1
    assert sorted(
        e.name for e in monsters.getMonstersForBiome("forest")) == ["bear", "wolf"]
