/*
 * Checks what becomes of the items in a reserve when it is restored: they go to the owner's
 * inventory as far as they fit, and the rest drops into the realm. The fixture builds a small
 * world from script content, with a hero that has a body and a one-slot bag, and a ghost that has
 * neither. Each test fills reserves, restores them and then looks at the bag, the realm's dropped
 * entities and what is left of the reserve.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/characters/Player.h"
#include "vd/characters/ReservesComponent.h"
#include "vd/items/DroppedComponent.h"
#include "vd/items/DroppedHandler.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/Item.h"
#include "vd/items/ItemBag.h"
#include "vd/physics/PhysicsComponent.h"
#include "world/WorldFixture.h"

namespace bp = boost::python;
using namespace vd;

namespace {

// A picture of no size at the entity's position.
class ShapeSystem : public Subsystem {
public:
    // The shape definition carries no picture, so the arguments after the entity go unused.
    void create(boost::shared_ptr<Entity> entity, const std::string&, bp::object) override
    {
        entity->addRender(boost::make_shared<RenderComponent>());
    }
};

// A hosting world with heroes whose one bag holds a single item, and apples.
class ReservesRestoreTest : public test::WorldFixture {
protected:
    void SetUp() override
    {
        WorldFixture::SetUp();
        // The clock reads a member of this fixture, so time stands still at 5000 unless a test
        // changes now.
        DroppedComponent::setClock([this] { return now; });
        // A Python expression for a one-off definition class whose type, 'shape', is the one
        // ShapeSystem is registered for below.
        const std::string shape = "(type('Shape', (vardo.component.ComponentDefinition,), "
                                  "{'getType': lambda self: 'shape'})())";
        mods.content("stones/items/apple.ce", "apple", "[vardo.component.Item(stack=10), " + shape + "]");
        // A pouch is both an item and a bag, so it serves as the hero's bag and as the thing that
        // fills it.
        mods.content("stones/items/pouch.ce", "pouch", "[vardo.component.Item(), vardo.component.Bag(capacity=1)]");
        // The body's centre lies 8 right of and 16 below the entity's position.
        mods.content("stones/heroes/hero.ce", "hero",
                     "[" + shape +
                         ", vardo.component.Physics(body=vardo.util.Rect(0, 0, 16, 32)),"
                         " vardo.component.Inventory(bags=['pouch']), vardo.component.Reserves()]");
        // It has no Item definition either, so a ghost also serves as the thing the handler
        // refuses to drop.
        mods.content("stones/heroes/ghost.ce", "ghost", "[" + shape + ", vardo.component.Reserves()]");
        world = World::create(game, "alpha", TileVector(512, 256));
        game->registerSubsystem(boost::make_shared<ShapeSystem>(), "shape", "shape");
        realm = world->realm;
    }

    void TearDown() override
    {
        // The clock set in SetUp captures this and must not outlive the fixture.
        DroppedComponent::setClock(DroppedComponent::Clock());
        WorldFixture::TearDown();
    }

    boost::shared_ptr<Entity> place(const std::string& content, const Vector& position)
    {
        auto made = boost::make_shared<Player>();
        made->entity = game->getEntityManager()->createEntity(game->getContentStash()->get(content));
        made->entity->setInitialPosition(position);
        realm->add(made);
        return made->entity;
    }

    Item apples(std::uint32_t quantity) const
    {
        return Item(game->getEntityManager()->getContentEntity("apple"), quantity);
    }

    std::uint64_t now = 5000;
    boost::shared_ptr<World> world;
    boost::shared_ptr<Realm> realm;
};

}  // namespace

TEST_F(ReservesRestoreTest, AFullInventoryGetsNothingAndEveryItemDropsAtTheBodyCentre)
{
    boost::shared_ptr<Entity> hero = place("hero", Vector(1000, 900));
    const Vector center = hero->getComponent<PhysicsComponent>()->getCenter();
    ASSERT_EQ(center, Vector(1008, 916));
    // The hero's single slot is taken by a pouch, so no apple fits.
    hero->getComponent<InventoryComponent>()->getBag(0)->set(
        0, Item(game->getEntityManager()->getContentEntity("pouch"), 1));
    auto reserves = hero->getComponent<ReservesComponent>();
    ASSERT_TRUE(reserves->resize("mana", 3));
    reserves->get("mana")->set(0, apples(4));
    // Slot 1 stays empty and must drop nothing: two filled slots give two dropped entities.
    reserves->get("mana")->set(2, apples(7));
    // Clears the marks left by filling the reserve, so that isDirty below shows the effect of
    // restore.
    reserves->clean();

    reserves->restore("mana", realm->getDropped());
    EXPECT_FALSE(reserves->has("mana"));
    EXPECT_TRUE(reserves->isDirty());
    const DroppedHandler::DroppedMap& dropped = realm->getDropped()->getDropped();
    ASSERT_EQ(dropped.size(), 2u);
    std::uint32_t quantities = 0;
    for (const auto& [entity, component] : dropped) {
        EXPECT_EQ(entity->getPosition(), center);
        EXPECT_EQ(component->getDelay(), ReservesComponent::DROP_DELAY);
        EXPECT_EQ(component->getDelay(), 500u);
        const Vector velocity = entity->getComponent<PhysicsComponent>()->getVelocity();
        // The sideways speed may vary between -2 and 2, so a range is checked; the vertical speed
        // is fixed and, as y grows downwards, points up.
        EXPECT_GE(velocity.x, -2.f);
        EXPECT_LE(velocity.x, 2.f);
        EXPECT_EQ(velocity.y, -6.f);
        quantities += component->getQuantity();
    }
    EXPECT_EQ(quantities, 11u);

    // The next pack tells a receiver the reserve is gone, and its copy goes too.
    DataStream stream;
    reserves->pack(stream);
    auto receiver = boost::make_shared<ReservesComponent>();
    // The receiver needs the reserve first, or its absence after unpack would show nothing.
    receiver->createReserve("mana", 3);
    receiver->unpack(stream);
    EXPECT_FALSE(receiver->has("mana"));
    DataStream expected;
    // One changed reserve, its name, then false for a reserve that no longer exists.
    expected.writeUint8(1);
    expected.writeString("mana");
    expected.writeBool(false);
    EXPECT_EQ(std::string(stream.data(), stream.size()), std::string(expected.data(), expected.size()));
}

TEST_F(ReservesRestoreTest, WhatFitsGoesToTheInventoryAndTheRestDrops)
{
    boost::shared_ptr<Entity> hero = place("hero", Vector(1000, 900));
    auto reserves = hero->getComponent<ReservesComponent>();
    reserves->resize("mana", 2);
    // 13 apples lie in two reserve slots, but in the pouch they share one slot and its stack
    // limit.
    reserves->get("mana")->set(0, apples(8));
    reserves->get("mana")->set(1, apples(5));
    reserves->restore("mana", realm->getDropped());
    // The pouch's one slot takes a stack of 10; 3 apples drop.
    EXPECT_EQ(hero->getComponent<InventoryComponent>()->getBag(0)->get(0).quantity, 10u);
    const DroppedHandler::DroppedMap& dropped = realm->getDropped()->getDropped();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped.begin()->second->getQuantity(), 3u);
}

TEST_F(ReservesRestoreTest, WithoutABodyOrAnInventoryEverythingDropsAtThePosition)
{
    boost::shared_ptr<Entity> ghost = place("ghost", Vector(640, 320));
    auto reserves = ghost->getComponent<ReservesComponent>();
    reserves->resize("a", 1);
    reserves->resize("b", 1);
    reserves->get("a")->set(0, apples(2));
    reserves->get("b")->set(0, apples(3));
    reserves->restoreAll(realm->getDropped());
    EXPECT_TRUE(reserves->getReserves().empty());
    const DroppedHandler::DroppedMap& dropped = realm->getDropped()->getDropped();
    // Both reserves hold apples and drop them at the same spot, yet the 2 and the 3 stay two
    // entities and are not merged into 5.
    ASSERT_EQ(dropped.size(), 2u);
    for (const auto& [entity, component] : dropped) {
        EXPECT_EQ(entity->getPosition(), Vector(640, 320));
    }
}

TEST_F(ReservesRestoreTest, WithoutAHandlerNothingIsLost)
{
    test::LogCapture log;
    boost::shared_ptr<Entity> ghost = place("ghost", Vector(640, 320));
    auto reserves = ghost->getComponent<ReservesComponent>();
    reserves->resize("a", 1);
    reserves->get("a")->set(0, apples(2));
    // The exception must leave the reserve as it was, which is why the 2 apples are counted again
    // afterwards.
    EXPECT_THROW(reserves->restore("a", nullptr), BasicException);
    EXPECT_EQ(reserves->get("a")->get(0).quantity, 2u);
    // An empty reserve needs no handler.
    reserves->resize("b", 1);
    reserves->restore("b", nullptr);
    EXPECT_FALSE(reserves->has("b"));
}

TEST_F(ReservesRestoreTest, AnItemTheHandlerRefusesStaysInTheReserve)
{
    test::LogCapture log;
    boost::shared_ptr<Entity> ghost = place("ghost", Vector(640, 320));
    auto reserves = ghost->getComponent<ReservesComponent>();
    reserves->resize("a", 2);
    reserves->get("a")->set(0, apples(2));
    // No item: the handler refuses to drop it.
    reserves->get("a")->set(1, Item(game->getEntityManager()->getContentEntity("ghost"), 1));
    // One refused item does not stop the restore: slot 0 drops its apples and empties, while slot
    // 1 keeps the reserve in being.
    reserves->restore("a", realm->getDropped());
    EXPECT_EQ(realm->getDropped()->getDropped().size(), 1u);
    ASSERT_TRUE(reserves->has("a"));
    EXPECT_TRUE(reserves->get("a")->isEmpty(0));
    EXPECT_EQ(reserves->get("a")->get(1).quantity, 1u);
    // The reserve stays but its content changed, so it must be marked for the next pack.
    EXPECT_TRUE(reserves->getChanged().count("a"));
}
