/*
 * Exercises EntityManager on real content scripts: giving out entity and player ids, building
 * entities from content, removing or unloading them, and journalling changes for the clients. The
 * fixture registers two recording component systems and writes a script whose hooks append entity
 * ids to Python lists, so the tests see both the C++ and the script side. The id counters are
 * static and outlive a manager, hence the reset before and after every test. Many operations
 * differ between host and client; a HostRole object makes the process the host for as long as it
 * lives.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/Components.h"
#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;
using vd::Entity;
using vd::EntityManager;
using vd::test::ValueComponent;
using vd::test::ValueSystem;

namespace {

// Reaches the id counters, which only the manager itself moves in the game.
class Manager : public EntityManager {
public:
    // No test here needs the two collaborators the base class takes, so both are null.
    Manager() : EntityManager(nullptr, nullptr) {}

    static void setNextEntityId(std::uint32_t id) { s_nextEntityId = id; }
    static void setNextPlayerId(std::uint32_t id) { s_nextPlayerId = id; }
};

std::string hex(const vd::DataStream& stream)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (std::uint32_t index = 0; index < stream.size(); ++index) {
        // The cast matters for bytes from 80 up: as a signed char, e8 would be negative and its
        // shift would index before the digits.
        unsigned char c = static_cast<unsigned char>(stream.data()[index]);
        text += text.empty() ? "" : " ";
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

class EntityManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        manager = boost::make_shared<Manager>();
        // An earlier test may have moved the static counters; this brings them back to 255 for
        // entities and 1 for players.
        manager->reset();
        // The number given to a system matches the one its component type is registered under, so
        // tests can ask an entity for "bark" or for 40.
        bark = boost::make_shared<ValueSystem>(40);
        leaf = boost::make_shared<ValueSystem>(41);
        manager->registerComponentSystem("bark", bark);
        manager->registerComponentSystem("leaf", leaf);
        manager->registerComponentType(40, "bark", bp::object());
        manager->registerComponentType(41, "leaf", bp::object());

        main = vd::test::mainNamespace();
        // Converted to the base pointer first, because the Manager subclass is not known to
        // Python.
        main["manager"] = bp::object(boost::shared_ptr<EntityManager>(manager));
        // The main namespace outlives each test, so running this again also empties the three
        // lists. Def answers getType() with its key, which is how the manager learns which
        // component a definition asks for.
        bp::exec("import types\n"
                 "runs = []\n"
                 "created = []\n"
                 "destroyed = []\n"
                 "class Def:\n"
                 "    def __init__(self, key): self.key = key\n"
                 "    def getType(self): return self.key\n",
                 main, main);
        // `runs` grows each time the file is executed, which lets tests tell building another
        // entity from running the script again. The hooks record ids, not entities, so the lists
        // keep no entity alive.
        tree = writeContent(12, "tree",
                            "runs.append('tree')\n"
                            "manager.associate(types.SimpleNamespace(name='tree', components=[Def('bark'), Def('leaf')],\n"
                            "    _onCreate=lambda e: created.append(e.id), _onDestroy=lambda e: destroyed.append(e.id)))\n");
    }

    void TearDown() override
    {
        manager->reset();
        // The Python namespace would otherwise keep the manager alive beyond the test.
        main["manager"] = bp::object();
    }

    boost::shared_ptr<vd::Content> writeContent(std::uint32_t id, const std::string& name, const std::string& text)
    {
        fs::path path = fs::current_path() / (name + ".ce");
        // The stream is a temporary that closes at the end of this statement, so the whole text is
        // on disk before the content is used.
        std::ofstream(path.string()) << text;
        return boost::make_shared<vd::Content>(id, "core", path);
    }

    std::vector<std::uint32_t> ids(const char* list)
    {
        // Copies one of the script's lists of ids; an element that is not a number makes the
        // extraction throw.
        std::vector<std::uint32_t> values;
        for (bp::ssize_t index = 0; index < bp::len(main[list]); ++index) {
            values.push_back(bp::extract<std::uint32_t>(main[list][index]));
        }
        return values;
    }

    int count(const char* list) { return static_cast<int>(bp::len(main[list])); }

    boost::shared_ptr<Manager> manager;
    boost::shared_ptr<ValueSystem> bark;
    boost::shared_ptr<ValueSystem> leaf;
    boost::shared_ptr<vd::Content> tree;
    bp::object main;
};

TEST_F(EntityManagerTest, IdsAreTakenFromTheCountersSkippingIdsInUse)
{
    vd::test::HostRole host;
    EXPECT_EQ(manager->createEntity(tree)->getId(), 255u);
    EXPECT_EQ(manager->createEntity(tree)->getId(), 256u);

    struct Case {
        std::uint32_t counter;
        std::vector<std::uint32_t> reserved;
        std::uint32_t id;
        std::uint32_t next;
    };
    // The cases build on one another, since their entities stay. In the last one the counter's id
    // is taken, so the search starts again at 255, passes 255 to 257 held from before and gives
    // 258.
    const std::vector<Case> cases{
        {255, {}, 257, 258},                       // 255 and 256 hold entities
        {260, {260, 261}, 262, 263},               // reserved ids are skipped too
        {4294967294u, {}, 4294967294u, 255},       // the last id, then the start again
        {4294967294u, {4294967294u}, 258, 259},    // 4294967295 is never handed out
    };
    for (const Case& c : cases) {
        // The list form is a count followed by that many ids; reading it reserves ids without
        // making entities.
        vd::DataStream list;
        list.writeUint32(static_cast<std::uint32_t>(c.reserved.size()));
        for (std::uint32_t id : c.reserved) {
            list.writeUint32(id);
        }
        manager->readIds(list);
        // Set after readIds, so that the case's counter is the one the creation starts from.
        Manager::setNextEntityId(c.counter);
        EXPECT_EQ(manager->createEntity(tree)->getId(), c.id) << c.counter;
        EXPECT_EQ(EntityManager::getNextEntityId(), c.next) << c.counter;
    }
    // Players have a counter of their own, so the entities made above do not move it.
    EXPECT_EQ(manager->createPlayer(tree, bp::list())->getId(), 1u);
    EXPECT_EQ(manager->createPlayer(tree, bp::list())->getId(), 2u);
    EXPECT_EQ(EntityManager::getNextPlayerId(), 3u);

    manager->reset();
    EXPECT_EQ(EntityManager::getNextEntityId(), 255u);
    EXPECT_EQ(EntityManager::getNextPlayerId(), 1u);
}

// The state code tells a player by an id below the first entity id: player ids wrap inside
// 1..254 and skip ids in use, however many players came and went.
TEST_F(EntityManagerTest, PlayerIdsStayInThePlayerRangeAndSkipIdsInUse)
{
    vd::test::HostRole host;
    // `inUse` lists the ids held by entities before the player arrives; `next` is where the
    // counter must stand afterwards.
    struct Case {
        std::uint32_t counter;
        std::vector<std::uint32_t> inUse;
        std::uint32_t id;
        std::uint32_t next;
    };
    // Every player id but the one given.
    const auto allBut = [](std::uint32_t free) {
        std::vector<std::uint32_t> held;
        for (std::uint32_t id = EntityManager::FIRST_PLAYER_ID; id <= EntityManager::LAST_PLAYER_ID; ++id) {
            if (id != free) {
                held.push_back(id);
            }
        }
        return held;
    };
    // With the counter at 100 and only 99 free, the search passes 100 to 254, wraps to 1 and
    // reaches 99 as the last of 254 candidates.
    const std::vector<Case> cases{
        {1, {}, 1, 2},
        {1, {1, 2}, 3, 4},          // held ids are skipped
        {253, {}, 253, 254},
        {254, {}, 254, 1},          // the last player id, then the first again
        {254, {254}, 1, 2},         // 255 is an entity's, never a player's
        {253, {253, 254, 1}, 2, 3},
        {100, allBut(99), 99, 100}, // the only free id is the last of the round
        {1, allBut(254), 254, 1},
    };
    for (const Case& c : cases) {
        std::vector<boost::shared_ptr<Entity>> made;
        for (std::uint32_t id : c.inUse) {
            // buildEntity takes the id it is given, so this holds exactly the ids of the case
            // without moving the player counter.
            made.push_back(manager->buildEntity(id, tree, bp::list()));
        }
        Manager::setNextPlayerId(c.counter);
        made.push_back(manager->createPlayer(tree, bp::list()));
        EXPECT_EQ(made.back()->getId(), c.id) << c.counter;
        EXPECT_EQ(EntityManager::getNextPlayerId(), c.next) << c.counter;
        // Destroying frees the ids, which keeps the cases independent of each other.
        for (const boost::shared_ptr<Entity>& entity : made) {
            manager->destroy(entity);
        }
    }

    // 300 arrivals, every seventh staying: the ids go round the range past those held.
    Manager::setNextPlayerId(EntityManager::FIRST_PLAYER_ID);
    // Mirrors the player ids in use; an insertion that finds its id already there means an id was
    // given out twice.
    std::set<std::uint32_t> present;
    for (int arrival = 0; arrival < 300; ++arrival) {
        boost::shared_ptr<Entity> player = manager->createPlayer(tree, bp::list());
        const std::uint32_t id = player->getId();
        EXPECT_GE(id, EntityManager::FIRST_PLAYER_ID) << arrival;
        EXPECT_LE(id, EntityManager::LAST_PLAYER_ID) << arrival;
        EXPECT_TRUE(present.insert(id).second) << "id " << id << " was in use at arrival " << arrival;
        // Arrivals 0, 7, 14 and so on up to 294 stay, which makes 43 players.
        if (arrival % 7 != 0) {
            manager->destroy(player);
            present.erase(id);
        }
    }
    EXPECT_EQ(present.size(), 43u);

    // With every player id held a newcomer is refused, and the one that frees takes it.
    vd::test::LogCapture log;
    // Fills the gaps around the 43 that stayed, until every id from 1 to 254 is held.
    for (std::uint32_t id = EntityManager::FIRST_PLAYER_ID; id <= EntityManager::LAST_PLAYER_ID; ++id) {
        if (present.count(id) == 0) {
            manager->buildEntity(id, tree, bp::list());
        }
    }
    EXPECT_THROW(manager->createPlayer(tree, bp::list()), vd::BasicException);
    EXPECT_EQ(log.find("Refused a new player: all 254 player ids are in use").size(), 1u);
    // Wherever the counter stands, 200 is now the only free id, so the search has to end there.
    manager->destroy(manager->get(200));
    EXPECT_EQ(manager->createPlayer(tree, bp::list())->getId(), 200u);
}

TEST_F(EntityManagerTest, BuildingRunsTheContentFileOnceAndCreatesComponentsInOrder)
{
    vd::test::HostRole host;
    auto first = manager->createEntity(tree);
    auto second = manager->createEntity(tree);
    // Two entities, one run: the content file is executed for the first, and what it registered is
    // used again for the second.
    EXPECT_EQ(count("runs"), 1);
    EXPECT_EQ(first->getName(), "tree");
    EXPECT_TRUE(first->has("bark") && first->has("leaf"));
    EXPECT_EQ(ids("created"), (std::vector<std::uint32_t>{255, 256}));
    EXPECT_EQ(manager->getCreated(), (EntityManager::IdSet{255, 256}));

    // Extra definitions come on top of the content's own. The third entity brings one bark and two
    // leaf components, which gives 3 and 4 creations in total.
    bp::list extra;
    extra.append(main["Def"]("leaf"));
    manager->buildEntity(300, tree, extra);
    EXPECT_EQ(leaf->created.size(), 4u);
    EXPECT_EQ(bark->created.size(), 3u);

    // The content's own entity has id 0 and is made once. It cannot be reached through get(),
    // which finds nothing under 0.
    auto prototype = manager->getContentEntity(tree);
    EXPECT_EQ(prototype->getId(), 0u);
    EXPECT_EQ(manager->getContentEntity(tree), prototype);
    EXPECT_EQ(manager->get(0), nullptr);
}

TEST_F(EntityManagerTest, BadContentIsRefusedWithoutEndingTheProcess)
{
    vd::test::HostRole host;
    vd::test::LogCapture log;
    // Runs without error but never calls associate, so there is nothing to build from.
    auto silent = writeContent(13, "silent", "pass\n");
    EXPECT_THROW(manager->createEntity(silent), vd::BasicException);
    EXPECT_EQ(log.find("Content not registered to EntityManager: \"").size(), 1u);

    // The second associate in one run is refused, and with it the whole content, although the
    // first one was valid.
    auto twice = writeContent(14, "twice",
                              "o = types.SimpleNamespace(name='x', components=[], _onCreate=None, _onDestroy=None)\n"
                              "manager.associate(o)\nmanager.associate(o)\n");
    EXPECT_THROW(manager->createEntity(twice), vd::BasicException);
    EXPECT_EQ(log.find("Content being pushed at an unexpected time").size(), 2u);

    // A file that is not there names itself and leaves the stacks in step; so does a folder.
    for (const char* name : {"gone.ce", "."}) {
        auto missing = boost::make_shared<vd::Content>(16, "core", fs::current_path() / name);
        // Caught by hand because the message must contain the path, which EXPECT_THROW cannot
        // check.
        try {
            manager->createEntity(missing);
            ADD_FAILURE() << name << " was run";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(missing->getPath().string()), std::string::npos) << error.what();
        }
    }

    // A script calling associate when nothing loads gets a script error.
    EXPECT_THROW(bp::exec("manager.associate(object())", main, main), bp::error_already_set);
    // Boost.Python leaves the Python error set when it throws; uncleared, it would surface in the
    // next script call.
    PyErr_Clear();

    // The stacks are in step again: a good content still loads.
    EXPECT_EQ(manager->createEntity(tree)->getName(), "tree");

    // A definition without a system is skipped; the others are made.
    auto odd = writeContent(15, "odd",
                            "manager.associate(types.SimpleNamespace(name='odd', components=[Def('moss'), Def('bark')],\n"
                            "    _onCreate=None, _onDestroy=None))\n");
    log.clear();
    auto entity = manager->createEntity(odd);
    EXPECT_TRUE(entity->has("bark"));
    EXPECT_EQ(log.find("Failed to create component (moss) for the entity (\"").size(), 1u);
}

TEST_F(EntityManagerTest, UpdateRemovesFlaggedEntitiesOnTheHostOnly)
{
    std::uint32_t flagged = 0;
    std::uint32_t unloaded = 0;
    {
        vd::test::HostRole host;
        flagged = manager->createEntity(tree)->getId();
        unloaded = manager->createEntity(tree)->getId();
        manager->createEntity(tree);
    }
    // destroy() on the entity only flags it; the manager acts on the flag in its next update.
    manager->get(flagged)->destroy();
    manager->unload(unloaded);

    // A client, or a manager not yet initialised, changes nothing.
    manager->initialize();
    manager->update();
    EXPECT_NE(manager->get(flagged), nullptr);
    EXPECT_NE(manager->get(unloaded), nullptr);

    vd::test::HostRole host;
    // Now on the host, the same pending work is done. Only the flagged entity is journalled and
    // runs its hook, since the unloaded one is not gone from the world.
    manager->update();
    EXPECT_EQ(manager->get(flagged), nullptr);
    EXPECT_EQ(manager->get(unloaded), nullptr);
    EXPECT_EQ(manager->getDestroyed(), EntityManager::IdSet{flagged});
    EXPECT_EQ(ids("destroyed"), std::vector<std::uint32_t>{flagged});
    // The unloaded entity left its systems at the unload, before the update destroyed the other.
    EXPECT_EQ(bark->removed, (std::vector<std::uint32_t>{unloaded, flagged}));

    // A direct destroy is journalled as well, so clients drop the entity too; a listener
    // that destroys it again does not run the content's hook twice.
    auto direct = manager->createEntity(tree);
    // The listener runs inside the destruction and asks for it again, so the hook would append the
    // id twice if the manager did not notice.
    direct->getOnDestroyed().listen(bp::eval("lambda entity, unload: manager.destroy(entity)", main, main));
    manager->destroy(direct);
    EXPECT_TRUE(direct->isDestroyed());
    EXPECT_TRUE(manager->getDestroyed().has(direct->getId()));
    EXPECT_EQ(ids("destroyed"), (std::vector<std::uint32_t>{flagged, direct->getId()}));

    // Count 2, then 0x100 and 0x101: 256 is the unloaded entity, whose id stays reserved, and 257
    // the untouched one. The destroyed 255 and 258 are missing.
    vd::DataStream list;
    manager->writeIds(list);
    EXPECT_EQ(hex(list), "00 00 00 02 00 00 01 00 00 00 01 01");
    EXPECT_EQ(unloaded, 256u);
    // From 256 the search passes the reserved 256 and the living 257, and 258 is free again
    // although `direct` still points to the destroyed entity.
    Manager::setNextEntityId(256);
    EXPECT_EQ(manager->createEntity(tree)->getId(), 258u);
}

TEST_F(EntityManagerTest, AnEntityLoadedAgainBeforeTheUpdateIsKept)
{
    vd::test::HostRole host;
    manager->initialize();
    auto first = manager->createEntity(tree);
    const std::uint32_t id = first->getId();
    // Its region goes and comes back within one frame.
    manager->unload(id);
    first.reset();
    auto again = manager->buildEntity(id, tree, bp::list());
    manager->update();
    EXPECT_EQ(manager->get(id), again);

    // Unloaded again, it goes: its id stays reserved.
    manager->unload(id);
    manager->update();
    EXPECT_EQ(manager->get(id), nullptr);
    // The id keeps its entry without an entity behind it: get() finds nothing, while the id still
    // counts as used.
    EXPECT_EQ(manager->getEntities().count(id), 1u);
}

// A region's save flags each of its entities destroyed for an unload, then unloads it: the
// entity leaves each of its systems once and the manager drops it, but it lives on in the
// region's file under its id: the id stays reserved, no content hook runs and nothing is
// journalled for the guests.
TEST_F(EntityManagerTest, AnEntityDestroyedForAnUnloadIsOnlyDropped)
{
    vd::test::HostRole host;
    manager->initialize();
    struct Case {
        const char* name;
        bool unloaded;
    };
    for (const Case& c : {Case{"then unloaded, as the region's save does", true},
                          Case{"and never unloaded", false}}) {
        SCOPED_TRACE(c.name);
        auto entity = manager->createEntity(tree);
        const std::uint32_t id = entity->getId();
        // The systems serve both cases, so what the first one recorded has to go before the second
        // is checked.
        bark->removed.clear();
        leaf->removed.clear();
        // The argument marks the destruction as part of an unload, in contrast to the plain
        // destroy() that runs the hook and is journalled.
        entity->destroy(true);
        if (c.unloaded) {
            manager->unload(id);
        }
        // With the test's own reference dropped, only the manager or a system could keep the
        // entity alive, so an expired pointer shows that they let go of it.
        boost::weak_ptr<Entity> watched = entity;
        entity.reset();
        manager->update();
        EXPECT_TRUE(watched.expired());
        // Exactly one removal in both cases: an unload that follows does not report the entity to
        // its systems again.
        EXPECT_EQ(bark->removed, std::vector<std::uint32_t>{id});
        EXPECT_EQ(leaf->removed, std::vector<std::uint32_t>{id});
        EXPECT_EQ(manager->get(id), nullptr);
        EXPECT_EQ(manager->getEntities().count(id), 1u) << "the id stays reserved";
        EXPECT_TRUE(manager->getDestroyed().empty());
        EXPECT_TRUE(manager->getDestroyedRealms().empty());
        EXPECT_EQ(count("destroyed"), 0);
    }
}

// The changed list holds each entity the manager holds once, and no other.
TEST_F(EntityManagerTest, TheChangedListHoldsEachEntityOnceWhileTheManagerHoldsIt)
{
    vd::test::HostRole host;
    manager->initialize();
    auto kept = manager->createEntity(tree);
    auto gone = manager->createEntity(tree);
    auto unloaded = manager->createEntity(tree);
    auto replaced = manager->createEntity(tree);
    vd::ChangedEntities& changed = manager->getChanged();
    const auto listed = [&changed] {
        // Entries may hold no entity and are passed over here, so code that walks entries() has to
        // check for null.
        std::vector<Entity*> entities;
        for (const vd::ChangedEntities::Entry& entry : changed.entries()) {
            if (entry.entity) {
                entities.push_back(entry.entity);
            }
        }
        return entities;
    };
    // New entities have not been looked at.
    EXPECT_EQ(listed(), (std::vector<Entity*>{kept.get(), gone.get(), unloaded.get(), replaced.get()}));
    // keepIf drops the entries its predicate refuses, here all of them, which leaves an empty list
    // to mark into.
    changed.keepIf([](const Entity&) { return false; });
    EXPECT_TRUE(listed().empty());

    // Entities are listed in the order they were first marked. kept is marked for two components
    // but still appears once.
    replaced->markDirty(40);
    kept->markDirty(40);
    kept->markDirty(41);
    gone->markDirty(40);
    EXPECT_EQ(listed(), (std::vector<Entity*>{replaced.get(), kept.get(), gone.get()}));
    // Sorting puts them in the order of their ids, which here is the order of creation.
    changed.sort();
    EXPECT_EQ(listed(), (std::vector<Entity*>{kept.get(), gone.get(), replaced.get()}));

    // Entities the manager let go are never listed again, though a script still holds them.
    manager->destroy(gone);
    manager->unload(unloaded->getId());
    manager->update();
    // Building under an id that is held replaces its entity: the old one leaves the list, and the
    // new one enters it as not yet looked at.
    auto again = manager->buildEntity(replaced->getId(), tree, bp::list());
    for (const auto& entity : {gone, unloaded, replaced}) {
        entity->markDirty(41);
    }
    EXPECT_EQ(listed(), (std::vector<Entity*>{kept.get(), again.get()}));
    // Dropping kept must also let it be listed again, so its next mark puts it at the end, behind
    // again.
    changed.keepIf([&kept](const Entity& entity) { return &entity != kept.get(); });
    kept->markDirty(40);
    EXPECT_EQ(listed(), (std::vector<Entity*>{again.get(), kept.get()}));

    // After the reset the manager holds no entity, so marking one that the test still holds lists
    // nothing.
    manager->reset();
    kept->markDirty(41);
    EXPECT_TRUE(listed().empty());
}

TEST_F(EntityManagerTest, IdListsReserveOnlyIdsFrom255)
{
    vd::DataStream empty;
    manager->writeIds(empty);
    EXPECT_EQ(hex(empty), "00 00 00 00");

    vd::DataStream list;
    // The first 3 is the count and the second an id. Being below 255 it is not reserved, so only
    // 255 and 1000 (0x3e8) are written back.
    for (std::uint32_t value : {3u, 3u, 255u, 1000u}) {
        list.writeUint32(value);
    }
    manager->readIds(list);
    vd::DataStream written;
    manager->writeIds(written);
    EXPECT_EQ(hex(written), "00 00 00 02 00 00 00 ff 00 00 03 e8");

    // A damaged count on a short stream ends with the data.
    vd::DataStream damaged;
    // Claims 4294967295 ids but carries one. Reading must stop when the stream runs out and still
    // keep the 4000 it got.
    damaged.writeUint32(0xFFFFFFFFu);
    damaged.writeUint32(4000);
    manager->readIds(damaged);
    EXPECT_FALSE(damaged.good());
    EXPECT_EQ(manager->getEntities().count(4000), 1u);
}

TEST_F(EntityManagerTest, TheKindsRegistry)
{
    manager->reset();
    // Numbers asked for by key start at 1001 and count up. A definition of None counts as no
    // definition, as for "bloom".
    EXPECT_EQ(manager->requestCid("bloom", bp::object()), 1001);
    EXPECT_EQ(manager->requestCid("wilt", bp::object(5)), 1002);
    EXPECT_EQ(manager->getComponentId("wilt"), 1002);
    EXPECT_EQ(manager->getComponentType(1002), "wilt");
    EXPECT_FALSE(manager->hasDefinition("never"));
    EXPECT_TRUE(manager->getDefinition("never").is_none());
    EXPECT_FALSE(manager->hasDefinition("bloom"));
    EXPECT_TRUE(manager->hasDefinition("wilt"));

    // One key under two numbers: the key keeps the first number, 5, but its definition is the one
    // registered last.
    manager->registerComponentType(5, "render", bp::object(1));
    manager->registerComponentType(40, "render", bp::object(2));
    EXPECT_EQ(manager->getComponentId("render"), 5);
    EXPECT_TRUE(manager->getDefinition("render") == bp::object(2));
    EXPECT_TRUE(manager->getDefinition(std::uint16_t{40}) == bp::object(2));

    auto shared = boost::make_shared<ValueSystem>();
    for (const char* key : {"a", "b", "c"}) {
        manager->registerComponentSystem(key, shared);
    }
    manager->registerComponentSystem("d", bark);
    // Unregistering goes by the system and not by a key, so one call takes away a system that
    // serves several keys and leaves "d" with its own.
    manager->unregisterComponentSystem(shared);
    EXPECT_EQ(manager->getComponentSystem("a"), nullptr);
    EXPECT_EQ(manager->getComponentSystem("d"), bark);

    manager->reset();
    // Across a reset, definitions can still be found by key but no longer by number.
    EXPECT_TRUE(manager->hasDefinition("wilt"));
    EXPECT_FALSE(manager->hasDefinition(std::uint16_t{1002}));
    // Cleared once per key it serves.
    EXPECT_EQ(bark->clears, 2);
}

TEST_F(EntityManagerTest, AddingAndRemovingComponentsOnTheHostIsJournalled)
{
    vd::test::HostRole host;
    // The content does not define moss, so every change seen below comes from adding and removing
    // it here.
    manager->registerComponentSystem("moss", boost::make_shared<ValueSystem>(42));
    manager->registerComponentType(42, "moss", bp::object());
    auto entity = manager->createEntity(tree);
    const std::uint32_t id = entity->getId();
    bp::object moss = main["Def"]("moss");

    manager->addComponent(entity, moss);
    ASSERT_TRUE(entity->has("moss"));
    // Only the definition added later is listed; the two from the content are not counted here or
    // in getDefinitions().
    EXPECT_EQ(bp::len(manager->getAddedDefinitions().get(id)), 1);
    EXPECT_EQ(bp::len(entity->getDefinitions()), 1);

    // Taking the component off withdraws its added definition and records its number, 42, as
    // removed.
    manager->removeComponent(entity, entity->get("moss"));
    EXPECT_FALSE(entity->has("moss"));
    EXPECT_EQ(bp::len(manager->getAddedDefinitions().get(id)), 0);
    EXPECT_EQ(bp::len(entity->getDefinitions()), 0);
    EXPECT_TRUE(manager->getRemovedComponents().get(id).has(42));

    // Added again before the next send: no longer reported as removed.
    manager->addComponent(entity, moss);
    EXPECT_FALSE(manager->getRemovedComponents().get(id).has(42));

    // An entity the manager does not hold is refused with a record, not an assertion.
    vd::test::LogCapture log;
    manager->addComponent(boost::make_shared<Entity>("stray", 999, tree), moss);
    EXPECT_EQ(log.find("does not hold").size(), 1u);
}

TEST_F(EntityManagerTest, RemovingOnAClientOnlyTellsTheSystem)
{
    boost::shared_ptr<Entity> entity;
    {
        vd::test::HostRole host;
        entity = manager->createEntity(tree);
    }
    // Emptied first, so the final check speaks only of the removal that follows.
    manager->getRemovedComponents().clear();
    manager->removeComponent(entity, entity->get("bark"));
    EXPECT_EQ(bark->removed, std::vector<std::uint32_t>{entity->getId()});
    // The system was told, yet the component is still on the entity and nothing is journalled.
    EXPECT_TRUE(entity->has(std::uint16_t{40}));
    EXPECT_TRUE(manager->getRemovedComponents().empty());
}

TEST_F(EntityManagerTest, ReloadingKeepsTheStateOfKindsThatStay)
{
    vd::test::HostRole host;
    manager->registerComponentSystem("moss", boost::make_shared<ValueSystem>(42));
    manager->registerComponentType(42, "moss", bp::object());
    auto entity = manager->createEntity(tree);
    auto prototype = manager->getContentEntity(tree);
    // A value the script never sets, so it can only be 77 afterwards if the component itself was
    // kept.
    static_cast<ValueComponent&>(*entity->get("bark")).value = 77;

    // Overwrites the file with a version that keeps bark, drops leaf and adds moss, one case for
    // each outcome of a reload.
    std::ofstream(tree->getPath().string())
        << "runs.append('tree again')\n"
           "manager.associate(types.SimpleNamespace(name='tree', components=[Def('bark'), Def('moss')],\n"
           "    _onCreate=None, _onDestroy=None))\n";
    manager->reloadContentEntities(tree);
    EXPECT_EQ(count("runs"), 2);
    EXPECT_EQ(static_cast<ValueComponent&>(*entity->get("bark")).value, 77);
    EXPECT_FALSE(entity->has("leaf"));
    EXPECT_TRUE(entity->has("moss"));
    // The content's own entity follows the new definitions along with the built ones, but is still
    // not filed under its id 0.
    EXPECT_TRUE(prototype->has("moss"));
    EXPECT_EQ(manager->getEntities().count(0), 0u);
}

}  // namespace
