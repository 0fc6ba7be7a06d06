"""The effects system as content drives it: the registry by name, and every entity's
effects component updated once per frame until the entity leaves or the system clears."""
import pytest

from vardo.component import Effects


def test_registry_and_the_components_it_drives(game, new_entity):
    system = game.getSubsystem("effects")
    updates = []

    class Burn:
        def __init__(self, entity, level, duration):
            pass

        def update(self, frameTime, entity):
            updates.append((entity.id, frameTime))

        def onRemove(self, entity):
            pass

    system.register("burn", lambda entity, level, duration: None)
    system.register(name="burn", effect=Burn)
    assert system.get("burn") is Burn and system.getAll()["burn"] is Burn
    with pytest.raises(KeyError, match="frost"):
        system.get(effect="frost")

    system.update(5)                      # nothing to drive yet
    hero, bystander = new_entity(), new_entity()
    game.entity.addComponent(hero, Effects())
    hero.effects.add("burn", 1, 1000)
    system.update(10)
    assert updates == [(hero.id, 10)]
    system.remove(hero)
    system.add(bystander)                 # no effects component: nothing is filed
    system.update(10)
    assert updates == [(hero.id, 10)]
    system.add(hero)
    system.update(20)
    assert updates == [(hero.id, 10), (hero.id, 20)]

    system.clear()
    with pytest.raises(KeyError):
        system.get("burn")
    system.update(30)
    assert updates == [(hero.id, 10), (hero.id, 20)]
