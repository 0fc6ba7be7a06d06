"""Stats as a modder's script uses them: the stat definitions, the stats component made by
the registered factory, the stat's clamps, events and history, and its replication."""
import struct

import pytest

import vardo
from vardo import DynamicStat
from vardo.component import Stat, Stats, StatsComponent
from vardo.io import DataStream
from vardo.package import Content

from streams import raw


def stats_of(new_entity, *definitions):
    definition = Stats()
    for stat in definitions:
        definition.stats.append(stat)
    hero = new_entity()
    vardo.game.entity.addComponent(hero, definition)
    return hero


class Recorder:
    """The three events of one stat, as (event, stat name, figure)."""

    def __init__(self, stat):
        self.calls = []
        for name in ("onChange", "onChangeMax", "onChangeModifier"):
            getattr(stat, name).listen(lambda s, figure, name=name: self.calls.append((name, s.name, figure)))

    def take(self):
        calls, self.calls = self.calls, []
        return calls


def test_definitions_and_the_component_made_from_them(game, new_entity, log_lines):
    health = Stat(name="health", fullName="Health", start=80, cap=100, hasMax=True, visible=True)
    assert (health.name, health.fullName, health.start, health.cap, health.hasMax, health.isVisible) == (
        "health", "Health", 80, 100, True, True)
    with pytest.raises(TypeError):
        Stat("health", "Health", 80, 100, True)
    with pytest.raises(TypeError):
        health.colour = "red"

    hero = stats_of(new_entity, health, Stat("reach", "Reach", 5, 100, False, False), Stat("health", "Vigour", 10, 20,
                                                                                     True, False))
    stats = hero.stats
    assert isinstance(stats, StatsComponent) and stats.getCid() == 25 and stats.getType() == "stats"
    # The later of two same-named stats takes the name; both stay in the list.
    assert [s.fullName for s in stats.stats] == ["Health", "Reach", "Vigour"]
    assert stats.get("health").fullName == "Vigour" and stats.health.fullName == "Vigour"
    assert stats.reach.get() == 5 and not stats.reach.isVisible
    stats.reach.isVisible = True
    assert stats.get("reach").isVisible
    with pytest.raises(TypeError):
        stats.reach.colour = 1
    with pytest.raises(AttributeError):
        stats.reach.name = "other"

    # An unknown name: None, entered, and from then on an attribute too.
    with pytest.raises(AttributeError):
        stats.mana
    assert not stats.has("mana")
    assert stats.get("mana") is None and stats.has("mana") and stats.mana is None
    assert len(stats.stats) == 3

    # A definition the stat could not hold is refused: to a script calling the factory
    # with a ValueError, and logged when the entity manager adds it.
    basic = game.getSubsystem("basic")
    for bad in (Stat("health", "Health", 101, 100, True, True), Stat("health", "Health", float("nan"), 100, False,
                                                                     True)):
        definition = Stats()
        definition.stats.append(bad)
        other = new_entity()
        with pytest.raises(ValueError):
            basic.create(other, "stats", definition)
        game.entity.addComponent(other, definition)
        assert not other.has("stats")
    refused = [line for line in log_lines() if line.startswith("ERROR|Failed to create component")]
    assert len(refused) == 2 and all("ValueError" in line and "Stat (health)" in line for line in refused)


def test_clamps_and_effective_figures(game, new_entity, log_lines):
    stats = stats_of(new_entity, Stat("reach", "Reach", 5, 100, False, True), Stat("health", "Health", 100, 100, True,
                                                                            True)).stats
    reach, health = stats.reach, stats.health
    reach.addMod(1)
    assert reach.get() == 10 and reach.getValue() == 5
    assert reach.getMax() == 200
    assert any("WARN|Getting max value even though this stat doesn't have it. stat=reach" == line
               for line in log_lines())
    health.addMod(0.5)
    assert health.get() == 100 and health.getMax() == 150 and health.isFull()
    cases = [
        (reach, 150, 100), (reach, -3, 0), (reach, float("nan"), 0), (reach, float("inf"), 100),
        (health, 120, 100), (health, 40.5, 40.5), (health, -1, 0),
    ]
    for stat, value, stored in cases:
        stat.set(value)
        assert stat.getValue() == stored, (stat.name, value)
    health.set(100)
    assert health.isFull()

    health.set(20)
    assert (health.adjust(-30), health.getValue()) == (20, 0)
    health.set(100)
    assert health.adjust(5) == 0 and health.getValue() == 100
    assert health.adjustMax(-10) == 10 and health.getValue() == 90

    events = Recorder(reach)
    assert reach.adjustMax(50) == 0 and events.take() == []
    reach.setMax(50)
    assert any("Setting max value even though this stat doesn't have it. stat=reach" in line for line in log_lines())


def test_events_carry_the_stat_and_the_figures_in_order(game, new_entity, log_lines):
    stats = stats_of(new_entity, Stat("health", "Health", 100, 100, True, True), Stat("reach", "Reach", 5, 100, False,
                                                                               True)).stats
    health, reach = stats.health, stats.reach
    events = Recorder(health)
    health.set(70)
    assert events.take() == [("onChange", "health", 100)]
    # The same value again still raises, with itself as the previous one.
    health.set(70)
    assert events.take() == [("onChange", "health", 70)]
    # A lower maximum pulls the value down: both events, maximum first.
    health.setMax(40)
    assert events.take() == [("onChangeMax", "health", 100), ("onChange", "health", 70)]
    assert (health.getValue(), health.getMax()) == (40, 40)

    # addMod hands listeners the amount added, then the effective figure from before.
    health.addMod(0.5)
    assert events.take() == [("onChangeModifier", "health", 0.5), ("onChangeMax", "health", 40)]
    health.addMod(-5)
    assert events.take() == [("onChangeModifier", "health", -5), ("onChangeMax", "health", 60)]
    assert health.getMax() == 0 and health.get() == 40
    health.removeMod(-2)
    assert events.take() == [("onChangeModifier", "health", 2), ("onChangeMax", "health", 0)]

    on_reach = Recorder(reach)
    reach.addMod(-5)
    assert on_reach.take() == [("onChangeModifier", "reach", -5), ("onChange", "reach", 5)]
    assert reach.get() == 0

    # A failing listener is logged and the others still run; the change stays.
    health.onChange.listen(lambda s, old: 1 / 0)
    health.onChange.listen(lambda s, old: events.calls.append(("after", s.name, old)))
    health.set(10)
    assert health.getValue() == 10
    assert [c[0] for c in events.take()] == ["onChange", "after"]
    assert any("Error invoking event" in line for line in log_lines())


def test_history_keeps_sixteen_steps_and_restores_by_step(game, new_entity):
    stats = stats_of(new_entity, Stat("health", "Health", 0, 1000, True, True)).stats
    health = stats.health
    health.setMax(1000)
    for step in range(1, 18):
        health.set(step * 10)
        stats.save(step * 10)
    # The 17th save dropped step 10; a step between two saved ones gives the older.
    health.set(1)
    stats.restore(125)
    assert health.getValue() == 120
    stats.restore(170)
    assert health.getValue() == 120
    stats.restore(20)
    assert health.getValue() == 20
    health.set(1)
    with pytest.raises(RuntimeError):
        stats.restore(19)
    assert health.getValue() == 1
    with pytest.raises(RuntimeError):
        stats.restore(20)


def test_write_form_byte_for_byte(game, new_entity):
    assert raw(write(stats_of(new_entity).stats)) == b"\0\0\0\0"
    stats = stats_of(new_entity, Stat("hp", "Health", 80, 100, True, True)).stats
    stats.hp.addMod(1)
    assert raw(write(stats)) == b"\0\0\0\x01" + b"\0\0\0\x02hp" + struct.pack("<4f", 80, 80, 100, 2)


def write(component):
    stream = DataStream()
    component.write(stream)
    return stream


def test_stats_packed_on_the_host_reach_a_client_with_events_for_changes_only(game, new_entity):
    definitions = [Stat("health", "Health", 100, 100, True, True), Stat("reach", "Reach", 64, 500, False, True),
                   Stat("energy", "Energy", 50, 80, True, True)]
    game.network.setupPassthrough()
    host = stats_of(new_entity, *definitions).stats
    host.clean()
    assert not host.isDirty()
    host.health.adjust(-35)
    host.reach.addMod(0.5)
    assert host.isDirty()
    stream = DataStream()
    host.pack(stream)

    game.network.reset()
    client = stats_of(new_entity, *definitions).stats
    client.clean()
    recorders = {s.name: Recorder(s) for s in client.stats}
    client.unpack(stream)
    assert recorders["health"].take() == [("onChange", "health", 100)]
    assert recorders["reach"].take() == [("onChangeModifier", "reach", 1.5)]
    assert recorders["energy"].take() == []
    assert client.health.getValue() == 65 and client.reach.get() == 96
    # A client never marks itself dirty.
    assert not client.isDirty()


def test_content_with_an_impossible_stat_is_built_without_it(game, new_entity, tmp_path, log_lines):
    path = tmp_path / "ghost.ce"
    path.write_text(
        "import types, vardo\n"
        "from vardo.component import Stat, Stats\n"
        "s = Stats()\n"
        "s.stats.append(Stat('health', 'Health', 120, 100, True, True))\n"
        "vardo.game.entity.associate(types.SimpleNamespace(name='ghost', components=[s],\n"
        "    _onCreate=None, _onDestroy=None))\n")
    game.network.setupPassthrough()
    ghost = game.entity.create(Content(40, "spooky", str(path)))
    assert not ghost.has("stats")
    assert any(line.startswith("ERROR|Failed to create component") for line in log_lines())
