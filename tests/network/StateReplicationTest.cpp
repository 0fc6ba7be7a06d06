#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "entity/ModsTree.h"
#include "support/LogCapture.h"
#include "support/Loopback.h"
#include "support/Python.h"
#include "support/Components.h"
#include "support/ScopedGame.h"
#include "support/UdpRelay.h"
#include "vd/characters/Player.h"
#include "vd/core/Component.h"
#include "vd/core/GameManager.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/network/Transport.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/GameStateData.h"
#include "vd/world/ItemCommunication.h"
#include "vd/world/Realm.h"
#include "vd/world/RefusalLimiter.h"
#include "vd/world/StateCommunication.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"

namespace bp = boost::python;
using namespace vd;
using vd::test::StandaloneFlag;

namespace {

class ReplicationTest : public testing::Test {
protected:
    void SetUp() override
    {
        swap.emplace();
        game = swap->get();
        mods.package("stones", 1);
        mods.content("stones/things/rock.ce", "rock");
        game->getContentStash()->discover("mods");
    }

    // After the network set-up: the world's replication registers on its connections.
    void makeWorld(const PixelVector& size = PixelVector(4096, 1024))
    {
        world = World::make(game, 1, "Copies");
        {
            // The realm draws nothing here: no lighting texture or shader for it.
            StandaloneFlag headless(true);
            realm = Realm::create(game, 1, "First", RealmSize(size), world->time, 100);
        }
        world->addRealm(realm);
        world->setLoaded(true);
        replication = world->getStateCommunication();
        content = game->getContentStash()->get("rock");
        ASSERT_TRUE(content);
    }

    void TearDown() override
    {
        World::reset();
        game->getEntityManager()->reset();
        game->getNetworkManager()->reset();
        GameManager::setStep(0);
        swap.reset();
    }

    boost::shared_ptr<Entity> thing()
    {
        boost::shared_ptr<Entity> made = game->getEntityManager()->createEntity(content);
        auto render = boost::make_shared<RenderComponent>();
        render->getSprite().setTextureRect(sf::IntRect(0, 0, 16, 16));
        made->addRender(render);
        made->setLayer(static_cast<int>(LayerType::Back));
        realm->add(made);
        made->setPosition(Vector(32.0f, 48.0f));
        return made;
    }

    boost::shared_ptr<Player> remote(const NetworkId& id, std::uint32_t entityId)
    {
        auto player = boost::make_shared<Player>();
        player->networkId = id;
        player->entity = game->getEntityManager()->buildEntity(entityId, content, bp::list());
        player->entity->setPosition(Vector(300.0f, 300.0f));
        realm->add(player);
        world->players.push_back(player);
        return player;
    }

    // Only these players, in the realm, each last sent a segment at step 1000; ids and
    // entities numbered on from nextId.
    std::vector<NetworkId> playersLastSentAt1000(std::uint32_t count, std::uint32_t& nextId)
    {
        world->players.clear();
        replication->players.clear();
        std::vector<NetworkId> ids;
        for (std::uint32_t index = 0; index < count; ++index) {
            ids.push_back(NetworkId::fromText(std::to_string(nextId)));
            remote(ids.back(), nextId++);
            PlayerData& data = replication->players[ids.back()];
            data.realmUid = realm->uid;
            data.lastSentStep = 1000;
        }
        return ids;
    }

    // How many of the players got a segment at the step.
    std::size_t servedAt(const std::vector<NetworkId>& ids, std::uint32_t step)
    {
        std::size_t count = 0;
        for (const NetworkId& id : ids) {
            const PlayerData& data = replication->players[id];
            count += !data.pending.empty() && data.pending.back().step == step ? 1 : 0;
        }
        return count;
    }

    // A snapshot of no records at the step.
    DataStream snapshot(std::uint32_t step)
    {
        StateSnapshot made;
        made.number = step;
        replication->writeSnapshot(world, made, {});
        return std::move(made.data);
    }

    // A segment message as the client's handler gets it: after the id byte.
    DataStream segment(bool full, const std::vector<std::uint32_t>& steps, bool tiles = false)
    {
        DataStream body;
        for (std::uint32_t step : steps) {
            body.append(snapshot(step));
        }
        body.writeBool(tiles);
        if (tiles) {
            GameStateData::writeTiles(realm, {3}, body);
            GameStateData::writeAutomata(realm, {3}, body);
        }
        body.compress();
        DataStream message;
        message.writeBool(full);
        message.writeUint8(static_cast<std::uint8_t>(steps.size()));
        message.append(body.data(), body.size());
        message.rewind();
        return message;
    }

    // A segment message of one snapshot at the step, whose one record is an update of the
    // entities' components of the given type ids, packed as the host packs them.
    using Updated = std::vector<std::pair<boost::shared_ptr<Entity>, std::vector<std::uint16_t>>>;
    DataStream updateSegment(bool full, std::uint32_t step, const Updated& entries)
    {
        auto update = boost::make_shared<UpdateEntityState>();
        for (const auto& [entity, cids] : entries) {
            GameStateData::CidSet set;
            for (std::uint16_t cid : cids) {
                set.insert(cid);
            }
            update->add(entity->getId(), set);
        }
        StateSnapshot made;
        made.number = step;
        StateCommunication::Records records;
        records[GameStateData::UPDATE_ENTITY] = update;
        replication->writeSnapshot(world, made, records);
        DataStream body;
        body.append(made.data);
        body.writeBool(false);
        body.compress();
        DataStream message;
        message.writeBool(full);
        message.writeUint8(1);
        message.append(body.data(), body.size());
        message.rewind();
        return message;
    }

    // The guest's input-state manager on a clock the test moves, a step at a time.
    struct GuestSteps {
        explicit GuestSteps(const boost::shared_ptr<GameManager>& game) : game(game)
        {
            StateManager::setClock([this] { return now; });
            game->getStateManager()->reset(game);
        }
        ~GuestSteps() { StateManager::setClock({}); }
        void step()
        {
            now += 15000;
            game->getStateManager()->update(game);
        }
        boost::shared_ptr<GameManager> game;
        std::int64_t now = 0;
    };

    std::vector<std::uint32_t> heldSteps() const
    {
        std::vector<std::uint32_t> steps;
        for (const ReceivedState& state : game->getStateManager()->getReceived()) {
            steps.push_back(state.step);
        }
        return steps;
    }

    test::ModsTree mods;
    std::optional<test::ScopedGame> swap;
    boost::shared_ptr<GameManager> game;
    boost::shared_ptr<World> world;
    boost::shared_ptr<Realm> realm;
    boost::shared_ptr<Content> content;
    boost::shared_ptr<StateCommunication> replication;
    test::LogCapture log;
};

// ---- the window of tile segments ----

struct WindowCase {
    const char* name;
    PixelVector size;  // 256 pixels a segment
    std::uint32_t column;
    std::uint32_t row;
    std::size_t expected;
    std::set<std::uint32_t> columns;
    std::set<std::uint32_t> rows;
};

TEST_F(ReplicationTest, TheSegmentWindowWrapsColumnsAndStopsAtTheRealmsEdges)
{
    const std::vector<WindowCase> cases = {
        // 16 columns, 16 rows: 7 columns before and 6 after, up to 7 rows above and 6 below.
        {"middle", PixelVector(4096, 4096), 8, 8, 14 * 14, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"top row", PixelVector(4096, 4096), 8, 0, 14 * 7, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
         {0, 1, 2, 3, 4, 5, 6}},
        {"column 0", PixelVector(4096, 1024), 0, 1, 14 * 4, {9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6},
         {0, 1, 2, 3}},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        World::reset();
        makeWorld(c.size);
        const std::uint32_t rows = realm->getRealmSize().segmentHeight;
        StateCommunication::SegmentSet found =
            replication->getMissingSegments(realm, c.column * rows + c.row, PlayerRealmData());
        EXPECT_EQ(found.size(), c.expected);
        std::set<std::uint32_t> columns;
        std::set<std::uint32_t> rowsSeen;
        for (std::uint32_t index : found) {
            ASSERT_LT(index, static_cast<std::uint32_t>(realm->getRealmSize().segmentCount));
            columns.insert(index / rows);
            rowsSeen.insert(index % rows);
        }
        EXPECT_EQ(columns, c.columns);
        EXPECT_EQ(rowsSeen, c.rows);
    }
}

TEST_F(ReplicationTest, TheWindowLeavesOutKnownSegmentsAndACentreOutsideTheRealm)
{
    makeWorld();
    PlayerRealmData known;
    known.knownSegments = {0, 1, 5};
    StateCommunication::SegmentSet found = replication->getMissingSegments(realm, 0, known);
    EXPECT_EQ(found.size(), 14u * 4u - 3u);
    EXPECT_EQ(found.count(5), 0u);
    const std::uint32_t count = realm->getRealmSize().segmentCount;
    EXPECT_EQ(replication->getMissingSegments(realm, count - 1, PlayerRealmData()).size(), 14u * 4u);
    EXPECT_TRUE(replication->getMissingSegments(realm, count, PlayerRealmData()).empty());
}

// The guest keeps the tiles it got: a full state that has none to carry (they are all
// held) leaves them known, so the next full state carries none either; one from elsewhere
// adds its window to them.
TEST_F(ReplicationTest, AFullStateAddsToTheSegmentsTheGuestHolds)
{
    game->getNetworkManager()->setupPassthrough();
    makeWorld();
    boost::shared_ptr<Player> player = remote(NetworkId::fromText("5"), 3);
    // A place of its own: without a render component an entity stands at the origin.
    player->entity->addRender(boost::make_shared<RenderComponent>());
    player->entity->setPosition(Vector(300.0f, 300.0f));
    boost::shared_ptr<TileLayer> ground = realm->getLayers()->getTileLayer(LayerType::Ground);
    const auto window = [&] {
        const std::uint32_t centre = ground->getTilePosition(player->entity->getPosition()).segment;
        const StateCommunication::SegmentSet segments = replication->getMissingSegments(realm, centre, PlayerRealmData());
        return std::set<std::uint32_t>(segments.begin(), segments.end());
    };
    const auto known = [&] {
        const auto& segments = replication->players[player->networkId].realms[realm->uid].knownSegments;
        return std::set<std::uint32_t>(segments.begin(), segments.end());
    };
    const std::set<std::uint32_t> here = window();
    ASSERT_FALSE(here.empty());
    for (std::uint32_t step = 200; step < 203; ++step) {
        GameManager::setStep(step);
        replication->sendFullState(world, player);
        EXPECT_EQ(known(), here) << "full state of step " << step;
    }

    player->entity->setPosition(Vector(3000.0f, 300.0f));
    const std::set<std::uint32_t> there = window();
    ASSERT_NE(there, here);
    GameManager::setStep(203);
    replication->sendFullState(world, player);
    std::set<std::uint32_t> both = here;
    both.insert(there.begin(), there.end());
    EXPECT_EQ(known(), both);
}

TEST_F(ReplicationTest, SegmentsTheHostHoldsNoTilesForGoOutEmpty)
{
    makeWorld();
    boost::shared_ptr<TileLayer> ground = realm->getLayers()->getTileLayer(LayerType::Ground);
    ground->tiles.erase(7);
    DataStream data;
    GameStateData::writeTiles(realm, {7}, data);
    EXPECT_EQ(data.size(), 4u + 2u + 4u + 2u * TileLayer::SEGMENT_BYTES);
    for (std::uint32_t at = 10; at < data.size(); ++at) {
        ASSERT_EQ(data.data()[at], 0) << at;
    }
}

// ---- the client ----

TEST_F(ReplicationTest, AFirstSegmentThatIsNotFullIsDroppedAndTheFullOneFollows)
{
    makeWorld();
    for (std::uint32_t step = 20; step < 25; ++step) {
        DataStream change = segment(false, {step});
        replication->receiveGameState(NetworkId(), change);
    }
    EXPECT_FALSE(replication->firstStateRead);
    // Once while it waits, not once a segment.
    EXPECT_EQ(log.find("waiting for the full state").size(), 1u);
    EXPECT_TRUE(replication->wantsFullState());

    DataStream full = segment(true, {21});
    replication->receiveGameState(NetworkId(), full);
    EXPECT_TRUE(replication->firstStateRead);
    EXPECT_TRUE(heldSteps().empty());  // applied at once
}

// A guest that left a host kept the states it had not applied yet: the world went before
// the steps that would have applied them. Joined again, to a host that started counting its
// steps anew, its first full state is of an earlier step than those, and is taken all the same.
TEST_F(ReplicationTest, AFirstFullStateIsTakenWhateverTheLastSessionLeftQueued)
{
    makeWorld();
    DataStream leftOver = snapshot(5000);
    game->getStateManager()->addState(5000, leftOver, {});
    DataStream full = segment(true, {300});
    replication->receiveGameState(NetworkId(), full);
    EXPECT_TRUE(replication->firstStateRead);
    EXPECT_TRUE(heldSteps().empty());
    EXPECT_TRUE(log.find("waiting for the full state").empty());
}

TEST_F(ReplicationTest, TheNewestBufferedFullSegmentRestartsTheSequence)
{
    struct Case {
        const char* name;
        std::vector<bool> full;
        std::vector<std::uint32_t> expected;
    };
    const std::vector<Case> cases = {
        {"change full change full change", {false, true, false, true, false}, {14, 15}},
        {"only changes", {false, false, false}, {11, 12, 13}},
        {"full first", {true, false}, {11, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World::reset();
        makeWorld();
        game->getStateManager()->reset(game);
        DataStream first = segment(true, {10});
        replication->receiveGameState(NetworkId(), first);
        for (std::size_t index = 0; index < c.full.size(); ++index) {
            DataStream next = segment(c.full[index], {static_cast<std::uint32_t>(11 + index)});
            replication->receiveGameState(NetworkId(), next);
        }
        EXPECT_EQ(replication->received.size(), c.full.size());
        replication->applyReceivedStates(0, world);
        EXPECT_TRUE(replication->received.empty());
        EXPECT_EQ(heldSteps(), c.expected);
    }
}

TEST_F(ReplicationTest, StepsAtOrBeforeTheNewestSeenAreNeverTakenAgain)
{
    makeWorld();
    DataStream first = segment(true, {10});
    replication->receiveGameState(NetworkId(), first);
    DataStream change = segment(false, {11, 12});
    replication->receiveGameState(NetworkId(), change);
    replication->applyReceivedStates(0, world);
    EXPECT_EQ(heldSteps(), (std::vector<std::uint32_t>{11, 12}));

    // Once the manager has let its states go, a late repeat still does not come back.
    game->getStateManager()->reset(game);
    DataStream repeat = segment(false, {10, 11, 12, 13});
    replication->receiveGameState(NetworkId(), repeat);
    replication->applyReceivedStates(0, world);
    EXPECT_EQ(heldSteps(), (std::vector<std::uint32_t>{13}));
}

TEST_F(ReplicationTest, TileDataRunsTheSegmentCheckAndACorruptSegmentCostsOnlyItself)
{
    makeWorld();
    boost::shared_ptr<TileLayer> ground = realm->getLayers()->getTileLayer(LayerType::Ground);
    ground->tiles[3][1][2].id = 11;
    int checks = 0;
    replication->setPendingCheck([&checks] { ++checks; });
    DataStream first = segment(true, {10}, true);
    ground->tiles[3][1][2].id = 0;
    replication->receiveGameState(NetworkId(), first);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(ground->tiles[3][1][2].id, 11u);

    DataStream corrupt;
    corrupt.writeBool(false);
    corrupt.writeUint8(3);
    corrupt.writeUint8(1);  // compressed, with a length and bytes that are not LZ4
    corrupt.writeUint32(5000);
    for (int i = 0; i < 40; ++i) {
        corrupt.writeUint8(0xEE);
    }
    corrupt.rewind();
    replication->receiveGameState(NetworkId(), corrupt);
    DataStream good = segment(false, {11}, false);
    replication->receiveGameState(NetworkId(), good);
    replication->applyReceivedStates(0, world);
    EXPECT_EQ(heldSteps(), (std::vector<std::uint32_t>{11}));
    EXPECT_EQ(checks, 1);
}

// A component whose network form is one value. Unpacking the value it refuses raises a
// script error, as a modder's unpack might for one state.
class TouchyComponent : public Component {
public:
    std::string getType() const override { return "touchy"; }
    std::uint16_t getCid() const override { return 41; }
    std::uint16_t getVersion() const override { return 1; }
    void pack(DataStream& stream) override { stream.writeInt32(value); }
    void unpack(DataStream& stream) override
    {
        const std::int32_t read = stream.readInt32();
        ++unpacks[read];
        if (read == refused || (refusesOdd && read % 2 != 0)) {
            raiseScriptError(PyExc_ValueError, "a value this component refuses");
        }
        value = read;
    }

    std::int32_t value = 0;
    std::int32_t refused = -1;
    bool refusesOdd = false;
    std::map<std::int32_t, int> unpacks;
};

constexpr std::uint16_t PLAIN_CID = 42;

// A guest's two entities: the lower id with a touchy and a plain component, the higher with
// a plain one.
struct RaisingPair {
    boost::shared_ptr<Entity> lower;
    boost::shared_ptr<Entity> higher;
    boost::shared_ptr<TouchyComponent> touchy;
    boost::shared_ptr<test::ValueComponent> lowerPlain;
    boost::shared_ptr<test::ValueComponent> higherPlain;
};

// Through the segment path and the input-state manager's steps: one state whose unpack
// raises is read once and leaves the queue, the later ones apply, the queue keeps its
// bound, the steps go on, and the guest asks for a full state, which it then takes whole.
TEST_F(ReplicationTest, AStateThatRaisesCostsOnlyItselfAndAFullStateBringsBackWhatItHeld)
{
    makeWorld();
    boost::shared_ptr<StateManager> steps = game->getStateManager();
    GuestSteps clock(game);
    // A guest builds what the host tells it of.
    boost::shared_ptr<Entity> crate = game->getEntityManager()->buildEntity(300, content, bp::list());
    realm->add(crate);
    auto touchy = boost::make_shared<TouchyComponent>();
    crate->add(touchy);
    // A segment of one snapshot telling the value at the step.
    auto telling = [&](bool full, std::uint32_t step, std::int32_t value) {
        touchy->value = value;
        return updateSegment(full, step, {{crate, {touchy->getCid()}}});
    };
    DataStream first = telling(true, 10, 10);
    replication->receiveGameState(NetworkId(), first);
    ASSERT_TRUE(replication->firstStateRead);
    const std::int32_t refused = 50;
    const std::uint32_t last = 170;
    touchy->refused = refused;
    std::size_t mostHeld = 0;
    for (std::uint32_t step = 11; step <= last + 5; ++step) {
        if (step <= last) {
            DataStream change = telling(false, step, static_cast<std::int32_t>(step));
            replication->receiveGameState(NetworkId(), change);
            replication->applyReceivedStates(0, world);
        }
        EXPECT_NO_THROW(clock.step()) << step;
        mostHeld = std::max(mostHeld, steps->getReceived().size());
    }
    EXPECT_LE(mostHeld, StateManager::MAX_RECEIVED_STATES);
    // Every state read once, the raising one too, and in step with the host (the test plays
    // both: the component holds what the host packed last).
    for (std::int32_t value = 11; value <= static_cast<std::int32_t>(last); ++value) {
        EXPECT_EQ(touchy->unpacks[value], 1) << value;
    }
    EXPECT_EQ(log.find("Error while unpacking component (41)").size(), 1u);
    EXPECT_TRUE(replication->wantsFullState());

    // The host's answer replaces what the guest held, whatever it was.
    DataStream whole = telling(true, last + 1, 7);
    replication->receiveGameState(NetworkId(), whole);
    EXPECT_FALSE(replication->wantsFullState());
    EXPECT_EQ(touchy->unpacks[7], 1);
    EXPECT_TRUE(steps->getReceived().empty());
}

RaisingPair makeRaisingPair(EntityManager& entities, const boost::shared_ptr<Content>& content)
{
    RaisingPair pair{entities.buildEntity(300, content, bp::list()), entities.buildEntity(301, content, bp::list()),
                     boost::make_shared<TouchyComponent>(),
                     boost::make_shared<test::ValueComponent>("plain", PLAIN_CID),
                     boost::make_shared<test::ValueComponent>("plain", PLAIN_CID)};
    pair.lower->add(pair.touchy);
    pair.lower->add(pair.lowerPlain);
    pair.higher->add(pair.higherPlain);
    return pair;
}

// A raising component on an entity of a lower id than a plain component changed in the same
// record: the plain values arrive, the raising entity's own other component and the later
// entity's, in a full state and in a change state alike.
TEST_F(ReplicationTest, AComponentThatRaisesCostsOnlyItselfInItsRecord)
{
    makeWorld();
    GuestSteps clock(game);
    const RaisingPair pair = makeRaisingPair(*game->getEntityManager(), content);
    const auto& lower = pair.lower;
    const auto& higher = pair.higher;
    const auto& touchy = pair.touchy;
    const auto& lowerPlain = pair.lowerPlain;
    const auto& higherPlain = pair.higherPlain;
    // The host's pack: touchy with the value, and with `plain` the plain components of both
    // entities; the guest's copies of those hold 0 until the segment is read.
    auto telling = [&](bool full, std::uint32_t step, std::int32_t value, std::optional<std::int32_t> plain) {
        touchy->value = value;
        lowerPlain->value = plain.value_or(0);
        higherPlain->value = plain.value_or(0);
        DataStream message = plain ? updateSegment(full, step, {{lower, {touchy->getCid(), PLAIN_CID}}, {higher, {PLAIN_CID}}})
                                   : updateSegment(full, step, {{lower, {touchy->getCid()}}});
        lowerPlain->value = 0;
        higherPlain->value = 0;
        return message;
    };
    touchy->refused = 13;
    struct Case {
        const char* name;
        bool full;
    };
    std::uint32_t step = 10;
    for (const Case& c : {Case{"a full state", true}, Case{"a change state", false}}) {
        SCOPED_TRACE(c.name);
        DataStream segment = telling(c.full, step, touchy->refused, 5);
        replication->receiveGameState(NetworkId(), segment);
        if (!c.full) {
            // The guest's steps start once two states wait; the second tells touchy alone.
            DataStream next = telling(false, step + 1, 2, std::nullopt);
            replication->receiveGameState(NetworkId(), next);
        }
        replication->applyReceivedStates(0, world);
        for (int passed = 0; passed < 4; ++passed) {
            clock.step();
        }
        EXPECT_EQ(touchy->unpacks[touchy->refused], int(c.full ? 1 : 2));
        EXPECT_EQ(lowerPlain->value, 5);
        EXPECT_EQ(higherPlain->value, 5);
        step += 4;
    }
}

// The same component raising on every other value it is told, for 300 steps, while the
// guest is answered at once whenever it asks: one full state besides the first, as the
// next would only fail again.
TEST_F(ReplicationTest, AComponentThatKeepsRaisingAsksForOneFullState)
{
    makeWorld();
    GuestSteps clock(game);
    const RaisingPair pair = makeRaisingPair(*game->getEntityManager(), content);
    TouchyComponent& touchy = *pair.touchy;
    // The host's pack of both at the step.
    auto telling = [&](bool full, std::uint32_t step) {
        touchy.value = static_cast<std::int32_t>(step);
        pair.higherPlain->value = static_cast<std::int32_t>(step);
        return updateSegment(full, step, {{pair.lower, {touchy.getCid()}}, {pair.higher, {PLAIN_CID}}});
    };
    touchy.refusesOdd = true;
    DataStream first = telling(true, 10);
    replication->receiveGameState(NetworkId(), first);
    ASSERT_TRUE(replication->firstStateRead);
    std::uint32_t fulls = 1;
    const std::uint32_t last = 310;
    for (std::uint32_t step = 11; step <= last; ++step) {
        DataStream change = telling(false, step);
        replication->receiveGameState(NetworkId(), change);
        replication->applyReceivedStates(0, world);
        clock.step();
        if (replication->wantsFullState()) {
            ++fulls;
            DataStream whole = telling(true, step + 1);
            replication->receiveGameState(NetworkId(), whole);
        }
    }
    EXPECT_LE(fulls, 2u);
    // Each raise is told, and costs nothing more.
    EXPECT_GT(log.find("Error while unpacking component (41)").size(), 50u);
}

// A full state is the host's whole answer: a component failing inside it, the first full
// state or one the guest asked for, asks for no other, which would only fail the same way.
TEST_F(ReplicationTest, AComponentFailingInsideAFullStateAsksForNoOther)
{
    makeWorld();
    const RaisingPair pair = makeRaisingPair(*game->getEntityManager(), content);
    TouchyComponent& touchy = *pair.touchy;
    touchy.refused = 5;
    auto telling = [&](std::uint32_t step) {
        touchy.value = 5;
        return updateSegment(true, step, {{pair.lower, {touchy.getCid()}}});
    };
    DataStream first = telling(10);
    replication->receiveGameState(NetworkId(), first);
    EXPECT_EQ(touchy.unpacks[5], 1);
    EXPECT_FALSE(replication->wantsFullState());

    replication->requestFullState();
    DataStream asked = telling(11);
    replication->receiveGameState(NetworkId(), asked);
    EXPECT_EQ(touchy.unpacks[5], 2);
    EXPECT_FALSE(replication->wantsFullState());
}

// What the guest met inside a full state it knows to fail: the same failure in the change
// states after it asks for nothing, where a component failing first in a change state asks.
TEST_F(ReplicationTest, AFailureMetInAFullStateIsNotAskedAboutByTheChangesAfterIt)
{
    makeWorld();
    GuestSteps clock(game);
    const RaisingPair pair = makeRaisingPair(*game->getEntityManager(), content);
    TouchyComponent& touchy = *pair.touchy;
    auto higherTouchy = boost::make_shared<TouchyComponent>();
    pair.higher->add(higherTouchy);
    touchy.refused = 5;
    higherTouchy->refused = 5;
    // The host's pack of the entity's touchy component at the step.
    auto telling = [&](bool full, std::uint32_t step, const boost::shared_ptr<Entity>& entity,
                       TouchyComponent& component, std::int32_t value) {
        component.value = value;
        return updateSegment(full, step, {{entity, {component.getCid()}}});
    };
    DataStream first = telling(true, 10, pair.lower, touchy, 5);
    replication->receiveGameState(NetworkId(), first);
    ASSERT_EQ(touchy.unpacks[5], 1);
    ASSERT_FALSE(replication->wantsFullState());

    struct Case {
        const char* name;
        boost::shared_ptr<Entity> entity;
        TouchyComponent* component;
        bool asks;
    };
    std::uint32_t step = 11;
    for (const Case& c : {Case{"failed in the full state", pair.lower, &touchy, false},
                          Case{"failing first in a change state", pair.higher, higherTouchy.get(), true}}) {
        SCOPED_TRACE(c.name);
        const int before = c.component->unpacks[5];
        // The guest's steps start once two states wait.
        for (std::uint32_t told = step; told < step + 2; ++told) {
            DataStream change = telling(false, told, c.entity, *c.component, 5);
            replication->receiveGameState(NetworkId(), change);
        }
        replication->applyReceivedStates(0, world);
        for (int passed = 0; passed < 4; ++passed) {
            clock.step();
        }
        EXPECT_EQ(c.component->unpacks[5], before + 2);
        EXPECT_EQ(replication->wantsFullState(), c.asks);
        step += 4;
    }
}

// A component whose unpack misuses the stream's partitions, the local player's or another
// entity's: one it opened is stepped over, so the later components and entities read their
// own bytes; one that closed the engine's leaves the rest of the record unread, the later
// components and entities as they were, and the guest asks for a full state. A raise is
// reported, and asks for one too.
class PartitionAbuser : public Component {
public:
    enum class Misuse { None, OpensItsOwn, ClosesTheEngines };

    PartitionAbuser(Misuse misuse, bool raises, std::uint16_t cid) : misuse(misuse), raises(raises), m_cid(cid) {}
    std::string getType() const override { return "abuser"; }
    std::uint16_t getCid() const override { return m_cid; }
    std::uint16_t getVersion() const override { return 1; }
    void pack(DataStream& stream) override
    {
        if (misuse == Misuse::OpensItsOwn) {
            stream.diverge();
            stream.writeInt32(1);
            stream.converge();
        } else {
            stream.writeInt32(1);
        }
    }
    void unpack(DataStream& stream) override
    {
        if (misuse == Misuse::OpensItsOwn) {
            stream.begin();
        } else {
            stream.readInt32();
        }
        if (misuse == Misuse::ClosesTheEngines) {
            stream.end();
        }
        if (raises) {
            raiseScriptError(PyExc_ValueError, "an unpack that misuses the partitions");
        }
    }

    Misuse misuse;
    bool raises;

private:
    std::uint16_t m_cid;
};

TEST_F(ReplicationTest, AComponentThatMisusesPartitionsCostsOnlyItselfOrTheRestOfItsRecord)
{
    makeWorld();
    using Misuse = PartitionAbuser::Misuse;
    struct Case {
        const char* name;
        Misuse misuse;
        bool raises;
        // What the plain components packed after the abuser, its entity's and the next
        // entity's, hold once the state is read.
        std::int32_t later;
        bool asks;
    };
    const std::int32_t held = 9;
    const std::int32_t told = 5;
    const Case cases[] = {
        {"raises", Misuse::None, true, told, true},
        {"opens a partition of its own and raises", Misuse::OpensItsOwn, true, told, true},
        {"closes the engine's partition and raises", Misuse::ClosesTheEngines, true, held, true},
        {"leaves a partition of its own open", Misuse::OpensItsOwn, false, told, false},
        {"closes the engine's partition", Misuse::ClosesTheEngines, false, held, true},
    };
    std::uint32_t step = 10;
    std::uint32_t nextId = 3;
    for (const bool local : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(local ? "the local player's component " : "another entity's component ") +
                         c.name);
            // A full state starts each case afresh: the guest wants none after it.
            DataStream whole = segment(true, {step++});
            replication->receiveGameState(NetworkId(), whole);
            ASSERT_FALSE(replication->wantsFullState());

            EntityManager& entities = *game->getEntityManager();
            auto player = boost::make_shared<Player>();
            player->entity = entities.buildEntity(nextId++, content, bp::list());
            auto abuser = boost::make_shared<PartitionAbuser>(c.misuse, c.raises, 43);
            auto plain = boost::make_shared<test::ValueComponent>("plain", PLAIN_CID, 1, told);
            player->entity->add(abuser);
            player->entity->add(plain);
            boost::shared_ptr<Entity> next = entities.buildEntity(nextId++, content, bp::list());
            auto nextPlain = boost::make_shared<test::ValueComponent>("plain", PLAIN_CID, 1, told);
            next->add(nextPlain);
            if (local) {
                world->player = player;
            }

            // A change state's list of one update record: the abuser's entity with the abuser,
            // then its plain component; then the next entity with its plain one.
            using Components = std::vector<boost::shared_ptr<Component>>;
            const std::pair<boost::shared_ptr<Entity>, Components> entries[] = {
                {player->entity, {abuser, plain}},
                {next, {nextPlain}},
            };
            DataStream list;
            list.writeUint8(1);
            list.diverge();
            list.writeUint8(GameStateData::UPDATE_ENTITY);
            list.writeUint32(2);
            for (const auto& [entity, components] : entries) {
                list.writeUint32(entity->getId());
                list.writeUint8(static_cast<std::uint8_t>(components.size()));
                for (const boost::shared_ptr<Component>& component : components) {
                    list.diverge();
                    list.writeUint16(component->getCid());
                    component->pack(list);
                    list.converge();
                }
            }
            list.converge();
            plain->value = held;
            nextPlain->value = held;

            replication->readStates(step++, list);
            EXPECT_EQ(plain->value, c.later);
            EXPECT_EQ(nextPlain->value, c.later);
            EXPECT_EQ(replication->wantsFullState(), c.asks);
            world->player.reset();
        }
    }
}

// A guest that asked for a full state and got none asks again once the bound has passed,
// though nothing else failed meanwhile: not a step before it, and not once one came.
TEST_F(ReplicationTest, AGuestUnansweredForTheBoundAsksAgain)
{
    // Windowless game, but the replication of a process with a window registers its handler.
    StandaloneFlag windowed(false);
    Transport::setListenAddress("127.0.0.1");
    Server host(0, "pw", false);
    std::size_t asked = 0;
    host.registerHandler(FULL_STATE_REQUEST, [&asked](const NetworkId&, DataStream&) { ++asked; });
    ASSERT_TRUE(game->getNetworkManager()->setupClient("127.0.0.1", host.getPort(), "pw"));
    std::shared_ptr<Client> guest = game->getNetworkManager()->getClient();
    const auto pump = [&] {
        host.receive();
        guest->receive();
    };
    ASSERT_TRUE(test::pumpUntil(pump, [&] { return guest->isConnected(); }));
    makeWorld();
    DataStream first = segment(true, {10});
    replication->receiveGameState(NetworkId(), first);
    ASSERT_TRUE(replication->firstStateRead);

    const std::uint32_t askedAt = 200;
    const std::uint32_t bound = StateCommunication::FULL_STATE_REQUEST_INTERVAL;
    GameManager::setStep(askedAt);
    replication->requestFullState();
    ASSERT_TRUE(test::pumpUntil(pump, [&] { return asked == 1; }));
    const auto stepTo = [&](std::uint32_t last) {
        for (std::uint32_t step = GameManager::getStep() + 1; step <= last; ++step) {
            GameManager::setStep(step);
            replication->applyReceivedStates(0, world);
        }
    };
    stepTo(askedAt + bound - 1);
    EXPECT_FALSE(test::pumpUntil(pump, [&] { return asked > 1; }, 100)) << "asked again before the bound";
    stepTo(askedAt + bound);
    EXPECT_TRUE(test::pumpUntil(pump, [&] { return asked == 2; })) << "not asked again at the bound";

    DataStream answer = segment(true, {askedAt + bound + 10});
    replication->receiveGameState(NetworkId(), answer);
    EXPECT_FALSE(replication->wantsFullState());
    stepTo(askedAt + 4 * bound);
    EXPECT_FALSE(test::pumpUntil(pump, [&] { return asked > 2; }, 100)) << "asked again once answered";
}

// ---- the host ----

TEST_F(ReplicationTest, AHostWithoutRemoteEntriesRecordsNothing)
{
    game->getNetworkManager()->setupPassthrough();
    makeWorld();
    remote(NetworkId::fromText("5"), 3);
    thing();
    GameManager::setStep(50);
    replication->sendStates(0, world);
    EXPECT_TRUE(replication->history[realm->uid].empty());
    EXPECT_TRUE(replication->players.empty());
}

TEST_F(ReplicationTest, ADueStepDependsOnThePendingCount)
{
    game->getNetworkManager()->setupPassthrough();
    makeWorld();
    boost::shared_ptr<Player> player = remote(NetworkId::fromText("5"), 3);
    const std::uint32_t last = 1000;
    for (std::size_t pendingCount : {0u, 4u, 5u, 10u}) {
        SCOPED_TRACE(pendingCount);
        const std::uint32_t due = static_cast<std::uint32_t>(pendingCount % 5) + 3;
        for (std::uint32_t wait : {due - 1, due}) {
            PlayerData& data = replication->players[player->networkId];
            data = PlayerData();
            data.realmUid = realm->uid;
            data.lastSentStep = last;
            for (std::size_t i = 0; i < pendingCount; ++i) {
                data.pending.push_back(SentSegment{last - 1, 0, 0, false, last - 1});
            }
            GameManager::setStep(last + wait);
            replication->sendStates(0, world);
            PlayerData& after = replication->players[player->networkId];
            EXPECT_EQ(after.pending.size(), pendingCount + (wait == due ? 1 : 0)) << wait;
        }
    }
}

// Players due in the same step are spread: beyond the floor a step serves a quarter of
// them, and each is served within four steps.
TEST_F(ReplicationTest, PlayersDueTogetherAreSpreadOverSteps)
{
    game->getNetworkManager()->setupPassthrough();
    makeWorld();
    struct Case {
        std::uint32_t players;
        std::vector<std::size_t> servedPerStep;
    };
    const std::uint32_t floor = static_cast<std::uint32_t>(StateCommunication::SENDS_PER_STEP_FLOOR);
    const std::vector<Case> cases = {
        {floor, {floor, 0, 0, 0}},
        {floor + 1, {floor, 1, 0, 0}},
        {40, {10, 10, 10, 10}},
        {50, {13, 13, 13, 11}},
    };
    std::uint32_t nextId = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.players);
        const std::vector<NetworkId> ids = playersLastSentAt1000(c.players, nextId);
        std::vector<std::size_t> served;
        for (std::uint32_t step = 1003; step < 1007; ++step) {
            GameManager::setStep(step);
            replication->sendStates(0, world);
            served.push_back(servedAt(ids, step));
        }
        EXPECT_EQ(served, c.servedPerStep);
        for (const NetworkId& id : ids) {
            EXPECT_EQ(replication->players[id].pending.size(), 1u);
        }
    }
}

// Players whose segments went unconfirmed together come due together with long segments:
// a long segment takes no more of a step than a short one (40 players: 10 a step), and a
// player who waited LONGEST_WAIT steps is served whatever the step's quota.
TEST_F(ReplicationTest, LongSegmentsTakeNoMoreOfAStepAndNobodyWaitsPastTheLongestWait)
{
    game->getNetworkManager()->setupPassthrough();
    makeWorld();
    struct Case {
        // The first step of each player's unconfirmed segment; 0 for none.
        std::uint32_t from;
        // Players who last got a segment LONGEST_WAIT steps before the step, of the 40.
        std::size_t waitedLongest;
        std::size_t served;
    };
    const std::uint32_t step = 1004;
    const std::vector<Case> cases = {
        {0, 0, 10}, {step - 24, 0, 10}, {step - 120, 0, 10}, {step - 120, 20, 20}, {0, 40, 40}, {0, 5, 10},
    };
    std::uint32_t nextId = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.waitedLongest);
        const std::vector<NetworkId> ids = playersLastSentAt1000(40, nextId);
        for (std::size_t index = 0; index < ids.size(); ++index) {
            PlayerData& data = replication->players[ids[index]];
            if (c.from != 0) {
                data.pending.push_back(SentSegment{c.from, 0, 0, false, c.from});
            }
            if (index < c.waitedLongest) {
                data.lastSentStep = step - StateCommunication::LONGEST_WAIT;
            }
        }
        GameManager::setStep(step);
        replication->sendStates(0, world);
        EXPECT_EQ(servedAt(ids, step), c.served);
        for (std::size_t index = 0; index < c.waitedLongest; ++index) {
            EXPECT_EQ(servedAt({ids[index]}, step), 1u) << index;
        }
    }
}

// Among players due together beyond a step's quota, which are served first turns from step
// to step: none is always last.
TEST_F(ReplicationTest, TheLeadAmongPlayersDueTogetherTurns)
{
    game->getNetworkManager()->setupPassthrough();
    makeWorld();
    const std::uint32_t count = 8;
    std::uint32_t nextId = 300;
    std::set<std::size_t> servedFirst;
    for (std::uint32_t start = 1003; start < 1003 + count; ++start) {
        const std::vector<NetworkId> ids = playersLastSentAt1000(count, nextId);
        for (const NetworkId& id : ids) {
            replication->players[id].lastSentStep = start - 3;
        }
        GameManager::setStep(start);
        replication->sendStates(0, world);
        EXPECT_EQ(servedAt(ids, start), StateCommunication::SENDS_PER_STEP_FLOOR);
        for (std::size_t index = 0; index < ids.size(); ++index) {
            if (servedAt({ids[index]}, start) == 1) {
                servedFirst.insert(index);
            }
        }
    }
    EXPECT_EQ(servedFirst.size(), count);
}

TEST_F(ReplicationTest, APlayerMovedIntoAnotherRealmStartsItFromAFullState)
{
    game->getNetworkManager()->setupPassthrough();
    makeWorld();
    auto other = Realm::create(game, 2, "Second", RealmSize(PixelVector(4096, 1024)), world->time, 100);
    world->addRealm(other);
    boost::shared_ptr<Player> player = remote(NetworkId::fromText("5"), 3);
    GameManager::setStep(200);
    replication->sendFullState(world, player);
    PlayerData& data = replication->players[player->networkId];
    data.awaitingFullState = false;
    data.pending.clear();
    data.pending.push_back(SentSegment{195, 0, 0, false, 195});

    realm->remove(player);
    other->add(player);
    GameManager::setStep(201);
    replication->sendStates(0, world);
    ASSERT_EQ(data.pending.size(), 1u);
    EXPECT_TRUE(data.pending.front().full);
    EXPECT_TRUE(data.awaitingFullState);
    EXPECT_EQ(data.realmUid, 2u);
    EXPECT_EQ(replication->fullStates[2].number, 201u);
}

TEST_F(ReplicationTest, ADedicatedHostsWorldRunsFromItsCreation)
{
    ASSERT_TRUE(NetworkManager::isStandalone());
    game->getNetworkManager()->setupPassthrough();
    EXPECT_FALSE(World::create(game, "Passing", TileVector(256, 64))->isLoaded());
    World::reset();
    game->getNetworkManager()->reset();
    Transport::setListenAddress("127.0.0.1");
    ASSERT_TRUE(game->getNetworkManager()->setupServer(0, "pw"));
    EXPECT_TRUE(World::create(game, "Dedicated", TileVector(256, 64))->isLoaded());
}

// Real UDP: a raw client reads what the host sends one player.
struct Seen {
    bool full = false;
    std::vector<std::uint32_t> steps;
    // The position records of each snapshot, by entity id.
    std::vector<GameStateData::Predictions> positions;
    // The record types of each snapshot.
    std::vector<std::vector<int>> types;
    bool tiles = false;
};

class HostReplicationTest : public ReplicationTest {
protected:
    void SetUp() override
    {
        ReplicationTest::SetUp();
        // Windowless game, but the replication of a process with a window registers its handler.
        windowed.emplace(false);
        Transport::setListenAddress("127.0.0.1");
        ASSERT_TRUE(game->getNetworkManager()->setupServer(0, "pw"));
        server = game->getNetworkManager()->getServer();
        client = std::make_shared<Client>("127.0.0.1", server->getPort(), "pw", false);
        client->registerHandler(GAME_STATE,
                                [this](const NetworkId&, DataStream& stream) { got.push_back(read(stream)); });
        ASSERT_TRUE(test::pumpUntil([this] { pump(); }, [this] { return client->isConnected(); }));
    }

    // A segment message after its id byte, as a client's handler gets it.
    Seen read(DataStream& stream) const
    {
        Seen seen;
        seen.full = stream.readBool();
        const std::uint8_t count = stream.readUint8();
        stream.decompress();
        for (std::uint8_t i = 0; i < count; ++i) {
            seen.steps.push_back(stream.readUint32());
            GameStateData::Predictions predictions;
            GameStateData::readPositions(game, world, stream, predictions);
            seen.positions.push_back(predictions);
            stream.begin();
            std::vector<int>& types = seen.types.emplace_back();
            const std::uint8_t records = stream.readUint8();
            for (std::uint8_t record = 0; record < records && stream.good(); ++record) {
                stream.begin();
                types.push_back(stream.readUint8());
                stream.skip();
            }
            stream.skip();
        }
        seen.tiles = stream.readBool();
        return seen;
    }

    void TearDown() override
    {
        others.clear();
        client.reset();
        windowed.reset();
        ReplicationTest::TearDown();
    }

    void pump()
    {
        game->getNetworkManager()->update(16);
        client->receive();
        for (const std::shared_ptr<Client>& other : others) {
            other->receive();
        }
    }

    // Steps the host's replication from `from` to `to`, pumping the network between steps.
    void run(std::uint32_t from, std::uint32_t to)
    {
        for (std::uint32_t step = from; step <= to; ++step) {
            GameManager::setStep(step);
            test::pumpUntil([this] { pump(); }, [] { return false; }, 5);
            replication->sendStates(0, world);
        }
        test::pumpUntil([this] { pump(); }, [] { return false; }, 20);
    }

    // Two players from full states of step 100, run to the step right after the first one's
    // own segment: the next steps are the other player's. 0 when none comes.
    std::uint32_t stepAfterOwnSegment(const boost::shared_ptr<Player>& player, const boost::shared_ptr<Player>& other)
    {
        GameManager::setStep(100);
        replication->sendFullState(world, player);
        replication->sendFullState(world, other);
        run(101, 130);
        if (log.find("Client received full state: 100").empty()) {
            ADD_FAILURE() << "the full state was not confirmed";
            return 0;
        }
        for (std::uint32_t step = 131; step < 200; ++step) {
            if (replication->players[player->networkId].lastSentStep == step - 1) {
                return step;
            }
            run(step, step);
        }
        return 0;
    }

    // The steps of the snapshots, in what the client got from index `from` on, that tell of
    // the entity.
    std::vector<std::uint32_t> stepsTelling(std::uint32_t entity, std::size_t from) const
    {
        std::vector<std::uint32_t> told;
        for (std::size_t index = from; index < got.size(); ++index) {
            for (std::size_t at = 0; at < got[index].steps.size(); ++at) {
                if (got[index].positions[at].count(entity) > 0) {
                    told.push_back(got[index].steps[at]);
                }
            }
        }
        return told;
    }

    std::optional<StandaloneFlag> windowed;
    std::shared_ptr<Server> server;
    std::shared_ptr<Client> client;
    // More clients, pumped with the first; nothing reads what they get.
    std::vector<std::shared_ptr<Client>> others;
    std::vector<Seen> got;
};

TEST_F(HostReplicationTest, ANewClientGetsAFullStateThenChangesOnceItIsConfirmed)
{
    makeWorld();
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    thing();
    GameManager::setStep(100);
    replication->sendFullState(world, player);
    run(101, 102);
    ASSERT_TRUE(test::pumpUntil([this] { pump(); }, [this] { return !got.empty(); }));
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got[0].full);
    EXPECT_EQ(got[0].steps, (std::vector<std::uint32_t>{100}));
    EXPECT_TRUE(got[0].tiles);

    run(103, 130);
    EXPECT_TRUE(!log.find("Client received full state: 100").empty());
    ASSERT_GT(got.size(), 2u);
    for (std::size_t index = 1; index < got.size(); ++index) {
        EXPECT_FALSE(got[index].full);
        ASSERT_FALSE(got[index].steps.empty());
    }
    // The player stands where it stood at the full state: no tile data with the changes.
    EXPECT_FALSE(got.back().tiles);
    // Every change segment starts at the oldest step not yet confirmed.
    EXPECT_LT(got.back().steps.size(), 10u);

    replication->removePlayer(player);
    EXPECT_TRUE(replication->players.empty());
    const std::size_t before = got.size();
    run(131, 140);
    EXPECT_EQ(got.size(), before);
}

// A guest that did not take the full state the host counts delivered asks for another: it
// gets one, once however often it asks, a bound after its last, and the changes after it.
// What it asked beyond the first is refused.
TEST_F(HostReplicationTest, AGuestWhoAsksGetsAFreshFullStateAndTheChangesAfterIt)
{
    makeWorld();
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    thing();
    GameManager::setStep(100);
    replication->sendFullState(world, player);
    run(101, 130);
    ASSERT_TRUE(!log.find("Client received full state: 100").empty());
    got.clear();
    for (int asked = 0; asked < 3; ++asked) {
        DataStream request(static_cast<std::uint8_t>(FULL_STATE_REQUEST));
        client->send(request, 1, RELIABLE, MEDIUM_PRIORITY);
    }
    ASSERT_TRUE(test::pumpUntil([this] { pump(); }, [this] { return log.find("Full state request of").size() == 2; }));
    run(131, 200);
    const auto full = std::find_if(got.begin(), got.end(), [](const Seen& seen) { return seen.full; });
    ASSERT_NE(full, got.end());
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Seen& seen) { return seen.full; }), 1);
    ASSERT_EQ(full->steps.size(), 1u);
    const std::uint32_t fresh = full->steps[0];
    EXPECT_EQ(fresh, 100 + StateCommunication::FULL_STATE_REQUEST_INTERVAL);
    ASSERT_NE(full + 1, got.end());
    for (auto later = full + 1; later != got.end(); ++later) {
        EXPECT_FALSE(later->full);
        for (std::uint32_t step : later->steps) {
            EXPECT_GT(step, fresh);
        }
    }
}

// A full state goes again only to a player the host admitted: a guest connected with no
// player, one whose character is still arriving (its first full state comes with its
// admission) and one removed get nothing for asking, then or in the steps after.
TEST_F(HostReplicationTest, AGuestNotAdmittedGetsNoFullStateForAsking)
{
    makeWorld();
    thing();
    std::uint32_t step = 100;
    const auto asks = [&] {
        got.clear();
        DataStream request(static_cast<std::uint8_t>(FULL_STATE_REQUEST));
        client->send(request, 1, RELIABLE, MEDIUM_PRIORITY);
        run(step, step + 20);
        step += 21;
        return got.size();
    };
    EXPECT_EQ(asks(), 0u) << "connected with no player";

    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    EXPECT_EQ(asks(), 0u) << "arriving";

    GameManager::setStep(step);
    replication->sendFullState(world, player);
    run(step + 1, step + 30);
    step += 31;
    ASSERT_FALSE(log.find("Client received full state").empty());
    replication->removePlayer(player);
    realm->remove(player);
    world->players.erase(std::remove(world->players.begin(), world->players.end(), player), world->players.end());
    EXPECT_EQ(asks(), 0u) << "removed";
}

// Asked while its full state is on its way, as a guest asks when a change segment overtakes
// it, the host sends no other: that one answers, and the asking is no flood.
TEST_F(HostReplicationTest, AskingWhileAFullStateIsOnItsWayBringsNoOther)
{
    makeWorld();
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    GameManager::setStep(100);
    replication->sendFullState(world, player);
    DataStream request(static_cast<std::uint8_t>(FULL_STATE_REQUEST));
    client->send(request, 1, RELIABLE, MEDIUM_PRIORITY);
    run(101, 100 + 3 * StateCommunication::FULL_STATE_REQUEST_INTERVAL);
    ASSERT_TRUE(!log.find("Client received full state: 100").empty());
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Seen& seen) { return seen.full; }), 1);
    EXPECT_TRUE(log.find("Full state request of").empty());
}

// A guest that took its full state and then met a state it could not apply asks at once: its
// request comes with the full state's receipt, before the host's step takes that receipt. It
// is answered a bound after the last full state, and is no flood.
TEST_F(HostReplicationTest, ARequestThatComesWithTheFullStatesReceiptIsAnswered)
{
    makeWorld();
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    GameManager::setStep(100);
    replication->sendFullState(world, player);
    ASSERT_TRUE(test::pumpUntil([this] { pump(); }, [this] { return !got.empty(); }));
    DataStream request(static_cast<std::uint8_t>(FULL_STATE_REQUEST));
    client->send(request, 1, RELIABLE, MEDIUM_PRIORITY);
    const PlayerData& data = replication->players[player->networkId];
    ASSERT_TRUE(test::pumpUntil([this] { pump(); }, [&] { return data.fullStateAsked; }));
    EXPECT_TRUE(data.awaitingFullState);

    run(101, 100 + 2 * StateCommunication::FULL_STATE_REQUEST_INTERVAL);
    std::vector<std::uint32_t> fulls;
    for (const Seen& seen : got) {
        if (seen.full && !seen.steps.empty()) {
            fulls.push_back(seen.steps[0]);
        }
    }
    EXPECT_EQ(fulls, (std::vector<std::uint32_t>{100, 100 + StateCommunication::FULL_STATE_REQUEST_INTERVAL}));
    EXPECT_TRUE(log.find("Full state request of").empty());
}

// A guest cut off for the requests the host refused gets no full state for asking, however
// long it asks; before, it got one a bound after its last.
TEST_F(HostReplicationTest, AGuestCutOffGetsNoFullStateForAsking)
{
    makeWorld();
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    boost::shared_ptr<ItemCommunication> items = world->getItemCommunication();
    ASSERT_TRUE(items);
    // Cut off without its connection ended, so that what it asks still arrives.
    items->refusals() = RefusalLimiter(RefusalLimiter::CutOff(), server->getId());
    GameManager::setStep(100);
    replication->sendFullState(world, player);
    std::uint32_t step = 101;
    for (const bool cutOff : {false, true}) {
        SCOPED_TRACE(cutOff ? "cut off" : "not cut off");
        run(step, step + 29);
        step += 30;
        ASSERT_FALSE(replication->players[player->networkId].awaitingFullState);
        for (std::uint32_t refused = 0; cutOff && refused < RefusalLimiter::CUT_OFF; ++refused) {
            items->refusals().refuse(client->getId(), "Ann", log4cplus::WARN_LOG_LEVEL, "refused");
        }
        ASSERT_EQ(items->isCutOff(client->getId()), cutOff);
        got.clear();
        DataStream request(static_cast<std::uint8_t>(FULL_STATE_REQUEST));
        client->send(request, 1, RELIABLE, MEDIUM_PRIORITY);
        run(step, step + 2 * StateCommunication::FULL_STATE_REQUEST_INTERVAL);
        step += 2 * StateCommunication::FULL_STATE_REQUEST_INTERVAL + 1;
        EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const Seen& seen) { return seen.full; }), cutOff ? 0 : 1);
    }
}

// Guests that hold their tiles get the full-state message packed once for all of them: a newer
// full snapshot is packed anew, so a guest asking later never gets the old one's bytes.
TEST_F(HostReplicationTest, ANewFullSnapshotIsPackedAnewForGuestsWhoHoldTheirTiles)
{
    makeWorld();
    others.push_back(std::make_shared<Client>("127.0.0.1", server->getPort(), "pw", false));
    std::vector<Seen> otherGot;
    others.back()->registerHandler(GAME_STATE,
                                   [&](const NetworkId&, DataStream& stream) { otherGot.push_back(read(stream)); });
    ASSERT_TRUE(test::pumpUntil([this] { pump(); }, [this] { return others.back()->isConnected(); }));
    boost::shared_ptr<Player> first = remote(client->getId(), 3);
    boost::shared_ptr<Player> second = remote(others.back()->getId(), 4);
    // Both get the realm's tiles with their first full state; each later one is the shared message.
    GameManager::setStep(100);
    replication->sendFullState(world, first);
    replication->sendFullState(world, second);
    const std::uint32_t newer = 100 + 2 * StateCommunication::FULL_STATE_AGE;
    const std::uint32_t newest = 100 + 4 * StateCommunication::FULL_STATE_AGE;
    GameManager::setStep(newer);
    replication->sendFullState(world, first);
    GameManager::setStep(newest);
    replication->sendFullState(world, second);
    ASSERT_EQ(replication->fullStates[realm->uid].number, newest);
    ASSERT_TRUE(test::pumpUntil([this] { pump(); }, [&] { return got.size() == 2 && otherGot.size() == 2; }));
    EXPECT_EQ(got[1].steps, (std::vector<std::uint32_t>{newer}));
    EXPECT_EQ(otherGot[1].steps, (std::vector<std::uint32_t>{newest}));
}

// Only the full state's own receipt ends the wait for it: that of a change segment sent
// before it tells nothing of the full state, and no change segment follows it.
TEST_F(HostReplicationTest, OnlyTheFullStatesOwnReceiptEndsTheWaitForIt)
{
    makeWorld();
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    GameManager::setStep(100);
    replication->sendFullState(world, player);
    PlayerData& data = replication->players[player->networkId];
    // The full state's receipt is still to come; a change segment sent before it is confirmed.
    const std::uint32_t fullReceipt = data.fullStateReceipt;
    server->forgetReceipt(fullReceipt);
    data.pending.back().receipt = 0;
    DataStream probe(static_cast<std::uint8_t>(FULL_STATE_REQUEST));
    const std::uint32_t changeReceipt =
        server->send(client->getId(), probe, 1, UNRELIABLE_WITH_ACK_RECEIPT, MEDIUM_PRIORITY);
    data.pending.push_front(SentSegment{95, changeReceipt, data.pending.back().tileSegment, false, 95});
    ASSERT_TRUE(test::pumpUntil([this] { pump(); }, [&] { return server->hasReceipt(changeReceipt); }));
    got.clear();
    GameManager::setStep(101);
    replication->sendStates(0, world);
    EXPECT_TRUE(data.awaitingFullState);
    run(102, 110);
    EXPECT_TRUE(got.empty());
    EXPECT_TRUE(log.find("Client received full state").empty());

    // A full state's own receipt does.
    GameManager::setStep(111);
    replication->sendFullState(world, player);
    run(112, 130);
    EXPECT_FALSE(data.awaitingFullState);
    EXPECT_FALSE(log.find("Client received full state").empty());
}

// A full state the guest never confirmed is sent again once it is too old; the host's note
// of it, one for every such send, is for debugging.
TEST_F(HostReplicationTest, AFullStateSentAgainIsNotedAtDebugLevel)
{
    // The logger at DEBUG for the test's length.
    struct DebugLevel {
        DebugLevel() { mainLogger().setLogLevel(log4cplus::DEBUG_LOG_LEVEL); }
        ~DebugLevel() { mainLogger().setLogLevel(usual); }
        const log4cplus::LogLevel usual = mainLogger().getLogLevel();
    } debug;
    makeWorld();
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    GameManager::setStep(100);
    replication->sendFullState(world, player);
    server->forgetReceipt(replication->players[player->networkId].fullStateReceipt);
    run(101, 110 + StateCommunication::FULL_STATE_AGE);
    const std::vector<test::LogRecord> noted = log.find("Sending full state ");
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0].level, log4cplus::DEBUG_LOG_LEVEL);
    EXPECT_NE(noted[0].message.find(" current="), std::string::npos) << noted[0].message;
    EXPECT_NE(noted[0].message.find(" fullState="), std::string::npos) << noted[0].message;
}

TEST_F(HostReplicationTest, ADroppedChangeSegmentIsMadeUpByTheNext)
{
    makeWorld();
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    boost::shared_ptr<Entity> crate = thing();
    GameManager::setStep(100);
    replication->sendFullState(world, player);
    run(101, 130);
    ASSERT_TRUE(!log.find("Client received full state: 100").empty());

    std::vector<std::uint32_t> dropped;
    Transport::setSendFilter([&](const NetworkId& to, bool, const std::uint8_t* data, std::size_t length,
                                 PacketReliability reliability, std::int8_t) {
        const bool change = data[0] == GAME_STATE && length > 1 && data[1] == 0;
        if (change && to == client->getId() && dropped.empty()) {
            EXPECT_EQ(reliability, UNRELIABLE_WITH_ACK_RECEIPT);
            dropped.push_back(GameManager::getStep());
            return true;
        }
        return false;
    });
    struct Restore {
        ~Restore() { Transport::setSendFilter({}); }
    } restore;
    const std::size_t before = got.size();
    // One move: only the snapshot of the step it is collected in tells of it.
    crate->setPosition(Vector(640.0f, 96.0f));
    run(131, 160);
    ASSERT_EQ(dropped.size(), 1u);

    std::vector<std::uint32_t> told;
    for (std::size_t index = before; index < got.size(); ++index) {
        for (std::size_t at = 0; at < got[index].steps.size(); ++at) {
            auto record = got[index].positions[at].find(crate->getId());
            if (record != got[index].positions[at].end()) {
                EXPECT_EQ(record->second.position, Vector(640.0f, 96.0f));
                told.push_back(got[index].steps[at]);
            }
        }
    }
    // The snapshot went out lost, and came again with the next segment: the client holds it.
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), dropped.front());
    EXPECT_GT(got.size(), before);
    EXPECT_FALSE(got[before].full);
}

TEST_F(HostReplicationTest, ANewPlayerGetsWhatChangedAfterItsFullStateAndNothingBefore)
{
    makeWorld();
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    GameManager::setStep(100);
    // Made in the step of the full state, before it: the full state holds it.
    boost::shared_ptr<Entity> crate = thing();
    replication->sendFullState(world, player);
    // Moved in the same step, after it, as the world update of the step would.
    crate->setPosition(Vector(640.0f, 96.0f));
    run(100, 130);
    ASSERT_TRUE(!log.find("Client received full state: 100").empty());
    ASSERT_GT(got.size(), 1u);
    ASSERT_TRUE(got[0].full);

    std::vector<std::uint32_t> told;
    for (std::size_t index = 1; index < got.size(); ++index) {
        for (std::size_t at = 0; at < got[index].steps.size(); ++at) {
            EXPECT_GT(got[index].steps[at], 100u);
            for (int type : got[index].types[at]) {
                EXPECT_NE(type, GameStateData::CREATE_ENTITY) << got[index].steps[at];
                EXPECT_NE(type, GameStateData::COMPONENT_ADDED) << got[index].steps[at];
            }
            auto record = got[index].positions[at].find(crate->getId());
            if (record != got[index].positions[at].end()) {
                EXPECT_EQ(record->second.position, Vector(640.0f, 96.0f));
                told.push_back(got[index].steps[at]);
            }
        }
    }
    EXPECT_EQ(told.size(), 1u);
}

TEST_F(HostReplicationTest, APlayerStartingFromACachedFullStateGetsWhatChangedSinceIt)
{
    makeWorld();
    boost::shared_ptr<Entity> crate = thing();
    boost::shared_ptr<Player> other = remote(NetworkId::fromText("77"), 4);
    GameManager::setStep(100);
    replication->sendFullState(world, other);
    run(100, 100);
    // Moved after the full state of step 100; the next player starts from that one.
    GameManager::setStep(101);
    crate->setPosition(Vector(640.0f, 96.0f));
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    replication->sendFullState(world, player);
    ASSERT_EQ(replication->fullStates[realm->uid].number, 100u);
    run(101, 130);
    ASSERT_TRUE(!log.find("Client received full state: 100").empty());

    std::vector<std::uint32_t> told;
    for (std::size_t index = 1; index < got.size(); ++index) {
        for (std::size_t at = 0; at < got[index].steps.size(); ++at) {
            auto record = got[index].positions[at].find(crate->getId());
            if (record != got[index].positions[at].end() && record->second.position == Vector(640.0f, 96.0f)) {
                told.push_back(got[index].steps[at]);
            }
        }
    }
    EXPECT_EQ(told, (std::vector<std::uint32_t>{101}));
}

TEST_F(HostReplicationTest, SnapshotsTakenForAnotherPlayerReachThisOneToo)
{
    makeWorld();
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    // A second player whose segments go nowhere: it is due at steps of its own.
    boost::shared_ptr<Player> other = remote(NetworkId::fromText("77"), 4);
    const std::uint32_t step = stepAfterOwnSegment(player, other);
    ASSERT_NE(step, 0u);
    boost::shared_ptr<Entity> crate = thing();
    const std::size_t before = got.size();
    run(step, step + 20);
    ASSERT_GT(got.size(), before);
    const std::vector<std::uint32_t> told = stepsTelling(crate->getId(), before);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), step);
}

// A lost segment carried snapshots taken for another player before its own step: the
// next one starts where the lost one started.
TEST_F(HostReplicationTest, ALostSegmentIsMadeUpFromTheFirstStepItCarried)
{
    makeWorld();
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    boost::shared_ptr<Player> other = remote(NetworkId::fromText("77"), 4);
    const std::uint32_t step = stepAfterOwnSegment(player, other);
    ASSERT_NE(step, 0u);
    std::uint32_t dropped = 0;
    Transport::setSendFilter([&](const NetworkId& to, bool, const std::uint8_t* data, std::size_t length,
                                 PacketReliability, std::int8_t) {
        const bool change = data[0] == GAME_STATE && length > 1 && data[1] == 0;
        if (change && to == client->getId() && dropped == 0) {
            dropped = GameManager::getStep();
            return true;
        }
        return false;
    });
    struct Restore {
        ~Restore() { Transport::setSendFilter({}); }
    } restore;
    boost::shared_ptr<Entity> crate = thing();
    const std::size_t before = got.size();
    run(step, step + 30);
    // Taken for the other player a step or more before the player's lost segment.
    ASSERT_GT(dropped, step);
    const std::vector<std::uint32_t> told = stepsTelling(crate->getId(), before);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.front(), step);
}

TEST_F(HostReplicationTest, AFullStateFromTheCacheIsRebuiltOnceChangesWereTaken)
{
    makeWorld();
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    GameManager::setStep(100);
    replication->sendFullState(world, player);
    EXPECT_EQ(replication->fullStates[realm->uid].number, 100u);
    run(101, 120);
    // A change snapshot was taken since: a later player must not start from the old one.
    boost::shared_ptr<Player> second = remote(NetworkId::fromText("77"), 4);
    GameManager::setStep(121);
    replication->sendFullState(world, second);
    EXPECT_EQ(replication->fullStates[realm->uid].number, 121u);
    boost::shared_ptr<Player> third = remote(NetworkId::fromText("78"), 5);
    replication->sendFullState(world, third);
    EXPECT_EQ(replication->fullStates[realm->uid].number, 121u);
}

TEST_F(HostReplicationTest, PlayersWhoLackTheSameStepsGetOneSegmentPackedOnceWithTheSameBytes)
{
    makeWorld();
    for (int index = 0; index < 3; ++index) {
        others.push_back(std::make_shared<Client>("127.0.0.1", server->getPort(), "pw", false));
    }
    ASSERT_TRUE(test::pumpUntil([this] { pump(); }, [this] {
        return std::all_of(others.begin(), others.end(), [](const auto& other) { return other->isConnected(); });
    }));
    std::vector<boost::shared_ptr<Player>> players{remote(client->getId(), 3)};
    for (std::size_t index = 0; index < others.size(); ++index) {
        players.push_back(remote(others[index]->getId(), static_cast<std::uint32_t>(4 + index)));
    }
    boost::shared_ptr<Entity> crate = thing();
    GameManager::setStep(100);
    for (const boost::shared_ptr<Player>& player : players) {
        replication->sendFullState(world, player);
    }

    struct Sent {
        std::uint32_t step;
        NetworkId to;
        const std::uint8_t* at;
        std::vector<std::uint8_t> bytes;
        // The segment as it was made for each player alone: the realm's snapshots from its
        // first step on, the empty tile flag, compressed.
        std::vector<std::uint8_t> alone;
    };
    std::vector<Sent> sent;
    Transport::setSendFilter([&](const NetworkId& to, bool, const std::uint8_t* data, std::size_t length,
                                 PacketReliability, std::int8_t) {
        if (data[0] != GAME_STATE || length < 4 || data[1] != 0) {
            return false;
        }
        DataStream received;
        received.append(data + 3, length - 3);
        received.decompress();
        const std::uint32_t first = received.readUint32();
        DataStream body;
        std::uint8_t count = 0;
        for (const StateSnapshot& snapshot : replication->history[realm->uid]) {
            if (snapshot.number >= first) {
                body.append(snapshot.data);
                ++count;
            }
        }
        body.writeBool(false);
        body.compress();
        DataStream alone(static_cast<std::uint8_t>(GAME_STATE));
        alone.writeBool(false);
        alone.writeUint8(count);
        alone.append(body.data(), body.size());
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(alone.data());
        sent.push_back(Sent{GameManager::getStep(), to, data, std::vector<std::uint8_t>(data, data + length),
                            std::vector<std::uint8_t>(bytes, bytes + alone.size())});
        return false;
    });
    struct Restore {
        ~Restore() { Transport::setSendFilter({}); }
    } restore;
    for (std::uint32_t step = 101; step <= 160; ++step) {
        crate->setPosition(Vector(32.0f + float(step), 48.0f));
        run(step, step);
    }

    ASSERT_GT(sent.size(), 10u);
    std::size_t shared = 0;
    for (std::size_t index = 0; index < sent.size(); ++index) {
        EXPECT_EQ(sent[index].bytes, sent[index].alone) << "step " << sent[index].step;
        for (std::size_t other = index + 1; other < sent.size() && sent[other].step == sent[index].step; ++other) {
            if (sent[other].bytes == sent[index].bytes) {
                EXPECT_EQ(sent[other].at, sent[index].at) << "step " << sent[index].step;
                ++shared;
            }
        }
    }
    EXPECT_GT(shared, 0u);
}

}  // namespace

// A body that stops has not moved, yet its new speed is told: else the clients walk it on.
TEST_F(HostReplicationTest, ABodyThatStopsIsToldWithItsSpeed)
{
    makeWorld();
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    boost::shared_ptr<Entity> walker = thing();
    PhysicsDefinition definition;
    definition.body = Rect(0.0f, 0.0f, 16.0f, 16.0f);
    definition.gravity = Vector();
    auto body = boost::make_shared<PhysicsComponent>(definition, walker->getRender());
    walker->add(body);
    GameManager::setStep(100);
    replication->sendFullState(world, player);
    run(101, 102);
    ASSERT_TRUE(test::pumpUntil([this] { pump(); }, [this] { return !got.empty(); }));
    run(103, 130);

    // The newest record of the walker told in the steps run.
    auto told = [&](std::uint32_t from, std::uint32_t to) -> std::optional<PredictionData> {
        got.clear();
        run(from, to);
        std::optional<PredictionData> newest;
        for (const Seen& seen : got) {
            for (const GameStateData::Predictions& positions : seen.positions) {
                auto found = positions.find(walker->getId());
                if (found != positions.end()) {
                    newest = found->second;
                }
            }
        }
        return newest;
    };
    body->setVelocity(Vector(2.0f, 0.0f));
    walker->setPosition(walker->getPosition() + Vector(2.0f, 0.0f));
    std::optional<PredictionData> walking = told(131, 140);
    ASSERT_TRUE(walking);
    EXPECT_EQ(walking->velocity, Vector(2.0f, 0.0f));

    body->setVelocity(Vector());
    std::optional<PredictionData> stopped = told(141, 150);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->velocity, Vector());
    EXPECT_EQ(stopped->position, walker->getPosition());
}

// Clients that confirm at once each get change segments at least every 7 steps, however
// many there are: players a step could not serve lead the next, so none waits for good.
TEST_F(HostReplicationTest, EveryPromptClientGetsChangeSegmentsAtLeastEverySevenSteps)
{
    makeWorld();
    boost::shared_ptr<Entity> crate = thing();
    std::uint32_t base = 100;
    std::uint32_t nextEntity = 4;
    for (std::uint32_t clients : {16u, 40u}) {
        SCOPED_TRACE(clients);
        // The steps of the change segments each client got.
        std::vector<std::vector<std::uint32_t>> steps(clients);
        for (std::uint32_t index = 0; index < clients; ++index) {
            // A host takes at most 16 connections from one address.
            Transport::setListenAddress("127.0.0." + std::to_string(2 + index / 16));
            auto other = std::make_shared<Client>("127.0.0.1", server->getPort(), "pw", false);
            other->registerHandler(GAME_STATE, [this, &steps, index](const NetworkId&, DataStream& stream) {
                const Seen seen = read(stream);
                if (!seen.full && !seen.steps.empty()) {
                    steps[index].push_back(seen.steps.back());
                }
            });
            others.push_back(other);
        }
        Transport::setListenAddress("127.0.0.1");
        ASSERT_TRUE(test::pumpUntil(
            [this] { pump(); },
            [this] {
                return std::all_of(others.begin(), others.end(), [](const auto& other) { return other->isConnected(); });
            },
            10000));
        std::vector<boost::shared_ptr<Player>> joined;
        for (const std::shared_ptr<Client>& other : others) {
            joined.push_back(remote(other->getId(), nextEntity++));
        }
        GameManager::setStep(base);
        for (const boost::shared_ptr<Player>& player : joined) {
            replication->sendFullState(world, player);
        }
        run(base + 1, base + 40);
        for (auto& each : steps) {
            each.clear();
        }
        const std::uint32_t first = base + 41;
        const std::uint32_t last = base + 240;
        for (std::uint32_t step = first; step <= last; ++step) {
            crate->setPosition(Vector(float(step % 64) * 4.0f, 48.0f));
            run(step, step);
        }
        std::size_t without = 0;
        for (std::uint32_t index = 0; index < clients; ++index) {
            if (steps[index].empty()) {
                ++without;
                continue;
            }
            std::uint32_t previous = first - 1;
            std::uint32_t longest = 0;
            for (std::uint32_t step : steps[index]) {
                longest = std::max(longest, step - previous);
                previous = std::max(previous, step);
            }
            longest = std::max(longest, last - previous);
            EXPECT_LE(longest, 7u) << "client " << index;
        }
        EXPECT_EQ(without, 0u);
        for (const boost::shared_ptr<Player>& player : joined) {
            replication->removePlayer(player);
        }
        world->players.clear();
        others.clear();
        base = last + 10;
    }
}

// The world updates several times a step. A crate made after the step's segments went out,
// and a player admitted then, whose full state would take the crate into a second snapshot
// of the same step: the player served in the step is still told of the crate.
TEST_F(HostReplicationTest, WhatChangesAfterAStepsSegmentsWentOutReachesThePlayersServedInIt)
{
    makeWorld();
    boost::shared_ptr<Player> player = remote(client->getId(), 3);
    GameManager::setStep(100);
    replication->sendFullState(world, player);
    run(101, 130);
    ASSERT_TRUE(!log.find("Client received full state: 100").empty());
    std::uint32_t step = 131;
    for (; step < 200 && replication->players[player->networkId].lastSentStep != step - 1; ++step) {
        run(step, step);
    }
    ASSERT_LT(step, 200u);
    --step;
    boost::shared_ptr<Entity> crate = thing();
    boost::shared_ptr<Player> late = remote(NetworkId::fromText("77"), 4);
    replication->sendFullState(world, late);
    replication->sendStates(0, world);
    run(step + 1, step + 30);
    EXPECT_FALSE(stepsTelling(crate->getId(), 0).empty());
    // The late player's full state went out at once, with the next step's changes taken early.
    auto admitted = replication->players.find(late->networkId);
    ASSERT_NE(admitted, replication->players.end());
    EXPECT_EQ(admitted->second.lastFullStateStep, step);
    EXPECT_EQ(admitted->second.fullStateNumber, step + 1);
}

// An input system that counts the inputs it is handed with a state.
const char* const COUNTED_INPUT = R"(
class Counted:
    taken = 0
    def updateReal(self, frameTime):
        pass
    def getState(self):
        return None
    def handle(self, step, id, state, time):
        if state is not None:
            self.taken += 1

counted = Counted()
)";

// Real UDP, a realm of 200 bodies and the fixture's client as an honest guest watching.
// Guests that ask for a full state in every step for 600 steps, or all in one step, are sent
// one at most once in the bound; no snapshot is numbered past the host's next step; the
// honest guest gets its segments every 3 to 7 steps; a guest joining meanwhile has its
// inputs taken; and a tile changed after the asking reaches the honest guest within 7 steps.
TEST_F(HostReplicationTest, GuestsAskingForFullStatesGetThemBoundedAndStallNobody)
{
    makeWorld();
    std::vector<boost::shared_ptr<Entity>> bodies;
    for (int index = 0; index < 200; ++index) {
        bodies.push_back(thing());
    }
    bp::object counted = test::runScript(COUNTED_INPUT)["counted"];
    game->registerSystem("input", counted);
    boost::shared_ptr<Player> honest = remote(client->getId(), 3);
    GameManager::setStep(100);
    replication->sendFullState(world, honest);
    run(101, 130);
    ASSERT_TRUE(!log.find("Client received full state: 100").empty());

    struct Case {
        const char* name;
        std::uint32_t askers;
        bool everyStep;
    };
    constexpr std::uint32_t STEPS = 600;
    constexpr std::uint32_t INPUTS = 60;
    std::uint32_t base = 140;
    std::uint32_t nextEntity = 4;
    std::uint32_t address = 2;
    for (const Case& c : {Case{"one asking every step", 1, true}, Case{"eight asking every step", 8, true},
                          Case{"eight asking in one step", 8, false}}) {
        SCOPED_TRACE(c.name);
        // The askers, then the guest that joins while they ask; the full states each got.
        std::vector<std::uint32_t> fulls(c.askers + 1, 0);
        std::vector<std::shared_ptr<Client>> guests;
        // Peers of a case that ended stay a while: the next case's come from other addresses.
        Transport::setListenAddress("127.0.0." + std::to_string(address++));
        for (std::uint32_t index = 0; index <= c.askers; ++index) {
            auto guest = std::make_shared<Client>("127.0.0.1", server->getPort(), "pw", false);
            guest->registerHandler(GAME_STATE, [&fulls, index](const NetworkId&, DataStream& stream) {
                fulls[index] += stream.readBool() ? 1 : 0;
            });
            guests.push_back(guest);
            others.push_back(guest);
        }
        Transport::setListenAddress("127.0.0.1");
        ASSERT_TRUE(test::pumpUntil(
            [this] { pump(); },
            [&] { return std::all_of(guests.begin(), guests.end(), [](const auto& guest) { return guest->isConnected(); }); },
            10000));
        GameManager::setStep(base);
        std::vector<boost::shared_ptr<Player>> joined;
        for (std::uint32_t index = 0; index < c.askers; ++index) {
            joined.push_back(remote(guests[index]->getId(), nextEntity++));
            replication->sendFullState(world, joined.back());
        }
        // Past the bound of the full states they joined with.
        run(base + 1, base + 100);

        const std::uint32_t first = base + 101;
        const std::uint32_t last = first + STEPS - 1;
        const std::uint32_t joinAt = first + STEPS / 2;
        const long takenBefore = bp::extract<long>(counted.attr("taken"));
        std::uint32_t joinedFrom = 0;
        std::uint32_t mostAhead = 0;
        std::uint32_t previous = first - 1;
        std::uint32_t longest = 0;
        for (std::uint32_t step = first; step <= last; ++step) {
            GameManager::setStep(step);
            bodies[step % bodies.size()]->setPosition(Vector(float(step % 64) * 4.0f, 48.0f));
            if (c.everyStep || step == first) {
                for (std::uint32_t index = 0; index < c.askers; ++index) {
                    DataStream request(static_cast<std::uint8_t>(FULL_STATE_REQUEST));
                    guests[index]->send(request, 1, RELIABLE, MEDIUM_PRIORITY);
                }
            }
            // The joiner's clock runs from its full state's step, one step a host step.
            if (joinedFrom != 0 && step - joinAt <= INPUTS) {
                game->getStateManager()->setInputState(joined.back()->networkId, joinedFrom + (step - joinAt - 1),
                                                       bp::object(step));
            }
            test::pumpUntil([this] { pump(); }, [] { return false; }, 3);
            replication->sendStates(0, world);
            if (step == joinAt) {
                joined.push_back(remote(guests.back()->getId(), nextEntity++));
                replication->sendFullState(world, joined.back());
                joinedFrom = replication->players[joined.back()->networkId].fullStateNumber;
            }
            const std::deque<StateSnapshot>& snapshots = replication->history[realm->uid];
            std::uint32_t newest = replication->fullStates[realm->uid].number;
            if (!snapshots.empty()) {
                newest = std::max(newest, snapshots.back().number);
            }
            mostAhead = std::max(mostAhead, StateManager::stepsSince(step, newest));
            if (replication->players[honest->networkId].lastSentStep == step) {
                longest = std::max(longest, step - previous);
                previous = step;
            }
        }
        longest = std::max(longest, last - previous);
        EXPECT_LE(mostAhead, 1u);
        EXPECT_LE(longest, StateCommunication::LONGEST_WAIT);
        EXPECT_EQ(bp::extract<long>(counted.attr("taken"))() - takenBefore, long(INPUTS));
        for (std::uint32_t index = 0; index < c.askers; ++index) {
            // The one it joined with, then one a bound at most; one for the single ask.
            if (c.everyStep) {
                EXPECT_LE(fulls[index], 2 + STEPS / StateCommunication::FULL_STATE_REQUEST_INTERVAL) << index;
            } else {
                EXPECT_EQ(fulls[index], 2u) << index;
            }
        }

        // After the asking, a tile changes: the honest guest has it within the longest wait.
        const std::uint32_t changed = last + 1;
        realm->getLayers()->getTileLayer(LayerType::Ground)->changes.push_back(
            TilePosition(20, 20, realm->getRealmSize()));
        const std::size_t before = got.size();
        auto toldOfTile = [&] {
            for (std::size_t index = before; index < got.size(); ++index) {
                for (const std::vector<int>& types : got[index].types) {
                    if (std::count(types.begin(), types.end(), int(GameStateData::TILE_CHANGE)) > 0) {
                        return true;
                    }
                }
            }
            return false;
        };
        std::uint32_t step = changed;
        for (; step <= changed + StateCommunication::LONGEST_WAIT && !toldOfTile(); ++step) {
            GameManager::setStep(step);
            replication->sendStates(0, world);
            test::pumpUntil([this] { pump(); }, toldOfTile, 20);
        }
        EXPECT_TRUE(toldOfTile()) << "by step " << step;

        for (const boost::shared_ptr<Player>& player : joined) {
            replication->removePlayer(player);
            if (world->findPlayer(player->networkId)) {
                realm->remove(player);
                world->players.erase(std::find(world->players.begin(), world->players.end(), player));
            }
        }
        others.clear();
        base = step + 20;
    }
}

// Real UDP, steps paced at 15 ms, the slow guests behind the test relay at 300 ms each way:
// their segments span every step of a round trip, yet neither they nor the prompt guests
// wait more than LONGEST_WAIT steps between change segments, counted on the host.
TEST_F(ReplicationTest, NoGuestPromptOrSlowWaitsMoreThanSevenStepsForItsChanges)
{
    StandaloneFlag windowed(false);
    Transport::setListenAddress("127.0.0.1");
    ASSERT_TRUE(game->getNetworkManager()->setupServer(0, "pw"));
    std::shared_ptr<Server> server = game->getNetworkManager()->getServer();
    makeWorld();
    boost::shared_ptr<Entity> crate = thing();
    struct Case {
        std::uint32_t prompt;
        std::uint32_t slow;
    };
    std::uint32_t base = 100;
    std::uint32_t nextEntity = 4;
    for (const Case& c : {Case{8, 8}, Case{24, 16}}) {
        SCOPED_TRACE(testing::Message() << c.prompt << " prompt, " << c.slow << " slow");
        const test::LinkConditions slowLink{0.0, 300};
        test::UdpRelay relay(server->getPort(), slowLink, slowLink);
        std::vector<std::shared_ptr<Client>> guests;
        for (std::uint32_t index = 0; index < c.prompt + c.slow; ++index) {
            const bool slow = index >= c.prompt;
            // The relay's own sockets come from 127.0.0.1; a host takes 16 peers an address.
            Transport::setListenAddress(slow ? std::string("127.0.0.1") : "127.0.0." + std::to_string(10 + index / 16));
            guests.push_back(
                std::make_shared<Client>("127.0.0.1", slow ? relay.port() : server->getPort(), "pw", false));
        }
        Transport::setListenAddress("127.0.0.1");
        auto pump = [&] {
            game->getNetworkManager()->update(15);
            for (const std::shared_ptr<Client>& guest : guests) {
                guest->receive();
            }
        };
        ASSERT_TRUE(test::pumpUntil(pump, [&] {
            return std::all_of(guests.begin(), guests.end(), [](const auto& guest) { return guest->isConnected(); });
        }, 20000));
        std::vector<boost::shared_ptr<Player>> joined;
        for (const std::shared_ptr<Client>& guest : guests) {
            joined.push_back(remote(guest->getId(), nextEntity++));
        }
        GameManager::setStep(base);
        for (const boost::shared_ptr<Player>& player : joined) {
            replication->sendFullState(world, player);
        }
        // The steps of each guest's change segments, as the host sent them.
        std::vector<std::vector<std::uint32_t>> sent(joined.size());
        const std::uint32_t first = base + 100;
        const std::uint32_t last = first + 299;
        auto next = std::chrono::steady_clock::now();
        for (std::uint32_t step = base + 1; step <= last; ++step) {
            GameManager::setStep(step);
            crate->setPosition(Vector(float(step % 64) * 4.0f, 48.0f));
            replication->sendStates(0, world);
            for (std::size_t index = 0; index < joined.size(); ++index) {
                const PlayerData& data = replication->players[joined[index]->networkId];
                if (step >= first && data.lastSentStep == step) {
                    sent[index].push_back(step);
                }
                if (step == first) {
                    EXPECT_FALSE(data.awaitingFullState) << "guest " << index;
                }
            }
            next += std::chrono::milliseconds(15);
            do {
                pump();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            } while (std::chrono::steady_clock::now() < next);
        }
        for (std::size_t index = 0; index < joined.size(); ++index) {
            std::uint32_t previous = first - 1;
            std::uint32_t longest = 0;
            for (std::uint32_t step : sent[index]) {
                longest = std::max(longest, step - previous);
                previous = step;
            }
            longest = std::max(longest, last - previous);
            EXPECT_LE(longest, StateCommunication::LONGEST_WAIT) << "guest " << index;
        }
        for (const boost::shared_ptr<Player>& player : joined) {
            replication->removePlayer(player);
            realm->remove(player);
        }
        world->players.clear();
        guests.clear();
        // The host lets the guests go before the next case's come from the same addresses.
        test::pumpUntil([&] { game->getNetworkManager()->update(15); }, [] { return false; }, 2000);
        base = last + 10;
    }
}
