/*
 * Exercises how items lying in a world are picked up: an item whose delay is over takes the
 * nearest player in reach as its target, flies there and goes into the bag with a sound. The
 * fixture sets two players 100 pixels apart and puts its own clock and sound recorder in place of
 * the handler's. Tests drop items and drive them with realm->update, whose argument is the frame's
 * length in milliseconds; a frame of 0 lets targets be chosen or released without any flight.
 * Delays follow the fixture's clock and not the frames, so a test moves both by itself.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/characters/Player.h"
#include "vd/items/DroppedComponent.h"
#include "vd/items/DroppedHandler.h"
#include "vd/items/EquipmentComponent.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/Item.h"
#include "vd/items/ItemBag.h"
#include "vd/physics/PhysicsComponent.h"
#include "world/WorldFixture.h"

namespace bp = boost::python;
using namespace vd;

namespace {

// A picture of no size: its centre is its position, so distances are plain to read.
class ShapeSystem : public Subsystem {
public:
    // Runs for content that lists a component of type "shape". Each call makes a new picture, so
    // adding such a component to an existing entity replaces the one it had.
    void create(boost::shared_ptr<Entity> entity, const std::string&, bp::object) override
    {
        // Entity layers file an entity by its picture's rectangle.
        auto render = boost::make_shared<RenderComponent>();
        render->getSprite().setTextureRect(sf::IntRect(0, 0, 16, 16));
        entity->addRender(render);
    }
};

// The width in pixels of the 512 tile world made in SetUp, at 16 pixels a tile. Positions wrap
// round at this x.
constexpr float WIDTH = 8192.f;
constexpr float GROUND = 1000.f;

class DroppedHandlerTest : public test::WorldFixture {
protected:
    void SetUp() override
    {
        WorldFixture::SetUp();
        // The clock and the sound player below are set for the whole process and read this
        // fixture, so TearDown has to take both away again.
        DroppedComponent::setClock([this] { return now; });
        previousSound = DroppedHandler::setSoundPlayer(
            [this](const std::string& path, std::uint32_t volume) { sounds.push_back(path + "@" + std::to_string(volume)); });
        // A Python expression that defines a component type and makes one of it in place, so that
        // it can stand in a content's list without a script module.
        const std::string shape = "(type('Shape', (vardo.component.ComponentDefinition,), "
                                  "{'getType': lambda self: 'shape'})())";
        mods.content("stones/items/apple.ce", "apple", "[vardo.component.Item(stack=10), " + shape + "]");
        mods.content("stones/items/crown.ce", "crown",
                     "[vardo.component.Item(unique=True), vardo.component.Equipment(slot='head'), " + shape + "]");
        mods.content("stones/items/pouch.ce", "pouch", "[vardo.component.Item(), vardo.component.Bag(capacity=3)]");
        // Like the hero but without an inventory, for a player that can be near an item and yet
        // hold nothing.
        mods.content("stones/heroes/ghost.ce", "ghost", "[" + shape + ", vardo.component.Physics()]");
        mods.content("stones/heroes/hero.ce", "hero",
                     "[" + shape + ", vardo.component.Physics(), vardo.component.Inventory(bags=['pouch'])]");
        world = World::create(game, "alpha", TileVector(512, 256));
        // Comes before the players are made, since creating their entities already needs the
        // "shape" component.
        game->registerSubsystem(boost::make_shared<ShapeSystem>(), "shape", "shape");
        realm = world->realm;
        // The order counts: on equal distance an item goes to the player added earlier, which is
        // this one.
        first = player(Vector(1000, GROUND));
        second = player(Vector(1100, GROUND));
    }

    void TearDown() override
    {
        // Before the base class tears down the world, while the members these callbacks use still
        // exist.
        DroppedHandler::setSoundPlayer(previousSound);
        DroppedComponent::setClock(DroppedComponent::Clock());
        WorldFixture::TearDown();
    }

    boost::shared_ptr<Player> player(const Vector& position, const std::string& content = "hero")
    {
        auto made = boost::make_shared<Player>();
        made->entity = game->getEntityManager()->createEntity(game->getContentStash()->get(content));
        // Placed before it joins the realm, so that it is never in there at another position.
        made->entity->setInitialPosition(position);
        realm->add(made);
        return made;
    }

    Item item(const std::string& name, std::uint32_t quantity) const
    {
        return Item(game->getContentStash()->get(name), quantity);
    }

    // Without a delay the item is open to players at the next update, unlike a drop from a script
    // that leaves the delay out.
    boost::shared_ptr<Entity> drop(const Item& what, const Vector& position, std::uint32_t delay = 0)
    {
        return realm->getDropped()->create(what, position, Vector(), delay);
    }

    static boost::shared_ptr<DroppedComponent> droppedOf(const boost::shared_ptr<Entity>& entity)
    {
        return entity->getComponent<DroppedComponent>();
    }

    // Adds up the quantities in the first bag whatever the content, so the stones put in by
    // fillFirst count too.
    static std::uint32_t held(const boost::shared_ptr<Player>& owner)
    {
        boost::shared_ptr<ItemBag> bag = owner->entity->getComponent<InventoryComponent>()->getBag(0);
        std::uint32_t count = 0;
        for (std::uint32_t index = 0; index < bag->size(); ++index) {
            count += bag->get(index).quantity;
        }
        return count;
    }

    // Fills the first player's bag with stones of another content.
    void fillFirst()
    {
        boost::shared_ptr<InventoryComponent> inventory = first->entity->getComponent<InventoryComponent>();
        boost::shared_ptr<Entity> pouch = game->getEntityManager()->getContentEntity("pouch");
        // Three is the pouch's whole capacity. With another content in each slot, an apple finds
        // neither an empty slot nor a stack to join.
        for (std::uint32_t index = 0; index < 3; ++index) {
            inventory->getBag(0)->set(index, Item(pouch, 1));
        }
    }

    boost::shared_ptr<World> world;
    boost::shared_ptr<Realm> realm;
    boost::shared_ptr<Player> first;
    boost::shared_ptr<Player> second;
    // Milliseconds, standing still until a test adds to them, however long the frames are.
    std::uint64_t now = 5000;
    std::vector<std::string> sounds;
    DroppedHandler::SoundPlayer previousSound;
};

}  // namespace

TEST_F(DroppedHandlerTest, ScriptsThatOmitTheDelayWait500Milliseconds)
{
    // The script leaves out the delay to get its default, and passes the rest by name, so the
    // parameter names are tested as well.
    bp::dict ns = test::runScript(
        "from vardo import InventoryItem\n"
        "from vardo.util import Vector\n"
        "def drop(realm, content):\n"
        "    return realm.dropped.create(item=InventoryItem(content, 4), position=Vector(1050, 1000),\n"
        "                                velocity=Vector(1, -2))\n");
    boost::shared_ptr<Entity> apple =
        bp::extract<boost::shared_ptr<Entity>>(ns["drop"](realm, game->getContentStash()->get("apple")));
    ASSERT_TRUE(apple && droppedOf(apple));
    EXPECT_EQ(droppedOf(apple)->getQuantity(), 4u);
    EXPECT_EQ(apple->layer(), 10);
    EXPECT_EQ(apple->getComponent<PhysicsComponent>()->getVelocity(), Vector(1, -2));
    // One millisecond short of the delay. The two frames of 16 ms do not count towards it; only
    // the clock does.
    now += 499;
    realm->update(16);
    EXPECT_FALSE(droppedOf(apple)->hasTarget());
    now += 1;
    realm->update(16);
    // At 1050 the item is 50 pixels from both players, so the earlier one gets it.
    EXPECT_EQ(droppedOf(apple)->getTarget(), first->entity->getId());
    // The body is switched off for the flight, so that physics does not move the item as well.
    EXPECT_FALSE(apple->getComponent<PhysicsComponent>()->isActive());
}

TEST_F(DroppedHandlerTest, TheNearerPlayerWinsAndTheEarlierOnATie)
{
    // 10 pixels from the second player and 90 from the first; the next item lies 50 from each.
    boost::shared_ptr<Entity> nearSecond = drop(item("apple", 1), Vector(1090, GROUND));
    boost::shared_ptr<Entity> between = drop(item("apple", 1), Vector(1050, GROUND));
    realm->update(1);
    EXPECT_EQ(droppedOf(nearSecond)->getTarget(), second->entity->getId());
    EXPECT_EQ(droppedOf(between)->getTarget(), first->entity->getId());
}

TEST_F(DroppedHandlerTest, AFlyingItemKeepsItsPlayerUntilReleased)
{
    boost::shared_ptr<Entity> apple = drop(item("apple", 1), Vector(1050, GROUND));
    realm->update(0);
    ASSERT_EQ(droppedOf(apple)->getTarget(), first->entity->getId());
    // Now 5 pixels from the item, against 50 for its target: a chosen target is kept even when
    // someone else comes closer.
    second->entity->setInitialPosition(Vector(1045, GROUND));
    realm->update(16);
    EXPECT_EQ(droppedOf(apple)->getTarget(), first->entity->getId());
    EXPECT_LT(apple->getPosition().x, 1050.f);

    // Its player full: free again, and the next update finds the other player.
    fillFirst();
    // A frame of 0 moves nothing, so the release comes from the full bag and not from arriving.
    // The new choice waits for the update after it.
    realm->update(0);
    EXPECT_FALSE(droppedOf(apple)->hasTarget());
    realm->update(0);
    EXPECT_EQ(droppedOf(apple)->getTarget(), second->entity->getId());
}

TEST_F(DroppedHandlerTest, AFlyingItemWhosePlayerWentFarIsCollectedAtOnce)
{
    boost::shared_ptr<Entity> apple = drop(item("apple", 1), Vector(1050, GROUND));
    realm->update(0);
    ASSERT_EQ(droppedOf(apple)->getTarget(), first->entity->getId());
    // No player is near the item any more, yet it is still visited: out of reach, the
    // target takes what fits there and then.
    first->entity->setInitialPosition(Vector(5000, GROUND));
    second->entity->setInitialPosition(Vector(6000, GROUND));
    realm->update(16);
    EXPECT_EQ(held(first), 1u);
    EXPECT_TRUE(apple->isDestroyed());
    EXPECT_EQ(realm->getDropped()->getDropped().count(apple), 0u);
    // One sound for the one collection, at volume 100.
    EXPECT_EQ(sounds, std::vector<std::string>{"mods/core/audio/sfx/ui/collect.ogg@100"});
}

TEST_F(DroppedHandlerTest, AFarItemIsFoundOnceItMovesOrItsPictureShiftsIntoReach)
{
    // More items than an update refiles from their pictures: only the move reaches the last one.
    std::vector<boost::shared_ptr<Entity>> apples;
    for (int index = 0; index < 40; ++index) {
        apples.push_back(drop(item("apple", 1), Vector(3000.f + 10.f * static_cast<float>(index), GROUND)));
    }
    realm->update(0);
    apples.back()->setPosition(Vector(1010, GROUND));
    realm->update(0);
    EXPECT_EQ(droppedOf(apples.back())->getTarget(), first->entity->getId());
    // The items that did not move are still some 2000 pixels away and must not be swept along.
    EXPECT_FALSE(droppedOf(apples.front())->hasTarget());

    // An origin or a flip moves the centre without a move: found at the next update.
    struct Case {
        const char* change;
        Vector at;
        float origin;
        std::function<void(RenderComponent&)> apply;
    };
    // The first item lies 600 pixels left of the first player, and an origin of -600 draws its
    // picture that far to the right.
    const std::vector<Case> cases{
        {"origin", Vector(400, GROUND), 0.f, [](RenderComponent& render) { render.setOrigin(-600.f, 0.f); }},
        // 76 pixels to the right: 16 wide, its origin 30 pixels left of it.
        {"flip", Vector(850, GROUND), -30.f, [](RenderComponent& render) { render.flipX(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        boost::shared_ptr<Entity> shifted = drop(item("apple", 1), c.at);
        shifted->getRender()->setOrigin(c.origin, 0.f);
        // Shows the item out of reach with its starting origin, so that finding it later can only
        // be due to the change.
        realm->update(0);
        ASSERT_FALSE(droppedOf(shifted)->hasTarget());
        c.apply(*shifted->getRender());
        realm->update(0);
        EXPECT_EQ(droppedOf(shifted)->getTarget(), first->entity->getId());
        shifted->destroy(false);
    }
}

// A script gives a lying item another picture: the item is sought where the new picture
// goes, and the old one, moved by whoever still holds it, no longer counts.
TEST_F(DroppedHandlerTest, AnItemGivenAnotherPictureIsSoughtWhereThatOneGoes)
{
    boost::shared_ptr<Entity> apple = drop(item("apple", 1), Vector(4000, GROUND));
    realm->update(0);
    // Held here so that the replaced picture lives on and can still be moved below.
    const boost::shared_ptr<RenderComponent> old = apple->getRender();
    bp::dict ns = test::runScript("import vardo\n"
                                  "Shape = type('Shape', (vardo.component.ComponentDefinition,),\n"
                                  "             {'getType': lambda self: 'shape'})\n");
    game->getEntityManager()->addComponent(apple, ns["Shape"]());
    ASSERT_NE(apple->getRender(), old);

    // The new picture is still at 4000, where nobody is.
    realm->update(0);
    EXPECT_FALSE(droppedOf(apple)->hasTarget());

    // Were the item still followed by its old picture, it would now be sought near 6000 and the
    // move to 1010 would go unnoticed.
    old->setPosition(6000.f, GROUND, 0);
    apple->setPosition(Vector(1010, GROUND));
    realm->update(0);
    EXPECT_EQ(droppedOf(apple)->getTarget(), first->entity->getId());
}

TEST_F(DroppedHandlerTest, AFarItemDestroyedLeavesTheListOnTheNextUpdate)
{
    boost::shared_ptr<Entity> apple = drop(item("apple", 1), Vector(4000, GROUND));
    realm->update(0);
    // No player is near 4000, so a search round the players would not come across this item; the
    // update has to drop it from the list all the same.
    apple->destroy(false);
    realm->update(0);
    EXPECT_EQ(realm->getDropped()->getDropped().count(apple), 0u);
}

TEST_F(DroppedHandlerTest, APlayerWithoutAnInventoryIsNeverChosen)
{
    // One pixel from the item, against 41 for the first player and 59 for the second: the nearest
    // of all, and still passed over.
    player(Vector(1040, GROUND), "ghost");
    boost::shared_ptr<Entity> apple = drop(item("apple", 1), Vector(1041, GROUND));
    realm->update(1);
    EXPECT_EQ(droppedOf(apple)->getTarget(), first->entity->getId());
}

TEST_F(DroppedHandlerTest, EightyEightPixelsAreInReachAndFiveDoNotCollect)
{
    // The reach includes its limit: exactly 88 pixels is in, 88.01 is out. The third item starts
    // 53 away so that one frame of 48 leaves it at 5.
    boost::shared_ptr<Entity> edge = drop(item("apple", 1), Vector(1000 - 88, GROUND));
    boost::shared_ptr<Entity> beyond = drop(item("apple", 1), Vector(1000 - 88.01f, GROUND));
    boost::shared_ptr<Entity> five = drop(item("apple", 1), Vector(1000 - 53, GROUND));
    realm->update(0);
    EXPECT_TRUE(droppedOf(edge)->hasTarget());
    EXPECT_FALSE(droppedOf(beyond)->hasTarget());
    EXPECT_TRUE(droppedOf(five)->hasTarget());
    // 125 ms is 48 pixels: the first lands exactly 5 pixels short and moves on.
    realm->update(125);
    EXPECT_EQ(five->getPosition(), Vector(1000 - 5, GROUND));
    // The item from the edge of the reach has flown too and is 40 pixels away, so neither has
    // arrived.
    EXPECT_EQ(held(first), 0u);
    EXPECT_TRUE(sounds.empty());
    // One more millisecond is 0.384 pixels, which brings the item under the 5 at which it is
    // collected.
    realm->update(1);
    EXPECT_EQ(held(first), 1u);
    EXPECT_TRUE(five->isDestroyed());
    EXPECT_EQ(realm->getDropped()->getDropped().count(five), 0u);
    EXPECT_EQ(sounds, std::vector<std::string>{"mods/core/audio/sfx/ui/collect.ogg@100"});
}

TEST_F(DroppedHandlerTest, OneFrameMovesAtMost48PixelsAndStopsOnTheTarget)
{
    struct Case {
        Vector offset;
        bool collected;
        Vector moved;
    };
    // The first offset is 60 pixels long, so a step of 48 covers 0.8 of it: 28.8 and 38.4, leaving
    // 12. The other two are 20 long, less than a step; the item must stop at the player and not
    // fly past.
    for (const Case& c : {Case{Vector(-36, -48), false, Vector(28.8f, 38.4f)},
                          Case{Vector(-20, 0), true, Vector()}, Case{Vector(12, -16), true, Vector()}}) {
        SCOPED_TRACE(testing::Message() << c.offset.x << "," << c.offset.y);
        const Vector start = Vector(1000, GROUND) + c.offset;
        boost::shared_ptr<Entity> apple = drop(item("apple", 1), start);
        // The bag keeps what earlier cases put in, so only the difference is compared.
        const std::uint32_t before = held(first);
        // Chooses the target without moving, which leaves the 125 ms below for the flight alone.
        realm->update(0);
        realm->update(125);
        EXPECT_EQ(held(first) - before, c.collected ? 1u : 0u);
        if (!c.collected) {
            EXPECT_NEAR(apple->getPosition().x - start.x, c.moved.x, 1e-3);
            EXPECT_NEAR(apple->getPosition().y - start.y, c.moved.y, 1e-3);
        }
        // Out of the way of the next case.
        apple->destroy(false);
    }
}

TEST_F(DroppedHandlerTest, ItemsFlyAcrossTheSeam)
{
    // Moved away so that only the player beyond the seam is in reach.
    second->entity->setInitialPosition(Vector(4000, GROUND));
    first->entity->setInitialPosition(Vector(WIDTH - 30, GROUND));
    // 33 pixels from the player by way of x = 0, though the plain difference of the two positions
    // is 8159.
    boost::shared_ptr<Entity> apple = drop(item("apple", 1), Vector(3, GROUND));
    realm->update(0);
    ASSERT_EQ(droppedOf(apple)->getTarget(), first->entity->getId());
    realm->update(50);   // 19.2 pixels to the left, through x = 0
    // 3 - 19.2 is -16.2, which wraps to 16.2 pixels before the right edge.
    EXPECT_NEAR(apple->getPosition().x, WIDTH - 16.2f, 1e-2);
    EXPECT_FLOAT_EQ(apple->getPosition().y, GROUND);
    // 13.8 pixels are left, less than this frame's 19.2, so the item arrives.
    realm->update(50);
    EXPECT_EQ(held(first), 1u);
}

TEST_F(DroppedHandlerTest, WhatDoesNotFitIsReleasedAndTheFullPlayerIsNotChosenAgain)
{
    // Out of reach, so that what the first player leaves behind has no other taker.
    second->entity->setInitialPosition(Vector(4000, GROUND));
    boost::shared_ptr<Entity> apples = drop(item("apple", 40), Vector(1002, GROUND));
    realm->update(0);
    realm->update(16);
    // Three slots of 10 take 30 of the 40. The other 10 stay in the same entity, which is freed
    // and gets its body back.
    EXPECT_EQ(held(first), 30u);
    EXPECT_EQ(droppedOf(apples)->getQuantity(), 10u);
    EXPECT_FALSE(droppedOf(apples)->hasTarget());
    EXPECT_TRUE(apples->getComponent<PhysicsComponent>()->isActive());
    EXPECT_FALSE(apples->isDestroyed());
    EXPECT_EQ(sounds.size(), 1u);
    realm->update(16);
    EXPECT_FALSE(droppedOf(apples)->hasTarget());
    // A full player is not chosen again; otherwise the leftover would be tried, and the sound
    // played, frame after frame.
    EXPECT_EQ(sounds.size(), 1u);
    EXPECT_EQ(realm->getDropped()->getDropped().count(apples), 1u);
}

TEST_F(DroppedHandlerTest, AnInventoryThatFillsWhileTheItemFliesReleasesIt)
{
    boost::shared_ptr<Entity> apple = drop(item("apple", 1), Vector(1000 - 80, GROUND));
    realm->update(0);
    ASSERT_EQ(droppedOf(apple)->getTarget(), first->entity->getId());
    fillFirst();
    // 16 ms is about 6 of the 80 pixels, so the item is nowhere near arriving: a target that fills
    // up is noticed in flight.
    realm->update(16);
    EXPECT_FALSE(droppedOf(apple)->hasTarget());
    EXPECT_TRUE(apple->getComponent<PhysicsComponent>()->isActive());
    // Collection was tried, with its sound, and nothing went in.
    EXPECT_EQ(sounds, std::vector<std::string>{"mods/core/audio/sfx/ui/collect.ogg@100"});
    EXPECT_EQ(droppedOf(apple)->getQuantity(), 1u);
    realm->update(16);
    EXPECT_FALSE(droppedOf(apple)->hasTarget());
    EXPECT_EQ(sounds.size(), 1u);
}

TEST_F(DroppedHandlerTest, AUniqueEquipmentPrototypeBecomesANewInstanceThatLivesOnInTheInventory)
{
    boost::shared_ptr<Entity> prototype = game->getEntityManager()->getContentEntity("crown");
    // Dropping the content's shared prototype must put a new entity into the world and leave the
    // prototype out of it.
    boost::shared_ptr<Entity> crown = drop(Item(prototype, 1), Vector(1003, GROUND));
    ASSERT_TRUE(crown);
    EXPECT_NE(crown->getId(), 0u);
    // A new piece of equipment gets a quality from 50 to 100, both included.
    const std::uint32_t quality = crown->getComponent<EquipmentComponent>()->quality;
    EXPECT_GE(quality, 50u);
    EXPECT_LE(quality, 100u);
    EXPECT_TRUE(realm->getLayers()->getEntityLayer(LayerType::Dropped)->has(crown));
    realm->update(0);
    realm->update(16);
    EXPECT_EQ(held(first), 1u);
    // Stacked apples hand over a quantity and their entity is destroyed; a unique item is itself
    // what goes into the bag, so it has to survive.
    EXPECT_FALSE(crown->isDestroyed());
    // What made it a thing lying in the world is taken off again, the layer's entry included. Left
    // on, the item would still be in the realm while it is in a bag.
    EXPECT_FALSE(crown->has(std::string("dropped")));
    EXPECT_FALSE(crown->has(std::string("physics")));
    EXPECT_FALSE(realm->getLayers()->getEntityLayer(LayerType::Dropped)->has(crown));
    EXPECT_EQ(first->entity->getComponent<InventoryComponent>()->getBag(0)->get(0).entity, crown);

    // Dropped again, the instance is the very entity, with a body of its own.
    boost::shared_ptr<Entity> again = drop(Item(crown, 1), Vector(500, GROUND));
    EXPECT_EQ(again, crown);
    EXPECT_TRUE(crown->has(std::string("physics")));
}

TEST_F(DroppedHandlerTest, AnItemDroppedAgainWhileItLiesIsSoughtWhereItWasDropped)
{
    boost::shared_ptr<Entity> prototype = game->getEntityManager()->getContentEntity("crown");
    boost::shared_ptr<Entity> crown = drop(Item(prototype, 1), Vector(3000, GROUND));
    realm->update(0);
    ASSERT_FALSE(droppedOf(crown)->hasTarget());
    // Dropped a second time without being picked up in between: the same entity comes back, and it
    // has to be filed at 1010 and no longer at 3000.
    ASSERT_EQ(drop(Item(crown, 1), Vector(1010, GROUND)), crown);
    realm->update(0);
    EXPECT_EQ(droppedOf(crown)->getTarget(), first->entity->getId());
}

TEST_F(DroppedHandlerTest, AnUnloadedRegionsItemIsNotCollected)
{
    boost::shared_ptr<Entity> apple = drop(item("apple", 3), Vector(1001, GROUND));
    // One pixel from the player, so it would be collected if it were still visited. With true the
    // entity is unloaded with its region, which must neither fill the bag nor play the sound.
    apple->destroy(true);
    realm->update(0);
    realm->update(16);
    EXPECT_EQ(held(first), 0u);
    EXPECT_TRUE(sounds.empty());
    EXPECT_EQ(realm->getDropped()->getDropped().count(apple), 0u);
}

TEST_F(DroppedHandlerTest, AnEntityThatIsNoItemIsRefused)
{
    test::LogCapture log;
    boost::shared_ptr<Entity> rock = game->getEntityManager()->getContentEntity("rock");
    // The refusal is both logged and thrown, and it comes before the entity enters the list of
    // dropped items.
    EXPECT_THROW(drop(Item(rock, 1), Vector(10, 10)), BasicException);
    EXPECT_EQ(log.find("Cannot drop an entity without an item component").size(), 1u);
    EXPECT_TRUE(realm->getDropped()->getDropped().empty());
}

TEST_F(DroppedHandlerTest, ClientsFlyNothing)
{
    boost::shared_ptr<Entity> apple = drop(item("apple", 1), Vector(1002, GROUND));
    // Takes away the network role under which this world moves its items. The handler is then
    // called directly, so that its own check is what is tested.
    network->reset();
    realm->getDropped()->update(16);
    EXPECT_FALSE(droppedOf(apple)->hasTarget());
    // Set up again before the fixture is torn down.
    network->setupPassthrough();
}
