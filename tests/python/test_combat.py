"""The combat component as scripts use it: flags and levels raising their events, experience
over the shared levels table, cooldowns and attacks, and both stream forms byte for byte."""
import struct

import pytest

import vardo
from vardo import Cooldown
from vardo.component import Combat, CombatComponent, CombatStatus, CombatTeam
from vardo.io import DataStream
from vardo.util import Vector

from streams import raw


def fighter(new_entity, definition=None):
    hero = new_entity()
    combat = CombatComponent(definition=definition or Combat())
    hero.add(combat)
    return hero, combat


def cooldown_bytes(key, remaining):
    return struct.pack(">I", len(key)) + key.encode() + struct.pack(">I", remaining)


def test_definition_defaults_and_the_component_made_from_it(game, new_entity):
    definition = Combat()
    assert (definition.team, definition.knockbackModifier, definition.experienceYield) == (CombatTeam.ALPHA, 1.0, 0)
    assert definition.levels == [] and definition.levels is not Combat().levels
    assert definition.onLevelUp is None and definition.onDeath is None and definition.onDeathSound == ""
    definition = Combat(team=CombatTeam.ZETA, numberOffset=Vector(3, 4))
    definition.levels = [100, 200, 300]
    definition.onDamageSound = "hit.ogg"
    hero, combat = fighter(new_entity, definition)
    assert combat.getCid() == 10 and combat.getType() == "combat" and hero.combat is combat
    assert combat.team == CombatTeam.ZETA and combat.status == CombatStatus.Idle
    assert (combat.numberOffset.x, combat.numberOffset.y, combat.onDamageSound) == (3, 4, "hit.ogg")
    assert combat.isAlive.get() and combat.isTargetable.get() and not combat.isInvincible.get()
    assert not combat.isHitStunned.get() and combat.level.get() == 1 and combat.experience.get() == 0
    # Shared, not copied.
    assert combat.levels is definition.levels and combat.getLevelCap() == 3


def test_flags_raise_with_the_entity_even_for_equal_values(game, new_entity):
    deaths = []
    definition = Combat()
    definition.onDeath = lambda entity, old, new: deaths.append((entity.id, old, new, combat.isAlive.get()))
    hero, combat = fighter(new_entity, definition)
    combat.setAlive(True)
    combat.setAlive(False)
    # Listeners still see the old value while they run.
    assert deaths == [(hero.id, True, True, True), (hero.id, True, False, True)]
    assert not combat.isAlive.get()
    seen = []
    combat.isTargetable.onChange.listen(lambda entity, old, new: seen.append((old, new)))
    combat.setTargetable(True)
    combat.setInvincible(True)
    assert seen == [(True, True)] and combat.isInvincible.get()


def test_status_and_team_change_only_on_a_different_value(game, new_entity):
    _, combat = fighter(new_entity)
    calls = []
    combat.onStatusChange.listen(lambda old, new: calls.append((old, new)))
    combat.status = CombatStatus.Idle
    combat.status = CombatStatus.Casting
    assert calls == [(CombatStatus.Idle, CombatStatus.Casting)]
    combat.team = CombatTeam.OMEGA
    assert combat.team == CombatTeam.OMEGA


@pytest.mark.parametrize("start_level, start_xp, amount, level, xp, level_events", [
    (1, 0, 150, 2, 50, [(1, 2)]),
    (1, 0, 350, 3, 300, [(1, 2), (2, 3)]),
    (1, 0, 99, 1, 99, []),
    (1, 0, -20, 1, -20, []),
    (2, 10, 189, 2, 199, []),
    (2, 10, 190, 3, 300, [(2, 3)]),
    # At the cap nothing changes.
    (3, 300, 1000, 3, 300, []),
])
def test_adjust_experience(game, new_entity, start_level, start_xp, amount, level, xp, level_events):
    events = []
    definition = Combat()
    definition.levels = [100, 200, 300]
    definition.onLevelUp = lambda entity, old, new: events.append((old, new))
    _, combat = fighter(new_entity, definition)
    combat.level.set(start_level)
    combat.experience.set(start_xp)
    combat.adjustExperience(amount)
    assert (combat.level.get(), combat.experience.get(), events) == (level, xp, level_events)
    assert combat.isMaxLevel() == (level == 3)


def test_a_bad_levels_table_raises_to_the_caller(game, new_entity):
    _, combat = fighter(new_entity)
    assert combat.getLevelCap() == 0
    combat.level.set(0)
    combat.adjustExperience(10)  # level 0 is the cap of an empty table
    combat.level.set(1)
    with pytest.raises(IndexError):
        combat.getExperienceToLevel()
    with pytest.raises(IndexError):
        combat.adjustExperience(10)
    assert combat.level.get() == 1 and combat.experience.get() == 0


def test_cooldowns(game, new_entity):
    _, combat = fighter(new_entity)
    calls = []
    combat.onSetCooldown.listen(lambda key, duration: calls.append(("set", key, duration)))
    combat.onExpiredCooldown.listen(lambda key: calls.append(("expired", key)))
    combat.setCooldown(Cooldown("zap", 0))
    assert calls == [] and "zap" not in combat.cooldowns
    combat.setCooldown(Cooldown("zap", 300))
    combat.setCooldown(Cooldown("axe", 100))
    combat.setCooldown(Cooldown("bow", 100))
    assert combat.hasCooldown(Cooldown("zap", 5)) and not combat.hasCooldown(Cooldown("zap", 0))
    assert not combat.hasCooldown(Cooldown("sword", 5))
    combat.update(60)
    assert combat.cooldowns["zap"].remaining() == 240 and combat.timeSinceCombat == 60
    combat.update(40)
    # Expired ones go in key order.
    assert calls[3:] == [("expired", "axe"), ("expired", "bow")] and sorted(e.key() for e in combat.cooldowns) == ["zap"]
    assert combat.clearCooldown("zap") and not combat.clearCooldown("zap")
    assert calls[-1] == ("expired", "zap")


def test_attacks(game, new_entity):
    _, combat = fighter(new_entity)
    foe = new_entity()
    attack = combat.startAttack()
    assert 0 <= attack <= 2147483647 and not combat.hasAlreadyHit(attack, foe)
    combat.hit(attack, foe)
    assert combat.hasAlreadyHit(attack, foe) and combat.startAttack() != attack
    combat.finishAttack(attack)
    assert not combat.hasAlreadyHit(attack, foe)


def test_write_and_read_byte_for_byte(game, new_entity):
    hero, combat = fighter(new_entity, Combat(team=CombatTeam.GAMMA))
    combat.setCooldown(Cooldown("zap", 300))
    combat.setCooldown(Cooldown("axe", 100))
    combat.setInvincible(True)
    saved = DataStream()
    combat.write(saved)
    expected = (b"\x03" + struct.pack(">ii", 1, 0) + b"\x01\x01\x01" + b"\0\x02" + cooldown_bytes("axe", 100) +
                cooldown_bytes("zap", 300))
    assert raw(saved) == expected

    _, other = fighter(new_entity, Combat(team=CombatTeam.NONE))
    other.setCooldown(Cooldown("old", 50))
    events = []
    other.isInvincible.onChange.listen(lambda entity, old, new: events.append(("invincible", old, new)))
    other.isAlive.onChange.listen(lambda entity, old, new: events.append(("alive", old, new)))
    other.read(saved, 1)
    assert other.team == CombatTeam.GAMMA and events == [("invincible", False, True)]
    assert sorted(e.key() for e in other.cooldowns) == ["axe", "old", "zap"]
    assert other.cooldowns["zap"].total() == 300


def test_pack_and_unpack_byte_for_byte(game, new_entity):
    _, combat = fighter(new_entity)
    combat.setCooldown(Cooldown("zap", 300))
    combat.setCooldown(Cooldown("gone", 100))
    combat.clearCooldown("gone")
    combat.status = CombatStatus.Attacking
    combat.update(100)
    packed = DataStream()
    combat.pack(packed)
    persistent = b"\x01" + struct.pack(">ii", 1, 0) + b"\x01\x00\x01" + b"\0\x01" + cooldown_bytes("zap", 200)
    changed = b"\0\x02" + b"\x00" + b"\x01" + cooldown_bytes("zap", 200)
    assert raw(packed) == persistent + changed + b"\x01"
    again = DataStream()
    combat.pack(again)
    assert raw(again) == persistent + b"\0\0" + b"\x01"

    _, client = fighter(new_entity)
    calls = []
    client.onSetCooldown.listen(lambda key, duration: calls.append((key, duration)))
    client.onStatusChange.listen(lambda old, new: calls.append((old, new)))
    client.setCooldown(Cooldown("zap", 900))
    calls.clear()
    client.unpack(packed)
    # A running cooldown restarts with the remaining time as its new total.
    assert calls == [("zap", 200), (CombatStatus.Idle, CombatStatus.Attacking)]
    assert client.cooldowns["zap"].total() == 200 and client.cooldowns["zap"].remaining() == 200


@pytest.mark.parametrize("cut", [1, 5, 14, 16, 20, 24, 30, 39])
def test_short_streams_stop_at_the_end(game, new_entity, cut):
    _, combat = fighter(new_entity)
    combat.setCooldown(Cooldown("zap", 300))
    combat.status = CombatStatus.Casting
    packed = DataStream()
    combat.pack(packed)
    data = raw(packed)[:cut]
    short = DataStream()
    for byte in data:
        short.writeUint8(byte)
    _, client = fighter(new_entity)
    client.unpack(short)
    # The status byte comes last; the saved cooldowns end at byte 25.
    assert client.status == CombatStatus.Idle
    assert ("zap" in client.cooldowns) == (cut >= 25)


def test_unknown_team_and_status_bytes_are_refused(game, new_entity, log_lines):
    _, combat = fighter(new_entity, Combat(team=CombatTeam.DELTA))
    bad = DataStream()
    bad.writeUint8(9)
    bad.writeInt32(1)
    bad.writeInt32(0)
    for flag in (1, 0, 1):
        bad.writeUint8(flag)
    bad.writeUint16(0)
    bad.writeUint16(0)
    bad.writeUint8(7)
    combat.unpack(bad)
    assert combat.team == CombatTeam.DELTA and combat.status == CombatStatus.Idle
    assert "ERROR|Refused an unknown combat team: 9" in log_lines()
    assert "ERROR|Refused an unknown combat status: 7" in log_lines()
