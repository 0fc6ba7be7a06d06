"""Tools and weapons as content defines them and scripts change them."""
import pytest

import vardo
from vardo.component import Tool, ToolComponent, Weapon, WeaponComponent


def test_tools_without_a_list_each_get_their_own():
    first, second = Tool(), Tool(power=3)
    first.compatible.append("dirt")
    assert list(second.compatible) == [] and list(Tool().compatible) == []
    assert (second.power, second.reach) == (3, 0)
    shared = ["stone"]
    positional = Tool(2, 40, shared)
    assert (positional.power, positional.reach) == (2, 40) and positional.compatible is shared
    assert list(Tool(compatible=None).compatible) == []
    with pytest.raises(TypeError):
        Tool(compatible=("dirt",))


def test_a_tool_content_shares_its_definition_list(kind):
    names = ["dirt"]
    pick = kind("pick", f"vardo.component.Item(), vardo.component.Tool(power=5, reach=16, compatible={names!r})")
    tool = pick.tool
    assert isinstance(tool, ToolComponent) and tool.getType() == "tool"
    assert (tool.power, tool.reach, list(tool.compatible)) == (5, 16, ["dirt"])
    tool.compatible.append("stone")
    assert list(pick.tool.compatible) == ["dirt", "stone"]


def test_script_subclasses_of_the_definitions_make_components(game, new_entity):
    class Pick(Tool):
        pass

    class Bow(Weapon):
        pass

    hero = new_entity()
    game.entity.addComponent(hero, Pick(power=4))
    game.entity.addComponent(hero, Bow("bow"))
    assert hero.tool.power == 4 and hero.weapon.category == "bow"


def test_a_bare_weapon_has_no_listener(kind, log_lines):
    weapon = Weapon()
    assert (weapon.category, weapon.power, weapon.attackType, weapon.damageType, weapon.onUse) == ("", 0, 0, 0, None)
    sword = kind("sword", "vardo.component.Item(), vardo.component.Weapon()").weapon
    assert isinstance(sword, WeaponComponent)
    heard = []
    sword.onUse.listen(lambda *args: heard.append(args))
    sword.onUse.invoke("player")
    assert heard == [("player",)] and not any(line.startswith("ERROR|") for line in log_lines())


def test_positional_weapon_and_its_first_listener(game, kind):
    used = []

    def swing(*args):
        used.append(args)
        return len(used) == 2

    game.data["swing"] = swing
    sword = kind("sword", "vardo.component.Item(), vardo.component.Weapon('blade', 12, 2, 3, vardo.game.data['swing'])")
    weapon = sword.weapon
    assert (weapon.category, weapon.power, weapon.attackType, weapon.damageType) == ("blade", 12, 2, 3)
    # Replacing the definition's callable reaches no weapon already made.
    definition = Weapon(onUse=swing)
    definition.onUse = None
    for _ in range(3):
        weapon.onUse.invoke("player", sword, None, 250, 4, vardo.component.LEFT)
    # Returning True removed the listener after its second call.
    assert len(used) == 2 and used[0][3:] == (250, 4, vardo.component.LEFT)
    weapon.power = 99
    assert sword.weapon.power == 99
