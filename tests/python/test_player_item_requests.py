"""The host's handling of item requests, sent as a client's scripts send them through the
host's own in-process client connection."""
import math
import types

import pytest

import vardo
from vardo import InventoryItem
from vardo import Skill, SkillType, Talent
from vardo.component import Talents
from vardo.component import Combat, CombatComponent, Inventory, Reserves, Render, Stat, Stats, Toolbar
from vardo.io import DataStream
from vardo.network import Message
from vardo.util import Vector

BAG, BAGSLOT, GEAR, SKILL, TOOLBAR, RESERVE = 1, 2, 3, 5, 6, 7


def make(game, kind, name, *definitions, position=None, world=None):
    entity = game.entity.create(kind(name, "").content)
    if world is not None:
        definitions = (Render("mods/core/ui/images/cursor.png"),) + definitions
    for definition in definitions:
        game.entity.addComponent(entity, definition)
    if world is not None:
        world.move(entity=entity, realm=world.realm, layer=7)
        entity.setPosition(position or Vector(100, 100))
    return entity


def stats(reach, **more):
    definition = Stats()
    definition.stats.append(Stat("reach", "Reach", reach, 1000, False, False))
    for name, value in more.items():
        definition.stats.append(Stat(name, name, value, 1000, False, False))
    return definition


@pytest.fixture
def host(world, kind, request):
    game = vardo.game
    extra = getattr(request, "param", {})
    goods = types.SimpleNamespace(
        apple=kind("apple", "vardo.component.Item(stack=10)"),
        berry=kind("berry", "vardo.component.Item(stack=10)"),
        pouch=kind("pouch", "vardo.component.Item(), vardo.component.Bag(capacity=3)"),
        sack=kind("sack", "vardo.component.Item(), vardo.component.Bag(capacity=3, canCarry=True)"))
    hero = make(game, kind, "hero", Inventory(bags=["", ""]), Toolbar(), stats(64, **extra.get("stats", {})), world=world)
    if extra.get("reserves"):
        game.entity.addComponent(hero, Reserves())
        hero.reserves.resize("quiver", 2)
    if extra.get("gear"):
        gear = vardo.component.Gear()
        gear.slots.append(vardo.component.GearSlot("ring", "ring", "mods/core/icon.png"))
        game.entity.addComponent(hero, gear)
    if extra.get("talents"):
        definition = Talents()
        talent = Talent("mining", "", [100, 200, 300])
        talent.skills.append(Skill("dig", SkillType.Active, "", [2, 3]))
        talent.skills.append(Skill("smelt", SkillType.Passive, "", [1]))
        definition.talents.append(talent)
        game.entity.addComponent(hero, definition)
    if extra.get("combat"):
        hero.add(CombatComponent(definition=Combat()))
    hero.inventory.addBag(0, goods.pouch)
    player = vardo.Player()
    player.info.name = "Ann"
    player.networkId = game.network.getId()
    player.entity = hero
    world.players.append(player)
    changes = []
    player.onGrabbedChange.listen(lambda p, previous, current: changes.append((previous.item, current.item)))

    def send(message, *fields):
        packet = DataStream()
        packet.writeUint8(message)
        for write, value in fields:
            getattr(packet, "write" + write)(value)
        game.network.getClient().send(packet)

    return types.SimpleNamespace(game=game, world=world, player=player, hero=hero, goods=goods, send=send,
                                 changes=changes, bag=hero.inventory.getBag(0), kind=kind)


def swap_bag(host, entity, bag, slot):
    host.send(Message.ITEM_SWAP_WITH_GRAB, ("Uint8", BAG), ("Uint32", entity.id), ("Uint32", bag),
              ("Uint32", slot & 0xFFFFFFFF))


def test_a_reset_world_takes_its_handlers_back(host, log_lines):
    host.send(Message.ITEM_DROP_GRAB)
    assert len(host.changes) == 1
    vardo.world.World.reset()
    host.send(Message.ITEM_DROP_GRAB)
    assert len(host.changes) == 1 and not any("Item request" in line for line in log_lines())


def test_picking_up_putting_down_stacking_and_swapping(host):
    apple, berry = host.goods.apple, host.goods.berry
    host.bag.set(0, InventoryItem(apple, 5))
    host.bag.set(1, InventoryItem(apple, 8))
    host.bag.set(2, InventoryItem(berry, 2))
    swap_bag(host, host.hero, 0, 0)                      # pick up 5
    assert host.player.grabbed.item.quantity == 5 and host.bag.get(0) == InventoryItem()
    assert host.player.grabbed.location == BAG and len(host.changes) == 1
    swap_bag(host, host.hero, 0, 1)                      # stack 2 onto 8, 3 stay held
    assert host.bag.get(1).quantity == 10 and host.player.grabbed.item.quantity == 3
    swap_bag(host, host.hero, 0, 1)                      # a full stack swaps
    assert host.bag.get(1).quantity == 3 and host.player.grabbed.item.quantity == 10
    swap_bag(host, host.hero, 0, 2)                      # another content swaps
    assert host.bag.get(2) == InventoryItem(apple, 10)
    assert host.player.grabbed.item == vardo.ToolItem(InventoryItem(berry, 2))
    swap_bag(host, host.hero, 0, 0)                      # put down onto an empty slot
    assert host.bag.get(0) == InventoryItem(berry, 2) and not host.player.grabbed
    assert len(host.changes) == 5


def test_minus_one_fills_an_own_bag_and_minus_two_empties_a_chest(host, log_lines):
    apple = host.goods.apple
    for slot in range(3):
        host.bag.set(slot, InventoryItem(apple, 10))
    host.player.grabbed.item = vardo.ToolItem(InventoryItem(apple, 4))
    swap_bag(host, host.hero, 0, -1)
    assert host.player.grabbed.item.quantity == 4 and host.changes == []
    chest = make(host.game, host.kind, "chest", Inventory(bags=[""]), world=host.world, position=Vector(110, 100))
    chest.inventory.addBag(0, host.goods.pouch)
    chest.inventory.getBag(0).set(1, InventoryItem(apple, 3))
    host.bag.set(2, InventoryItem())
    swap_bag(host, chest, 0, -2)
    assert chest.inventory.getBag(0).get(1) == InventoryItem() and host.bag.get(2) == InventoryItem(apple, 3)
    assert host.player.grabbed.item.quantity == 4


@pytest.mark.parametrize("case", ["unknown entity", "another player", "out of reach", "slot 9999", "slot -3"])
def test_forged_exchanges_are_refused_with_a_record(host, log_lines, case):
    apple = host.goods.apple
    chest = make(host.game, host.kind, "chest", Inventory(bags=[""]), world=host.world,
                 position=Vector(1000, 100) if case == "out of reach" else Vector(110, 100))
    chest.inventory.addBag(0, host.goods.pouch)
    chest.inventory.getBag(0).set(0, InventoryItem(apple, 3))
    target, slot = chest, 0
    if case == "unknown entity":
        target = types.SimpleNamespace(id=987654)
    elif case == "another player":
        other = vardo.Player()
        other.entity = chest
        host.world.players.append(other)
    elif case.startswith("slot"):
        slot = int(case.split()[1])
    swap_bag(host, target, 0, slot)
    assert chest.inventory.getBag(0).get(0) == InventoryItem(apple, 3) and not host.player.grabbed
    assert host.changes == []
    assert any(line.startswith("WARN|Item request of Ann refused") for line in log_lines())


def test_a_chest_just_within_reach_is_served(host):
    chest = make(host.game, host.kind, "chest", Inventory(bags=[""]), world=host.world, position=Vector(164, 100))
    chest.inventory.addBag(0, host.goods.pouch)
    chest.inventory.getBag(0).set(0, InventoryItem(host.goods.apple, 3))
    swap_bag(host, chest, 0, 0)
    assert host.player.grabbed.item.quantity == 3


def test_bag_slots_carry_only_empty_bags_and_never_the_last(host):
    host.send(Message.ITEM_SWAP_WITH_GRAB, ("Uint8", BAGSLOT), ("Uint32", 0))
    assert not host.player.grabbed                       # the last bag stays
    host.hero.inventory.addBag(1, host.goods.sack)
    host.hero.inventory.getBag(1).set(0, InventoryItem(host.goods.apple, 1))
    host.send(Message.ITEM_SWAP_WITH_GRAB, ("Uint8", BAGSLOT), ("Uint32", 1))
    assert not host.player.grabbed                       # a bag holding items stays
    host.hero.inventory.getBag(1).set(0, InventoryItem())
    host.send(Message.ITEM_SWAP_WITH_GRAB, ("Uint8", BAGSLOT), ("Uint32", 1))
    assert host.player.grabbed.location == BAGSLOT and not host.hero.inventory.exists(1)
    host.send(Message.ITEM_RETURN_GRAB)
    assert host.hero.inventory.exists(1) and not host.player.grabbed


def test_a_return_into_a_filled_slot_loses_nothing(host):
    apple, berry = host.goods.apple, host.goods.berry
    host.bag.set(0, InventoryItem(apple, 5))
    swap_bag(host, host.hero, 0, 0)
    host.bag.set(0, InventoryItem(berry, 1))
    host.bag.set(1, InventoryItem(berry, 1))
    host.bag.set(2, InventoryItem(apple, 8))
    host.send(Message.ITEM_RETURN_GRAB)
    # 2 stack onto the 8; the other bag slot has no bag, so 3 stay on the cursor.
    assert host.bag.get(0) == InventoryItem(berry, 1) and host.bag.get(2).quantity == 10
    assert host.player.grabbed.item.quantity == 3


def test_toolbar_references_and_letting_them_go(host):
    apple = host.goods.apple
    host.bag.set(0, InventoryItem(apple, 5))
    swap_bag(host, host.hero, 0, 0)
    host.send(Message.ITEM_SWAP_WITH_GRAB, ("Uint8", TOOLBAR), ("Uint16", 2), ("Uint8", 0), ("Bool", False))
    assert host.hero.toolbar.get(2, vardo.component.LEFT) == vardo.ToolItem(InventoryItem(apple, 5))
    assert host.bag.get(0) == InventoryItem(apple, 5) and not host.player.grabbed
    host.send(Message.ITEM_SWAP_WITH_GRAB, ("Uint8", TOOLBAR), ("Uint16", 2), ("Uint8", 0), ("Bool", False))
    assert host.player.grabbed.location == TOOLBAR and host.player.grabbed.item.quantity == 0
    swap_bag(host, host.hero, 0, 0)                      # the reference goes, then a pick up
    assert host.player.grabbed.item.quantity == 5 and host.player.grabbed.location == BAG


@pytest.mark.parametrize("index, side, refused", [(9, 1, False), (10, 1, True), (9, 2, True), (9, 7, True)])
def test_toolbar_entry_and_side_bounds(host, log_lines, index, side, refused):
    host.send(Message.ITEM_SWAP_WITH_GRAB, ("Uint8", TOOLBAR), ("Uint16", index), ("Uint8", side), ("Bool", True))
    assert any("refused" in line for line in log_lines()) == refused


@pytest.mark.parametrize("slot, held, expect_slot, expect_held", [
    (1, 0, 0, 1),     # the last unit moves and leaves an empty slot
    (5, 9, 4, 10),    # onto a stack with room
    (5, 10, 5, 10),   # the held stack is full: nothing moves
])
def test_splits(host, slot, held, expect_slot, expect_held):
    apple = host.goods.apple
    host.bag.set(0, InventoryItem(apple, slot))
    if held:
        host.player.grabbed.item = vardo.ToolItem(InventoryItem(apple, held))
    host.send(Message.ITEM_SPLIT, ("Uint8", BAG), ("Uint32", host.hero.id), ("Uint32", 0), ("Uint32", 0))
    assert host.bag.get(0).quantity == expect_slot and host.player.grabbed.item.quantity == expect_held
    assert host.player.grabbed.location == BAG


def test_a_split_of_another_content_moves_nothing(host):
    host.bag.set(0, InventoryItem(host.goods.apple, 3))
    host.player.grabbed.item = vardo.ToolItem(InventoryItem(host.goods.berry, 1))
    host.send(Message.ITEM_SPLIT, ("Uint8", BAG), ("Uint32", host.hero.id), ("Uint32", 0), ("Uint32", 0))
    assert host.bag.get(0).quantity == 3 and host.player.grabbed.item.quantity == 1


def reserve_request(host, message, index):
    host.send(message, ("Uint8", RESERVE), ("Uint32", host.hero.id), ("String", "quiver"), ("Uint8", index))


@pytest.mark.parametrize("host", [{"reserves": True}], indirect=True)
@pytest.mark.parametrize("message", [Message.ITEM_SWAP_WITH_GRAB, Message.ITEM_SPLIT])
def test_a_reserve_index_at_the_size_is_invalid(host, log_lines, message):
    quiver = host.hero.reserves["quiver"]
    quiver.set(1, InventoryItem(host.goods.apple, 4))
    reserve_request(host, message, 2)
    assert "WARN|Invalid GrabbedItem::RESERVE with quiver at 2" in log_lines()
    assert quiver.get(1).quantity == 4 and host.changes == []
    reserve_request(host, message, 1)
    taken = 4 if message == Message.ITEM_SWAP_WITH_GRAB else 1
    assert host.player.grabbed.location == RESERVE and host.player.grabbed.item.quantity == taken
    assert quiver.get(1).quantity == 4 - taken and len(host.changes) == 1


@pytest.mark.parametrize("host", [{"reserves": True}], indirect=True)
def test_a_return_to_a_reserve_slot_filled_since_goes_to_the_inventory(host):
    quiver = host.hero.reserves["quiver"]
    quiver.set(0, InventoryItem(host.goods.apple, 4))
    reserve_request(host, Message.ITEM_SWAP_WITH_GRAB, 0)
    quiver.set(0, InventoryItem(host.goods.berry, 1))
    host.send(Message.ITEM_RETURN_GRAB)
    assert quiver.get(0) == InventoryItem(host.goods.berry, 1) and host.bag.get(0) == InventoryItem(host.goods.apple, 4)
    assert not host.player.grabbed


def test_unique_items_neither_stack_nor_split_onto_each_other(host):
    relic = host.kind("relic", "vardo.component.Item(stack=10, unique=True)")
    host.bag.set(0, InventoryItem(relic, 1))
    host.player.grabbed.item = vardo.ToolItem(InventoryItem(relic, 1))
    host.send(Message.ITEM_SPLIT, ("Uint8", BAG), ("Uint32", host.hero.id), ("Uint32", 0), ("Uint32", 0))
    assert host.bag.get(0).quantity == 1 and host.player.grabbed.item.quantity == 1
    swap_bag(host, host.hero, 0, 0)                      # a swap, never a stack of 2
    assert host.bag.get(0).quantity == 1 and host.player.grabbed.item.quantity == 1


def grab_skill(host, skill):
    host.send(Message.ITEM_SWAP_WITH_GRAB, ("Uint8", SKILL), ("String", "mining"), ("String", skill))


@pytest.mark.parametrize("host", [{"talents": True}], indirect=True)
def test_a_skill_grabbed_over_a_held_item_sends_the_item_home_first(host):
    host.bag.set(1, InventoryItem(host.goods.apple, 4))
    swap_bag(host, host.hero, 0, 1)
    grab_skill(host, "smelt")                            # passive: not grabbed
    assert host.player.grabbed.item.quantity == 4
    grab_skill(host, "dig")
    assert host.bag.get(1) == InventoryItem(host.goods.apple, 4)
    assert host.player.grabbed.location == SKILL and host.player.grabbed.item.isSkill()


@pytest.mark.parametrize("host", [{"talents": True}], indirect=True)
@pytest.mark.parametrize("stored, bought", [(2, True), (1, False)])
def test_a_skill_costs_its_stored_points(host, log_lines, stored, bought):
    mining = host.hero.talents.get("mining")
    mining.stored.set(stored)
    host.send(Message.TALENT_PURCHASE_SKILL, ("String", "mining"), ("String", "dig"))
    assert (mining.get("dig").level == 1) == bought
    assert ("INFO|Player Ann failed attempt to learn skill dig" in log_lines()) != bought


def test_drop_grab_with_nothing_held_still_announces_once(host):
    host.send(Message.ITEM_DROP_GRAB)
    assert len(host.changes) == 1 and host.changes[0][0] == host.changes[0][1]


@pytest.mark.parametrize("target", [Vector(math.nan, 10), Vector(10, math.inf), Vector(10, -1), Vector(10, 4096)])
def test_uses_and_interactions_at_impossible_positions_are_refused(host, log_lines, target):
    host.send(Message.ITEM_USE, ("Uint16", 0), ("Vector", target), ("Uint8", 0), ("Bool", False), ("Bool", False))
    host.send(Message.ITEM_INTERACT, ("Vector", target))
    assert sum("refused" in line for line in log_lines()) == 2


def test_a_player_not_yet_spawned_reaches_nothing(world):
    assert world.realm.getInteracted(vardo.Player(), Vector(10, 10)) is None


# ---- item use ----

def use(host, index=0, side=0, target=Vector(120, 100), wall=False):
    host.send(Message.ITEM_USE, ("Uint16", index), ("Vector", target), ("Uint8", side), ("Bool", wall),
              ("Bool", False))


def holding(host, components, quantity=5):
    """An item of those components in bag slot 0 and in toolbar entry 0, left."""
    thing = host.kind("thing", components)
    host.bag.set(0, InventoryItem(thing, quantity))
    host.hero.toolbar.set(0, vardo.component.LEFT, vardo.ToolItem(InventoryItem(thing, quantity)))
    return thing


ARMED = {"combat": True}


@pytest.mark.parametrize("host, expected", [
    (ARMED, 400),
    ({**ARMED, "stats": {"SPD": 25}}, 300),
    ({**ARMED, "stats": {"SPD": -50}}, 600),
    ({**ARMED, "stats": {"SPD": 100}}, 1),
], indirect=["host"])
def test_weapon_speed_shapes_the_use_time(host, expected):
    sword = holding(host, "vardo.component.Item(useTime=400), vardo.component.Weapon()")
    seen = []
    sword.weapon.onUse.listen(lambda p, item, target, time, index, side: seen.append(time))
    use(host)
    assert seen == [expected] and host.player.useTimer.total() == expected


@pytest.mark.parametrize("host", [ARMED], indirect=True)
def test_uses_beyond_a_seconds_worth_of_use_time_are_held_back_once_logged(host, log_lines):
    sword = holding(host, "vardo.component.Item(useTime=400), vardo.component.Weapon()")
    seen = []
    sword.weapon.onUse.listen(lambda *args: seen.append(1))
    for _ in range(100):
        use(host)
    # A hundred in one step: the third swing still starts within the second, a fourth would not.
    assert seen == [1, 1, 1]
    assert sum("uses come faster" in line for line in log_lines()) == 1


@pytest.mark.parametrize("host", [ARMED], indirect=True)
def test_the_use_event_its_decrement_cancel_and_cooldown(host):
    cooled = "(lambda d: (setattr(d, 'cooldown', vardo.Cooldown('snack', 500)), d)[1])(vardo.component.Item())"
    thing = holding(host, cooled + ", vardo.component.Event()")
    answers = []

    def listener(use):
        answers.append((use["index"], use["amount"]))
        use.update(plan.pop(0))

    thing.event["use"].listen(listener)
    plan = [{"decrement": 3, "cancel": True}, {}, {}]
    use(host)
    assert host.bag.get(0).quantity == 2 and not host.hero.combat.hasCooldown(vardo.Cooldown("snack", 500))
    host.player.useTimer.update(1000)
    use(host)
    assert host.hero.combat.hasCooldown(vardo.Cooldown("snack", 500))
    host.player.useTimer.update(1000)
    use(host)                                            # the cooldown runs: refused
    assert len(answers) == 2


@pytest.mark.parametrize("host", [ARMED], indirect=True)
@pytest.mark.parametrize("state, used", [("idle", True), ("dead", False), ("casting", False)])
def test_only_a_living_player_not_casting_uses(host, state, used):
    thing = holding(host, "vardo.component.Item(), vardo.component.Event()")
    seen = []
    thing.event["use"].listen(lambda use: seen.append(1))
    if state == "dead":
        host.hero.combat.setAlive(False)
    elif state == "casting":
        host.hero.combat.status = vardo.component.CombatStatus.Casting
    use(host)
    assert bool(seen) == used


@pytest.mark.parametrize("host", [ARMED], indirect=True)
def test_a_decrement_takes_one_from_the_cursor_whatever_it_asks(host):
    thing = holding(host, "vardo.component.Item(), vardo.component.Event()")
    thing.event["use"].listen(lambda use: use.update({"decrement": 3}))
    host.player.grabbed.item = vardo.ToolItem(InventoryItem(thing, 2))
    use(host, side=2)
    assert host.player.grabbed.item.quantity == 1 and len(host.changes) == 1
    assert host.bag.get(0).quantity == 5
    host.player.useTimer.update(1000)
    use(host, side=2)
    assert not host.player.grabbed and len(host.changes) == 2


def test_closing_a_container_is_an_interaction_at_the_origin(host):
    calls = []
    chest = make(host.game, host.kind, "chest", Inventory(bags=[""]), vardo.component.Event(), world=host.world,
                 position=Vector(110, 100))
    chest.event["interact"].listen(lambda player, entity, position: calls.append((entity.id, position)))
    host.send(Message.INVENTORY_CLOSE, ("Uint32", chest.id), ("Uint32", 0))
    host.send(Message.INVENTORY_CLOSE, ("Uint32", 987654), ("Uint32", 0))
    assert calls == [(chest.id, Vector(0, 0))]


@pytest.mark.parametrize("host", [{"gear": True}], indirect=True)
def test_the_cursor_equips_and_unequips_the_senders_own_gear_only(host, log_lines):
    ring = host.kind("ring", "vardo.component.Item(stack=10), vardo.component.Equipment(slot='ring')")
    chest = make(host.game, host.kind, "chest", Inventory(bags=[""]), world=host.world, position=Vector(110, 100))
    host.player.grabbed.item = vardo.ToolItem(InventoryItem(ring, 1))
    host.send(Message.ITEM_SWAP_WITH_GRAB, ("Uint8", GEAR), ("Uint32", chest.id), ("String", "ring"))
    assert "WARN|Item request of Ann refused: gear of another entity" in log_lines()
    assert host.player.grabbed.item.quantity == 1 and host.hero.gear.ring.item == InventoryItem()
    host.send(Message.ITEM_SWAP_WITH_GRAB, ("Uint8", GEAR), ("Uint32", host.hero.id), ("String", "ring"))
    assert host.hero.gear.ring.item == InventoryItem(ring, 1) and not host.player.grabbed
    assert host.player.grabbed.location == GEAR
    host.send(Message.ITEM_SWAP_WITH_GRAB, ("Uint8", GEAR), ("Uint32", host.hero.id), ("String", "ring"))
    assert host.player.grabbed.item.quantity == 1 and host.hero.gear.ring.item == InventoryItem()


@pytest.mark.parametrize("host", [{"gear": True}], indirect=True)
def test_equipping_from_a_bag_and_unequipping_into_one(host):
    ring = host.kind("ring", "vardo.component.Item(stack=10), vardo.component.Equipment(slot='ring')")
    host.bag.set(2, InventoryItem(ring, 1))
    host.send(Message.ITEM_INVENTORY_EQUIP, ("Uint32", host.hero.id), ("Uint32", 0), ("Uint32", 2))
    assert host.hero.gear.ring.item == InventoryItem(ring, 1) and host.bag.get(2) == InventoryItem()
    for slot in range(3):
        host.bag.set(slot, InventoryItem(host.goods.apple, 10))
    host.send(Message.ITEM_UNEQUIP, ("String", "ring"))
    assert host.hero.gear.ring.item == InventoryItem(ring, 1)         # every bag full: nothing moves
    host.bag.set(1, InventoryItem())
    host.send(Message.ITEM_UNEQUIP, ("String", "ring"))
    assert host.hero.gear.ring.item == InventoryItem() and host.bag.get(1) == InventoryItem(ring, 1)


@pytest.mark.parametrize("host", [{"talents": True, "combat": True}], indirect=True)
def test_a_toolbar_skill_is_used_once_learned_and_never_from_the_cursor(host):
    mining = host.hero.talents.get("mining")
    dig = mining.get("dig")
    seen = []
    dig.onUse.listen(lambda player, level, target, index, side, entry: seen.append((level, index, side)))
    host.hero.toolbar.set(3, vardo.component.LEFT, vardo.ToolItem(mining, dig))
    use(host, index=3)
    assert seen == []                                    # level 0: not learned
    mining.stored.set(2)
    host.send(Message.TALENT_PURCHASE_SKILL, ("String", "mining"), ("String", "dig"))
    use(host, index=3)
    assert seen == [(1, 3, 0)]
    host.player.grabbed.item = vardo.ToolItem(mining, dig)
    use(host, index=3, side=2)
    assert seen == [(1, 3, 0)]


def test_dropping_the_cursor_puts_its_item_into_the_world(host):
    from vardo.world.realm import Layer
    dropped = host.world.realm.layers[Layer.Dropped]
    before = len(dropped.getNearby(Vector(100, 100), 200))
    pebble = host.kind("pebble", "vardo.component.Render('mods/core/ui/images/cursor.png'), vardo.component.Item()")
    host.player.grabbed.item = vardo.ToolItem(InventoryItem(pebble, 3))
    host.send(Message.ITEM_DROP_GRAB)
    assert not host.player.grabbed and len(host.changes) == 1
    assert len(dropped.getNearby(Vector(100, 100), 200)) == before + 1


# ---- the bounds of what a request names ----

@pytest.mark.parametrize("host", [{"gear": True}], indirect=True)
@pytest.mark.parametrize("slot, refused", [(2, False), (3, True)])
def test_an_equip_from_a_bag_names_a_slot_of_it(host, log_lines, slot, refused):
    ring = host.kind("ring", "vardo.component.Item(stack=10), vardo.component.Equipment(slot='ring')")
    host.bag.set(2, InventoryItem(ring, 1))
    host.send(Message.ITEM_INVENTORY_EQUIP, ("Uint32", host.hero.id), ("Uint32", 0), ("Uint32", slot))
    record = f"WARN|Item request of Ann refused: slot index {slot} lies outside the bag"
    assert (record in log_lines()) == refused
    assert (host.hero.gear.ring.item == InventoryItem(ring, 1)) != refused


@pytest.mark.parametrize("number, carried", [(1, True), (2, False)])
def test_a_held_bag_goes_only_into_a_bag_slot_that_exists(host, log_lines, number, carried):
    # The hero's inventory has two bag slots; the second is free.
    host.player.grabbed.item = vardo.ToolItem(InventoryItem(host.goods.sack, 1))
    host.send(Message.ITEM_SWAP_WITH_GRAB, ("Uint8", BAGSLOT), ("Uint32", number))
    assert host.hero.inventory.exists(1) == carried
    assert bool(host.player.grabbed) != carried
    if not carried:
        assert host.player.grabbed.item == vardo.ToolItem(InventoryItem(host.goods.sack, 1))
        assert f"WARN|Item request of Ann refused: bag slot {number} does not exist" in log_lines()


@pytest.mark.parametrize("host", [ARMED], indirect=True)
@pytest.mark.parametrize("side, used", [(0, True), (2, True), (3, False)])
def test_a_use_names_one_of_three_sides(host, log_lines, side, used):
    thing = holding(host, "vardo.component.Item(), vardo.component.Event()")
    host.player.grabbed.item = vardo.ToolItem(InventoryItem(thing, 2))
    seen = []
    thing.event["use"].listen(lambda use: seen.append(use["index"]))
    use(host, side=side)
    assert bool(seen) == used
    assert (f"WARN|Item request of Ann refused: side {side} does not exist" in log_lines()) != used


@pytest.mark.parametrize("host", [{"gear": True}], indirect=True)
def test_a_split_takes_only_from_the_senders_own_gear(host, log_lines):
    ring = host.kind("ring", "vardo.component.Item(stack=10), vardo.component.Equipment(slot='ring')")
    chest = make(host.game, host.kind, "chest", Inventory(bags=[""]), world=host.world, position=Vector(110, 100))
    host.player.grabbed.item = vardo.ToolItem(InventoryItem(ring, 2))
    host.send(Message.ITEM_SWAP_WITH_GRAB, ("Uint8", GEAR), ("Uint32", host.hero.id), ("String", "ring"))
    assert host.hero.gear.ring.item == InventoryItem(ring, 2) and not host.player.grabbed
    host.send(Message.ITEM_SPLIT, ("Uint8", GEAR), ("Uint32", chest.id), ("String", "ring"))
    assert "WARN|Item request of Ann refused: gear of another entity" in log_lines()
    assert host.hero.gear.ring.item == InventoryItem(ring, 2) and not host.player.grabbed
    host.send(Message.ITEM_SPLIT, ("Uint8", GEAR), ("Uint32", host.hero.id), ("String", "ring"))
    assert host.hero.gear.ring.item == InventoryItem(ring, 1) and host.player.grabbed.item.quantity == 1
