"""The grabbed item's held item and its stream form with a real item and source entity."""
import itertools
import struct

import pytest

from vardo import GrabbedItem, GrabbedItemLocation, InventoryItem, Player, ToolItem
from vardo.io import DataStream
from vardo.package import Content

from streams import raw

_ids = itertools.count(980)


@pytest.fixture
def apple(game, tmp_path):
    number = next(_ids)
    path = tmp_path / "apple.ce"
    path.write_text("import types, vardo\n"
                    "vardo.game.entity.associate(types.SimpleNamespace(name='apple',\n"
                    "    components=[vardo.component.Item(stack=10)], _onCreate=None, _onDestroy=None))\n")
    content = Content(number, "items", str(path))
    game.content.getContents()[number] = content
    return game.entity.getContentEntity(content)


def fresh(stream):
    copy = DataStream()
    copy.append(stream)
    return copy


def test_the_item_is_a_property_that_reads_as_a_view(apple):
    grabbed = GrabbedItem()
    assert not grabbed and not grabbed.item
    grabbed.item = ToolItem(InventoryItem(apple, 5))
    assert grabbed and grabbed.item.quantity == 5
    grabbed.item.quantity = 3
    assert grabbed.item.quantity == 3
    other = GrabbedItem()
    other.item = grabbed.item
    other.location = GrabbedItemLocation.HAND
    assert other == grabbed                     # the held items alone are compared


@pytest.mark.parametrize("location", [GrabbedItemLocation.BAGSLOT, GrabbedItemLocation.TOOLBAR])
def test_bagslot_and_toolbar_carry_the_source_entity_only(game, apple, new_entity, location):
    owner = new_entity()
    grabbed = GrabbedItem()
    grabbed.location, grabbed.elapsed, grabbed.item = location, 40, ToolItem(InventoryItem(apple, 5))
    grabbed.entity, grabbed.bagIndex, grabbed.index, grabbed.slot, grabbed.reserve = owner, 2, 9, "head", "mana"
    stream = DataStream()
    grabbed.write(stream, game.content)
    assert raw(stream) == (bytes([int(location)]) + struct.pack(">I", 40)
                           + struct.pack(">I?I?", apple.content.id, False, 5, False) + struct.pack(">I", owner.id))

    back = GrabbedItem()
    back.bagIndex, back.index, back.slot, back.reserve = -1, 7, "feet", "rage"
    back.read(fresh(stream), game.content, game.entity, Player())
    assert back.location == location and back.elapsed == 40 and back.entity.id == owner.id
    assert back.item == grabbed.item and back.item.quantity == 5
    assert (back.bagIndex, back.index, back.slot, back.reserve) == (-1, 7, "feet", "rage")


def test_an_entity_id_of_zero_keeps_the_readers_entity(game, apple, new_entity):
    keeper = new_entity()
    grabbed = GrabbedItem()
    grabbed.location, grabbed.bagIndex, grabbed.index = GrabbedItemLocation.BAG, -1, 4
    grabbed.item = ToolItem(InventoryItem(apple, 1))
    stream = DataStream()
    grabbed.write(stream, game.content)
    assert raw(stream)[-12:] == b"\x00" * 4 + b"\xff\xff\xff\xff" + struct.pack(">I", 4)
    back = GrabbedItem()
    back.entity = keeper
    back.read(fresh(stream), game.content, game.entity, Player())
    assert back.entity.id == keeper.id and (back.bagIndex, back.index) == (-1, 4)
