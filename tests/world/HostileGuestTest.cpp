// A host of the core sample on 127.0.0.1 and a guest that sends what a hostile client
// would: forged characters, forged item requests, floods of them. After each case the host
// still serves an honest player, and holds and logs what it should. Last, an honest guest
// on a slow link, through a relay that delays its datagrams.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <log4cplus/loglevel.h>

#include "support/CorePackage.h"
#include "support/Links.h"
#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "support/TempFolder.h"
#include "support/UdpRelay.h"
#include "vd/characters/CharacterInfo.h"
#include "vd/characters/Player.h"
#include "vd/characters/Stat.h"
#include "vd/characters/StatsComponent.h"
#include "vd/characters/Talent.h"
#include "vd/characters/TalentsComponent.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/FileManager.h"
#include "vd/foundation/Log.h"
#include "vd/items/GrabbedItem.h"
#include "vd/items/InventoryComponent.h"
#include "vd/items/Item.h"
#include "vd/items/ItemBag.h"
#include "vd/items/ToolbarComponent.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Transport.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/GuestReplay.h"
#include "vd/world/ItemCommunication.h"
#include "vd/world/PositionReconciler.h"
#include "vd/world/Realm.h"
#include "vd/world/RefusalLimiter.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;
using namespace vd;
using vd::test::LinkConditions;
using vd::test::Peer;
using vd::test::pumpUntil;
using vd::test::UdpLink;
using vd::test::UdpRelay;

namespace {

// Beside the core package: a body with five big bags, a reach stat and a talent whose one
// skill widens the reach when it is active.
const char* KIT_INIT = "title = 'Porters'\nauthor = 'tests'\ndescription = 'Porters'\nversion = 1\npriority = 1\n";
const char* KIT_REGISTRATION = "def register():\n    pass\n";
const char* KIT_PORTER = R"(from core.define import content
from vardo import Skill, SkillType, Talent
from vardo.component import Body, Inventory, Stat, Stats, Talents, Toolbar


def widen(level, player):
    player.entity.stats.reach.addMod(0.5)


stats = Stats()
stats.stats.append(Stat("reach", "Reach", 80, 1000, False, True))
far = Skill("far", SkillType.Passive, "", [1])
far.onActivate = widen
lore = Talent("lore", "", [100])
lore.skills.append(far)
talents = Talents()
talents.talents.append(lore)
body = Body()
for component in (stats, Inventory(bags=["crate"] * 5), Toolbar(), talents):
    body.addComponent(component)
content("porter", [body])
)";
const char* KIT_CRATE = "from core.define import content\nfrom vardo.component import Bag, Item\n"
                        "content('crate', [Item(), Bag(capacity=256)])\n";
const char* KIT_PEBBLE = "from core.define import content\nfrom vardo.component import Item\n"
                         "content('pebble', [Item(stack=10)])\n";

using Form = std::function<void(DataStream&)>;
using Records = std::vector<std::pair<std::string, Form>>;

// A character message: the record, no world records, the entity's name and the component
// records given, the sample's block of a character just made (so it gets its first things),
// an 800 x 600 view.
DataStream character(const std::string& name, const Records& records = {}, const std::string& body = "adventurer",
                     const std::vector<std::pair<std::uint32_t, std::uint32_t>>& worlds = {})
{
    DataStream out(static_cast<std::uint8_t>(CHARACTER_INFO));
    CharacterInfo info;
    info.name = name;
    info.body = body;
    info.write(out);
    out.writeUint8(Normal);
    out.writeUint32(static_cast<std::uint32_t>(worlds.size()));
    for (const auto& [world, record] : worlds) {
        out.writeUint32(world);
        out.writeUint32(record);
    }
    out.writeString(name);
    out.writeUint8(static_cast<std::uint8_t>(records.size()));
    for (const auto& [key, form] : records) {
        out.diverge();
        out.writeString(key);
        out.writeUint16(1);
        form(out);
        out.converge();
    }
    out.writeUint8(1);
    out.writeString("core");
    out.diverge();
    out.writeUint8(1);
    out.converge();
    out.writePixelVector(PixelVector(800, 600));
    return out;
}

// Items in their save form, contents by name as in a character file.
void writeItem(DataStream& out, const std::string& content, std::uint32_t quantity)
{
    out.writeString(content);
    out.writeUint32(0);
    out.writeUint32(quantity);
}

// An item with an entity of its own (the id is only the peer's).
void writeOwnItem(DataStream& out, const std::string& content, std::uint32_t id)
{
    out.writeString(content);
    out.writeUint32(id);
    out.diverge();
    out.writeString(content);
    out.writeUint8(0);
    out.converge();
}

// An inventory record of `bags` bag slots, each a bag of the content claiming `size` slots,
// whose slots `slot` writes.
Form inventoryRecord(std::uint32_t bags, const std::string& bag, std::uint16_t size,
                     const std::function<void(DataStream&, std::uint32_t bag, std::uint32_t slot)>& slot)
{
    return [=](DataStream& out) {
        out.writeUint32(bags);
        for (std::uint32_t b = 0; b < bags; ++b) {
            out.writeBool(true);
            writeItem(out, bag, 1);
            out.writeUint16(size);
            out.writeUint16(0);
            for (std::uint32_t s = 0; s < size; ++s) {
                slot(out, b, s);
            }
        }
    };
}

DataStream itemRequest(std::uint8_t message, const std::function<void(DataStream&)>& fields)
{
    DataStream out(message);
    fields(out);
    return out;
}

DataStream swapBag(std::uint32_t entity, std::uint32_t bag, std::int32_t slot)
{
    return itemRequest(ITEM_SWAP_WITH_GRAB, [&](DataStream& out) {
        out.writeUint8(GrabbedItem::BAG);
        out.writeUint32(entity);
        out.writeUint32(bag);
        out.writeUint32(static_cast<std::uint32_t>(slot));
    });
}

DataStream use(std::uint16_t index, const Vector& target)
{
    return itemRequest(ITEM_USE, [&](DataStream& out) {
        out.writeUint16(index);
        out.writeVector(target);
        out.writeUint8(0);
        out.writeBool(false);
        out.writeBool(false);
    });
}

bool hasControlBytes(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

class HostileGuestTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_game = GameManager::get();
        m_folder.write("mods/porters/__init__.py", KIT_INIT);
        m_folder.write("mods/porters/registration.py", KIT_REGISTRATION);
        m_folder.write("mods/porters/characters/porter.ce", KIT_PORTER);
        m_folder.write("mods/porters/items/crate.ce", KIT_CRATE);
        m_folder.write("mods/porters/items/pebble.ce", KIT_PEBBLE);
        m_link = std::make_unique<UdpLink>(network());
        // As the menu hosts a new world: its terrain shaped, its players given their things.
        bp::object host = bp::import("core.host");
        host.attr("begin_session")("Meadow");
        host.attr("expect_new_world")("Meadow");
        m_world = World::create(m_game, "Meadow", TileVector(512, 256));
        host.attr("forget_new_world")("Meadow");
        ann = &m_link->connect("Ann");
        ASSERT_TRUE(join(*ann, character("Ann")));
    }

    void TearDown() override
    {
        // The real clock again, counted from now: the next test's host steps as time goes.
        if (m_clockHeld) {
            StateManager::setClock(StateManager::Clock());
            m_game->getStateManager()->reset(m_game);
        }
        if (HasFailure()) {
            for (const std::string& message : m_log.messages()) {
                std::cerr << "  log: " << message.substr(0, 300) << "\n";
            }
        }
        RefusalLimiter::setClock(RefusalLimiter::Clock());
        m_world.reset();
        if (World::get()) {
            World::reset();
        }
        m_link.reset();
        network().reset();
        m_game->getFileManager()->flush();
        // The package's modules go with its folder.
        bp::exec("import sys\nfor name in [n for n in sys.modules if n == 'porters' or n.startswith('porters.')]:\n"
                 "    del sys.modules[name]\n",
                 bp::import("__main__").attr("__dict__"));
    }

    NetworkManager& network() { return *m_game->getNetworkManager(); }
    EntityManager& entities() { return *m_game->getEntityManager(); }

    void pump()
    {
        m_link->pump();
        m_game->getFileManager()->update();
    }

    bool join(Peer& peer, const DataStream& message)
    {
        if (!m_link->waitFor(peer, WORLD_INFO)) {
            return false;
        }
        m_link->send(peer, message);
        return pumpUntil([&] { pump(); }, [&] { return peer.count(CHARACTER_CREATE) > 0; }, 5000);
    }

    boost::shared_ptr<Player> onHost(const std::string& name) const
    {
        boost::shared_ptr<World> world = World::get();
        if (!world) {
            return nullptr;
        }
        for (const auto& present : world->players) {
            if (present->info.name == name) {
                return present;
            }
        }
        return nullptr;
    }

    // The peer's messages so far are handled once one that follows them is: the next view
    // size the peer sends.
    bool handled(Peer& peer)
    {
        boost::shared_ptr<Player> player = onHost(peer.name);
        if (!player) {
            return false;
        }
        const PixelVector size(640 + ++m_marks, 480);
        DataStream resolution(static_cast<std::uint8_t>(RESOLUTION_CHANGED));
        resolution.writePixelVector(size);
        m_link->send(peer, resolution);
        return pumpUntil([&] { pump(); }, [&] { return player->viewportSize == size; }, 10000);
    }

    // The honest player is still served.
    void expectAnnServed() { EXPECT_TRUE(handled(*ann)) << "the host no longer answers Ann"; }

    // As a running host's entity manager does each frame: destroyed entities leave it.
    void sweep()
    {
        for (const auto& entry : EntityManager::EntityMap(entities().getEntities())) {
            if (entry.second && entry.second->isDestroyed()) {
                entities().destroy(entry.second);
            }
        }
    }

    std::size_t live()
    {
        sweep();
        return static_cast<std::size_t>(std::count_if(entities().getEntities().begin(), entities().getEntities().end(),
                                                      [](const auto& entry) { return entry.second != nullptr; }));
    }

    boost::shared_ptr<Entity> contentEntity(const std::string& name)
    {
        return entities().getContentEntity(m_game->getContentStash()->get(name));
    }

    // A container of the realm at the position, with one pack.
    boost::shared_ptr<Entity> crateAt(const Vector& position)
    {
        boost::shared_ptr<Entity> crate = entities().createEntity(m_game->getContentStash()->get("workbench"));
        m_world->move(crate, m_world->realm, 7);
        crate->setPosition(position);
        bp::list bags;
        bags.append("pack");
        bp::dict named;
        named["bags"] = bags;
        entities().addComponent(crate, bp::import("vardo").attr("component").attr("Inventory")(*bp::tuple(), **named));
        return crate;
    }

    std::size_t records(const std::string& text) const { return m_log.find(text).size(); }

    // The host's clock is the test's from now on, a step for each of `hostSteps`.
    void holdClock()
    {
        StateManager::setClock([this] { return m_now; });
        m_game->getStateManager()->reset(m_game);
        m_clockHeld = true;
    }

    void hostSteps(int count)
    {
        for (int i = 0; i < count; ++i) {
            m_now += StateManager::STEP_MICROSECONDS;
            pump();
            m_game->getStateManager()->update(m_game);
        }
    }

    vd::test::TempFolder m_folder;
    vd::test::CorePackage m_core{m_folder.path()};
    vd::test::LogCapture m_log;
    boost::shared_ptr<GameManager> m_game;
    std::unique_ptr<UdpLink> m_link;
    boost::shared_ptr<World> m_world;
    Peer* ann = nullptr;
    int m_marks = 0;
    std::int64_t m_now = 0;
    bool m_clockHeld = false;
};

// The toolbar's dirt entry counts the dirt on the cursor too; placing from it takes from the
// bags, so with the dirt on the cursor and none in the bags nothing is placed.
TEST_F(HostileGuestTest, AToolbarEntryUsesOnlyWhatTheBagsHold)
{
    Peer& mal = m_link->connect("Mal");
    ASSERT_TRUE(join(mal, character("Mal")));
    boost::shared_ptr<Player> player = onHost("Mal");
    boost::shared_ptr<InventoryComponent> inventory = player->entity->getComponent<InventoryComponent>();
    boost::shared_ptr<ToolbarComponent> toolbar = player->entity->getComponent<ToolbarComponent>();
    const boost::shared_ptr<Content> dirt = m_game->getContentStash()->get("dirt");
    ASSERT_EQ(toolbar->get(1, Tool::LEFT).getContentId(), dirt->getId());
    inventory->add(contentEntity("dirt"), 10);
    boost::shared_ptr<ItemBag> bag = inventory->getBag(0);
    std::int32_t held = -1;
    for (std::uint32_t slot = 0; slot < bag->size(); ++slot) {
        held = bag->get(slot).getContentId() == dirt->getId() ? static_cast<std::int32_t>(slot) : held;
    }
    ASSERT_GE(held, 0);
    m_link->send(mal, swapBag(player->entity->getId(), 0, held));
    ASSERT_TRUE(handled(mal));
    ASSERT_EQ(player->grabbed.item.quantity, 10u);
    ASSERT_EQ(inventory->getContentQuantity(dirt), 0u);
    ASSERT_EQ(toolbar->get(1, Tool::LEFT).quantity, 10u);

    // Above the surface beside the player: empty tiles on solid ground, within its pickup.
    boost::shared_ptr<TileLayer> ground = m_world->realm->getLayers()->getTileLayer(LayerType::Ground);
    const float surface = 64 * 16;
    auto target = [&](int column) { return Vector(static_cast<float>(column * 16 + 8), surface - 8); };
    for (int column = 65; column < 69; ++column) {
        ASSERT_TRUE(ground->isEmpty(ground->getTilePosition(target(column))));
        player->useTimer.reset(0);
        m_link->send(mal, use(1, target(column)));
        ASSERT_TRUE(handled(mal));
        EXPECT_TRUE(ground->isEmpty(ground->getTilePosition(target(column)))) << "placed at column " << column;
    }
    EXPECT_EQ(player->grabbed.item.quantity, 10u);
    EXPECT_EQ(inventory->getContentQuantity(dirt), 0u);

    // Dirt in the bags is placed, and paid for from them.
    inventory->add(contentEntity("dirt"), 3);
    player->useTimer.reset(0);
    m_link->send(mal, use(1, target(65)));
    ASSERT_TRUE(handled(mal));
    EXPECT_EQ(ground->getTile(ground->getTilePosition(target(65))), dirt->getId());
    EXPECT_EQ(inventory->getContentQuantity(dirt), 2u);
    EXPECT_EQ(player->grabbed.item.quantity, 10u);
    for (const auto& record : m_log.records()) {
        EXPECT_LT(record.level, log4cplus::ERROR_LOG_LEVEL) << record.message;
    }
    expectAnnServed();
}

Form statsRecord(float reach, float modifier)
{
    return [=](DataStream& out) {
        out.writeUint32(1);
        out.writeString("reach");
        out.writeFloat(reach);
        out.writeFloat(reach);
        out.writeFloat(1000);
        out.writeFloat(modifier);
    };
}

// A character that claims a reach of 1000 times 10^6 reaches no farther than its body lets
// it, with what its accepted talents add; a crate 2,560 px away stays full and its ground
// whole.
TEST_F(HostileGuestTest, StatsAreTheBodysWithWhatAcceptedTalentsGive)
{
    Peer& mal = m_link->connect("Mal");
    ASSERT_TRUE(join(mal, character("Mal", {{"stats", statsRecord(1000, 1e6f)}})));
    boost::shared_ptr<Player> player = onHost("Mal");
    boost::shared_ptr<Stat> reach = player->entity->getComponent<StatsComponent>()->find("reach");
    EXPECT_EQ(reach->getValue(), 80.0f);
    EXPECT_EQ(reach->getModifier(), 1.0f);
    EXPECT_EQ(reach->get(), 80.0f);

    // A crate of the realm, far out of that reach, and the ground below it.
    boost::shared_ptr<Entity> crate = crateAt(player->entity->getPosition() + Vector(2560, 0));
    boost::shared_ptr<ItemBag> crateBag = crate->getComponent<InventoryComponent>()->getBag(0);
    crateBag->set(0, Item(contentEntity("stone"), 7));
    m_link->send(mal, swapBag(crate->getId(), 0, -2));
    boost::shared_ptr<TileLayer> ground = m_world->realm->getLayers()->getTileLayer(LayerType::Ground);
    const Vector below(crate->getPosition().x, 64 * 16 + 8);
    const std::uint32_t tile = ground->getTile(ground->getTilePosition(below));
    ASSERT_NE(tile, 0u);
    player->useTimer.reset(0);
    m_link->send(mal, use(0, below));  // the harvest tool, toolbar entry 0
    ASSERT_TRUE(handled(mal));
    EXPECT_EQ(crateBag->get(0).quantity, 7u);
    EXPECT_EQ(ground->getTile(ground->getTilePosition(below)), tile);
    EXPECT_EQ(records("Item request of Mal refused: entity id lies out of reach"), 1u);

    // A talent's skill the character has learned within its table widens its reach on the
    // host, whatever modifier the character claims.
    Peer& lee = m_link->connect("Lee");
    auto talents = [](DataStream& out) {
        out.writeUint8(1);
        out.writeString("lore");
        out.diverge();
        out.writeInt32(1);
        out.writeInt32(5000);                                     // progress beyond the level's 100
        out.writeInt32(std::numeric_limits<std::int32_t>::max());  // stored beyond any cost
        out.writeUint32(1);
        out.writeString("far");
        out.writeInt32(1);
        out.converge();
    };
    ASSERT_TRUE(join(lee, character("Lee", {{"stats", statsRecord(1000, 1e6f)}, {"talents", talents}}, "porter")));
    boost::shared_ptr<Player> porter = onHost("Lee");
    boost::shared_ptr<Stat> wider = porter->entity->getComponent<StatsComponent>()->find("reach");
    EXPECT_EQ(wider->getModifier(), 1.5f);
    EXPECT_EQ(wider->get(), 120.0f);
    boost::shared_ptr<Talent> lore = porter->entity->getComponent<TalentsComponent>()->get("lore");
    EXPECT_EQ(lore->get("far")->getLevel(), 1);
    // The world's ceiling: progress up to what the level needs, stored points up to what
    // the skill levels not yet learned cost (none here).
    EXPECT_EQ(lore->points.get(), 100);
    EXPECT_EQ(lore->getStored(), 0);
    EXPECT_EQ(records("The character Lee claimed talent points beyond what its talents can use"), 1u);
    expectAnnServed();
}

// 255 bags of 256 slots claimed by a body of one pack of 20: the host keeps the pack and the
// items the record puts into its 20 slots.
TEST_F(HostileGuestTest, BagsComeFromTheBodyAndTheBagItems)
{
    Peer& mal = m_link->connect("Mal");
    const Form claimed = inventoryRecord(255, "pack", 256, [](DataStream& out, std::uint32_t bag, std::uint32_t slot) {
        const bool filled = slot == 3 || slot == 200 || bag == 9;
        writeItem(out, filled ? "stone" : "", filled ? 5 : 0);
    });
    ASSERT_TRUE(join(mal, character("Mal", {{"inventory", claimed}})));
    boost::shared_ptr<Player> player = onHost("Mal");
    boost::shared_ptr<InventoryComponent> inventory = player->entity->getComponent<InventoryComponent>();
    ASSERT_EQ(inventory->getCapacity(), 1u);
    ASSERT_EQ(inventory->getBagCount(), 1u);
    boost::shared_ptr<ItemBag> pack = inventory->getBag(0);
    EXPECT_EQ(pack->size(), 20u);
    EXPECT_EQ(pack->get(3).quantity, 5u);
    EXPECT_EQ(inventory->getContentQuantity(m_game->getContentStash()->get("stone")), 5u);
    EXPECT_EQ(records("A stored inventory of 255 bag slots has bags beyond the 1 it has"), 1u);
    expectAnnServed();
}

// Toolbar entries of a porter's message, each naming a pebble of its own.
constexpr std::uint32_t TOOLBAR_COPIES = 20;

// One message of the porter's own making with `items` pebbles of entities of their own in
// its bags, and TOOLBAR_COPIES more on its toolbar.
DataStream porter(const std::string& name, std::uint32_t items)
{
    const Form bags = inventoryRecord(5, "crate", 256, [items](DataStream& out, std::uint32_t bag, std::uint32_t slot) {
        if (bag * 256 + slot < items) {
            writeOwnItem(out, "pebble", 1000 + bag * 256 + slot);
        } else {
            writeItem(out, "", 0);
        }
    });
    auto toolbar = [](DataStream& out) {
        for (std::uint32_t side = 0; side < TOOLBAR_COPIES; ++side) {
            writeOwnItem(out, "pebble", 90000 + side);
            out.writeBool(false);
        }
    };
    return character(name, {{"inventory", bags}, {"toolbar", toolbar}}, "porter");
}

// What a character may cost the host is bounded (message bytes, entities), a refused one
// leaves nothing, and one that leaves takes everything it cost with it.
TEST_F(HostileGuestTest, ACharacterCostsAtMostItsCeilingAndNothingOnceGone)
{
    const std::size_t baseline = live();
    Peer& mal = m_link->connect("Mal");
    ASSERT_TRUE(m_link->waitFor(mal, WORLD_INFO));

    // A few MB of character.
    DataStream bloated = porter("Mal", 100);
    const std::string padding(3u << 20, 'x');
    DataStream big(static_cast<std::uint8_t>(CHARACTER_INFO));
    CharacterInfo info;
    info.name = "Mal";
    info.body = "porter";
    info.write(big);
    big.writeUint8(Normal);
    big.writeUint32(0);
    big.writeString("Mal");
    big.writeUint8(0);
    big.writeUint8(1);
    big.writeString("notes");
    big.diverge();
    big.writeString(padding);
    big.converge();
    big.writePixelVector(PixelVector(800, 600));
    // Its own entity, the pebbles in its bags and those on its toolbar: one past the ceiling.
    const std::uint32_t most = Player::MAX_CHARACTER_ENTITIES - 1 - TOOLBAR_COPIES;
    DataStream many = porter("Mal", most + 1);
    ASSERT_LT(many.size(), Player::MAX_CHARACTER_BYTES);
    struct Case {
        const DataStream* message;
        std::string reason;
    };
    for (const Case& refused : {Case{&big, "bytes, at most 1048576 are allowed"},
                                Case{&many, "Refused a character that makes more than 1024 entities"}}) {
        SCOPED_TRACE(refused.reason);
        m_log.clear();
        m_link->send(mal, *refused.message);
        ASSERT_TRUE(pumpUntil([&] { pump(); }, [&] { return records("Refused the character information of") > 0; },
                              10000));
        const auto found = m_log.find("Refused the character information of");
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].level, log4cplus::WARN_LOG_LEVEL);
        EXPECT_NE(found[0].message.find(refused.reason), std::string::npos) << found[0].message;
        EXPECT_FALSE(onHost("Mal"));
        EXPECT_EQ(mal.count(CHARACTER_CREATE), 0u);
        EXPECT_EQ(live(), baseline);
        expectAnnServed();
    }

    // At the ceiling: taken, and the toolbar's copies are not kept.
    ASSERT_TRUE(join(mal, porter("Mal", most)));
    boost::shared_ptr<Player> player = onHost("Mal");
    boost::shared_ptr<InventoryComponent> inventory = player->entity->getComponent<InventoryComponent>();
    EXPECT_EQ(inventory->getContentQuantity(m_game->getContentStash()->get("pebble")), most);
    std::vector<boost::shared_ptr<Entity>> held = player->heldEntities();
    EXPECT_EQ(held.size(), most);
    EXPECT_EQ(live(), baseline + 1 + most);
    boost::shared_ptr<ToolbarComponent> toolbar = player->entity->getComponent<ToolbarComponent>();

    // Gone: every entity and object it cost is freed.
    std::vector<boost::weak_ptr<void>> cost{player, player->entity, inventory, inventory->getBag(0), toolbar};
    for (const boost::shared_ptr<Entity>& item : held) {
        cost.push_back(item);
    }
    held.clear();
    player.reset();
    inventory.reset();
    toolbar.reset();
    m_link->disconnect(mal);
    ASSERT_TRUE(pumpUntil([&] { pump(); }, [&] { return ann->count(CHARACTER_DESTROY) > 0; }, 10000));
    EXPECT_EQ(live(), baseline);
    std::size_t kept = 0;
    for (const auto& object : cost) {
        kept += !object.expired();
    }
    EXPECT_EQ(kept, 0u) << "objects of the character still held";
    expectAnnServed();
}

// Names the peer sends reach the log escaped and cut: one record per refusal, no control
// byte in it, whatever the text held.
TEST_F(HostileGuestTest, PeerTextReachesTheLogEscapedAndCut)
{
    const std::string name = "Mal\x1b[2J\x07\r";
    Peer& mal = m_link->connect(name);
    ASSERT_TRUE(join(mal, character(name)));
    const std::uint32_t self = onHost(name)->entity->getId();
    std::string talent(1u << 20, 't');
    for (std::size_t i = 0; i < talent.size(); i += 20) {
        talent.replace(i, 4, "\n\x1b\x07\r");
    }
    const std::string slot = "ring\x1b[31m\n" + std::string(600, 'r');
    const std::string reserve = "quiver\x07\r\nERROR|forged";
    struct Case {
        DataStream request;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {itemRequest(TALENT_PURCHASE_SKILL,
                     [&](DataStream& out) {
                         out.writeString(talent);
                         out.writeString("dig\r");
                     }),
         "ttt... (1048576 bytes)' or skill 'dig\\r' is unknown"},
        {itemRequest(ITEM_SWAP_WITH_GRAB,
                     [&](DataStream& out) {
                         out.writeUint8(GrabbedItem::GEAR);
                         out.writeUint32(self);
                         out.writeString(slot);
                     }),
         "refused: gear slot 'ring\\x1b[31m\\nrrr"},
        {itemRequest(ITEM_SWAP_WITH_GRAB,
                     [&](DataStream& out) {
                         out.writeUint8(GrabbedItem::RESERVE);
                         out.writeUint32(self);
                         out.writeString(reserve);
                         out.writeUint8(0);
                     }),
         "Invalid GrabbedItem::RESERVE with quiver\\x07\\r\\nERROR|forged at 0"},
    };
    for (const Case& sent : cases) {
        SCOPED_TRACE(sent.expected);
        m_log.clear();
        // Every record of the peer's names it as it may be quoted.
        m_link->send(mal, sent.request);
        ASSERT_TRUE(handled(mal));
        ASSERT_EQ(m_log.records().size(), 1u);
        const std::string& record = m_log.records()[0].message;
        EXPECT_NE(record.find(sent.expected), std::string::npos) << record.substr(0, 300);
        EXPECT_TRUE(record.find("Item request of Mal\\x1b[2J\\x07\\r refused: ") == 0 ||
                    record.find("Invalid GrabbedItem::RESERVE") == 0)
            << record.substr(0, 300);
        EXPECT_FALSE(hasControlBytes(record));
        EXPECT_LT(record.size(), 2 * RECORD_LENGTH);
    }
    expectAnnServed();
}

// A flood of refused requests: the first few logged, the rest counted per interval, and the
// peer cut off; uses held back by the use time are no refusals.
TEST_F(HostileGuestTest, AFloodOfRefusedRequestsIsCountedAndCutOff)
{
    std::uint64_t now = 1000000;
    RefusalLimiter::setClock([&now] { return now; });
    Peer& mal = m_link->connect("Mal");
    ASSERT_TRUE(join(mal, character("Mal")));
    boost::shared_ptr<Player> player = onHost("Mal");
    const Vector beside = player->entity->getPosition() + Vector(24, 0);

    // Uses faster than the use time allows over a window: held back, one record, no refusal.
    for (int i = 0; i < 3 * static_cast<int>(RefusalLimiter::CUT_OFF); ++i) {
        m_link->send(mal, use(0, beside));
    }
    ASSERT_TRUE(handled(mal));
    EXPECT_EQ(records("uses come faster than its use time"), 1u);

    // Refusals below the cut-off: the first few logged, the rest counted once the interval
    // is over.
    const std::uint32_t some = RefusalLimiter::LOGGED + 15;
    for (std::uint32_t i = 0; i < some; ++i) {
        m_link->send(mal, swapBag(987654, 0, 0));
    }
    ASSERT_TRUE(handled(mal));
    EXPECT_EQ(records("Item request of Mal refused: entity id names no entity"), RefusalLimiter::LOGGED);
    now += RefusalLimiter::INTERVAL_MS;
    m_link->send(mal, swapBag(987654, 0, 0));
    ASSERT_TRUE(handled(mal));
    EXPECT_EQ(records("15 more refused requests of Mal were not logged"), 1u);
    EXPECT_EQ(records("Item request of Mal refused: entity id names no entity"), RefusalLimiter::LOGGED + 1);

    // A flood: cut off within the interval, with a bounded number of records.
    m_log.clear();
    const int flood = 2000;
    for (int i = 0; i < flood; ++i) {
        m_link->send(mal, swapBag(987654, 0, 0));
    }
    ASSERT_TRUE(pumpUntil([&] { pump(); }, [&] { return ann->count(CHARACTER_DESTROY) > 0; }, 20000));
    EXPECT_FALSE(onHost("Mal"));
    EXPECT_EQ(records("Disconnected Mal: 100 requests refused within 10 s"), 1u);
    EXPECT_EQ(records("Item request of Mal refused"), RefusalLimiter::LOGGED - 1);
    EXPECT_EQ(records("more refused requests of Mal were not logged"), 1u);
    std::size_t bytes = 0;
    for (const std::string& message : m_log.messages()) {
        bytes += message.size();
    }
    EXPECT_LT(bytes, 4096u);
    // The account went with the connection.
    EXPECT_FALSE(m_world->getItemCommunication()->isCutOff(mal.id));
    expectAnnServed();
}

// Uses faster than the use time allows are held back for a guest, never for the host's own
// player, whose scene paces them as it predicts each one: not even in a window its uses as
// a guest filled. A guest held back is told once a spell; a use let through ends the spell.
TEST_F(HostileGuestTest, OnlyAGuestsUsesAreHeldBackByTheUseTime)
{
    Peer& bea = m_link->connect("Bea");
    ASSERT_TRUE(join(bea, character("Bea")));
    boost::shared_ptr<Player> player = onHost("Bea");
    const Vector beside = player->entity->getPosition() + Vector(24, 0);
    for (const bool own : {false, true, false}) {
        SCOPED_TRACE(own ? "the host's own player" : "a guest");
        // As the host's own player is the world's player.
        m_world->player = own ? player : nullptr;
        m_log.clear();
        for (int i = 0; i < 3 * static_cast<int>(RefusalLimiter::CUT_OFF); ++i) {
            m_link->send(bea, use(0, beside));
        }
        ASSERT_TRUE(handled(bea));
        EXPECT_EQ(records("held back: uses come faster than its use time"), own ? 0u : 1u);
    }
}

// Requests an honest client sends are refused without counting toward the cut-off: uses
// with the cursor beyond the realm's top or bottom, purchases its points no longer pay,
// clicks on a container its view still has in reach. A target that is no number at all is
// no honest cursor: those count.
TEST_F(HostileGuestTest, AnHonestPlayersRefusedRequestsNeverCutItOff)
{
    std::uint64_t now = 1000000;
    RefusalLimiter::setClock([&now] { return now; });
    Peer& bea = m_link->connect("Bea");
    ASSERT_TRUE(join(bea, character("Bea", {}, "porter")));
    boost::shared_ptr<Player> player = onHost("Bea");
    boost::shared_ptr<Entity> crate = crateAt(player->entity->getPosition() + Vector(200, 0));
    const float height = static_cast<float>(m_world->realm->getRealmSize().height);
    const float x = player->entity->getPosition().x;
    const DataStream honest[] = {
        use(0, Vector(x, -8.0f)),
        use(0, Vector(x, height + 8.0f)),
        itemRequest(TALENT_PURCHASE_SKILL,
                    [](DataStream& out) {
                        out.writeString("lore");
                        out.writeString("far");
                    }),
        swapBag(crate->getId(), 0, 0),
    };
    for (std::uint32_t i = 0; i < 2 * RefusalLimiter::CUT_OFF; ++i) {
        for (const DataStream& request : honest) {
            m_link->send(bea, request);
        }
    }
    ASSERT_TRUE(handled(bea));
    EXPECT_TRUE(onHost("Bea"));
    EXPECT_FALSE(m_world->getItemCommunication()->isCutOff(bea.id));
    EXPECT_EQ(records("Disconnected Bea"), 0u);
    // Logged like any refusal, within the interval's bound.
    EXPECT_EQ(records("Item request of Bea refused: target lies outside the realm") +
                  records("Player Bea failed attempt to learn skill far") +
                  records("Item request of Bea refused: entity id lies out of reach"),
              RefusalLimiter::LOGGED);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::uint32_t i = 0; i < RefusalLimiter::CUT_OFF; ++i) {
        m_link->send(bea, use(0, Vector(nan, 100.0f)));
    }
    ASSERT_TRUE(pumpUntil([&] { pump(); }, [&] { return ann->count(CHARACTER_DESTROY) > 0; }, 20000));
    EXPECT_FALSE(onHost("Bea"));
    EXPECT_EQ(records("Disconnected Bea: 100 requests refused within 10 s"), 1u);
    expectAnnServed();
}

// The sample's keys in PLAYER_INPUT.
constexpr std::uint8_t RIGHT_KEY = 2;
constexpr std::uint8_t JUMP_KEY = 4;

// PLAYER_INPUT: the step, the keys, the position.
DataStream playerInput(std::uint32_t step, const Vector& position, std::uint8_t keys = 0)
{
    DataStream out(static_cast<std::uint8_t>(PLAYER_INPUT));
    out.writeUint32(step);
    out.writeUint8(keys);
    out.writeVector(position);
    return out;
}

// A guest's own step buys it no distance, nor do many reports in one step of the host.
TEST_F(HostileGuestTest, APositionIsBoundByTheHostsStepsNotTheGuests)
{
    Peer& mal = m_link->connect("Mal");
    ASSERT_TRUE(join(mal, character("Mal")));
    boost::shared_ptr<Player> player = onHost("Mal");
    const Vector kept = player->entity->getPosition();
    const std::uint32_t step = StateManager::getCurrent();
    m_link->send(mal, playerInput(step, kept));
    m_link->send(mal, playerInput(step + 100000, kept + Vector(200 * 16, 0)));
    ASSERT_TRUE(handled(mal));
    EXPECT_EQ(player->entity->getPosition(), kept);

    // Sixty reports a step and a tile apart: a tile of slack at most.
    for (std::uint32_t i = 1; i <= 60; ++i) {
        m_link->send(mal, playerInput(step + 100000 + i, kept + Vector(16.0f * static_cast<float>(i), 0)));
    }
    ASSERT_TRUE(handled(mal));
    EXPECT_LE(player->entity->getPosition().getDistance(kept), 16.0f);
    expectAnnServed();
}

// A guest that claims more than its body can do, one report a host step: rising without a
// jump or beyond one, and walking at three times the sample's speed. The host's body stays
// where an honest player could be.
TEST_F(HostileGuestTest, AGuestMovesOnlyAsItsBodyCan)
{
    holdClock();
    Peer& mal = m_link->connect("Mal");
    ASSERT_TRUE(join(mal, character("Mal")));
    boost::shared_ptr<Player> player = onHost("Mal");
    // A jump of the sample, gravity 0.5: 6.5 + 6 + ... + 0.5.
    const float jump = 45.5f;
    for (std::uint8_t keys : {std::uint8_t(0), JUMP_KEY}) {
        SCOPED_TRACE(keys == 0 ? "rising without a jump" : "rising with the jump key held");
        // It lands, and stands until an earlier correction's grace is over.
        hostSteps(static_cast<int>(PositionReconciler::GRACE_STEPS));
        const Vector ground = player->entity->getPosition();
        float highest = ground.y;
        for (int i = 0; i < 100; ++i) {
            m_link->send(mal, playerInput(StateManager::getCurrent(), ground - Vector(0.0f, 6.0f * i), keys));
            ASSERT_TRUE(handled(mal));
            highest = std::min(highest, player->entity->getPosition().y);
            hostSteps(1);
            highest = std::min(highest, player->entity->getPosition().y);
        }
        EXPECT_GE(highest, ground.y - (keys == 0 ? 0.0f : jump) - PositionReconciler::SLACK);
    }
    {
        SCOPED_TRACE("walking at three times the sample's speed for 3 s");
        hostSteps(static_cast<int>(PositionReconciler::GRACE_STEPS));
        const Vector from = player->entity->getPosition();
        const int steps = 200;
        for (int i = 0; i < steps; ++i) {
            m_link->send(mal, playerInput(StateManager::getCurrent(), from + Vector(6.0f * i, 0.0f), RIGHT_KEY));
            ASSERT_TRUE(handled(mal));
            hostSteps(1);
        }
        const float gone = player->entity->getPosition().x - from.x;
        EXPECT_LE(gone, 2.0f * (steps + PositionReconciler::LAG_STEPS) + PositionReconciler::SLACK);
        EXPECT_LT(gone, 3.0f * steps - 100.0f);
    }
    expectAnnServed();
}

// Keys that came in a PLAYER_INPUT are known again by the message's bytes, and a guest's
// keys since its last report by the guest: once the host has seen the keys, judging every
// guest's report each step neither asks the input system for their speeds again nor compares
// keys in the script.
TEST_F(HostileGuestTest, JudgingAReportCallsNoScriptForTheSpeedsOfKeysSeen)
{
    holdClock();
    Peer& mal = m_link->connect("Mal");
    ASSERT_TRUE(join(mal, character("Mal")));
    bp::object scope = bp::import("__main__").attr("__dict__");
    bp::exec("import core.input\n"
             "counted = {'eq': 0, 'drive': 0}\n"
             "def counting(name, kind):\n"
             "    plain = getattr(kind, name)\n"
             "    def counted_call(*args):\n"
             "        counted[name.strip('_')] += 1\n"
             "        return plain(*args)\n"
             "    setattr(kind, name, counted_call)\n"
             "    return plain\n"
             "plain_eq = counting('__eq__', core.input.InputState)\n"
             "plain_drive = counting('drive', core.input.PlayerInput)\n",
             scope);
    struct Restore {
        ~Restore()
        {
            bp::exec("core.input.InputState.__eq__ = plain_eq\ncore.input.PlayerInput.drive = plain_drive\n",
                     scope);
        }
        bp::object scope;
    } restore{scope};
    bp::object counted = scope["counted"];
    const PositionReconciler& judge = m_game->getStateManager()->getPositions();
    // Each guest steps its own body a step a host step, walking the sample's 2 px a step
    // under the right key, and tells where it is.
    struct Own {
        Peer* peer;
        std::uint32_t step;
        Vector at;
        bool right = false;
    };
    // Landed.
    hostSteps(100);
    std::vector<Own> guests{{ann, StateManager::getCurrent(), onHost("Ann")->entity->getPosition()},
                            {&mal, StateManager::getCurrent(), onHost("Mal")->entity->getPosition()}};
    auto step = [&] {
        hostSteps(1);
        for (Own& own : guests) {
            ++own.step;
            own.at.x += own.right ? 2.0f : 0.0f;
        }
    };
    auto report = [&](std::uint8_t keys) {
        for (Own& own : guests) {
            m_link->send(*own.peer, playerInput(own.step, own.at, keys));
            own.right = keys == RIGHT_KEY;
        }
        step();
    };
    // Both keys seen.
    for (std::uint8_t keys : {std::uint8_t(0), RIGHT_KEY}) {
        report(keys);
        ASSERT_TRUE(handled(mal));
        ASSERT_TRUE(handled(*ann));
        step();
    }
    counted["eq"] = 0;
    counted["drive"] = 0;
    m_log.clear();
    const auto judged = [&] { return judge.usage(ann->id).bodySteps + judge.usage(mal.id).bodySteps; };
    const std::uint64_t before = judged();
    // However the link bunches the reports.
    for (int i = 0; i < 40; ++i) {
        report(i % 10 < 5 ? RIGHT_KEY : 0);
    }
    ASSERT_TRUE(handled(mal));
    ASSERT_TRUE(handled(*ann));
    step();
    // Each guest's forty steps were judged, and taken.
    EXPECT_GE(judged() - before, 80u);
    EXPECT_EQ(bp::extract<int>(counted["eq"])(), 0);
    EXPECT_EQ(bp::extract<int>(counted["drive"])(), 0);
    EXPECT_TRUE(m_log.find("Refused the report").empty());
}

// Leaving and joining again, each time with a first report a tile above the body and the
// jump key held, takes the body nowhere: the host judges a first report from its own body,
// and after ten joins the body stands on the ground where it started.
TEST_F(HostileGuestTest, RejoiningLiftsTheBodyNowhere)
{
    boost::shared_ptr<StateManager> state = m_game->getStateManager();
    auto frame = [&] {
        pump();
        state->update(m_game);
    };
    Peer* mal = &m_link->connect("Mal");
    ASSERT_TRUE(join(*mal, character("Mal")));
    boost::shared_ptr<Player> player = onHost("Mal");
    const std::uint32_t record = player->uid;
    pumpUntil(frame, [] { return false; }, 1000);
    const Vector start = player->entity->getPosition();
    for (int rejoin = 0; rejoin < 10; ++rejoin) {
        SCOPED_TRACE(rejoin);
        m_link->send(*mal, playerInput(StateManager::getCurrent(), player->entity->getPosition() - Vector(0.0f, 16.0f),
                                       JUMP_KEY));
        ASSERT_TRUE(handled(*mal));
        EXPECT_GE(player->entity->getPosition().y, start.y - PositionReconciler::SLACK);
        player.reset();
        const std::size_t gone = ann->count(CHARACTER_DESTROY);
        m_link->disconnect(*mal);
        ASSERT_TRUE(pumpUntil([&] { pump(); }, [&] { return ann->count(CHARACTER_DESTROY) > gone; }, 10000));
        mal = &m_link->connect("Mal");
        ASSERT_TRUE(join(*mal, character("Mal", {}, "adventurer", {{m_world->uid, record}})));
        player = onHost("Mal");
        ASSERT_TRUE(player);
        EXPECT_EQ(player->uid, record);
    }
    pumpUntil(frame, [] { return false; }, 1000);
    EXPECT_NEAR(player->entity->getPosition().y, start.y, PositionReconciler::SLACK);
    EXPECT_NEAR(player->entity->getPosition().x, start.x, PositionReconciler::SLACK);
    expectAnnServed();
}

// No report, however far, huge or odd, stops the host: each is refused before any tile is
// measured, and the host steps on and serves everyone.
TEST_F(HostileGuestTest, AReportFarOutOfTheRealmIsRefusedAndTheHostStepsOn)
{
    Peer& mal = m_link->connect("Mal");
    ASSERT_TRUE(join(mal, character("Mal")));
    boost::shared_ptr<Player> player = onHost("Mal");
    boost::shared_ptr<StateManager> state = m_game->getStateManager();
    auto frame = [&] {
        pump();
        state->update(m_game);
    };
    // Standing on the ground first.
    pumpUntil(frame, [] { return false; }, 1000);
    const Vector kept = player->entity->getPosition();
    std::vector<DataStream> reports;
    // Bytes a guest sent that once held the host's main thread for good: y = -3.87e31.
    const std::uint8_t bytes[] = {0x8b, 0x00, 0x00, 0x00, 0x01, 0x00, 0x42, 0xc8, 0x00, 0x00, 0xf3, 0xf3, 0xf3, 0xf3};
    reports.emplace_back();
    reports.back().append(bytes, sizeof bytes);
    for (const float huge : {1e30f, -1e30f, -3.87e31f, 3e38f, -3e38f}) {
        reports.push_back(playerInput(StateManager::getCurrent(), Vector(huge, kept.y)));
        reports.push_back(playerInput(StateManager::getCurrent(), Vector(kept.x, huge)));
    }
    for (const DataStream& report : reports) {
        const std::uint32_t before = StateManager::getCurrent();
        m_link->send(mal, report);
        ASSERT_TRUE(pumpUntil(frame, [&] { return StateManager::getCurrent() > before + 3; }, 5000))
            << "the host stopped stepping";
        EXPECT_LE(player->entity->getPosition().getDistance(kept), 16.0f);
    }
    expectAnnServed();
}

// A region file cut short is damaged whatever its size: kept aside with a record, and the
// world it belongs to is still hosted.
TEST_F(HostileGuestTest, ARegionFileCutShortIsDamagedWhateverItsSize)
{
    m_world->save(false);
    m_game->getFileManager()->flush();
    const fs::path folder = m_world->realm->getPath();
    m_world.reset();
    World::reset();
    struct Case {
        std::string file;
        bool half;
    };
    int joined = 0;
    for (const Case& cut : {Case{"0a.region", true}, Case{"0a.region", false}, Case{"0e.region", false}}) {
        SCOPED_TRACE(cut.file + (cut.half ? " cut in half" : " cut by its last byte"));
        const fs::path file = folder / cut.file;
        std::string bytes;
        {
            fs::ifstream in(file, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        ASSERT_GT(bytes.size(), 19u);
        {
            fs::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << bytes.substr(0, cut.half ? bytes.size() / 2 : bytes.size() - 1);
        }
        m_log.clear();
        boost::shared_ptr<World> loaded = World::load(m_game, "worlds/Meadow");
        Peer& bea = m_link->connect("Bea" + std::to_string(++joined));
        EXPECT_TRUE(join(bea, character(bea.name)));
        EXPECT_TRUE(fs::exists(fs::path(file.string() + ".damaged")));
        EXPECT_EQ(records("Region file is damaged: " + file.string()), 1u);
        EXPECT_TRUE(onHost(bea.name));
        m_link->disconnect(bea);
        loaded.reset();
        World::reset();
        // The original goes back for the next case.
        fs::remove(fs::path(file.string() + ".damaged"));
        fs::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }
}

}  // namespace

namespace {

// A guest that predicts its own walk on flat ground as the engine's client does: each step
// it reports its step, keys and position, keeps its own positions, and moves where the host's
// answers put it.
class WalkingGuest {
public:
    explicit WalkingGuest(std::uint16_t port)
        : m_client(std::make_shared<Client>("127.0.0.1", port, "", false))
        , m_body(boost::make_shared<Entity>("guest", 0, nullptr))
    {
        m_body->addRender(boost::make_shared<RenderComponent>());
        for (std::uint8_t id : {WORLD_INFO, CHARACTER_CREATE}) {
            m_client->registerHandler(id, [this, id](const NetworkId&, DataStream&) { m_got.insert(id); });
        }
        m_client->registerHandler(PLAYER_POSITION, [this](const NetworkId&, DataStream& stream) {
            const std::uint32_t step = stream.readUint32();
            const Vector position = stream.readVector();
            m_replay.correct(*m_body, step, position);
            ++corrections;
        });
    }

    // A report of its own making, outside its steps.
    void report(std::uint32_t step, std::uint8_t keys, const Vector& at)
    {
        DataStream packet(static_cast<std::uint8_t>(PLAYER_INPUT));
        packet.writeUint32(step);
        packet.writeUint8(keys);
        packet.writeVector(at);
        m_client->send(packet, 2, UNRELIABLE_SEQUENCED, MEDIUM_PRIORITY);
    }
    std::uint32_t stepNumber() const { return m_step; }

    // One step: the report of where the body is, then the walk and the spread of a correction.
    void step(std::uint8_t keys)
    {
        DataStream packet(static_cast<std::uint8_t>(PLAYER_INPUT));
        packet.writeUint32(m_step);
        packet.writeUint8(keys);
        packet.writeVector(m_body->getPosition());
        m_replay.record(m_step, m_body->getPosition());
        m_client->send(packet, 2, UNRELIABLE_SEQUENCED, MEDIUM_PRIORITY);
        const float walk = (keys & 2 ? 2.0f : 0.0f) - (keys & 1 ? 2.0f : 0.0f);
        m_body->setPosition(m_body->getPosition() + Vector(walk, 0.0f));
        m_replay.settle(*m_body);
        ++m_step;
    }

    void receive()
    {
        if (m_client) {
            m_client->receive();
        }
    }
    void leave() { m_client.reset(); }
    bool has(std::uint8_t message) const { return m_got.count(message) > 0; }
    void send(const DataStream& message)
    {
        DataStream copy(message);
        m_client->send(copy, 0, RELIABLE, MEDIUM_PRIORITY);
    }
    bool isConnected() const { return m_client->isConnected(); }
    // Its body's prediction from here, its steps from the step.
    void startAt(const Vector& at, std::uint32_t step)
    {
        m_body->setInitialPosition(at);
        m_step = step;
    }
    Vector position() const { return m_body->getPosition(); }

    std::size_t corrections = 0;

private:
    std::shared_ptr<Client> m_client;
    boost::shared_ptr<Entity> m_body;
    vd::GuestReplay m_replay;
    std::set<std::uint8_t> m_got;
    std::uint32_t m_step = 0;
};

// An honest guest on a slow link that starts three tiles from where the host has it, and so
// disagrees once, walks 20 tiles each way on flat ground: corrected once, and agreeing with
// the host within a tile 2 s after each stop.
TEST_F(HostileGuestTest, AnHonestGuestOnASlowLinkIsCorrectedOncePerDisagreement)
{
    boost::shared_ptr<StateManager> state = m_game->getStateManager();
    ASSERT_TRUE(state);
    // Ann stands aside, off the way.
    boost::shared_ptr<Player> standing = onHost("Ann");
    standing->entity->setPosition(standing->entity->getPosition() - Vector(40 * 16, 0));
    boost::shared_ptr<TileLayer> ground = m_world->realm->getLayers()->getTileLayer(LayerType::Ground);
    const std::uint32_t dirt = m_game->getContentStash()->get("dirt")->getId();
    // Paces the host as its frames would, while the guest steps.
    auto hostFrame = [&] {
        pump();
        state->update(m_game);
    };
    struct Link {
        int roundTrip;
        // The guest's datagrams reach the host in bursts this many ms apart.
        int bunch;
    };
    for (const Link& link : {Link{150, 0}, Link{500, 0}, Link{1000, 0}, Link{1000, 1000}}) {
        const int roundTrip = link.roundTrip;
        SCOPED_TRACE(std::to_string(roundTrip) + " ms round trip, bursts " + std::to_string(link.bunch) + " ms apart");
        const std::string name = "Gil" + std::to_string(roundTrip) + "b" + std::to_string(link.bunch);
        const LinkConditions oneWay{0.0, roundTrip / 2, 10, 0.0, 0.0, static_cast<std::uint32_t>(roundTrip)};
        UdpRelay relay(network().getServer()->getPort(), oneWay, oneWay);
        WalkingGuest guest(relay.port());
        auto both = [&] {
            hostFrame();
            guest.receive();
        };
        ASSERT_TRUE(pumpUntil(both, [&] { return guest.has(WORLD_INFO); }, 20000));
        guest.send(character(name));
        ASSERT_TRUE(pumpUntil(both, [&] { return guest.has(CHARACTER_CREATE); }, 20000));
        boost::shared_ptr<Player> player = onHost(name);
        ASSERT_TRUE(player);
        // Flat ground from two tiles left of the body to 24 right of it, room above.
        const Vector spawn = player->entity->getPosition();
        const int column = static_cast<int>(std::floor(spawn.x / 16));
        const int surface = static_cast<int>(std::floor((spawn.y + 34) / 16));
        for (int x = column - 2; x <= column + 24; ++x) {
            for (int y = surface - 5; y <= surface; ++y) {
                ground->setTile(ground->getTilePosition(TileVector(x, y)), y == surface ? dirt : 0);
            }
        }
        // Joined, its datagrams reach the host in bursts from now on.
        LinkConditions toHost = oneWay;
        toHost.bunchMs = link.bunch;
        relay.setConditions(toHost, oneWay);
        // The body lands, and the link's round trip is measured, before the guest reports.
        pumpUntil(both, [] { return false; }, 3000);
        // The guest's prediction starts three tiles off where the host has the body.
        guest.startAt(player->entity->getPosition() + Vector(48.0f, 0.0f), StateManager::getCurrent());
        // Steps of each phase: stand, walk right, stand, walk left, stand; 133 steps are 2 s.
        const std::pair<std::uint8_t, int> phases[] = {{0, 133}, {2, 160}, {0, 133}, {1, 160}, {0, 133}};
        const auto start = std::chrono::steady_clock::now();
        int done = 0;
        for (const auto& [keys, steps] : phases) {
            for (int i = 0; i < steps; ++i) {
                // Real time paces the guest's steps, 15 ms each, as the host's.
                while (std::chrono::steady_clock::now() < start + std::chrono::milliseconds(15 * (done + 1))) {
                    both();
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
                guest.step(keys);
                ++done;
            }
            if (keys == 0 && done > 133) {
                EXPECT_LE(player->entity->getPosition().getDistance(guest.position()), 16.0f)
                    << "2 s after the walk that ended at step " << done - 133;
            }
        }
        EXPECT_EQ(guest.corrections, 1u);
        player.reset();
        // The guest leaves before the next link is tried.
        guest.leave();
        ASSERT_TRUE(pumpUntil(hostFrame, [&] { return !onHost(name); }, 20000));
    }
}

// A guest whose link holds its datagrams, acknowledgements too, 2.5 s at a time, then goes
// quiet for 2.5 s, then reports far away: what the link's round trip says buys it nothing,
// and the host's body stays within the host's own steps' walk and a second's lag.
TEST_F(HostileGuestTest, HeldBackAcknowledgementsBuyNoDistance)
{
    boost::shared_ptr<StateManager> state = m_game->getStateManager();
    UdpRelay relay(network().getServer()->getPort(), LinkConditions{}, LinkConditions{});
    WalkingGuest mal(relay.port());
    auto both = [&] {
        pump();
        state->update(m_game);
        mal.receive();
    };
    ASSERT_TRUE(pumpUntil(both, [&] { return mal.has(WORLD_INFO); }, 20000));
    mal.send(character("Mal"));
    ASSERT_TRUE(pumpUntil(both, [&] { return mal.has(CHARACTER_CREATE); }, 20000));
    boost::shared_ptr<Player> player = onHost("Mal");
    ASSERT_TRUE(player);
    pumpUntil(both, [] { return false; }, 2000);
    mal.startAt(player->entity->getPosition(), StateManager::getCurrent());
    // Paced as the host's steps, 15 ms each.
    auto run = [&](std::uint8_t keys, int steps, bool reporting) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < steps; ++i) {
            while (std::chrono::steady_clock::now() < start + std::chrono::milliseconds(15 * (i + 1))) {
                both();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            if (reporting) {
                mal.step(keys);
            }
        }
    };
    // A second standing on a plain link, then 5 s of walking on the holding one.
    run(0, 67, true);
    LinkConditions holding;
    holding.bunchMs = 2500;
    relay.setConditions(holding, LinkConditions{});
    run(RIGHT_KEY, 333, true);
    const std::uint32_t quiet = StateManager::getCurrent();
    run(0, 167, false);
    const Vector before = player->entity->getPosition();
    // Farther than the host's steps since the quiet spell began let it walk, whenever the
    // report arrives: the link lets it go within 2.5 s, and the host ignores or corrects it.
    const Vector far = mal.position() + Vector(4000.0f, 0.0f);
    mal.report(mal.stepNumber() + 167, RIGHT_KEY, far);
    pumpUntil(both, [] { return false; }, 4000);
    const float walkable = 2.0f * static_cast<float>(StateManager::getCurrent() - quiet + PositionReconciler::LAG_STEPS);
    EXPECT_LE(std::abs(player->entity->getPosition().x - before.x), walkable + PositionReconciler::SLACK);
    EXPECT_GT(player->entity->getPosition().getDistance(far), 1000.0f);
}

}  // namespace
