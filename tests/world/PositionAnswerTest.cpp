// The host's answer to a guest's position report, end to end within one process: what the
// host sends, what the guest's world reads of it, and how the guest's own steps run on from
// it through the state manager, with the keys it recorded and the input system's steering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "physics/PhysicsRealm.h"
#include "support/Components.h"
#include "support/Links.h"
#include "support/Loopback.h"
#include "support/Python.h"
#include "support/ScopedGame.h"
#include "vd/characters/Player.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/physics/Collision.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/LayerType.h"
#include "vd/world/GameStateData.h"
#include "vd/world/GuestReplay.h"
#include "vd/world/PositionReconciler.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"

namespace bp = boost::python;
using vd::BodyState;
using vd::PositionReconciler;
using vd::StateManager;
using vd::Vector;

namespace {

// Ground tiles at this row.
constexpr int GROUND = 40;
// A body 12 by 30 drawn from 2 px inside its picture: standing, its position is 32 above the
// ground's top.
constexpr float STAND = 32.0f;
constexpr int LEFT = 1;
constexpr int RIGHT = 2;
constexpr int JUMP = 4;
// The guest's first step: the clock has run since the session began.
constexpr std::uint32_t FIRST_STEP = 1000;

Vector standing(int column, int row = GROUND)
{
    return Vector(static_cast<float>(column) * 16.0f, static_cast<float>(row) * 16.0f - STAND);
}

// An input system as the sample's: the keys set the walking speed, and a jump starts from the
// ground only, so where keys take a body depends on its speed and its contact. The guest's
// keys come from `held`, one a frame.
const char* const INPUT_SYSTEM = R"(
from vardo.component import Direction
from vardo.util import Vector

LEFT = 1
RIGHT = 2
JUMP = 4

class Keys:
    def __init__(self, flags):
        self.flags = flags
    def write(self, stream):
        stream.writeUint8(self.flags)

def walk(physics, keys):
    velocity = physics.getVelocity()
    x = (2.0 if keys.flags & RIGHT else 0.0) - (2.0 if keys.flags & LEFT else 0.0)
    y = -7.0 if keys.flags & JUMP and physics.isTouching(Direction.BOTTOM) else velocity.y
    physics.setVelocity(Vector(x, y))

class Input:
    def __init__(self):
        self.players = []
        self.held = []
    def updateReal(self, frameTime):
        pass
    def getState(self):
        return Keys(self.held.pop(0) if self.held else 0)
    def handle(self, step, id, keys, time):
        for owner, physics in self.players:
            if owner == id and keys is not None:
                walk(physics, keys)

input = Input()
)";

// The host's PLAYER_POSITION: the step of the report and the body's whole state, or its
// position alone in the older form.
vd::DataStream answer(std::uint32_t step, const BodyState& state, bool whole)
{
    vd::DataStream out(static_cast<std::uint8_t>(vd::PLAYER_POSITION));
    out.writeUint32(step);
    out.writeVector(state.position);
    if (whole) {
        out.writeVector(state.velocity);
        out.writeUint8(static_cast<std::uint8_t>(state.touching));
    }
    return out;
}

void expectState(const BodyState& got, const BodyState& want)
{
    EXPECT_EQ(got.position.x, want.position.x);
    EXPECT_EQ(got.position.y, want.position.y);
    EXPECT_EQ(got.velocity.x, want.velocity.x);
    EXPECT_EQ(got.velocity.y, want.velocity.y);
    EXPECT_EQ(got.touching, want.touching);
}

// A world of this process over a realm with a floor, as the guest or as the host, its
// state manager on a clock of the test's, its input system the one above.
class PositionAnswerTest : public vd::test::PhysicsRealm {
protected:
    void SetUp() override
    {
        swap.emplace();
        PhysicsRealm::SetUp();
        // The realm's own connection only served the realm's making.
        network.reset();
        for (int x = 0; x < 200; ++x) {
            for (int y = GROUND - 12; y < GROUND + 4; ++y) {
                put(x, y, 0);
            }
        }
        floor(0, 199, GROUND);
        adventurer.body = vd::Rect(2.0f, 2.0f, 12.0f, 30.0f);
        StateManager::setClock([this] { return clock; });
        state = game->getStateManager();
        state->reset(game);
        scripts = vd::test::runScript(INPUT_SYSTEM);
        input = scripts["input"];
    }

    void TearDown() override
    {
        if (vd::World::get()) {
            vd::World::reset();
        }
        state->reset(game);
        StateManager::setClock({});
        game->getNetworkManager()->reset();
        standalone.reset();
        swap.reset();
    }

    // The world's handlers go on the connection the game has.
    void makeWorld()
    {
        world = vd::World::make(game, 1, "Answers");
        // The registration emptied the realm's tile kinds.
        kinds.add(DIRT, vd::test::TileKinds::plain(), "dirt");
        world->addRealm(realm);
        world->setLoaded(true);
        game->registerSystem("input", input);
    }

    // This process as a guest of a host it never reaches, its own body in the realm.
    void joinAsGuest()
    {
        // A windowed program's connection: the guest gathers and records its input.
        standalone.emplace(false);
        game->getNetworkManager()->setupClient("127.0.0.1", 9, "");
        makeWorld();
        own = body(start, adventurer);
        auto player = boost::make_shared<vd::Player>();
        player->entity = own;
        world->player = player;
        world->players.push_back(player);
        walks(game->getNetworkManager()->getId(), own);
    }

    // A session of the guest from its first step: its body at rest where it stands, nothing
    // recorded.
    void begin(const Vector& at)
    {
        state->reset(game);
        vd::test::StepCounter::set(FIRST_STEP);
        rest(own, at);
        keys.clear();
        starts.clear();
    }

    // The input system walks the body for the player of the id.
    void walks(const vd::NetworkId& id, const boost::shared_ptr<vd::Entity>& walked)
    {
        input.attr("players").attr("append")(bp::make_tuple(id, PhysicsRealm::of(walked)));
    }

    // At rest, standing where it is put.
    static void rest(const boost::shared_ptr<vd::Entity>& placed, const Vector& at)
    {
        placed->setInitialPosition(at);
        vd::body::place(*placed, BodyState{at, Vector(), vd::collision::BOTTOM});
    }

    // The guest's frames, each of `steps` steps under its keys; the state of its body at the
    // start of each frame is kept.
    void play(const std::vector<int>& frames, int steps = 1)
    {
        for (int flags : frames) {
            input.attr("held").attr("append")(flags);
            keys.insert(keys.end(), static_cast<std::size_t>(steps), flags);
            starts[StateManager::getCurrent()] = vd::body::stateOf(*own);
            clock += steps * static_cast<std::int64_t>(StateManager::STEP_MICROSECONDS);
            state->update(game);
        }
    }

    // Where the guest's keys from the step on, to the step `to` (by default its last), take a
    // body that was in the state there: a body of the test's, walked by the input system's
    // own walk.
    BodyState runOn(std::uint32_t from, const BodyState& there, std::optional<std::uint32_t> to = std::nullopt)
    {
        auto runner = body(there.position, adventurer);
        const bp::object physics(PhysicsRealm::of(runner));
        const bp::object walk = scripts["walk"];
        const bp::object keysOf = scripts["Keys"];
        const PositionReconciler::Steer steer = [&](const PositionReconciler::Keys& held) { walk(physics, held); };
        vd::body::place(*runner, there);
        const std::size_t end = to ? *to - FIRST_STEP : keys.size();
        for (std::size_t step = from - FIRST_STEP; step < end; ++step) {
            vd::body::advance(*runner, steer, keysOf(keys[step]));
        }
        const BodyState reached = vd::body::stateOf(*runner);
        realm->remove(runner);
        return reached;
    }

    // Hands the host's answer to the guest world's own reader, as the connection does.
    void deliver(vd::DataStream message)
    {
        message.readUint8();
        std::shared_ptr<vd::Client> client = game->getNetworkManager()->getClient();
        client->handlePacket(client->getServerId(), vd::PLAYER_POSITION, message);
    }

    const Vector start = standing(50);
    std::optional<vd::test::ScopedGame> swap;
    std::optional<vd::test::StandaloneFlag> standalone;
    std::int64_t clock = 1000000;
    vd::PhysicsDefinition adventurer;
    boost::shared_ptr<StateManager> state;
    bp::dict scripts;
    bp::object input;
    boost::shared_ptr<vd::World> world;
    boost::shared_ptr<vd::Entity> own;
    // The keys of each of the guest's steps, and its body's state at the start of each frame.
    std::vector<int> keys;
    std::map<std::uint32_t, BodyState> starts;
};

}  // namespace

// Either form of the host's answer, handed to the guest world's own reader: the whole state
// puts the body in the host's state at the step and runs the guest's keys on from there; the
// position alone moves it by the gap, keeping its speed.
TEST_F(PositionAnswerTest, TheGuestsWorldTakesEitherFormOfTheHostsAnswer)
{
    struct Case {
        std::string name;
        std::vector<int> frames;
        std::uint32_t step;
        BodyState host;
        bool whole;
    };
    const std::vector<int> walking(8, RIGHT);
    const Case cases[] = {
        // The guest jumped a step before the host had it jump: the host's body stands where
        // the held jump starts, the guest's is in the air.
        {"whole, standing where a held jump starts",
         {JUMP, JUMP, RIGHT | JUMP, RIGHT, RIGHT, RIGHT, RIGHT, RIGHT},
         FIRST_STEP + 1,
         {standing(30), Vector(), vd::collision::BOTTOM},
         true},
        // The guest walked on the ground; the host has it rising.
        {"whole, rising", walking, FIRST_STEP + 2, {standing(30) - Vector(0.0f, 20.0f), Vector(2.0f, -5.0f), 0}, true},
        {"the position alone, ten tiles back", walking, FIRST_STEP + 2, {}, false},
    };
    joinAsGuest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin(start);
        play(c.frames);
        BodyState host = c.host;
        BodyState expected;
        if (c.whole) {
            ASSERT_NE(host, starts.at(c.step));
            expected = runOn(c.step, host);
        } else {
            const Vector gap(-160.0f, 0.0f);
            host.position = starts.at(c.step).position + gap;
            expected = vd::body::stateOf(*own);
            expected.position += gap;
        }
        deliver(answer(c.step, host, c.whole));
        expectState(vd::body::stateOf(*own), expected);
    }
}

// The host answers a guest it went on disagreeing with by its whole run of the guest's body:
// where it is, its speed and its contact, read to the answer's end.
TEST_F(PositionAnswerTest, TheHostAnswersWithTheBodysWholeState)
{
    vd::test::InProcessLink link(*game->getNetworkManager());
    vd::test::Peer& peer = link.connect("Guest");
    makeWorld();
    auto guest = boost::make_shared<vd::Player>();
    guest->networkId = peer.id;
    guest->entity = body(start, adventurer);
    rest(guest->entity, start);
    world->players.push_back(guest);
    walks(peer.id, guest->entity);
    // Walking right; reported where the host has it, then ten tiles behind for as long as the
    // host is patient and a step more.
    const bp::object right = scripts["Keys"](RIGHT);
    const std::uint32_t answered = FIRST_STEP + 1 + PositionReconciler::PATIENCE_STEPS;
    for (std::uint32_t step = FIRST_STEP; step <= answered; ++step) {
        vd::test::StepCounter::set(step);
        state->setInputState(peer.id, step, right);
        state->reportPosition(peer.id, step, step == FIRST_STEP ? start : start - Vector(160.0f, 0.0f));
    }
    ASSERT_EQ(peer.count(vd::PLAYER_POSITION), 1u);
    vd::DataStream got = peer.last(vd::PLAYER_POSITION);
    EXPECT_EQ(got.readUint32(), answered);
    BodyState sent;
    sent.position = got.readVector();
    sent.velocity = got.readVector();
    sent.touching = got.readUint8();
    EXPECT_TRUE(got.good());
    EXPECT_EQ(got.readPosition(), got.size());
    // The host's run: walking on the ground, a speed and a contact an answer could lose.
    const BodyState kept = vd::body::stateOf(*guest->entity);
    ASSERT_EQ(kept.velocity.x, 2.0f);
    ASSERT_EQ(kept.touching, static_cast<std::uint32_t>(vd::collision::BOTTOM));
    expectState(sent, kept);
}

// The guest's state manager records each step's keys with its body's state and, answered,
// runs those keys again with the input system's steering: frames of two steps whose keys turn
// the body back and jump end where the same keys take the host's state.
TEST_F(PositionAnswerTest, TheGuestRunsItsRecordedKeysAgainWithTheInputSystemsSteering)
{
    joinAsGuest();
    begin(start);
    play({RIGHT, RIGHT, LEFT, LEFT | JUMP, LEFT, 0}, 2);
    // The host had it five tiles back at its second frame, as fast and on the ground.
    const std::uint32_t step = FIRST_STEP + 2;
    BodyState host = starts.at(step);
    host.position.x -= 80.0f;
    const BodyState expected = runOn(step, host);
    state->correctState(step, host);
    expectState(vd::body::stateOf(*own), expected);
}

// The host had the body standing where the guest has tiles the host did not: the guest's run
// of its keys from there ends standing on its own tiles, not in them, its physics lifting it
// there and its fall begun again. (A lone tile on the ground is a slope the body climbs: two
// stacked are a block.)
TEST_F(PositionAnswerTest, TheGuestsRunEndsOnTilesOnlyTheGuestHas)
{
    joinAsGuest();
    begin(start);
    play({0, 0, 0, 0});
    lay(30, GROUND - 2, {"#", "#"});
    state->correctState(FIRST_STEP + 2, BodyState{standing(30), Vector(), vd::collision::BOTTOM});
    expectState(vd::body::stateOf(*own),
                BodyState{standing(30, GROUND - 2), Vector(0.0f, 0.5f), vd::collision::BOTTOM});
}

// The host changed ground tiles at a step the guest had run already; the change arrives in the
// state replication with that step. Near the body's path since, the guest runs its recorded
// keys again from its own state there on the new tiles, ending where the host's run of the same
// keys on them ends; far from it, or before what the guest remembers, nothing runs. A body
// pushed off its recorded path after the play tells whether a run was made.
TEST_F(PositionAnswerTest, AChangedTileRunsTheGuestsKeysAgainFromTheStepItChangedAt)
{
    // A tile as the guest played on it, and as the host changed it.
    struct Tile {
        int column;
        int row;
        std::uint32_t before;
        std::uint32_t after;
    };
    struct Case {
        std::string name;
        std::vector<int> frames;
        // Steps after the first that the host changed the tiles at.
        int changedAt;
        std::vector<Tile> tiles;
        bool runs;
    };
    // Ten steps right, to stand over columns 51 and 52.
    std::vector<int> walking(40, 0);
    std::fill_n(walking.begin(), 10, RIGHT);
    std::vector<int> jumping(40, RIGHT);
    jumping.front() = RIGHT | JUMP;
    const std::vector<int> still(10, 0);
    // Standing at column 50 its box ends 14 px into the column; three tiles on, column 53
    // starts 34 px after it and column 54 50 px.
    const Case cases[] = {
        {"the ground removed under a walking guest",
         walking,
         5,
         {{51, GROUND, DIRT, 0}, {52, GROUND, DIRT, 0}},
         true},
        {"a step placed under a jumping guest",
         jumping,
         5,
         {{53, GROUND - 1, 0, DIRT}, {54, GROUND - 1, 0, DIRT}, {55, GROUND - 1, 0, DIRT}, {56, GROUND - 1, 0, DIRT}},
         true},
        {"at the first step recorded, three tiles on", still, 0, {{53, GROUND, DIRT, 0}}, true},
        {"a tile farther than three tiles on", still, 0, {{54, GROUND, DIRT, 0}}, false},
        {"a step before the first recorded", still, -1, {{53, GROUND, DIRT, 0}}, false},
    };
    // Through the layers, as the physics learns of tiles.
    const auto change = [this](const Tile& tile, std::uint32_t id) {
        realm->getLayers()->setTile(vd::LayerType::Ground, at(tile.column, tile.row), id, true);
    };
    joinAsGuest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Tile& tile : c.tiles) {
            change(tile, tile.before);
        }
        begin(start);
        play(c.frames);
        const BodyState played = vd::body::stateOf(*own);
        const BodyState pushed{played.position, Vector(5.0f, -3.0f), 0};
        vd::body::place(*own, pushed);
        // The host's record of its change, written from its tiles.
        const std::uint32_t step = FIRST_STEP + static_cast<std::uint32_t>(c.changedAt);
        vd::TileChangeState::Positions changed;
        for (const Tile& tile : c.tiles) {
            change(tile, tile.after);
            changed.push_back(at(tile.column, tile.row));
        }
        vd::DataStream record;
        vd::TileChangeState(realm->uid, step, changed, {}).write(game, world, record);
        vd::TileChangeState::read(game, world, record);
        const BodyState got = vd::body::stateOf(*own);
        BodyState expected = pushed;
        if (c.runs) {
            expected = runOn(step, starts.at(step));
            if (c.frames != still) {
                EXPECT_NE(expected, played);
            }
        }
        expectState(got, expected);
        for (const Tile& tile : c.tiles) {
            change(tile, tile.row == GROUND ? DIRT : 0);
        }
    }
}

// A tile change that names the guest, with the step the host ran its body on the new ground
// from, runs the guest's keys from that step; one that names only others, from the change's.
// The guest reports the first step of each frame only, yet a frame of four steps runs from
// the step named inside it, where the host's run met the change, not from its first.
TEST_F(PositionAnswerTest, ATileChangeNamingTheGuestRunsItsKeysFromTheStepNamed)
{
    joinAsGuest();
    std::vector<int> walking(30, 0);
    std::fill_n(walking.begin(), 10, RIGHT);
    const std::uint32_t changed = FIRST_STEP + 8;
    const std::uint32_t named = FIRST_STEP + 3;
    // The ground the body stands on as it starts, and the column it walks onto.
    const std::vector<int> dug{50, 51};
    for (const int steps : {1, 4}) {
        for (const bool mine : {true, false}) {
            SCOPED_TRACE(std::to_string(steps) + " steps a frame, " + (mine ? "naming the guest" : "naming another"));
            begin(start);
            play(walking, steps);
            const std::uint32_t from = mine ? named : changed;
            // Where the guest's own steps had it at that step, on the ground it had then.
            const BodyState there = runOn(FIRST_STEP, starts.at(FIRST_STEP), from);
            vd::TileChangeState::Positions tiles;
            for (const int column : dug) {
                realm->getLayers()->setTile(vd::LayerType::Ground, at(column, GROUND), 0, true);
                tiles.push_back(at(column, GROUND));
            }
            vd::TileChangeState change(realm->uid, changed, tiles, {});
            change.meets = {{vd::NetworkId(4242), FIRST_STEP + 1}, {mine ? state->ownId() : vd::NetworkId(4343), named}};
            vd::DataStream record;
            change.write(game, world, record);
            vd::TileChangeState::read(game, world, record);
            expectState(vd::body::stateOf(*own), runOn(from, there));
            for (const int column : dug) {
                realm->getLayers()->setTile(vd::LayerType::Ground, at(column, GROUND), DIRT, true);
            }
        }
    }
}

// A tile change naming a step of the guest's it no longer keeps (a host's copy that stood
// steady through a silent uplink names the step it stood from, however old): the guest runs
// from the change's own step. A named step farther from the change's than the guest keeps,
// either way, is no step to run from, read. The guest stands 250 steps over ground the host
// digs, walks 20 steps off it and stands 130 more: run from a step over the dug ground, its
// body falls in; from one after its walk, it stands beside the hole. A body pushed off its
// recorded path after the play tells whether a run was made.
TEST_F(PositionAnswerTest, ATileChangeNamingAStepTheGuestNoLongerKeepsRunsFromTheChangesStep)
{
    constexpr std::uint32_t KEPT = vd::GuestReplay::MAX_WINDOW;
    std::vector<int> frames(400, 0);
    std::fill_n(frames.begin() + 250, 20, RIGHT);
    const std::uint32_t now = FIRST_STEP + static_cast<std::uint32_t>(frames.size());
    struct Case {
        std::string name;
        std::uint32_t changed;
        std::uint32_t named;
        // The step the run starts at; none when nothing runs.
        std::optional<std::uint32_t> from;
    };
    const std::uint32_t late = now - 10;
    const Case cases[] = {
        {"a step 299 before the change's", late, late - 299, late},
        {"the oldest step the guest keeps", late, now - KEPT, now - KEPT},
        {"a step older than the guest keeps", late, now - KEPT - 1, late},
        {"as far before a change ahead of the guest as is read", now + 1, now + 1 - KEPT, now + 1 - KEPT},
        {"a step farther before it", now + 1, now - KEPT, std::nullopt},
        // The last step recorded before it is run from.
        {"as far after the change as is read", now - KEPT, now, now - 1},
        {"a step farther after it", now - KEPT - 1, now, std::nullopt},
    };
    const std::vector<int> dug{50, 51};
    joinAsGuest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin(start);
        play(frames);
        ASSERT_EQ(StateManager::getCurrent(), now);
        const BodyState played = vd::body::stateOf(*own);
        const BodyState pushed{played.position, Vector(5.0f, -3.0f), 0};
        vd::body::place(*own, pushed);
        vd::TileChangeState::Positions tiles;
        for (const int column : dug) {
            realm->getLayers()->setTile(vd::LayerType::Ground, at(column, GROUND), 0, true);
            tiles.push_back(at(column, GROUND));
        }
        vd::TileChangeState change(realm->uid, c.changed, tiles, {});
        change.meets = {{state->ownId(), c.named}};
        vd::DataStream record;
        change.write(game, world, record);
        vd::TileChangeState::read(game, world, record);
        const BodyState expected = c.from ? runOn(*c.from, starts.at(*c.from)) : pushed;
        if (c.from) {
            // Which step a run started at shows: over the dug ground the body falls in.
            EXPECT_EQ(expected.position.y != played.position.y, *c.from < FIRST_STEP + 250);
        }
        expectState(vd::body::stateOf(*own), expected);
        for (const int column : dug) {
            realm->getLayers()->setTile(vd::LayerType::Ground, at(column, GROUND), DIRT, true);
        }
    }
}

// The host fills the holes a guest stands in, the guest still for longer than it keeps its
// steps: its host's copy stood as long, and the change names a step the guest no longer has.
// The guest's body comes out of the filled ground as the host's run of its keys from the
// change's step takes it out, by the physics' own way out.
TEST_F(PositionAnswerTest, HolesFilledAroundAStandingGuestLiftItAsTheHostsRunDoes)
{
    struct Case {
        std::string name;
        // The hole's columns from 50 and its rows from the ground's; the body stands at the
        // column in it.
        int wide;
        int deep;
        int column;
    };
    const Case cases[] = {
        {"two tiles wide and deep", 2, 2, 50},
        {"a pit a tile wide, two deep", 1, 2, 50},
        {"two tiles wide, one deep", 2, 1, 51},
    };
    joinAsGuest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int x = 40; x < 62; ++x) {
            for (int y = GROUND; y < GROUND + 4; ++y) {
                put(x, y, x >= 50 && x < 50 + c.wide && y < GROUND + c.deep ? 0 : DIRT);
            }
        }
        begin(standing(c.column, GROUND + c.deep));
        play(std::vector<int>(400, 0));
        const std::uint32_t now = StateManager::getCurrent();
        const std::uint32_t changed = now - 10;
        vd::TileChangeState::Positions tiles;
        for (int x = 50; x < 50 + c.wide; ++x) {
            for (int y = GROUND; y < GROUND + c.deep; ++y) {
                realm->getLayers()->setTile(vd::LayerType::Ground, at(x, y), DIRT, true);
                tiles.push_back(at(x, y));
            }
        }
        vd::TileChangeState change(realm->uid, changed, tiles, {});
        change.meets = {{state->ownId(), changed - 299}};
        vd::DataStream record;
        change.write(game, world, record);
        vd::TileChangeState::read(game, world, record);
        const BodyState host = runOn(changed, starts.at(changed));
        expectState(vd::body::stateOf(*own), host);
        // Out of the ground, and on it.
        EXPECT_FALSE(vd::body::isInside(*own, own->getPosition()));
        EXPECT_LT(own->getPosition().y, standing(c.column, GROUND + c.deep).y);
        play(std::vector<int>(30, 0));
        EXPECT_EQ(own->getPosition(), host.position);
    }
}

// A dig under a standing guest's feet at 15 frames a second, at the first step of one of its
// frames of four steps: the change arrives between two frames, or with the host's state of a
// later step inside a frame, which the guest applies once its body ran that step (its keys
// then run on to the next). The body falls from the change's step, as the host's run of it
// does: at no step the guest shows from then on has it come farther from where it stood than
// the fall cap a step.
TEST_F(PositionAnswerTest, ADigUnderTheFeetFallsFromItsOwnStepAndNoFasterThanTheFallCap)
{
    joinAsGuest();
    for (const bool withinStep : {false, true}) {
        SCOPED_TRACE(withinStep ? "read within a step" : "read between frames");
        floor(0, 199, GROUND);
        begin(start);
        play(std::vector<int>(5, 0), 4);
        // Standing all along: where it stood at the change's step is where it stands now.
        const BodyState there = vd::body::stateOf(*own);
        put(50, GROUND, 0);
        vd::DataStream record;
        std::uint32_t step = StateManager::getCurrent() - 4;
        if (withinStep) {
            // The host's state of the next frame's third step, with the change of its first.
            step = StateManager::getCurrent();
            record.writeUint8(1);
            record.diverge();
            record.writeUint8(static_cast<std::uint8_t>(vd::GameStateData::TILE_CHANGE));
            vd::TileChangeState(realm->uid, step, {at(50, GROUND)}, {}).write(game, world, record);
            record.converge();
            put(50, GROUND, DIRT);
            state->addState(step + 2, record, {});
            play({0}, 4);
        } else {
            vd::TileChangeState(realm->uid, step, {at(50, GROUND)}, {}).write(game, world, record);
            vd::TileChangeState::read(game, world, record);
        }
        expectState(vd::body::stateOf(*own), runOn(step, there));
        for (int i = 0; i < 30; ++i) {
            const float steps = static_cast<float>(StateManager::getCurrent() - step);
            const Vector moved = own->getPosition() - there.position;
            EXPECT_LE(moved.y, adventurer.fallCap.y * steps) << "after " << steps << " steps";
            EXPECT_EQ(moved.x, 0.0f);
            play({0});
        }
    }
}
