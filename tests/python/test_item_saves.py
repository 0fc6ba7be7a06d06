"""Items, tool items and inventories in their save forms, with contents from a real package."""
import importlib
import sys

import pytest

import vardo
from vardo import InventoryItem, Player, Skill, SkillType, Talent, ToolItem
from vardo.component import Talents
from vardo.io import DataStream

from streams import raw

CONTENTS = {
    "apple": "vardo.component.Item(stack=10)",
    "sword": "vardo.component.Item(unique=True)",
    "pouch": "vardo.component.Item(), vardo.component.Bag(capacity=2)",
    "satchel": "vardo.component.Item(unique=True), vardo.component.Bag(capacity=3)",
    "chest": "vardo.component.Inventory(bags=['pouch', '', 'satchel'])",
    "crate": "vardo.component.Inventory()",
    "torch": "vardo.component.Render('mods/kit/items/torch.png'), vardo.component.Item()",
    "stick": "vardo.component.Render('mods/kit/items/stick.png'), vardo.component.Item()",
}


@pytest.fixture
def kit(game, tmp_path, monkeypatch):
    """A host whose stash holds one package "kit" of item contents; emptied afterwards."""
    game.network.setupPassthrough()
    root = tmp_path / "mods"
    (root / "kit" / "items").mkdir(parents=True)
    (root / "kit" / "__init__.py").write_text("title = 'Kit'\nauthor = 'Ada'\ndescription = 'Items'\nversion = 1\npriority = 1\n")
    for image in ("torch.png", "torch_hold.png", "stick.png"):
        (root / "kit" / "items" / image).write_bytes(b"")
    for name, components in CONTENTS.items():
        (root / "kit" / "items" / f"{name}.ce").write_text(
            "import types, vardo\n"
            f"vardo.game.entity.associate(types.SimpleNamespace(name={name!r},\n"
            f"    components=[{components}], _onCreate=None, _onDestroy=None))\n")
    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(sys, "dont_write_bytecode", True)
    sys.path.insert(0, str(root))
    game.content.discover("mods")
    game.content.populateContentEntities(game.entity)
    yield {name: game.content.get("kit:" + name) for name in CONTENTS}
    game.entity.reset()
    game.content.discover("no such folder")
    sys.path.remove(str(root))
    sys.modules.pop("kit", None)
    importlib.invalidate_caches()


def expected_unique_record(content, entity):
    """The save form of a unique item: its entity's own record in a partition."""
    stream = DataStream()
    stream.writeUint32(content.getId())
    stream.writeUint32(entity.id)
    stream.diverge()
    stream.writeString("sword")
    stream.writeUint8(1)
    stream.diverge()
    stream.writeString("item")
    stream.writeUint16(1)
    stream.converge()
    stream.converge()
    return raw(stream)


def test_a_unique_item_travels_as_its_entity(game, kit):
    stash = game.content
    sword = game.entity.create(kit["sword"])
    item = InventoryItem(sword, 1)
    stream = DataStream()
    item.pack(stream, stash)
    assert raw(stream) == bytes.fromhex(f"{kit['sword'].getId():08x}01{sword.id:08x}")

    stream = DataStream()
    item.write(stream, stash)
    assert raw(stream) == expected_unique_record(kit["sword"], sword)
    identity = sword.id
    game.entity.destroy(sword)
    back = InventoryItem()
    back.read(stream, stash, game.entity)
    assert back.entity.id == identity and back.quantity == 1 and back.getContentId() == kit["sword"].getId()


def test_bags_named_by_a_definition_come_from_the_package(game, kit):
    chest = game.entity.create(kit["chest"])
    inventory = chest.inventory
    pouch, satchel = inventory.getBag(0), inventory.getBag(2)
    assert inventory.getBag(1) is None
    assert pouch.size() == 2 and satchel.size() == 3
    # The shared bag is the content's own entity; a unique one is the inventory's own.
    assert pouch.entity.isContentEntity() and not satchel.entity.isContentEntity()
    other = game.entity.create(kit["chest"]).inventory
    assert other.getBag(2).entity != satchel.entity


def test_a_saved_inventory_whose_bag_content_is_gone_reads_without_that_bag(game, kit, log_lines):
    apple = game.entity.getContentEntity(kit["apple"])
    inventory = game.entity.create(kit["chest"]).inventory
    inventory.set(0, 1, InventoryItem(apple, 4))
    inventory.set(2, 2, InventoryItem(apple, 9))
    stream = DataStream()
    inventory.write(stream)
    stream.writeUint32(0xC0FFEE)

    del game.content.getContents()[kit["pouch"].getId()]
    copy = game.entity.create(kit["crate"]).inventory
    copy.read(stream, 1)
    assert "WARN|The stored bag of slot 0 is no known bag; the slot keeps no bag" in log_lines()
    assert copy.getBag(0) is None and copy.getBag(1) is None
    assert copy.get(2, 2).quantity == 9 and copy.getContentQuantity(kit["apple"]) == 9
    assert stream.readUint32() == 0xC0FFEE  # the stream stayed aligned


def test_the_hold_image_is_found_beside_the_item_image(game, kit):
    for name, expected in (("torch", "mods/kit/items/torch_hold.png"), ("stick", "")):
        entity = game.entity.getContentEntity(kit[name])
        assert entity.item.hold.replacement == expected, name
        assert bool(entity.item.hold) == bool(expected)


def test_tool_items_keep_their_skill_in_the_save_form(game, kit):
    stash = game.content
    apple = game.entity.getContentEntity(kit["apple"])
    stream = DataStream()
    ToolItem(InventoryItem(apple, 7)).write(stream, stash)
    ToolItem().write(stream, stash)
    assert raw(stream) == bytes.fromhex(f"{kit['apple'].getId():08x}00000000 00000007 00"
                                        "00000000 00000000 00000000 00")
    back, empty = ToolItem(), ToolItem(InventoryItem(apple, 1))
    back.read(stream, stash, game.entity, None)
    empty.read(stream, stash, game.entity, None)
    assert back.isItem() and back.quantity == 7 and not back.isSkill()
    assert not empty.isItem() and not empty.isSkill()


def test_a_skill_entry_is_saved_by_name_and_found_in_the_readers_talents(game, new_entity):
    definition = Talents()
    mining = Talent("mining", "", [100])
    mining.skills.append(Skill("dig", SkillType.Active, "", [2]))
    definition.talents.append(mining)
    hero = new_entity()
    game.entity.addComponent(hero, definition)
    dig = ToolItem(hero.talents.mining, hero.talents.mining.get("dig"))
    stream = DataStream()
    dig.write(stream, game.content)
    assert raw(stream) == bytes.fromhex("00000000 00000000 00000000 01 00000006") + b"mining" + \
        bytes.fromhex("00000003") + b"dig"

    player = Player()
    player.entity = hero
    back = ToolItem()
    back.read(stream, game.content, game.entity, player)
    assert back.isSkill() and back == dig
