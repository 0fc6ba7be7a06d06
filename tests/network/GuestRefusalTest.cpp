// A host's messages that the guest's readers refuse, sent over UDP to the handlers the
// guest's world registers: each is dropped with a record, the guest stays connected and
// reads the next message.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "support/ScopedGame.h"
#include "vd/core/GameManager.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Transport.h"
#include "vd/world/Realm.h"
#include "vd/world/StateCommunication.h"
#include "vd/world/World.h"

using namespace vd;
using vd::test::StandaloneFlag;
using vd::test::Endpoint;
using vd::test::LogCapture;
using vd::test::pumpUntil;

namespace {

const auto* const loopback = ::testing::AddGlobalTestEnvironment(new vd::test::LoopbackEnvironment);

// Sent after each message under test: once it arrives, the one before it was handled.
constexpr std::uint8_t MARK = 250;

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes left, const Bytes& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

Bytes uint32(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// A full state segment of no snapshots, stored, whose tile section follows.
const Bytes TILES_FOLLOW{GAME_STATE, 1, 0, 0, 1};
// The tile section of realm 1: no tile segments, then liquid cells of the realm with one
// node whose first row holds a cell of kind 9, which no cell has.
const Bytes DAMAGED_LIQUID = TILES_FOLLOW + uint32(1) + Bytes{0, 0} + uint32(1) + uint32(1) + uint32(0) + uint32(0) +
                             Bytes{1, 1, 9, 1};
// A full state segment of one empty snapshot at step 5, no tiles: the guest's first state.
const Bytes FIRST_STATE = Bytes{GAME_STATE, 1, 1, 0} + uint32(5) + Bytes{0, 0} + uint32(1) + Bytes{0, 0};

class GuestRefusalTest : public testing::Test {
protected:
    void SetUp() override
    {
        swap.emplace();
        game = swap->get();
        ASSERT_TRUE(host.transport.startup(4, 0));
        host.transport.setMaximumIncomingConnections(4);
        ASSERT_TRUE(game->getNetworkManager()->setupClient("127.0.0.1", host.transport.getPort(), ""));
        client = game->getNetworkManager()->getClient();
        ASSERT_TRUE(pumpUntil([this] { pump(); },
                              [this] { return client->isConnected() && host.count(ID_NEW_INCOMING_CONNECTION) == 1; },
                              5000));
        guest = host.first(ID_NEW_INCOMING_CONNECTION)->sender;
        client->registerHandler(MARK, [this](const NetworkId&, DataStream&) { ++marks; });

        // The world registers its readers on the client connection it finds, as a game
        // with a window does.
        networked.emplace(false);
        world = World::make(game, 1, "Guest");
        {
            // The realm draws nothing here: no lighting texture or shader for it.
            StandaloneFlag headless(true);
            world->addRealm(Realm::create(game, 1, "First", RealmSize(PixelVector(4096, 1024)), world->time, 100));
        }
        replication = world->getStateCommunication();
        ASSERT_TRUE(replication);
    }

    void TearDown() override
    {
        World::reset();
        game->getEntityManager()->reset();
        game->getNetworkManager()->reset();
        networked.reset();
        swap.reset();
    }

    void pump()
    {
        host.pump();
        game->getNetworkManager()->update(0);
    }

    // Sends the message and then the mark from the host; true once the mark was handled.
    bool fromHost(const Bytes& message)
    {
        const Bytes mark{MARK};
        host.transport.send(message.data(), message.size(), MEDIUM_PRIORITY, RELIABLE_ORDERED, 0, guest, false);
        host.transport.send(mark.data(), mark.size(), MEDIUM_PRIORITY, RELIABLE_ORDERED, 0, guest, false);
        const int before = marks;
        return pumpUntil([this] { pump(); }, [&] { return marks == before + 1; }, 5000);
    }

    std::optional<test::ScopedGame> swap;
    std::optional<StandaloneFlag> networked;
    boost::shared_ptr<GameManager> game;
    Endpoint host;
    std::shared_ptr<Client> client;
    NetworkId guest;
    int marks = 0;
    boost::shared_ptr<World> world;
    boost::shared_ptr<StateCommunication> replication;
};

struct RefusedCase {
    const char* name;
    Bytes message;
    const char* record;  // the reader's own record of why
};

const RefusedCase REFUSED[] = {
    {"tiles of a realm the guest does not have", TILES_FOLLOW, "Skipped a tile data record of the unknown realm 0"},
    {"damaged liquid cells of its own realm", DAMAGED_LIQUID, "unknown cell kind 9"},
};

// The first state segment is read in the handler itself.
TEST_F(GuestRefusalTest, ARefusedFirstStateIsDroppedAndTheGuestReadsOn)
{
    for (const RefusedCase& c : REFUSED) {
        LogCapture log;
        ASSERT_TRUE(fromHost(c.message)) << c.name;
        EXPECT_EQ(log.find(c.record).size(), 1u) << c.name;
        EXPECT_EQ(log.find("Encountered an error while processing a packet").size(), 1u) << c.name;
        EXPECT_TRUE(client->isConnected()) << c.name;
    }
    ASSERT_TRUE(fromHost(FIRST_STATE));
    EXPECT_TRUE(replication->firstStateRead);
}

// Later segments wait for the world's update, which applies them.
TEST_F(GuestRefusalTest, ARefusedLaterSegmentCostsOnlyItself)
{
    ASSERT_TRUE(fromHost(FIRST_STATE));
    ASSERT_TRUE(replication->firstStateRead);
    for (const RefusedCase& c : REFUSED) {
        LogCapture log;
        ASSERT_TRUE(fromHost(c.message)) << c.name;
        ASSERT_EQ(replication->received.size(), 1u) << c.name;
        replication->applyReceivedStates(0, world);
        EXPECT_TRUE(replication->received.empty()) << c.name;
        EXPECT_EQ(log.find(c.record).size(), 1u) << c.name;
        EXPECT_EQ(log.find("Error while applying a state segment").size(), 1u) << c.name;
        EXPECT_TRUE(client->isConnected()) << c.name;
    }
}

}  // namespace
