"""The gear as content declares it and scripts and the host's item handling use it."""
import struct

import pytest

import vardo
from vardo import InventoryItem
from vardo.component import Gear, GearComponent, GearSlot, GearSlots
from vardo.io import DataStream

from streams import raw


def gear_text(*slots):
    """A Gear definition as content text, with (name, category) slots in order."""
    made = ", ".join(f"vardo.component.GearSlot({n!r}, {c!r}, 'mods/core/icon.png')" for n, c in slots)
    return f"(lambda g: (g.slots.extend([{made}]), g)[1])(vardo.component.Gear())"


HERO = gear_text(("ring1", "ring"), ("head", "head"), ("ring2", "ring"))


@pytest.fixture
def ring(kind):
    return kind("ring", "vardo.component.Item(stack=10), vardo.component.Equipment(slot='ring')")


def test_slots_of_their_own_and_the_script_face(kind, ring):
    definition = Gear()
    definition.slots.append(GearSlot(name="neck", category="amulet", icon="mods/core/neck.png"))
    assert isinstance(definition.slots, GearSlots) and definition.slots[0].icon == "mods/core/neck.png"
    first, second = kind("hero", HERO).gear, kind("hero", HERO).gear
    assert isinstance(first, GearComponent) and first.getType() == "gear"
    assert [slot.name for slot in first.ordered] == ["ring1", "head", "ring2"]
    assert first.ring2 is not None and first.ring2.category == "ring" and first.get("head").enabled
    # Slot objects are shared by reference: a script's change is the gear's.
    first.get("ring1").item = InventoryItem(ring, 2)
    assert first.ordered[0].item.quantity == 2 and not second.get("ring1").item
    for refused in (first.get, first.enable, first.disable, first.isEnabled):
        with pytest.raises(KeyError, match="finger"):
            refused("finger")
    with pytest.raises(KeyError):
        first.equip(InventoryItem(ring, 1), "finger")
    with pytest.raises(AttributeError, match="finger"):
        first.finger
    assert (first.canEquip(InventoryItem(ring, 1), "finger"), first.unequip("finger"), first.consume("finger", 3)) \
        == (False, InventoryItem(), 3)
    first.disableAll("ring")
    assert [slot.enabled for slot in first.ordered] == [False, True, False]
    first.enableAll("ring")
    first.disableAll("feet")
    assert all(slot.enabled for slot in first.ordered)


def test_a_gear_of_255_slots_and_no_more(game, new_entity):
    for count, accepted in ((255, True), (256, False)):
        definition = Gear()
        definition.slots.extend([GearSlot(f"s{i}", "c", "mods/core/icon.png") for i in range(count)])
        hero = new_entity()
        if accepted:
            game.entity.addComponent(hero, definition)
            assert len(hero.gear.ordered) == 255
        else:
            with pytest.raises(RuntimeError, match="at most 255"):
                game.entity.addComponent(hero, definition)
            assert not hero.has("gear")


def entries(data, item_width):
    """(name, enabled) of each entry of a form whose slots hold no item: an empty item is
    12 bytes in the save form and 9 in the network form."""
    count, data, found = data[0], data[1:], []
    for _ in range(count):
        length = struct.unpack(">I", data[:4])[0]
        found.append((data[4:4 + length].decode(), data[4 + length]))
        data = data[4 + length + 1 + item_width:]
    assert data == b""
    return found


def test_the_save_form_in_definition_order_and_the_network_form_by_name(kind):
    gear = kind("hero", HERO).gear
    gear.disable("head")
    stream = DataStream()
    gear.write(stream)
    assert entries(raw(stream), 12) == [("ring1", 1), ("head", 0), ("ring2", 1)]
    gear.clean()
    stream = DataStream()
    gear.pack(stream)
    assert raw(stream) == b"\x00"
    gear.fullDirty()
    stream = DataStream()
    gear.pack(stream)
    assert entries(raw(stream), 9) == [("head", 0), ("ring1", 1), ("ring2", 1)]


@pytest.mark.parametrize("send, receive", [("write", "read"), ("pack", "unpack")])
def test_a_slot_the_definition_lost_is_read_and_dropped(kind, ring, send, receive):
    saved = kind("hero", HERO).gear
    saved.equip(InventoryItem(ring, 4), "")
    saved.equip(InventoryItem(ring, 8), "head")     # a named slot takes any category
    saved.get("ring2").enabled = False
    saved.fullDirty()
    stream = DataStream()
    getattr(saved, send)(stream)
    stream.writeUint32(0xC0FFEE)
    smaller = kind("hero", gear_text(("ring2", "ring"), ("ring1", "ring"))).gear
    seen = []
    smaller.onChange.listen(lambda slot, item: seen.append((slot.name, item.quantity)))
    if receive == "read":
        smaller.read(stream, 1)
        assert seen == []
    else:
        smaller.unpack(stream)
        assert seen == [("head", 8), ("ring1", 4), ("ring2", 0)]
    assert stream.readUint32() == 0xC0FFEE, "the whole form was read"
    assert smaller.ring1.item == InventoryItem(ring, 4) and not smaller.ring2.enabled
    assert [slot.name for slot in smaller.ordered] == ["ring2", "ring1"]


def test_a_record_that_ends_early_keeps_the_slots(kind, ring, log_lines):
    gear = kind("hero", HERO).gear
    gear.equip(InventoryItem(ring, 4), "")
    stream = DataStream()
    gear.write(stream)
    cut = DataStream()
    for byte in raw(stream)[:-3]:
        cut.writeUint8(byte)
    other = kind("hero", HERO).gear
    other.ring2.item = InventoryItem(ring, 1)
    other.read(cut, 1)
    # The entries before the cut are read; the cut one keeps its slot as it was.
    assert other.ring1.item.quantity == 4 and other.ring2.item.quantity == 1
    assert any(line.startswith("ERROR|The gear's record ends early") for line in log_lines())


def test_the_player_takes_an_empty_item_into_any_slot_and_nothing_without_a_gear(kind, ring):
    player = vardo.Player()
    player.entity = kind("hero", "vardo.component.Item()")
    assert player.canEquip("nowhere", InventoryItem()) is True
    assert player.canEquip(slot="ring", item=InventoryItem(ring, 1)) is False
