"""Talents and skills as a modder's script uses them: the definitions, the talents component
made by the registered factory, points and levels, buying skills, and the talent records
that replication and the character file carry."""
import struct

import pytest

import vardo
from vardo import Cooldown, Player, Skill, SkillType, Talent, ToolItem
from vardo.component import Talents, TalentsComponent
from vardo.io import DataStream

from streams import raw


def text(value):
    return struct.pack(">I", len(value)) + value.encode()


def record(level, points, stored, *skills):
    out = struct.pack(">iiiI", level, points, stored, len(skills))
    for name, skill_level in skills:
        out += text(name) + struct.pack(">i", skill_level)
    return out


class Calls(list):
    def hook(self, name):
        return lambda *args: self.append((name,) + tuple(getattr(a, "name", a) for a in args))

    def take(self):
        taken = list(self)
        self.clear()
        return taken


def mining(calls=None, levels=(100, 200, 300)):
    talent = Talent("mining", "", list(levels))
    dig = Skill("dig", SkillType.Active, "", [2, 3])
    if calls is not None:
        dig.onActivate = calls.hook("activate")
        dig.onDeactivate = calls.hook("deactivate")
    talent.skills.append(dig)
    talent.skills.append(Skill("smelt", SkillType.Passive, "", [1]))
    return talent


def talents_of(new_entity, *talents):
    definition = Talents()
    for talent in talents:
        definition.talents.append(talent)
    hero = new_entity()
    vardo.game.entity.addComponent(hero, definition)
    return hero.talents


def listen_to_properties(talent, calls):
    for name in ("level", "points", "stored"):
        getattr(talent, name).onChange.listen(calls.hook(name))


def test_definitions(game, new_entity):
    dig = Skill(name="dig", type=SkillType.Passive, icon="mods/core/icons/dig.png", costs=[2, 3])
    assert (dig.name, dig.type, dig.icon, dig.unlockLevel) == ("dig", SkillType.Passive, "mods/core/icons/dig.png", 0)
    assert dig.description is None and dig.onUse is None and dig.isUsable is None and dig.isAvailable is None
    assert (dig.cooldown.key, dig.cooldown.duration) == ("", 0)
    dig.cooldown = Cooldown("shovel", 1500)
    dig.cooldown.duration = 2000
    assert (dig.cooldown.key, dig.cooldown.duration) == ("shovel", 2000)
    with pytest.raises(AttributeError):
        dig.costs
    with pytest.raises(TypeError):
        dig.colour = 1
    assert int(SkillType.Active) == 0 and int(SkillType.Passive) == 1

    talent = Talent("mining", "", [100])
    assert talent.onLevelUp is None and len(talent.skills) == 0
    talent.skills.append(dig)
    talent.levels = [1, 2]
    assert talent.skills[0].name == "dig" and talent.levels == [1, 2]
    # An icon is taken from the making script's folder, and must stay in "mods".
    with pytest.raises(ValueError):
        Talent("mining", "icons/mining.png", [100])
    with pytest.raises(ValueError):
        Skill("dig", SkillType.Active, "mods/../../secret.png", [1])

    component = talents_of(new_entity, talent)
    assert isinstance(component, TalentsComponent) and component.getCid() == 27
    skill = component.mining.get("dig")
    assert (skill.name, skill.type, skill.icon, skill.level) == ("dig", SkillType.Passive, "mods/core/icons/dig.png", 0)
    assert skill.cooldown.key == "shovel" and skill.costs == [2, 3] and skill.getLevelCap() == 2
    assert repr(skill) == "<EngineSkill(name='dig', level=0)>"
    with pytest.raises(AttributeError):
        skill.name = "other"


@pytest.mark.parametrize("levels, gains, level, points, stored", [
    ([100, 200, 300], [100], 2, 0, 100),
    ([100, 200, 300], [450], 3, 300, 450),
    ([100, 200, 300], [450, 10], 3, 300, 460),
    ([100, 200, 300], [110, -20], 2, -10, 90),
    ([100, 200, 300], [99], 1, 99, 99),
    ([500], [10000], 1, 0, 10000),
])
def test_gain_points(game, new_entity, levels, gains, level, points, stored):
    talent = talents_of(new_entity, mining(levels=levels)).mining
    for amount in gains:
        talent.gainPoints(amount)
    assert (talent.level.get(), talent.points.get(), talent.stored.get()) == (level, points, stored)


def test_gain_points_raises_each_change_once(game, new_entity):
    talent = talents_of(new_entity, mining()).mining
    calls = Calls()
    listen_to_properties(talent, calls)
    talent.gainPoints(450)
    assert calls.take() == [("stored", 0, 450), ("level", 1, 2), ("level", 2, 3), ("points", 0, 300)]
    talent.gainPoints(10)
    assert calls.take() == [("stored", 450, 460)]
    assert talent.getLevelCap() == 3 and talent.getPointsToLevel() == 300


def test_purchase_skill(game, new_entity, log_lines):
    calls = Calls()
    talent = talents_of(new_entity, mining(calls)).mining
    player = Player()
    talent.gainPoints(10)
    listen_to_properties(talent, calls)
    talent.onSkillChanged.listen(calls.hook("changed"))
    dig = talent.get("dig")
    assert dig.getCost() == 2 and not dig.isMaxLevel()

    talent.purchaseSkill(player, dig)
    assert calls.take() == [("stored", 10, 8), ("activate", 1, player), ("changed", "mining", "dig", 0, 1)]
    talent.purchaseSkill(player, dig)
    assert calls.take() == [("stored", 8, 5), ("deactivate", 1, player), ("activate", 2, player),
                            ("changed", "mining", "dig", 1, 2)]
    assert dig.level == 2 and dig.getCost() == -1 and dig.isMaxLevel()
    assert repr(dig) == "<EngineSkill(name='dig', level=2)>"

    # Past the last level nothing is bought.
    talent.purchaseSkill(player, dig)
    assert calls.take() == [] and dig.level == 2 and talent.stored.get() == 5
    assert any(line.startswith("WARN|") and "no further level" in line for line in log_lines())
    with pytest.raises(ValueError):
        talent.purchaseSkill(player, None)


def test_lookups(game, new_entity, log_lines):
    first = mining(levels=[1])
    second = mining(levels=[7, 8])
    named_get = Talent("get", "", [5])
    component = talents_of(new_entity, first, second, named_get)
    talent = component.mining
    # The later of two same-named talents takes the name; both stay in order.
    assert talent.getLevelCap() == 2 and [t.getLevelCap() for t in component.ordered] == [1, 2, 1]
    assert [s.name for s in talent.getSkills()] == ["dig", "smelt"]
    assert talent.has("dig") and not talent.has("bake")
    assert talent.get("bake") is None
    assert "WARN|Player talent (mining) does not have skill: bake" in log_lines()
    assert component.has("mining") and not component.has("cooking")
    assert component.get("cooking") is None
    assert "WARN|Player does not have talent: cooking" in log_lines()
    with pytest.raises(AttributeError, match="cooking"):
        component.cooking
    # The class's own names come first.
    assert callable(component.get) and component.get("get").name == "get"
    component.ordered = component.ordered[:1]
    assert len(component.ordered) == 1

    tool = ToolItem(talent, talent.get("dig"))
    assert tool.isSkill() and not tool.isItem() and tool and not ToolItem()
    assert tool == ToolItem(component.mining, talent.get("dig")) and tool != ToolItem(talent, talent.get("smelt"))


def test_pack_sends_changed_talents_and_write_saves_all(game, new_entity):
    component = talents_of(new_entity, mining(), Talent("combat", "", [50]))
    packed = DataStream()
    component.pack(packed)
    assert raw(packed) == b"\0"

    component.fullDirty()
    everything = DataStream()
    component.pack(everything)
    assert raw(everything) == (b"\x02" + text("combat") + record(1, 0, 0) + text("mining") +
                               record(1, 0, 0, ("dig", 0), ("smelt", 0)))
    again = DataStream()
    component.pack(again)
    assert raw(again) == b"\0"

    component.mining.gainPoints(150)
    changed = DataStream()
    component.pack(changed)
    assert raw(changed) == b"\x01" + text("mining") + record(2, 50, 150, ("dig", 0), ("smelt", 0))

    # Writing for the character file counts as sent as well.
    component.combat.gainPoints(1)
    saved = DataStream()
    component.write(saved)
    combat, mine = record(1, 0, 1), record(2, 50, 150, ("dig", 0), ("smelt", 0))
    assert raw(saved) == (b"\x02" + text("combat") + struct.pack(">I", len(combat)) + combat + text("mining") +
                          struct.pack(">I", len(mine)) + mine)
    after = DataStream()
    component.pack(after)
    assert raw(after) == b"\0"


def test_a_written_component_read_into_a_fresh_entity(game, new_entity):
    calls = Calls()
    source = talents_of(new_entity, mining(calls))
    player = Player()
    source.mining.gainPoints(120)
    source.mining.purchaseSkill(player, source.mining.get("smelt"))
    calls.take()
    saved = DataStream()
    source.write(saved)

    fresh = talents_of(new_entity, mining(calls))
    listen_to_properties(fresh.mining, calls)
    fresh.mining.onSkillChanged.listen(calls.hook("changed"))
    fresh.read(saved, 1)
    # Property events and skill changes; no skill hook runs.
    assert calls.take() == [("level", 1, 2), ("points", 0, 20), ("stored", 0, 119),
                            ("changed", "mining", "smelt", 0, 1)]
    assert fresh.mining.get("smelt").level == 1 and fresh.mining.get("dig").level == 0
