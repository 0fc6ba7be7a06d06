"""The toolbar as a modder's script and the host's item handling use it."""
import struct

import pytest

import vardo
from vardo import InventoryItem, Player, ToolItem
from vardo.component import LEFT, RIGHT, Toolbar, ToolbarItem, ToolbarSlot
from vardo.io import DataStream

from streams import raw


HERO = "vardo.component.Inventory(bags=['', '']), vardo.component.Toolbar()"



@pytest.fixture
def goods(kind):
    return {"apple": kind("apple", "vardo.component.Item(stack=10)"),
            "berry": kind("berry", "vardo.component.Item(stack=10)"),
            "pouch": kind("pouch", "vardo.component.Item(), vardo.component.Bag(capacity=3)")}


def hero_with_bag(kind, goods):
    hero = kind("hero", HERO)
    hero.inventory.addBag(0, goods["pouch"])
    return hero


def recorder(event):
    seen = []
    event.listen(lambda *args: seen.append(args))
    return seen


def test_a_new_toolbar_and_its_index_boundary(kind):
    toolbar = kind("hero", HERO).toolbar
    assert toolbar.size() == 10 and len(toolbar.tools) == 10 and toolbar.selected == 0
    assert all(toolbar.isEmpty(i, side) for i in range(10) for side in (LEFT, RIGHT))
    assert toolbar.get(9, RIGHT) == ToolItem()
    for refused in (lambda: toolbar.get(10), lambda: toolbar.get(10, LEFT), lambda: toolbar.isEmpty(10, LEFT),
                    lambda: toolbar.set(10, LEFT, ToolItem())):
        with pytest.raises(IndexError):
            refused()
    # A script that shrinks the list cannot reach past it.
    del toolbar.tools[5:]
    with pytest.raises(IndexError):
        toolbar.get(7, LEFT)


def test_the_factory_needs_the_inventory_first(game, new_entity, log_lines):
    hero = new_entity()
    # The engine's ComponentOrderError reaches scripts as a RuntimeError.
    with pytest.raises(RuntimeError):
        game.entity.addComponent(hero, Toolbar())
    assert not hero.has("toolbar")
    assert "WARN|entity->has(InventoryComponent::TYPE): a toolbar needs its entity's inventory added first" \
        in log_lines()
    game.entity.addComponent(hero, vardo.component.Inventory())
    game.entity.addComponent(hero, Toolbar())
    assert hero.toolbar.size() == 10 and hero.toolbar.getType() == "toolbar"


def test_set_takes_the_inventory_count_and_fires_once(kind, goods):
    apple, berry = goods["apple"], goods["berry"]
    hero = hero_with_bag(kind, goods)
    hero.inventory.set(0, 0, InventoryItem(apple, 3))
    hero.inventory.set(0, 2, InventoryItem(apple, 4))
    toolbar = hero.toolbar
    seen = recorder(toolbar.onChange)
    toolbar.set(2, RIGHT, ToolItem(InventoryItem(apple, 1)))
    assert toolbar.get(2, RIGHT).quantity == 7 and toolbar.isEmpty(2, LEFT)
    assert len(seen) == 1
    index, side, entry, previous, item = seen[0]
    assert (index, side, previous, item.quantity) == (2, ToolbarSlot.RIGHT, ToolItem(), 7)
    assert entry.right == toolbar.get(2, RIGHT)
    # A content the bags lack shows 0; the side still holds it.
    toolbar.set(2, LEFT, ToolItem(InventoryItem(berry, 4)))
    assert toolbar.get(2, LEFT).quantity == 0 and not toolbar.isEmpty(2, LEFT)
    assert seen[-1][3] == ToolItem()


def test_selection_is_local_and_unchecked(kind):
    toolbar = kind("hero", HERO).toolbar
    seen = recorder(toolbar.onSelectedChange)
    toolbar.selected = 0
    assert seen == []
    toolbar.selected = 12
    toolbar.selected = 12
    assert seen == [(12,)] and toolbar.selected == 12


def test_a_bag_change_refreshes_only_the_sides_of_its_content(kind, goods):
    apple, berry = goods["apple"], goods["berry"]
    hero = hero_with_bag(kind, goods)
    hero.inventory.set(0, 0, InventoryItem(apple, 3))
    hero.inventory.set(0, 1, InventoryItem(berry, 1))
    toolbar = hero.toolbar
    toolbar.set(0, LEFT, ToolItem(InventoryItem(apple, 0)))
    toolbar.set(4, RIGHT, ToolItem(InventoryItem(apple, 0)))
    toolbar.set(5, LEFT, ToolItem(InventoryItem(berry, 0)))
    seen = recorder(toolbar.onChange)
    hero.inventory.set(0, 0, InventoryItem(apple, 5))
    assert [(i, s, p.quantity, n.quantity) for i, s, _, p, n in seen] == [(0, LEFT, 5, 5), (4, RIGHT, 5, 5)]
    assert toolbar.get(5, LEFT).quantity == 1
    # Either side of the change counts: the apples replaced by a berry.
    del seen[:]
    hero.inventory.set(0, 0, InventoryItem(berry, 2))
    assert sorted((i, n.quantity) for i, _, _, _, n in seen) == [(0, 0), (4, 0), (5, 3)]


def test_a_bag_added_later_is_followed(kind, goods):
    apple = goods["apple"]
    hero = hero_with_bag(kind, goods)
    toolbar = hero.toolbar
    toolbar.set(1, LEFT, ToolItem(InventoryItem(apple, 0)))
    hero.inventory.addBag(1, goods["pouch"])
    hero.inventory.set(1, 2, InventoryItem(apple, 6))
    assert toolbar.get(1, LEFT).quantity == 6


def test_the_forms_carry_twenty_sides_and_no_selection(game, kind, goods):
    apple, berry = goods["apple"], goods["berry"]
    empty = kind("hero", HERO).toolbar
    stream = DataStream()
    empty.pack(stream)
    assert raw(stream) == struct.pack(">I?I?", 0, False, 0, False) * 10 * 2

    hero = hero_with_bag(kind, goods)
    hero.inventory.set(0, 0, InventoryItem(apple, 4))
    toolbar = hero.toolbar
    toolbar.set(0, LEFT, ToolItem(InventoryItem(apple, 0)))
    toolbar.set(9, RIGHT, ToolItem(InventoryItem(berry, 0)))
    toolbar.selected = 3
    # A script that shrank the list changes nothing in the forms.
    del toolbar.tools[9:]
    for send, receive in (("pack", "unpack"), ("write", "read")):
        stream = DataStream()
        getattr(toolbar, send)(stream)
        other = hero_with_bag(kind, goods)
        other.inventory.set(0, 1, InventoryItem(berry, 2))
        seen = recorder(other.toolbar.onChange)
        if receive == "read":
            other.toolbar.read(stream, 1)
        else:
            other.toolbar.unpack(stream)
        assert len(seen) == 20 and other.toolbar.selected == 0
        assert other.toolbar.get(0, LEFT).getContentId() == apple.content.id
        assert other.toolbar.get(0, LEFT).quantity == 0            # counted in its own inventory
        assert other.toolbar.isEmpty(9, RIGHT)
        assert all(other.toolbar.isEmpty(i, s) for i in range(1, 10) for s in (LEFT, RIGHT))


def test_a_short_record_changes_nothing(kind, goods, log_lines):
    toolbar = hero_with_bag(kind, goods).toolbar
    toolbar.set(3, LEFT, ToolItem(InventoryItem(goods["apple"], 0)))
    stream = DataStream()
    stream.writeUint32(0)
    toolbar.unpack(stream)
    assert toolbar.get(3, LEFT).getContentId() == goods["apple"].content.id
    assert "ERROR|The toolbar's record ends early; the toolbar is kept as it was" in log_lines()



def test_the_cursor_counts_after_a_refresh_but_not_after_set(world, kind, goods):
    apple = goods["apple"]
    player = Player()
    world.players.append(player)
    hero = hero_with_bag(kind, goods)
    toolbar = hero.toolbar
    hero.inventory.set(0, 0, InventoryItem(apple, 5))
    toolbar.set(0, LEFT, ToolItem(InventoryItem(apple, 0)))
    previous = vardo.GrabbedItem()
    player.grabbed.item = ToolItem(InventoryItem(apple, 2))
    player.onGrabbedChange.invoke(player, previous, player.grabbed)
    assert toolbar.get(0, LEFT).quantity == 7
    toolbar.set(0, LEFT, ToolItem(InventoryItem(apple, 0)))
    assert toolbar.get(0, LEFT).quantity == 5
    hero.inventory.set(0, 1, InventoryItem(apple, 1))
    assert toolbar.get(0, LEFT).quantity == 8
