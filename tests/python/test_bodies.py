"""Bodies and customizations as content scripts declare them: the component lists shared with
the definition, what is copied, and the systems' maps handed out as copies."""
import pytest

from vardo.component import (Body, BodyComponent, BodyCustomization, Customization, CustomizationComponent,
                             Customizations, Reserves)
from vardo.graphic import Substitution
from vardo.package import Content
from vardo.subsystem import BodyComponentMap, BodySystem, CustomizationSystem


def test_defaults_of_bodies_slots_and_customizations():
    body = Body()
    assert body.identifier == "" and len(body.customizations) == 0 and list(body.animation) == []
    assert len(body.substitutions) == 0 and body.getType() == "body"
    slot = BodyCustomization("hair", "head")
    assert (slot.group, slot.mapping, slot.supportsColor, slot.isOptional) == ("hair", "head", True, False)
    custom = Customization("hair")
    assert custom.supportsColor and list(custom.bodies) == [] and custom.getType() == "customization"
    assert not Customization("eyes", False).supportsColor
    with pytest.raises(TypeError):
        slot.colour = 1


def test_customization_slots_are_views_until_removed():
    body = Body("human")
    first = BodyCustomization("hair", "head")
    body.addCustom(first)
    first.group = "changed after adding"            # addCustom took a copy
    assert body.customizations[0].group == "hair"
    view = body.customizations[0]
    view.mapping = "scalp"                          # a view into the definition
    assert body.customizations[0].mapping == "scalp"
    del body.customizations[0]
    assert len(body.customizations) == 0 and view.mapping == "scalp"   # the view kept a copy
    slots = Customizations()
    slots.append(BodyCustomization("eyes", "face", False, True))
    body.customizations = slots
    assert BodyCustomization("eyes", "face", False, True) in body.customizations


def keys(mapping):
    return [entry.key() for entry in mapping]


def body_on(game, entity, definition):
    game.getSubsystem("body").create(entity, "body", definition)
    return entity.body


def test_body_component_shares_the_list_and_copies_the_rest(game, new_entity):
    definition = Body("human")
    definition.addComponent("stats definition")
    definition.addCustom(BodyCustomization("hair", "head"))
    definition.addSub("torso", "mods/core/torso.png")
    entity = new_entity()
    body = body_on(game, entity, definition)
    assert isinstance(body, BodyComponent) and body.getCid() == 9 and body.getType() == "body"
    assert body.identifier == "human" and list(body.components) == ["stats definition"]

    definition.addComponent("talents definition")
    body.components.append("inventory definition")
    assert list(body.components) == list(definition.animation) == [
        "stats definition", "talents definition", "inventory definition"]

    definition.addCustom(BodyCustomization("eyes", "face"))
    definition.customizations[0].group = "beard"
    definition.addSub("legs", "mods/core/legs.png")
    definition.substitutions["torso"] = Substitution("torso", "")
    assert [slot.group for slot in body.customizations] == ["hair"]
    assert keys(body.substitutions) == ["torso"] and body.substitutions["torso"].replacement != ""

    body.substitutions["arm"] = Substitution("arm", "")     # a view into the component
    body.customizations[0].mapping = "scalp"
    assert "arm" in body.substitutions and body.customizations[0].mapping == "scalp"


def test_customization_component_shares_bodies_and_copies_the_rest(game, new_entity):
    definition = Customization("hair")
    definition.bodies.append("human")
    definition.addSub("head", "mods/core/hair.png")
    entity = new_entity()
    game.getSubsystem("customization").create(entity, "customization", definition)
    component = entity.customization
    assert isinstance(component, CustomizationComponent) and component.getCid() == 12
    definition.bodies.append("elf")
    definition.group, definition.supportsColor = "beard", False
    definition.hide("torso")
    assert list(component.bodies) == ["human", "elf"]
    assert component.group == "hair" and component.supportsColor and keys(component.substitutions) == ["head"]


def test_systems_keep_components_by_entity_and_hand_out_copies(game, new_entity):
    bodies, customizations = game.getSubsystem("body"), game.getSubsystem("customization")
    assert isinstance(bodies, BodySystem) and isinstance(customizations, CustomizationSystem)
    first, second = new_entity(), new_entity()
    body_on(game, first, Body("a"))
    body_on(game, second, Body("b"))
    game.getSubsystem("customization").create(first, "customization", Customization("hair"))
    copy = bodies.getBodies()
    assert isinstance(copy, BodyComponentMap) and len(copy) == 2 and first in copy
    assert copy[first].identifier == "a"
    entries = sorted((entry.key().id, entry.data().identifier) for entry in copy)
    assert entries == sorted([(first.id, "a"), (second.id, "b")])
    del copy[first]
    assert len(bodies.getBodies()) == 2
    assert len(customizations.getCustomizations()) == 1

    bodies.remove(first)
    assert first not in bodies.getBodies() and second in bodies.getBodies()
    bodies.add(first)                               # it still carries its body
    assert first in bodies.getBodies()
    bodies.add(new_entity())                        # one without a body is not kept
    assert len(bodies.getBodies()) == 2
    bodies.clear()
    assert len(bodies.getBodies()) == 0


def test_bodies_of_contents_are_kept_apart_by_identity(game, tmp_path):
    # Prototype entities all have id 0: the system tells them apart by identity.
    entities = []
    for number, name in ((951, "human"), (952, "elf")):
        path = tmp_path / f"{name}.ce"
        path.write_text("import types, vardo\n"
                        f"vardo.game.entity.associate(types.SimpleNamespace(name={name!r},\n"
                        f"    components=[vardo.component.Body({name!r})], _onCreate=None, _onDestroy=None))\n")
        content = Content(number, "bodies", str(path))
        game.content.getContents()[number] = content
        entities.append(game.entity.getContentEntity(content))
    bodies = game.getSubsystem("body").getBodies()
    assert [entity.id for entity in entities] == [0, 0] and len(bodies) == 2
    assert sorted(bodies[entity].identifier for entity in entities) == ["elf", "human"]


def test_the_registration_knows_bodies_customizations_and_reserves(game):
    for key, definition in (("body", Body), ("customization", Customization), ("reserves", Reserves)):
        assert game.entity.getDefinition(key) is definition
