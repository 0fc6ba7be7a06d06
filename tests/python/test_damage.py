"""The damage accumulator as scripts reach it: the subsystem "damage" of the game."""
import pytest

import vardo


@pytest.fixture
def damage():
    vardo.game.registerCoreSubsystems()
    damage = vardo.game.getSubsystem("damage")
    assert isinstance(damage, vardo.Damage)
    return damage


def test_a_rock_breaks_after_enough_hits(damage):
    assert not damage("rock@12,40", 3, 10, 2000)
    assert not damage(id="rock@12,40", amount=3, life=10, time=2000)
    assert damage("rock@12,40", amount=4, life=10, time=2000)
    # The record went with the break: the next hit starts again from nothing.
    assert not damage("rock@12,40", 9, 10, 2000)


def test_damage_is_forgotten_when_its_time_runs_out(damage):
    assert not damage("tree", 9, 10, 1000)
    damage.update(999)
    damage.clear()  # a clear keeps the records
    assert damage("tree", 1, 10, 1000)
    assert not damage("tree", 9, 10, 1000)
    damage.update(1000)
    assert not damage("tree", 1, 10, 1000)


def test_scripts_cannot_make_one_or_add_attributes(damage):
    with pytest.raises(RuntimeError):
        vardo.Damage()
    with pytest.raises(TypeError):
        damage.strength = 3
    with pytest.raises((OverflowError, TypeError)):
        damage("tree", 1, -1, 1000)
