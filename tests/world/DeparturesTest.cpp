// A host of the core sample that runs for a long time: a guest joins with a new character,
// is given its first things and leaves, again and again, while another player stays. The
// host keeps nothing of those who left but their records, and what it sends stays the size
// it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/python.hpp>

#include "support/CorePackage.h"
#include "support/Links.h"
#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "vd/characters/CharacterInfo.h"
#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/FileManager.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/world/GameStateData.h"
#include "vd/world/Realm.h"
#include "vd/world/StateCommunication.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;
using namespace vd;
using vd::test::InProcessLink;
using vd::test::Peer;
using vd::test::pumpUntil;

namespace {

// What a guest read of its full state.
struct FullState {
    std::size_t bytes = 0;
    // The ids of the entities it places.
    std::set<std::uint32_t> placed;
};

class DeparturesTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_game = GameManager::get();
        m_link = std::make_unique<InProcessLink>(*m_game->getNetworkManager());
        // Only present peers are told anything: thousands of departed ones would each get
        // every message broadcast after they left.
        m_game->getNetworkManager()->getServer()->setLocalLink(
            [this](const NetworkId& to, std::uint8_t, DataStream& stream) {
                for (Peer* peer : m_present) {
                    if (to.isUnassigned() || peer->id == to) {
                        peer->record(stream);
                    }
                }
            });
        // As the menu hosts a new world.
        bp::object host = bp::import("core.host");
        host.attr("begin_session")("Meadow");
        host.attr("expect_new_world")("Meadow");
        m_world = World::create(m_game, "Meadow", TileVector(512, 256));
        host.attr("forget_new_world")("Meadow");
        // A host in process has no player of its own here to finish loading its world.
        m_world->setLoaded(true);
        realm = m_world->realm;
    }

    void TearDown() override
    {
        if (HasFailure()) {
            for (const std::string& message : m_log.messages()) {
                std::cerr << "  log: " << message.substr(0, 300) << "\n";
            }
        }
        m_world.reset();
        if (World::get()) {
            World::reset();
        }
        m_link.reset();
        m_game->getNetworkManager()->reset();
        m_game->getFileManager()->flush();
    }

    EntityManager& entities() { return *m_game->getEntityManager(); }
    StateCommunication& replication() { return *m_world->getStateCommunication(); }

    // One frame of the host's main loop at the next step: the world, then the entity manager.
    void frame()
    {
        GameManager::setStep(++m_step);
        m_game->getFileManager()->update();
        m_world->update(16);
        entities().update(16);
    }

    // Its world information, sent as it connects, is not kept.
    Peer& connect(const std::string& name)
    {
        Peer& peer = m_link->connect(name);
        m_present.push_back(&peer);
        return peer;
    }

    void disconnect(Peer& peer)
    {
        m_present.erase(std::remove(m_present.begin(), m_present.end(), &peer), m_present.end());
        m_link->disconnect(peer);
    }

    bool join(Peer& peer)
    {
        m_link->send(peer, vd::test::newCoreCharacter(peer.name));
        return pumpUntil([&] { frame(); }, [&] { return peer.count(CHARACTER_CREATE) > 0; }, 5000);
    }

    // A guest that joins, is admitted and leaves; its full state as it got it.
    FullState comeAndGo()
    {
        Peer& guest = connect("Guest");
        EXPECT_TRUE(join(guest));
        FullState full = fullStateOf(guest);
        disconnect(guest);
        frame();
        guest.got.clear();
        return full;
    }

    FullState fullStateOf(const Peer& guest) const
    {
        FullState full;
        for (const auto& bytes : guest.got) {
            if (bytes.size() < 2 || bytes[0] != GAME_STATE || bytes[1] == 0) {
                continue;
            }
            DataStream stream;
            stream.append(bytes.data(), bytes.size());
            stream.readUint8();
            stream.readBool();
            stream.readUint8();
            stream.decompress();
            stream.readUint32();
            GameStateData::Predictions predictions;
            GameStateData::readPositions(m_game, m_world, stream, predictions);
            full.bytes = bytes.size();
            for (const auto& entry : predictions) {
                full.placed.insert(entry.first);
            }
        }
        return full;
    }

    // The sizes of the change snapshots of the next steps, as a guest due every step is sent
    // them: collected at the step when the step's frame did not. The clock's record, once
    // in many steps, is left out.
    std::set<std::size_t> changeSizes(std::uint32_t steps)
    {
        std::set<std::size_t> sizes;
        for (std::uint32_t step = 0; step < steps; ++step) {
            frame();
            const std::deque<StateSnapshot>& history = replication().history[realm->uid];
            if (history.empty() || history.back().number < m_step) {
                replication().collectChanges(m_world, realm, m_step);
            }
            for (const StateSnapshot& snapshot : history) {
                if (snapshot.number == m_step && replication().lastTimeStep != m_step) {
                    sizes.insert(snapshot.data.size());
                }
            }
        }
        return sizes;
    }

    std::size_t destroyedKept() const
    {
        std::size_t kept = 0;
        for (const auto& [id, entity] : m_game->getEntityManager()->getEntities()) {
            kept += entity && entity->isDestroyed() ? 1 : 0;
        }
        return kept;
    }

    vd::test::TempFolder m_folder;
    vd::test::CorePackage m_core{m_folder.path()};
    vd::test::LogCapture m_log;
    boost::shared_ptr<GameManager> m_game;
    std::unique_ptr<InProcessLink> m_link;
    std::vector<Peer*> m_present;
    boost::shared_ptr<World> m_world;
    boost::shared_ptr<Realm> realm;
    std::uint32_t m_step = 100;
};

// 2,000 departures: every entity of those who left is gone, the player ids stay players',
// the next joiner's full state is the first one's size and holds its own player as a player,
// and the steps' change snapshots are as big as they were.
TEST_F(DeparturesTest, AHostKeepsNothingOfTwoThousandDepartures)
{
    Peer& ann = connect("Ann");
    ASSERT_TRUE(join(ann));
    // Ann comes to rest on the ground.
    for (int settle = 0; settle < 100; ++settle) {
        frame();
    }
    const FullState first = comeAndGo();
    ASSERT_GT(first.bytes, 0u);
    const std::size_t held = entities().getEntities().size();
    const std::set<std::size_t> before = changeSizes(40);

    for (int departure = 1; departure < 2000; ++departure) {
        comeAndGo();
        if (destroyedKept() != 0) {
            ADD_FAILURE() << destroyedKept() << " destroyed entities kept after " << departure << " departures";
            break;
        }
    }
    EXPECT_EQ(entities().getEntities().size(), held);

    Peer& next = connect("Guest");
    ASSERT_TRUE(join(next));
    const FullState last = fullStateOf(next);
    const std::uint32_t own = m_world->findPlayer(next.id)->entity->getId();
    EXPECT_LT(own, EntityManager::FIRST_ENTITY_ID);
    EXPECT_EQ(last.placed.count(own), 0u) << "its own player was sent as an entity";
    EXPECT_LE(last.bytes, first.bytes * 11 / 10);
    EXPECT_GE(last.bytes, first.bytes * 9 / 10);
    disconnect(next);
    frame();

    EXPECT_EQ(changeSizes(40), before);
    EXPECT_EQ(destroyedKept(), 0u);
}

// Records are the world file's, one per character that ever came: bounded, a new character
// takes over the next old record in turn that no present player holds once there are as many
// as a world makes. Below that it gets a new one.
TEST_F(DeparturesTest, ANewCharacterTakesOverAnOldRecordOnlyOnceTheRecordsAreFull)
{
    Peer& ann = connect("Ann");
    ASSERT_TRUE(join(ann));
    ASSERT_EQ(m_world->findPlayer(ann.id)->uid, 0u);
    std::vector<WorldPlayerData>& records = m_world->getPlayerData();
    records.resize(World::MAX_PLAYER_RECORDS - 1);

    const auto arrive = [&](const std::string& name) {
        Peer& peer = connect(name);
        EXPECT_TRUE(join(peer)) << name;
        boost::shared_ptr<Player> player = m_world->findPlayer(peer.id);
        return std::make_pair(&peer, player ? player->uid : Player::NO_UID);
    };
    const auto [bob, bobsRecord] = arrive("Bob");
    EXPECT_EQ(bobsRecord, World::MAX_PLAYER_RECORDS - 1);
    EXPECT_EQ(records.size(), World::MAX_PLAYER_RECORDS);

    // Record 0 is Ann's while she plays.
    const auto [cat, catsRecord] = arrive("Cat");
    EXPECT_EQ(catsRecord, 1u);
    EXPECT_EQ(m_log.find("Cat takes over the record 1").size(), 1u);
    disconnect(*cat);
    frame();
    const auto [dan, dansRecord] = arrive("Dan");
    EXPECT_EQ(dansRecord, 2u);
    const auto [eve, evesRecord] = arrive("Eve");
    EXPECT_EQ(evesRecord, 3u);
    EXPECT_EQ(records.size(), World::MAX_PLAYER_RECORDS);
    // What was kept there is replaced by the newcomer's own place.
    EXPECT_EQ(records[2].realmUid, realm->uid);
    EXPECT_EQ(m_world->findPlayer(dan->id)->worldUids.at(m_world->uid), 2u);
    DataStream create = eve->last(CHARACTER_CREATE);
    EXPECT_EQ(create.readUint32(), 3u);
}

}  // namespace
