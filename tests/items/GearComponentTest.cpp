/*
 * Exercises how a gear puts on, swaps, merges, consumes and takes off equipment, and which script
 * hooks run on the way. The fixture builds a gear, a player and a script; `equipment` makes items
 * whose hooks append to the script's list `calls`, and `calls()` reads and empties that list.
 * Tests act on the gear, then look at the item handed back, the item left in the slot and the
 * hooks in their order. Since reading the list clears it, the place of a `calls()` decides which
 * steps a check covers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include <log4cplus/loglevel.h>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/characters/CombatComponent.h"
#include "vd/characters/Player.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/items/EquipmentComponent.h"
#include "vd/items/GearComponent.h"
#include "vd/items/ItemComponent.h"
#include "vd/network/NetworkManager.h"

namespace bp = boost::python;
using namespace vd;

namespace {

// A gear of two "ring" slots and one "head" slot, owned by a player of a given level,
// with hooks that record their calls in the script's list `calls`.
class GearTest : public testing::Test {
protected:
    void SetUp() override
    {
        network.setupPassthrough();
        // The returned dict serves as the functions' globals: `called` looks up `calls` and
        // `allow` when it runs, so a test can flip `allow` or swap in a new list after the hooks
        // have been made.
        script = test::runScript("calls = []\n"
                                 "allow = True\n"
                                 "def hook(name):\n"
                                 "    def called(*args):\n"
                                 "        calls.append(name)\n"
                                 "        return allow\n"
                                 "    return called\n"
                                 "def failing(*args):\n"
                                 "    raise ValueError('attribute broke')\n"
                                 "class Attribute:\n"
                                 "    def onEquip(self, *args): calls.append('attribute.onEquip')\n"
                                 "    def onUnequip(self, *args): calls.append('attribute.onUnequip')\n"
                                 "class Broken:\n"
                                 "    onEquip = onUnequip = staticmethod(failing)\n");
        GearDefinition definition;
        // Slot order matters: with both ring slots taken, an unnamed equip swaps with the one
        // defined first, ring1.
        for (const char* name : {"ring1", "ring2"}) {
            definition.slots.push_back(boost::make_shared<GearSlot>(name, "ring", L"mods/core/ring.png"));
        }
        definition.slots.push_back(boost::make_shared<GearSlot>("head", "head", L"mods/core/head.png"));
        gear = boost::make_shared<GearComponent>(definition);
        player = boost::make_shared<Player>();
        player->entity = boost::make_shared<Entity>("hero", 900, nullptr);
        combat = boost::make_shared<CombatComponent>();
        player->entity->add(combat);
        // The gear knows its player, but the player's entity does not hold the gear yet; a test
        // that goes through the player has to add it.
        gear->player = player;
    }

    void TearDown() override
    {
        // A gear on its player's entity holds the player; a leaving player lets go of it so.
        gear->destroy();
        network.reset();
    }

    // An equipment item of the category; stackable items share their content's prototype.
    Item equipment(const std::string& category, std::uint32_t quantity, bool unique = false,
                   std::uint32_t levelRequired = 0, std::uint32_t contentId = 31)
    {
        // Each call makes its own content and entity, so two stacks that merge in the tests are
        // matched by content id and not by pointer.
        auto content = boost::make_shared<Content>(contentId, "gear", "piece.ce");
        // A unique item gets an entity id of its own; stackable ones share id 0, as a prototype
        // does.
        auto entity = boost::make_shared<Entity>("piece", unique ? ++nextId : 0, content);
        ItemDefinition item;
        // The merge cases count on this limit: 7 held and 5 given fill the stack to 10 and leave
        // 2.
        item.stack = 10;
        item.unique = unique;
        entity->add(boost::make_shared<ItemComponent>(item));
        EquipmentDefinition definition(category, levelRequired);
        definition.onEquip = script["hook"]("onEquip");
        definition.onUnequip = script["hook"]("onUnequip");
        auto made = boost::make_shared<EquipmentComponent>(definition, boost::weak_ptr<EquipmentSystem>());
        entity->add(made);
        made->attributes.push_back(script["Attribute"]());
        // Holding the entity here keeps it alive for the whole test, even after a slot or an item
        // lets go of it.
        kept.push_back(entity);
        return Item(entity, content, quantity);
    }

    // Returns the hooks run since the last call as Python's text of the list, such as
    // "['onEquip']", then starts a new list. Called for its effect alone, it drops hooks that the
    // next check should not see.
    std::string calls()
    {
        std::string text = bp::extract<std::string>(bp::str(script["calls"]))();
        script["calls"] = bp::list();
        return text;
    }

    // Members are destroyed in reverse order, so the entities, the player and the gear, which may
    // hold Python hooks, go before the script, and the network manager goes last.
    NetworkManager network;
    bp::dict script;
    boost::shared_ptr<GearComponent> gear;
    boost::shared_ptr<Player> player;
    boost::shared_ptr<CombatComponent> combat;
    std::vector<boost::shared_ptr<Entity>> kept;
    // Shared by all tests of the process, so no two unique items get the same entity id; the first
    // is 6001.
    static inline std::uint32_t nextId = 6000;
};

// An equip that displaces nothing hands back an empty item, while a swap hands back the item that
// was in the slot.
TEST_F(GearTest, EquippingFillsTheFreeSlotsOfTheCategoryThenSwapsWithTheFirst)
{
    const Item first = equipment("ring", 1, true);
    const Item second = equipment("ring", 1, true);
    const Item third = equipment("ring", 1, true);
    EXPECT_FALSE(gear->equip(first, "").isItem());
    EXPECT_EQ(calls(), "['attribute.onEquip', 'onEquip']");
    EXPECT_FALSE(gear->equip(second, "").isItem());
    // Drops the second ring's hooks, so that the check after the swap sees the swap alone.
    calls();
    EXPECT_EQ(gear->get("ring1")->item, first);
    EXPECT_EQ(gear->get("ring2")->item, second);
    // Both taken: the unique third swaps with the first slot, after its unequip hooks.
    EXPECT_EQ(gear->equip(third, ""), first);
    EXPECT_EQ(calls(), "['attribute.onUnequip', 'onUnequip', 'attribute.onEquip', 'onEquip']");
    EXPECT_EQ(gear->get("ring1")->item, third);
    // The set gathers the slots touched by all three equips; ring1 was filled and then swapped but
    // counts once.
    EXPECT_EQ(gear->changedSlots, (std::set<std::string>{"ring1", "ring2"}));
}

TEST_F(GearTest, StackableEquipmentMergesWithoutHooks)
{
    struct Case {
        std::uint32_t held, given;
        std::uint32_t after, remainder;
    };
    for (const Case& c : {Case{7, 5, 10, 2}, Case{7, 3, 10, 0}, Case{2, 3, 5, 0}}) {
        SCOPED_TRACE(std::to_string(c.held) + " + " + std::to_string(c.given));
        // gtest has already run SetUp before the body and runs TearDown again after it, so both
        // must bear being repeated. The fresh gear keeps one case's stacks out of the next.
        GearTest::SetUp();
        // Writing the slot directly runs no hook, so the list is still empty when the equip under
        // test begins.
        gear->get("ring1")->item = equipment("ring", c.held);
        // Another content id in the second ring slot: the 2 left over from 7 + 5 must neither
        // merge with this stack nor replace it, but come back.
        gear->get("ring2")->item = equipment("ring", 4, false, 0, 32);
        const Item back = gear->equip(equipment("ring", c.given), "");
        EXPECT_EQ(gear->get("ring1")->item.quantity, c.after);
        EXPECT_EQ(back.isItem(), c.remainder != 0);
        EXPECT_EQ(back.quantity, c.remainder);
        EXPECT_EQ(calls(), "[]");
        // Named, into the slot of the same content, the same way.
        gear->get("ring1")->item.quantity = c.held;
        EXPECT_EQ(gear->equip(equipment("ring", c.given), "ring1").quantity, c.remainder);
        EXPECT_EQ(calls(), "[]");
        GearTest::TearDown();
    }
}

TEST_F(GearTest, AnItemNoSlotTakesComesBackAndLeavesTheGearClean)
{
    // Starts from a clean state, so that a dirty flag or a changed slot seen below could come only
    // from the refused equips.
    gear->clean();
    const Item boots = equipment("feet", 1, true);
    EXPECT_EQ(gear->equip(boots, ""), boots);
    // The apple's entity has no equipment component, unlike the boots, which have one of a
    // category that no slot takes.
    const Item apple(boost::make_shared<Entity>("apple", 0, boost::make_shared<Content>(40, "food", "apple.ce")),
                     boost::make_shared<Content>(40, "food", "apple.ce"), 3);
    EXPECT_EQ(gear->equip(apple, "").quantity, 3u);
    EXPECT_FALSE(gear->isDirty());
    EXPECT_TRUE(gear->changedSlots.empty());
    EXPECT_FALSE(gear->canEquip(boots, ""));
    EXPECT_FALSE(gear->canEquip(apple, ""));
    // A slot name the gear does not know throws in `equip`, whereas `canEquip` answers false and
    // `consume` hands back the full amount.
    EXPECT_THROW(gear->equip(equipment("ring", 1, true), "finger"), util::KeyError);
}

TEST_F(GearTest, TheRequiredLevelAndTheHook)
{
    struct Case {
        std::uint32_t required, level;
        bool allowed;
    };
    // Exactly 1 is never checked.
    for (const Case& c : {Case{1, 0, true}, Case{2, 1, false}, Case{2, 2, true}, Case{0, 0, true}}) {
        SCOPED_TRACE(std::to_string(c.required) + " at " + std::to_string(c.level));
        combat->setLevel(c.level);
        // The slots stay empty because `canEquip` only asks, so the level alone decides: 2 at
        // level 1 is refused, 2 at level 2 is enough.
        EXPECT_EQ(gear->canEquip(equipment("ring", 1, true, c.required), ""), c.allowed);
    }
    // No level is required of this ring, which leaves its own hook as the one thing that can
    // refuse it.
    Item ring = equipment("ring", 1, true);
    boost::static_pointer_cast<EquipmentComponent>(ring.entity->get("equipment"))->definition.canEquip =
        script["hook"]("canEquip");
    script["allow"] = false;
    EXPECT_FALSE(gear->canEquip(ring, "ring2"));
    EXPECT_EQ(calls(), "['canEquip']");
    script["allow"] = true;
    EXPECT_TRUE(gear->canEquip(ring, "ring2"));
    // The hook would still allow the ring, but an unknown slot name is refused all the same.
    EXPECT_FALSE(gear->canEquip(ring, "finger"));
}

TEST_F(GearTest, ThePlayerEquipsThroughItsGear)
{
    const Item helmet = equipment("head", 1, true);
    // The player looks for the gear on its entity; the gear's own pointer to the player is not
    // enough.
    EXPECT_FALSE(player->canEquip("head", helmet));
    player->entity->add(gear);
    EXPECT_TRUE(player->canEquip("head", helmet));
    // The slot named must also be the equipment's category.
    EXPECT_FALSE(player->canEquip("ring1", equipment("ring", 1, true)));
    // An empty item stands for taking something off, and is accepted even for a slot that does not
    // exist.
    EXPECT_TRUE(player->canEquip("nowhere", Item()));
    // `held` goes in and out: `equip` puts it into the slot and leaves in it what the slot held
    // before. The first call empties it, the second, made with the empty item, takes the helmet
    // back.
    Item held = helmet;
    EXPECT_TRUE(player->equip("head", held));
    EXPECT_FALSE(held.isItem());
    EXPECT_EQ(gear->get("head")->item, helmet);
    EXPECT_TRUE(player->equip("head", held));
    EXPECT_EQ(held, helmet);
    EXPECT_FALSE(gear->get("head")->item.isItem());
}

TEST_F(GearTest, ADisabledSlotKeepsItsItem)
{
    const Item held = equipment("head", 1, true);
    gear->equip(held, "head");
    gear->disable("head");
    // Forgets the hooks of the equip above, so the empty list checked later covers everything done
    // while the slot is disabled.
    calls();
    EXPECT_FALSE(gear->unequip("head").isItem());
    EXPECT_EQ(gear->get("head")->item, held);
    EXPECT_FALSE(gear->canEquip(equipment("head", 1, true), "head"));
    EXPECT_FALSE(gear->canEquip(equipment("head", 1, true), ""));
    // Equipping over it would lose the held item: refused, no hook.
    const Item other = equipment("head", 1, true);
    EXPECT_EQ(gear->equip(other, "head"), other);
    EXPECT_EQ(gear->equip(other, ""), other);
    EXPECT_EQ(gear->get("head")->item, held);
    EXPECT_EQ(calls(), "[]");
    // Nor does consuming its whole stack count anything as taken.
    gear->get("head")->item = equipment("head", 5);
    // Taking the last of a stack goes through unequip, which a disabled slot refuses; all 5 are
    // therefore reported back as not taken.
    EXPECT_EQ(gear->consume("head", 5), 5u);
    EXPECT_EQ(gear->get("head")->item.quantity, 5u);
    gear->enable("head");
    EXPECT_EQ(gear->unequip("head").quantity, 5u);
}

// `consume` returns the amount it could not take. Of a stack of 5, asking 3 leaves 2 and runs no
// hook; asking 7 takes 5, returns 2 and runs the unequip hooks once.
TEST_F(GearTest, ConsumeTakesFromTheStackAndEmptiesThroughUnequip)
{
    struct Case {
        std::uint32_t asked, back, left;
        const char* hooks;
    };
    const Case cases[] = {
        {3, 0, 2, "[]"},
        {5, 0, 0, "['attribute.onUnequip', 'onUnequip']"},
        {7, 2, 0, "['attribute.onUnequip', 'onUnequip']"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        gear->get("ring1")->item = equipment("ring", 5);
        calls();
        EXPECT_EQ(gear->consume("ring1", c.asked), c.back);
        EXPECT_EQ(gear->get("ring1")->item.quantity, c.left);
        EXPECT_EQ(calls(), c.hooks);
    }
    gear->get("ring2")->item = equipment("ring", 1, true);
    // A unique item is not a stack to take from: the amount comes back whole and the item stays.
    EXPECT_EQ(gear->consume("ring2", 1), 1u);
    EXPECT_TRUE(gear->get("ring2")->item.isItem());
    EXPECT_EQ(gear->consume("finger", 4), 4u);
    // The last case emptied ring1, so nothing can be taken from it; an unknown slot, just above,
    // gives the same answer without throwing.
    EXPECT_EQ(gear->consume("ring1", 4), 4u);
}

TEST_F(GearTest, FailingAttributesAreLoggedAndTheOperationGoesOn)
{
    test::LogCapture log;
    Item ring = equipment("ring", 1, true);
    auto equipmentOfRing = boost::static_pointer_cast<EquipmentComponent>(ring.entity->get("equipment"));
    // The broken attribute goes first, so the working one being recorded proves that the loop
    // carries on after a failure.
    equipmentOfRing->attributes.insert(equipmentOfRing->attributes.begin(), script["Broken"]());
    gear->equip(ring, "");
    EXPECT_EQ(gear->unequip("ring1"), ring);
    EXPECT_EQ(calls(), "['attribute.onEquip', 'onEquip', 'attribute.onUnequip', 'onUnequip']");
    for (const char* failure : {"Failed to equip item attribute: ", "Failed to unequip item: "}) {
        // One broken attribute was called once each way, hence exactly one record for each text.
        const std::vector<test::LogRecord> found = log.find(failure);
        ASSERT_EQ(found.size(), 1u) << failure;
        EXPECT_EQ(found[0].level, log4cplus::WARN_LOG_LEVEL);
        EXPECT_NE(found[0].message.find("attribute broke"), std::string::npos);
    }
    // The equipment's own hooks are not caught, and no item is lost to them: the one in the
    // slot stays there, the caller keeps its own.
    const Item worn = equipment("ring", 1, true);
    gear->equip(worn, "ring1");
    equipmentOfRing->definition.onEquip = script["failing"];
    EXPECT_THROW(gear->equip(ring, "ring1"), bp::error_already_set);
    // Catching the C++ exception leaves Python's error indicator set; uncleared, it could surface
    // in a later, unrelated Python call.
    PyErr_Clear();
    EXPECT_EQ(gear->get("ring1")->item, worn);
    // Now the worn ring's own hook fails, which must stop the unequip before the slot is emptied.
    boost::static_pointer_cast<EquipmentComponent>(worn.entity->get("equipment"))->definition.onUnequip =
        script["failing"];
    EXPECT_THROW(gear->unequip("ring1"), bp::error_already_set);
    PyErr_Clear();
    EXPECT_EQ(gear->get("ring1")->item, worn);
}

TEST_F(GearTest, WithoutAPlayerNoHookRuns)
{
    gear->player.reset();
    const Item ring = equipment("ring", 1, true, 5);
    EXPECT_FALSE(gear->canEquip(ring, ""));
    // The item is stored although `canEquip` has just refused it: without a player the gear still
    // moves items, only silently.
    gear->equip(ring, "");
    EXPECT_EQ(gear->unequip("ring1"), ring);
    EXPECT_EQ(calls(), "[]");
}

}  // namespace
