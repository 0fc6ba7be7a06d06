"""Reserves as scripts and replication use them: sizing, observers, the pack, write and read
forms, and the bounds that keep a reserve's slots and names within their one-byte fields."""
import struct

import pytest

import vardo
from vardo import InventoryItem, ItemBag
from vardo.component import Reserves, ReservesComponent
from vardo.io import DataStream

from streams import raw


@pytest.fixture
def host(game):
    game.network.setupPassthrough()
    yield game



@pytest.fixture
def reserves_of(game, new_entity):
    def make():
        entity = new_entity()
        game.entity.addComponent(entity, Reserves())
        component = entity.reserves
        component.clean()
        return component

    return make


def fresh(stream):
    copy = DataStream()
    copy.append(stream)
    return copy


def packed(component):
    stream = DataStream()
    component.pack(stream)
    return stream


def name(text):
    return struct.pack(">I", len(text)) + text.encode()


def test_resize_creates_empties_and_records_the_name(host, reserves_of, kind):
    apple = kind("apple", "vardo.component.Item(stack=10)")
    reserves = reserves_of()
    assert isinstance(reserves, ReservesComponent) and reserves.getCid() == 33 and reserves.getType() == "reserves"
    assert "mana" not in reserves
    reserves.resize("mana", 3)
    assert "mana" in reserves and reserves["mana"].size() == 3 and reserves.isDirty()
    bag = reserves["mana"]
    bag.add(apple, 4)
    reserves.clean()
    reserves.resize("mana", 3)              # the same size still empties it, and keeps the bag
    assert bag.isEmpty() and reserves.isDirty()
    bag.set(0, InventoryItem(apple, 1))
    assert reserves["mana"].get(0).quantity == 1
    assert raw(packed(reserves)).startswith(b"\x01" + name("mana") + b"\x01" + struct.pack(">I", 3))


def test_pack_carries_changed_reserves_once_and_a_receiver_follows(host, reserves_of, kind):
    apple = kind("apple", "vardo.component.Item(stack=10)")
    sender, receiver = reserves_of(), reserves_of()
    sender.resize("b", 2)
    sender.resize("a", 1)
    sender["b"].set(1, InventoryItem(apple, 7))
    stream = packed(sender)
    # a: 1 slot, its clearing recorded; b: 2 slots, both recorded (the resize cleared them).
    # New bags record nothing of their own: a sends no slot, b its one set slot.
    a = name("a") + b"\x01" + struct.pack(">IHH", 1, 0, 1)
    b = name("b") + b"\x01" + struct.pack(">IHHB", 2, 1, 1, 1) + struct.pack(">I?I", apple.content.id, False, 7)
    assert raw(stream) == b"\x02" + a + b
    receiver.unpack(fresh(stream))
    assert receiver["b"].get(1) == InventoryItem(apple, 7) and receiver["a"].size() == 1
    sender.clean()
    # A bag keeps its record of changed slots for its life: b goes again, the same.
    assert raw(packed(sender)) == b"\x01" + b

    sender["a"].set(0, InventoryItem(apple, 1))    # a slot change records the name at the pack
    assert raw(packed(sender))[:1 + len(name("a"))] == b"\x02" + name("a")


def test_a_receiver_resizes_a_reserve_of_another_size_and_ignores_unknown_removals(host, reserves_of):
    receiver = reserves_of()
    receiver.resize("a", 4)
    stream = DataStream()
    stream.writeUint8(2)
    stream.writeString("a")
    stream.writeBool(True)
    stream.writeUint32(2)
    stream.writeUint16(0)
    stream.writeUint16(2)
    stream.writeString("gone")
    stream.writeBool(False)
    receiver.unpack(stream)
    assert receiver["a"].size() == 2 and "gone" not in receiver


def test_an_observer_registered_before_its_reserve_exists(host, reserves_of, kind):
    apple = kind("apple", "vardo.component.Item(stack=10)")
    reserves = reserves_of()
    early, late = [], []
    reserves.observe("mana", lambda bagIndex, index, previous, item: early.append((index, item.quantity)))
    reserves.resize("mana", 2)
    reserves.observe("mana", lambda bagIndex, index, previous, item: late.append(index))
    reserves["mana"].set(1, InventoryItem(apple, 3))
    assert early == [(1, 3)] and late == []
    # A bag made anew under the name, here by a read, gets both.
    stream = DataStream()
    reserves.write(stream)
    reserves.read(fresh(stream), 1)
    reserves["mana"].set(0, InventoryItem(apple, 1))
    assert early[-1] == (0, 1) and late == [0]


def test_write_and_read_replace_named_reserves_and_keep_the_others(host, reserves_of, kind):
    apple = kind("apple", "vardo.component.Item(stack=10)")
    source, target = reserves_of(), reserves_of()
    source.resize("mana", 2)
    source["mana"].set(1, InventoryItem(apple, 5))
    stream = DataStream()
    source.write(stream)
    empty = struct.pack(">III", 0, 0, 0)
    assert raw(stream) == (struct.pack(">I", 1) + name("mana") + struct.pack(">I", 2) + struct.pack(">HH", 2, 1)
                           + empty + struct.pack(">III", apple.content.id, 0, 5))
    target.resize("mana", 7)
    target.resize("other", 1)
    old = target["mana"]
    target.read(fresh(stream), 1)
    assert old.size() == 7 and target["mana"].size() == 2      # a new bag in its place
    assert target["mana"].get(1) == InventoryItem(apple, 5) and target["other"].size() == 1


def test_getitem_of_a_missing_name_raises_key_error(reserves_of):
    with pytest.raises(KeyError):
        reserves_of()["nothing"]


@pytest.mark.parametrize("size, fits", [(256, True), (257, False), (0xFFFFFFFF, False)])
def test_resize_takes_at_most_256_slots(host, reserves_of, size, fits):
    reserves = reserves_of()
    if fits:
        reserves.resize("big", size)
        assert reserves["big"].size() == size
    else:
        with pytest.raises(ValueError):
            reserves.resize("big", size)
        assert "big" not in reserves and not reserves.isDirty()


def stored(size, slots_written):
    stream = DataStream()
    stream.writeUint32(1)
    stream.writeString("mana")
    stream.writeUint32(size)
    stream.writeUint16(slots_written)
    stream.writeUint16(slots_written)
    for _ in range(slots_written):
        stream.writeUint32(0)
        stream.writeUint32(0)
        stream.writeUint32(0)
    return stream


@pytest.mark.parametrize("size, slots_written, good", [
    (256, 256, True),
    (257, 256, False),              # more slots than the bag's byte index reaches
    (0xFFFFFFFF, 0, False),         # a character's u32 never allocates
    (3, 3, True),
    (3, 2, False),                  # more slots than the bytes present hold
])
def test_read_refuses_sizes_beyond_the_bounds_and_changes_nothing(host, reserves_of, size, slots_written, good):
    reserves = reserves_of()
    reserves.resize("mana", 1)
    if good:
        reserves.read(stored(size, slots_written), 1)
        assert reserves["mana"].size() == size
    else:
        with pytest.raises(RuntimeError):
            reserves.read(stored(size, slots_written), 1)
        assert reserves["mana"].size() == 1


def unpack_record(size):
    stream = DataStream()
    stream.writeUint8(1)
    stream.writeString("mana")
    stream.writeBool(True)
    stream.writeUint32(size)
    stream.writeUint16(0)
    stream.writeUint16(0)
    return stream


@pytest.mark.parametrize("size, good", [(256, True), (257, False)])
def test_unpack_takes_at_most_256_slots(reserves_of, size, good):
    reserves = reserves_of()
    if good:
        reserves.unpack(unpack_record(size))
        assert reserves["mana"].size() == 256
    else:
        with pytest.raises(RuntimeError):
            reserves.unpack(unpack_record(size))
        assert "mana" not in reserves


def test_at_most_255_reserves_counting_those_removed_since_the_last_clean(host, reserves_of):
    reserves = reserves_of()
    for number in range(255):
        reserves.resize(f"r{number:03}", 1)
    with pytest.raises(ValueError):
        reserves.resize("one more", 1)
    reserves.resize("r000", 2)                       # an existing one may still change
    stream = packed(reserves)
    assert raw(stream)[0] == 255
    receiver = reserves_of()
    receiver.unpack(fresh(stream))
    assert sum(1 for number in range(255) if f"r{number:03}" in receiver) == 255


def test_resizing_to_fewer_slots_leaves_no_change_record_past_the_bag(host, reserves_of, kind):
    apple = kind("apple", "vardo.component.Item(stack=10)")
    reserves = reserves_of()
    reserves.resize("mana", 200)
    reserves["mana"].set(150, InventoryItem(apple, 2))
    reserves.resize("mana", 2)
    stream = packed(reserves)
    assert raw(stream) == (b"\x01" + name("mana") + b"\x01" + struct.pack(">I", 2) + struct.pack(">HH", 2, 2)
                           + (b"\x00" + struct.pack(">I?I", 0, False, 0)) + (b"\x01" + struct.pack(">I?I", 0, False, 0)))
    assert reserves["mana"].size() == 2 and reserves["mana"].isEmpty()


def test_full_dirty_sends_every_slot_of_every_reserve(host, reserves_of, kind):
    apple = kind("apple", "vardo.component.Item(stack=10)")
    reserves = reserves_of()
    reserves.resize("mana", 3)
    reserves["mana"].set(2, InventoryItem(apple, 4))
    packed(reserves)
    reserves.clean()
    # The slot changed goes with every pack; fullDirty adds the others.
    assert raw(packed(reserves)) == (b"\x01" + name("mana") + b"\x01" + struct.pack(">IHHB", 3, 1, 2, 2)
                                     + struct.pack(">I?I", apple.content.id, False, 4))
    reserves.fullDirty()
    receiver = reserves_of()
    receiver.unpack(packed(reserves))
    assert receiver["mana"].get(2) == InventoryItem(apple, 4)


def test_restore_of_a_missing_reserve_does_nothing_and_an_empty_one_needs_no_handler(host, reserves_of):
    reserves = reserves_of()
    reserves.restore(reserveName="none", droppedHandler=None)
    reserves.restoreAll(droppedHandler=None)
    assert not reserves.isDirty()
    reserves.resize("empty", 2)
    reserves.restoreAll(None)
    assert "empty" not in reserves and raw(packed(reserves)) == b"\x01" + name("empty") + b"\x00"
