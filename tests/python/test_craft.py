"""Recipes, surfaces and the craft system as a content script and a crafting screen use them."""
import pytest

import vardo
from vardo import Entity
from vardo.component import Craft, CraftComponent, CraftResult, CraftResultList, Surface, SurfaceComponent
from vardo.subsystem import CraftComponentMap, CraftSystem, InventorySet
from vardo.util import PixelVector, StringSet
from vardo.world.realm import Layer, Realm, RealmSize


def test_a_bare_recipe_and_the_positional_order():
    craft = Craft()
    assert (craft.category, craft.subcategory, craft.serviceRequired) == ("", "", "")
    assert (craft.level, craft.experience, craft.isResearchable, craft.onCraft) == (1, 0, True, None)
    assert len(craft.materials) == 0 and len(craft.results) == 0
    craft = Craft("tools", "picks", 3, 40, "forge")
    assert (craft.category, craft.subcategory, craft.level, craft.experience, craft.serviceRequired) == (
        "tools", "picks", 3, 40, "forge")
    assert Craft(serviceRequired="saw").serviceRequired == "saw"
    assert craft.getType() == "craft"
    with pytest.raises(TypeError):
        craft.colour = "red"


def test_material_orders_and_unknown_contents(game, log_lines):
    craft = Craft()
    craft.material("nothing", 1)
    craft.material(itemPath="nothing", quantity=2)
    craft.insertMaterial("nothing", 3)
    craft.material("stray", 4)
    assert [m.quantity for m in craft.materials] == [3, 1, 2, 4]
    # Kept without content: the stash's INFO line tells of each.
    assert all(m.content is None and m.entity is None for m in craft.materials)
    assert "INFO|Could not find content: stray" in log_lines()
    # The engine's own list: changes land in the recipe.
    del craft.materials[0]
    assert len(craft.materials) == 3


def test_the_three_result_forms(game):
    craft = Craft()
    craft.result(5, 2)
    craft.result(quantity=1, quality=255)
    craft.result([{"item": "", "quantity": 3}, {"item": "", "quantity": 1}], 1)
    craft.result(items=[], quality=4)
    first, top, listed, empty = craft.results
    assert first.quality == 2 and len(first.items) == 1
    assert (first.items[0].quantity, first.items[0].content) == (5, None)
    assert top.quality == 255
    assert listed.quality == 1 and [i.quantity for i in listed.items] == [3, 1]
    assert empty.quality == 4 and len(empty.items) == 0
    with pytest.raises((OverflowError, TypeError)):
        craft.result(1, 256)
    # An element without its keys adds nothing.
    with pytest.raises(KeyError):
        craft.result([{"item": ""}], 1)
    assert len(craft.results) == 4


def test_craft_results_as_values():
    plain = CraftResult()
    assert plain.quality == 0 and len(plain.items) == 0
    good = CraftResult(quality=3)
    good.items.append(vardo.InventoryItem())
    copy = CraftResult(craftResult=good)
    copy.quality = 7
    copy.items.append(vardo.InventoryItem())
    assert good.quality == 3 and len(good.items) == 1 and len(copy.items) == 2
    results = CraftResultList()
    results.append(good)
    results.extend([plain])
    assert len(results) == 2 and good in results and results[1].quality == 0


def test_the_system_makes_the_recipe_of_a_content(game, new_entity):
    system = game.getSubsystem("craft")
    assert isinstance(system, CraftSystem)
    hero = new_entity()
    made = []
    recipe = Craft("tools", level=2)
    recipe.onCraft = lambda *args: made.append(args)
    game.entity.addComponent(hero, recipe)
    craft = hero.craft
    assert isinstance(craft, CraftComponent) and craft.getCid() == 11 and craft.getType() == "craft"
    assert (craft.category, craft.level, craft.isResearchable) == ("tools", 2, True)
    # No results given: one of its own content.
    (itself,) = craft.results
    assert itself.quality == 0 and itself.items[0].quantity == 1
    assert itself.items[0].content == hero.content and itself.items[0].entity.id == 0
    craft.onCraft.invoke(hero)
    assert made == [(hero,)]
    components = system.getComponents()
    assert isinstance(components, CraftComponentMap) and len(components) == 1
    assert hero.content.id in components
    craft.level = 5
    assert components[hero.content.id].level == 5
    with pytest.raises((AttributeError, TypeError)):
        craft.onCraft = None
    # A content's first definition must be a recipe.
    with pytest.raises(TypeError):
        system.create(new_entity(), "craft", Surface())
    assert len(system.getComponents()) == 1


def test_surfaces_offer_services_once_and_in_order(game, new_entity):
    definition = Surface(services=["forge", "anvil", "forge"])
    assert list(definition.services) == ["forge", "anvil", "forge"] and len(Surface().services) == 0
    with pytest.raises(TypeError):
        Surface("forge")
    hero = new_entity()
    game.entity.addComponent(hero, definition)
    surface = hero.surface
    assert isinstance(surface, SurfaceComponent) and surface.getCid() == 26 and surface.getType() == "surface"
    services = surface.getServices()
    assert isinstance(services, StringSet) and list(services) == ["anvil", "forge"]
    services.add("smelt")
    assert not surface.has("smelt")

    heard = []
    surface.onServiceAdded.listen(lambda name, added: heard.append((name, added)))
    surface.onServiceRemoved.listen(lambda *args: heard.append(("removed",) + args))
    surface.addService(service="smelt")
    surface.addService("smelt")
    surface.addService("forge")
    assert heard == [("smelt", True)]
    surface.removeService("saw")
    surface.removeService("anvil")
    assert heard == [("smelt", True)] and list(surface.getServices()) == ["forge", "smelt"]

    bare = new_entity()
    game.entity.addComponent(bare, Surface())
    assert not any(bare.surface.has(name) for name in ("", "forge", "smelt"))


def test_inventory_sets_hold_each_inventory_once(game, new_entity):
    hero = new_entity()
    game.entity.addComponent(hero, vardo.component.Inventory())
    inventories = InventorySet()
    inventories.add(hero.inventory)
    inventories.add(hero.inventory)
    assert len(inventories) == 1 and inventories.has(hero.inventory) and hero.inventory in inventories
    inventories.remove(hero.inventory)
    assert len(inventories) == 0


def test_queries_need_the_players_reach(game):
    system = game.getSubsystem("craft")
    realm = Realm.create(game=game, uid=3, name="Home", realmSize=RealmSize(PixelVector(4096, 2048)),
                         time=None, groundLevel=90)
    player = Entity("player", 1, None)
    found = system.getAvailableInventories(layerManager=realm.layers, layers=[], playerEntity=player)
    assert found == []
    services = system.getAvailableServices(layerManager=realm.layers, layers=[], playerEntity=player)
    assert isinstance(services, StringSet) and len(services) == 0
    for query in (system.getAvailableInventories, system.getAvailableServices):
        with pytest.raises(KeyError, match="reach"):
            query(realm.layers, [Layer.Item], player)
        with pytest.raises(ValueError):
            query(realm.layers, [Layer.Item], None)
