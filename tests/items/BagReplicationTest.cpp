#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "support/Components.h"
#include "vd/characters/Player.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/Item.h"
#include "vd/items/ItemBag.h"
#include "vd/network/Message.h"
#include "vd/world/GameStateData.h"
#include "vd/world/ItemCommunication.h"
#include "world/WorldFixture.h"

using namespace vd;

namespace {

std::string bytesOf(const DataStream& stream) { return std::string(stream.data(), stream.size()); }

// A host's player with a pouch, and the copies its guests hold of it.
class BagReplicationTest : public test::WorldFixture {
protected:
    void SetUp() override
    {
        WorldFixture::SetUp();
        mods.content("stones/items/apple.ce", "apple", "[vardo.component.Item(stack=10)]");
        mods.content("stones/items/pear.ce", "pear", "[vardo.component.Item(stack=10)]");
        mods.content("stones/items/pouch.ce", "pouch", "[vardo.component.Item(), vardo.component.Bag(capacity=3)]");
        mods.content("stones/items/sack.ce", "sack",
                     "[vardo.component.Item(), vardo.component.Bag(capacity=3, canCarry=True)]");
        mods.content("stones/items/relic.ce", "relic", "[vardo.component.Item(unique=True)]");
        mods.content("stones/items/satchel.ce", "satchel",
                     "[vardo.component.Item(unique=True), vardo.component.Bag(capacity=4)]");
        mods.content("stones/heroes/hero.ce", "hero", "[vardo.component.Inventory(bags=['pouch'])]");
        world = World::create(game, "alpha", TileVector(512, 256));
    }

    boost::shared_ptr<Entity> hero() const
    {
        return game->getEntityManager()->createEntity(game->getContentStash()->get("hero"));
    }

    boost::shared_ptr<Entity> kind(const std::string& name) const
    {
        return game->getEntityManager()->getContentEntity(name);
    }

    static InventoryComponent& inventoryOf(const boost::shared_ptr<Entity>& entity)
    {
        return *entity->getComponent<InventoryComponent>();
    }

    // Every slot of every bag as "bag.slot=content x quantity", empty slots left out.
    static std::vector<std::string> contents(const boost::shared_ptr<Entity>& entity)
    {
        std::vector<std::string> seen;
        const InventoryComponent& inventory = inventoryOf(entity);
        for (std::uint32_t b = 0; b < inventory.getCapacity(); ++b) {
            boost::shared_ptr<ItemBag> bag = inventory.getBag(b);
            if (!bag) {
                seen.push_back(std::to_string(b) + "=no bag");
                continue;
            }
            for (std::uint32_t slot = 0; slot < bag->size(); ++slot) {
                const Item item = bag->get(slot);
                if (item.quantity > 0) {
                    seen.push_back(std::to_string(b) + "." + std::to_string(slot) + "=" +
                                   (item.content ? item.content->getName() : "?") + " x" +
                                   std::to_string(item.quantity));
                }
            }
        }
        return seen;
    }

    // The entity whole, as an arriving guest's full state or an admission carries it.
    static void sendWhole(const boost::shared_ptr<Entity>& from, const boost::shared_ptr<Entity>& to)
    {
        DataStream whole;
        from->pack(whole);
        to->unpack(whole);
    }

    // The step's change collection: the entity's changed components, then it is cleaned.
    static void collect(const boost::shared_ptr<Entity>& from, const std::vector<boost::shared_ptr<Entity>>& copies)
    {
        if (from->getDirty().empty()) {
            return;
        }
        DataStream change;
        UpdateEntityState::writeEntry(from->getId(), *from, from->getDirty(), change);
        for (const boost::shared_ptr<Entity>& copy : copies) {
            DataStream read(change);
            read.rewind();
            read.readUint32();
            copy->unpack(read);
        }
    }

    boost::shared_ptr<World> world;
};

}  // namespace

// Packing takes nothing from the records: the second pack of a bag and of an inventory
// gives the bytes of the first, with changed slots and a new bag alike.
TEST_F(BagReplicationTest, TwoPacksGiveTheSameBytes)
{
    boost::shared_ptr<Entity> owner = hero();
    InventoryComponent& inventory = inventoryOf(owner);
    inventory.setCapacity(2);
    inventory.getBag(0)->set(1, Item(kind("apple"), 5));
    inventory.addBag(1, kind("pouch"));
    inventory.getBag(1)->set(2, Item(kind("pear"), 3));

    DataStream bagFirst, bagSecond;
    inventory.getBag(0)->pack(bagFirst, game->getContentStash());
    inventory.getBag(0)->pack(bagSecond, game->getContentStash());
    EXPECT_EQ(bytesOf(bagFirst), bytesOf(bagSecond));
    EXPECT_EQ(inventory.getBag(0)->getChangedSlots(), (std::set<std::uint32_t>{1}));

    DataStream first, second;
    inventory.pack(first);
    inventory.pack(second);
    EXPECT_EQ(bytesOf(first), bytesOf(second));
    EXPECT_EQ(inventory.getChangedBags(), (std::set<std::uint32_t>{1}));

    // clean after the replication step takes the bag records, and the bags keep theirs.
    inventory.clean();
    EXPECT_TRUE(inventory.getChangedBags().empty());
    EXPECT_EQ(inventory.getBag(1)->getChangedSlots(), (std::set<std::uint32_t>{2}));
}

// Admitting a guest packs every present player's entity whole. A bag change of guest A in
// that step, made before or after the step's collection, or a new bag put in A's slot,
// reaches A's copy all the same, and the admitted guest's copy is whole too.
TEST_F(BagReplicationTest, AGuestsBagChangeReachesItWhateverAdmissionsHappenInTheStep)
{
    struct Case {
        const char* name;
        bool changeBeforeCollection;
        bool newBag;
    };
    const Case cases[] = {
        {"changed before the collection", true, false},
        {"changed after the collection", false, false},
        {"a new bag, before the collection", true, true},
        {"a new bag, after the collection", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boost::shared_ptr<Entity> onHost = hero();
        boost::shared_ptr<Entity> ownersCopy = hero();
        boost::shared_ptr<Entity> earlierCopy = hero();
        inventoryOf(onHost).getBag(0)->set(0, Item(kind("pear"), 2));
        sendWhole(onHost, ownersCopy);
        sendWhole(onHost, earlierCopy);
        collect(onHost, {ownersCopy, earlierCopy});
        ASSERT_EQ(contents(ownersCopy), contents(onHost));

        const std::function<void()> change = [&] {
            InventoryComponent& inventory = inventoryOf(onHost);
            if (c.newBag) {
                inventory.removeBag(0);
                inventory.addBag(0, kind("pouch"));
                inventory.getBag(0)->set(2, Item(kind("pear"), 7));
            }
            inventory.getBag(0)->set(1, Item(kind("apple"), 5));
        };
        if (c.changeBeforeCollection) {
            change();
        } else {
            collect(onHost, {ownersCopy, earlierCopy});
            change();
        }
        boost::shared_ptr<Entity> admittedCopy = hero();
        sendWhole(onHost, admittedCopy);
        collect(onHost, {ownersCopy, earlierCopy, admittedCopy});
        // The next step's collection, with nothing changed meanwhile.
        collect(onHost, {ownersCopy, earlierCopy, admittedCopy});

        const std::vector<std::string> expected = contents(onHost);
        EXPECT_EQ(expected.size(), 2u);
        EXPECT_EQ(contents(ownersCopy), expected);
        EXPECT_EQ(contents(earlierCopy), expected);
        EXPECT_EQ(contents(admittedCopy), expected);
        for (const auto& entity : {onHost, ownersCopy, earlierCopy, admittedCopy}) {
            entity->destroy(false);
        }
    }
}

// A guest's record of its inventory is read into the bag slots its body has and each bag's
// own slots: a unique item is built only where it lands. Records beyond the slots, a bag
// record past the body's bag slots or a slot past its bag's size, are read past and build
// nothing.
TEST_F(BagReplicationTest, ARecordBuildsOnlyWhatLandsInTheBodysSlots)
{
    boost::shared_ptr<Entity> sender = hero();
    InventoryComponent& claimed = inventoryOf(sender);
    claimed.setCapacity(2);
    claimed.addBag(0, game->getEntityManager()->createEntity(game->getContentStash()->get("satchel")));
    claimed.addBag(1, game->getEntityManager()->createEntity(game->getContentStash()->get("satchel")));
    // Six slots claimed for a bag of four; slots 3 and 5 hold a relic each.
    claimed.getBag(0)->getItems().resize(6);
    for (std::uint32_t slot : {3u, 5u}) {
        claimed.getBag(0)->getItems()[slot] =
            Item(game->getEntityManager()->createEntity(game->getContentStash()->get("relic")), 1);
    }
    claimed.getBag(1)->set(0, Item(game->getEntityManager()->createEntity(game->getContentStash()->get("relic")), 1));
    DataStream record;
    claimed.write(record);

    // The body has one bag slot.
    boost::shared_ptr<Entity> body = hero();
    EntityManager::Budget budget(*game->getEntityManager(), 100);
    {
        InventoryComponent::OwnSizes own;
        inventoryOf(body).read(record, 1);
    }
    EXPECT_TRUE(record.good());
    // The satchel of slot 0 and the relic of its slot 3.
    EXPECT_EQ(budget.made().size(), 2u);
    const InventoryComponent& read = inventoryOf(body);
    ASSERT_EQ(read.getCapacity(), 1u);
    ASSERT_TRUE(read.getBag(0));
    EXPECT_EQ(read.getBag(0)->size(), 4u);
    EXPECT_EQ(contents(body), std::vector<std::string>{"0.3=relic x1"});
}

// The guest's own swap requests put a sack into its second bag slot and take it out again,
// each in a step in which another component of its player changed too: the record of the
// bag slot reaches the owner with that component's, and its copy stays the host's.
TEST_F(BagReplicationTest, ABagSlotSwappedInAStepWithOtherChangesReachesTheOwner)
{
    constexpr std::uint16_t MOOD = 60;
    boost::shared_ptr<Entity> onHost = hero();
    boost::shared_ptr<Entity> ownersCopy = hero();
    auto mood = boost::make_shared<test::ValueComponent>("mood", MOOD);
    auto moodCopy = boost::make_shared<test::ValueComponent>("mood", MOOD);
    onHost->add(mood);
    ownersCopy->add(moodCopy);
    inventoryOf(onHost).setCapacity(2);
    sendWhole(onHost, ownersCopy);
    collect(onHost, {ownersCopy});
    ASSERT_EQ(contents(ownersCopy), contents(onHost));

    auto player = boost::make_shared<Player>();
    player->networkId = NetworkId::fromText("42");
    player->entity = onHost;
    world->players.push_back(player);
    boost::shared_ptr<Entity> sack = game->getEntityManager()->createEntity(game->getContentStash()->get("sack"));
    player->grabbed.item.entity = sack;
    player->grabbed.item.content = sack->getContent();
    player->grabbed.item.quantity = 1;
    player->grabbed.location = GrabbedItem::BAG;

    ItemCommunication& items = *world->getItemCommunication();
    auto swapSlot = [&] {
        DataStream request;
        request.writeUint8(GrabbedItem::BAGSLOT);
        request.writeUint32(1);
        request.rewind();
        items.handleSwapWithGrab(player->networkId, request);
    };
    auto step = [&](const std::function<void()>& change) {
        mood->value += 1;
        mood->dirty();
        change();
        collect(onHost, {ownersCopy});
    };

    step(swapSlot);
    ASSERT_TRUE(inventoryOf(onHost).getBag(1));
    EXPECT_EQ(contents(ownersCopy), contents(onHost));
    // Filled and emptied in steps of their own: the owner's copy has the sack to fill.
    step([&] { inventoryOf(onHost).getBag(1)->set(0, Item(kind("apple"), 3)); });
    EXPECT_EQ(contents(ownersCopy), contents(onHost));
    step([&] { inventoryOf(onHost).getBag(1)->clear(0); });
    EXPECT_EQ(contents(ownersCopy), contents(onHost));

    step(swapSlot);
    ASSERT_FALSE(inventoryOf(onHost).getBag(1));
    EXPECT_EQ(player->grabbed.item.entity, sack);
    EXPECT_EQ(contents(ownersCopy), contents(onHost));
    EXPECT_EQ(moodCopy->value, mood->value);
    world->players.clear();
}
