"""Status effects on an entity: made through the effects registry, counted down, shortened,
ended by their own update, replaced, saved by name, level byte and remaining time."""
import struct

import pytest

import vardo
from vardo.component import ActiveEffect, Effects, EffectsComponent
from vardo.io import DataStream

from streams import raw


class Journal:
    """Every call effects and events make, in order."""

    def __init__(self):
        self.calls = []

    def effect(self, ending=None, failing=False):
        journal = self

        class Made:
            def __init__(self, entity, level, duration):
                journal.calls.append(("made", level, duration))
                self.level = level

            def update(self, frameTime, entity):
                if failing:
                    raise RuntimeError("broken effect")
                journal.calls.append(("update", self.level, frameTime))
                return ending is not None and ending(frameTime)

            def onRemove(self, entity):
                journal.calls.append(("onRemove", self.level))

        return Made

    def take(self):
        calls, self.calls = self.calls, []
        return calls


@pytest.fixture
def effects(game, new_entity):
    hero = new_entity()
    game.entity.addComponent(hero, Effects())
    component = hero.effects
    journal = Journal()
    component.onAddEffect.listen(lambda name, level, duration, record: journal.calls.append(
        ("added", name, level, duration, record.timer.total())))
    component.onRemoveEffect.listen(lambda name: journal.calls.append(("removed", name)))
    system = game.getSubsystem("effects")
    system.register("burn", journal.effect())
    return component, system, journal


def test_added_counted_down_and_expired(effects):
    component, _, journal = effects
    assert isinstance(component, EffectsComponent) and component.getCid() == 14
    component.add("burn", 2, 100)
    assert component.has("burn") and journal.take() == [("made", 2, 100), ("added", "burn", 2, 100, 100)]
    record = component.getEffects()["burn"]
    assert isinstance(record, ActiveEffect) and (record.name, record.level, record.timer.remaining()) == ("burn", 2, 100)
    component.update(60)
    assert journal.take() == [("update", 2, 60)]
    component.update(40)
    assert journal.take() == [("onRemove", 2), ("removed", "burn")] and not component.has("burn")


def test_duration_zero_ends_at_the_next_update(effects):
    component, _, journal = effects
    component.add("burn", 1, 0)
    assert component.has("burn")
    component.update(1)
    assert journal.take()[2:] == [("onRemove", 1), ("removed", "burn")]


@pytest.mark.parametrize("duration, running, remaining", [(0, False, None), (40, True, 60), (100, False, None),
                                                          (500, False, None)])
def test_remove_shortens_or_ends(effects, duration, running, remaining):
    component, _, journal = effects
    component.add("burn", 1, 100)
    journal.take()
    component.remove("burn", duration)
    assert component.has("burn") == running
    if running:
        assert component.getEffects()["burn"].timer.remaining() == remaining and journal.take() == []
    else:
        assert journal.take() == [("onRemove", 1), ("removed", "burn")]
    component.remove("never", 0)


def test_replacing_ends_the_old_one_first(effects):
    component, _, journal = effects
    component.add("burn", 1, 100)
    journal.take()
    component.add("burn", 2, 300)
    assert journal.take() == [("onRemove", 1), ("removed", "burn"), ("made", 2, 300), ("added", "burn", 2, 300, 300)]


def test_an_effect_ending_itself_and_one_that_fails(effects, log_lines):
    component, system, journal = effects
    system.register("shield", journal.effect(ending=lambda frameTime: True))
    system.register("curse", journal.effect(failing=True))
    component.add("shield", 5, 1000)
    component.add("curse", 6, 100)
    journal.take()
    component.update(50)
    assert journal.take() == [("update", 5, 50), ("onRemove", 5), ("removed", "shield")]
    assert component.getEffects()["curse"].timer.remaining() == 50
    assert any(line.startswith("ERROR|Failed to update status effect") for line in log_lines())


def test_unknown_names_and_the_limit_are_refused(effects, log_lines):
    component, system, journal = effects
    component.add("frost", 1, 100)
    assert not component.has("frost") and journal.take() == []
    assert any(line.startswith("ERROR|Failed to create status effect") and "frost" in line for line in log_lines())
    for index in range(255):
        system.register(f"e{index:03}", lambda entity, level, duration: None)
        component.add(f"e{index:03}", 1, 100)
    assert len(component.getEffects()) == 255
    component.add("burn", 1, 100)
    assert not component.has("burn")
    # Replacing a running one stays possible at the limit.
    component.add("e000", 2, 100)
    assert component.getEffects()["e000"].level == 2
    saved = DataStream()
    component.write(saved)
    assert raw(saved)[0] == 255


def test_saved_and_read_back(effects):
    component, _, journal = effects
    component.add("burn", 300, 100)
    component.update(30)
    saved = DataStream()
    component.write(saved)
    assert raw(saved) == b"\x01" + struct.pack(">I", 4) + b"burn" + b"\x2c" + struct.pack(">I", 70)
    journal.take()
    component.read(saved, 1)
    assert journal.take() == [("onRemove", 300), ("removed", "burn"), ("made", 44, 70), ("added", "burn", 44, 70, 70)]
    short = DataStream()
    short.writeUint8(2)
    short.writeString("burn")
    component.read(short, 1)
    assert journal.take() == []
