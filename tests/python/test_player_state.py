"""The player-state component as scripts use it: currency saved and sent, the move flag
sent, the active tool item kept local."""

import pytest

import vardo
from vardo import Skill, SkillType, Talent, ToolItem
from vardo.component import PlayerState, PlayerStateComponent, Talents
from vardo.io import DataStream

from streams import raw


def player_state(new_entity):
    hero = new_entity()
    vardo.game.entity.addComponent(hero, PlayerState())
    return hero.playerState


def test_forms(game, new_entity):
    state = player_state(new_entity)
    assert isinstance(state, PlayerStateComponent) and state.getCid() == 23 and state.getType() == "playerState"
    assert state.currency.get() == 0 and state.canMove.get() is True and not state.activeItem

    packed = DataStream()
    state.pack(packed)
    assert raw(packed) == b"\0\0\0\0\x01"

    state.currency.set(250)
    saved = DataStream()
    state.write(saved)
    assert raw(saved) == b"\0\0\0\xfa"

    calls = []
    state.currency.onChange.listen(lambda old, new: calls.append((old, new)))
    state.canMove.onChange.listen(lambda old, new: calls.append(("move", old, new)))
    state.read(saved, 1)
    assert calls == [] and state.currency.get() == 250

    sent = DataStream()
    sent.writeInt32(250)
    sent.writeBool(False)
    sent.writeInt32(400)
    sent.writeBool(False)
    state.unpack(sent)
    assert calls == [("move", True, False)] and state.canMove.get() is False
    state.unpack(sent)
    assert calls == [("move", True, False), (250, 400)] and state.currency.get() == 400


def test_the_active_item_is_never_saved_or_sent(game, new_entity):
    talent = Talent("mining", "", [10])
    talent.skills.append(Skill("dig", SkillType.Active, "", [1]))
    talents = Talents()
    talents.talents.append(talent)
    hero = new_entity()
    game.entity.addComponent(hero, talents)
    game.entity.addComponent(hero, PlayerState())
    mining = hero.talents.mining
    hero.playerState.activeItem = ToolItem(mining, mining.get("dig"))
    assert hero.playerState.activeItem.isSkill()
    hero.playerState.currency.set(7)

    stream = DataStream()
    hero.playerState.pack(stream)
    hero.playerState.write(stream)
    other = player_state(new_entity)
    other.unpack(stream)
    other.read(stream, 1)
    assert other.currency.get() == 7 and not other.activeItem

    # The move flag is a property object; a new one can take its place.
    flag = vardo.util.PropertyBool()
    flag.set(False)
    other.canMove = flag
    assert other.canMove.get() is False
    with pytest.raises(AttributeError):
        other.currency = flag
