import struct

import pytest

import vardo
from vardo import InventoryItem, ItemBag
from vardo.io import DataStream

from streams import raw


def fill(bag, entity, quantities):
    for index, quantity in enumerate(quantities):
        if quantity:
            bag.items[index] = InventoryItem(entity, quantity)


def test_worked_add_tops_stacks_through_nested_adds(kind):
    a = kind("apple", "vardo.component.Item(stack=10)")
    b = kind("berry", "vardo.component.Item(stack=10)")
    bag = ItemBag(5)
    fill(bag, a, [5, 0, 8, 0, 9])
    bag.items[1] = InventoryItem(b, 3)
    seen = []
    bag.onChange.listen(lambda bagIndex, index, previous, item: seen.append((index, previous.quantity, item.quantity)))
    assert bag.add(a, 10) == 0
    assert [(i.getContentId(), i.quantity) for i in bag.items] == [
        (a.content.id, 10), (b.content.id, 3), (a.content.id, 10), (a.content.id, 2), (a.content.id, 10)]
    assert seen == [(3, 0, 2), (4, 9, 10), (2, 8, 10), (0, 5, 10)]


def test_remove_set_clear_decrement_and_can_add(kind):
    a = kind("apple", "vardo.component.Item(stack=10)")
    b = kind("berry", "vardo.component.Item(stack=10)")
    bag = ItemBag(3)
    bag.set(0, InventoryItem(a, 5))
    bag.set(1, InventoryItem(b, 1))
    bag.set(2, InventoryItem(a, 7))
    assert bag.remove(a.content, 20) == 8
    assert not bag.get(0) and not bag.get(2) and bag.get(0).entity is not None
    assert [bag.isEmpty(i) for i in range(3)] == [True, False, True]
    assert bag.canAdd(a)
    bag.set(0, InventoryItem(a, 0))
    assert bag.isEmpty(0)
    bag.set(0, InventoryItem(a, 10))
    bag.set(2, InventoryItem(a, 10))
    assert not bag.canAdd(a)                 # full stacks, no empty slot
    bag.decrement(1, 1)
    assert bag.isEmpty(1) and bag.get(1).entity is not None and bag.canAdd(a)
    with pytest.raises(ValueError):
        bag.decrement(0, 11)
    assert bag.get(0).quantity == 10
    for bad in (bag.get, bag.clear, lambda i: bag.set(i, InventoryItem())):
        with pytest.raises(IndexError):
            bad(3)
    seen = []
    bag.onChange.listen(lambda *args: seen.append(args[1]))
    bag.clear(1)
    assert seen == []
    bag.clear()
    assert seen == [0, 1, 2] and bag.isEmpty()


def test_item_forms_byte_for_byte(kind):
    stash = vardo.game.content
    a = kind("apple", "vardo.component.Item(stack=100000)")
    stream = DataStream()
    InventoryItem().pack(stream, stash)
    InventoryItem().write(stream, stash)
    assert raw(stream) == struct.pack(">I?I" + "III", 0, False, 0, 0, 0, 0)
    stream = DataStream()
    item = InventoryItem(a, 70000)
    item.pack(stream, stash)
    assert raw(stream) == struct.pack(">I?I", a.content.id, False, 70000)
    back = InventoryItem()
    back.unpack(stream, stash, vardo.game.entity)
    assert back == item and back.quantity == 70000 and back.entity.id == 0


def test_fresh_bag_packs_its_counts_and_every_later_pack_its_changes(kind):
    stash = vardo.game.content
    a = kind("apple", "vardo.component.Item(stack=10)")
    bag = ItemBag(6)
    stream = DataStream()
    bag.pack(stream, stash)
    assert raw(stream) == struct.pack(">HH", 0, 6)
    bag.set(3, InventoryItem(a, 2))
    stream = DataStream()
    bag.pack(stream, stash)
    assert raw(stream) == struct.pack(">HHBI?I", 1, 5, 3, a.content.id, False, 2)
    other = ItemBag(6)
    other.unpack(stream, stash, vardo.game.entity)
    assert other.get(3) == InventoryItem(a, 2)
    # Packing takes nothing from the record: a fresh bag still gets slot 3, and slot 5 too.
    bag.set(5, InventoryItem(a, 1))
    for _ in range(2):
        stream = DataStream()
        bag.pack(stream, stash)
        assert raw(stream) == struct.pack(">HHBI?IBI?I", 2, 4, 3, a.content.id, False, 2, 5, a.content.id, False, 1)


def test_a_bag_a_script_shortened_packs_only_the_slots_it_has(kind):
    stash = vardo.game.content
    a = kind("apple", "vardo.component.Item(stack=10)")
    bag = ItemBag(6)
    bag.set(3, InventoryItem(a, 2))
    bag.set(4, InventoryItem(a, 1))
    del bag.items[4:]
    stream = DataStream()
    bag.pack(stream, stash)
    # Slot 3, the last it has, and not slot 4.
    assert raw(stream)[:2] == struct.pack(">H", 1)
    assert raw(stream)[4:] == struct.pack(">BI?I", 3, a.content.id, False, 2)


def test_twenty_slots_read_into_twelve(kind):
    stash = vardo.game.content
    a = kind("apple", "vardo.component.Item(stack=10)")
    big = ItemBag(20)
    big.set(19, InventoryItem(a, 4))
    stream = DataStream()
    big.write(stream, stash)
    small = ItemBag(12)
    small.read(stream, stash, vardo.game.entity)
    assert small.size() == 20 and small.get(19).quantity == 4 and not small.isEmpty()


def test_inventory_spreads_relays_and_replicates(game, kind, log_lines):
    a = kind("apple", "vardo.component.Item(stack=10)")
    pouch = kind("pouch", "vardo.component.Item(), vardo.component.Bag(capacity=2)")
    chest = kind("chest", "vardo.component.Inventory(bags=['', '', '', 'gone'])")
    inventory = chest.inventory
    assert inventory.getBagCount() == 0 and inventory.isFull() and not inventory.canAdd(a)
    assert inventory.addBag(1, a) is None
    inventory.addBag(0, pouch)
    inventory.addBag(2, pouch)
    assert inventory.capacity == 4 and inventory.getBagCount() == 2
    assert [inventory.exists(i) for i in range(4)] == [True, False, True, False]
    relayed = []
    inventory.onChange.listen(lambda c, b, i, p, n: relayed.append((b, i, n.quantity)))
    inventory.set(0, 0, InventoryItem(a, 5))
    inventory.set(2, 0, InventoryItem(a, 8))
    assert inventory.add(a, 10) == 0
    assert [inventory.get(0, 0).quantity, inventory.get(0, 1).quantity, inventory.get(2, 0).quantity] == [10, 5, 8]
    assert relayed[-2:] == [(0, 1, 5), (0, 0, 10)]
    with pytest.raises(IndexError):
        inventory.get(1, 0)
    with pytest.raises(IndexError):
        inventory.get(4, 0)

    stash = vardo.game.content
    copy = kind("crate", "vardo.component.Inventory(bags=['', '', '', ''])").inventory
    seen = []
    copy.onChange.listen(lambda c, b, i, p, n: seen.append((b, i, n.quantity)))
    inventory.fullDirty()
    stream = DataStream()
    inventory.pack(stream)
    copy.unpack(stream)
    assert sorted(seen) == [(0, 0, 10), (0, 1, 5), (2, 0, 8), (2, 1, 0)]
    assert copy.getContentQuantity(a.content) == 23

    inventory.capacity = 1
    assert "INFO|Inventory capacity is decreasing. Losing bags." in log_lines()
    assert inventory.capacity == 1 and inventory.getBagCount() == 1


def test_a_change_after_a_whole_form_keeps_the_receivers_bag(kind):
    # A player's entity goes to its peer whole, outside any replication step (no clean
    # follows); the next change form carries the changed slot only, not the bag again.
    a = kind("apple", "vardo.component.Item(stack=10)")
    b = kind("berry", "vardo.component.Item(stack=10)")
    pouch = kind("pouch", "vardo.component.Item(), vardo.component.Bag(capacity=3)")
    sender = kind("sender", "vardo.component.Inventory(bags=[''])").inventory
    receiver = kind("receiver", "vardo.component.Inventory(bags=[''])").inventory
    sender.addBag(0, pouch)
    receiver.addBag(0, pouch)
    sender.add(a, 4)
    whole = DataStream()
    sender.fullDirty()
    sender.pack(whole)
    receiver.unpack(whole)
    assert receiver.getContentQuantity(a.content) == 4

    sender.add(b, 2)
    change = DataStream()
    sender.pack(change)
    receiver.unpack(change)
    assert [receiver.get(0, i).quantity for i in range(3)] == [4, 2, 0]
    assert receiver.getContentQuantity(b.content) == 2


@pytest.mark.parametrize("slots, kept", [(256, 256), (257, 256)])
def test_a_bag_holds_at_most_256_slots(slots, kept):
    assert ItemBag(slots).size() == kept


@pytest.mark.parametrize("slots", [256, 257])
def test_a_stored_bag_of_more_than_256_slots_is_refused(slots):
    stash = vardo.game.content
    written = DataStream()
    ItemBag(256).write(written, stash)
    empty_slot = raw(written)[4:4 + (written.size() - 4) // 256]
    stream = DataStream()
    stream.append(struct.pack(">HH", slots, slots) + empty_slot * slots, 4 + len(empty_slot) * slots)
    bag = ItemBag(1)
    if slots > 256:
        with pytest.raises(ValueError):
            bag.read(stream, stash, vardo.game.entity)
        assert bag.size() == 1
    else:
        bag.read(stream, stash, vardo.game.entity)
        assert bag.size() == 256


@pytest.mark.parametrize("capacity, kept", [(255, 255), (256, 255)])
def test_an_inventory_holds_at_most_255_bags(game, kind, capacity, kept):
    chest = kind("chest", "vardo.component.Inventory(bags=[''])")
    chest.inventory.capacity = capacity
    assert chest.inventory.capacity == kept
