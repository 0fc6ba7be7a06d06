/*
 * Checks the snapshots a host writes for its realms, and the state lists a client reads, down to
 * single bytes. A fixture builds one world with two realms. For the writing side, tests create,
 * change or destroy entities, call collectChanges or collectFullState, and take the stored bytes
 * apart with parse and the id helpers. For the reading side, bytes put together by hand go through
 * read into readStates, and the world and the log are checked afterwards. Collecting uses up
 * pending changes per realm, so the order of changes and collections within a test is part of what
 * it tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "entity/ModsTree.h"
#include "support/Components.h"
#include "support/LogCapture.h"
#include "support/ScopedGame.h"
#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/AnimationComponent.h"
#include "vd/render/AnimationDefinition.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/BiomeTracker.h"
#include "vd/world/ComponentAddedState.h"
#include "vd/world/GameStateData.h"
#include "vd/world/Realm.h"
#include "vd/world/StateCommunication.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"
#include "vd/world/WorldTime.h"

namespace bp = boost::python;
using namespace vd;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the stream's bytes from its start, however much has been read. A record body from parse
// therefore still shows its type byte first, although that byte was read already.
Bytes bytesOf(const DataStream& stream)
{
    return Bytes(stream.data(), stream.data() + stream.size());
}

DataStream streamOf(const Bytes& bytes)
{
    DataStream stream;
    stream.append(bytes.data(), bytes.size());
    return stream;
}

// Big-endian fields for hand-made fixtures.
void put32(Bytes& out, std::uint32_t value)
{
    // The shift is signed so that the loop can end once it falls below zero. 0x01020304 goes out
    // as 01 02 03 04, for shifts of 24, 16, 8 and 0.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}
void put16(Bytes& out, std::uint16_t value)
{
    // High byte first, so 0x1234 goes out as 12 34. The second cast keeps just the low eight bits.
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}
// Joins the parts in the order given. An expected body can so be written field by field and
// compared with bytesOf.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}
Bytes u32(std::uint32_t value)
{
    Bytes out;
    put32(out, value);
    return out;
}
Bytes u16(std::uint16_t value)
{
    Bytes out;
    put16(out, value);
    return out;
}
// A record of a state list: its length, its type and its body.
Bytes record(std::uint8_t type, const Bytes& body)
{
    // The length counts the type byte as well as the body, hence the 1. A body of u16(0) has two
    // bytes, so its record starts with a length of 3.
    return cat({u32(static_cast<std::uint32_t>(body.size() + 1)), Bytes{type}, body});
}
Bytes stateList(std::initializer_list<Bytes> records)
{
    // The number of records is a single byte, so a list holds at most 255; a larger count would
    // wrap in the cast.
    Bytes out{static_cast<std::uint8_t>(records.size())};
    for (const Bytes& part : records) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// A snapshot taken apart: the moved entities and each record's type and body.
struct Parsed {
    std::uint32_t number = 0;
    std::vector<std::uint32_t> moved;
    std::vector<std::pair<std::uint8_t, DataStream>> records;

    // Gives a pointer for each record of the type, in written order. There can be more than one,
    // since a collection too large for its count field is spread over several records. The
    // pointers lead into records, so they are valid only while this Parsed lives and its vector is
    // unchanged.
    std::vector<const DataStream*> of(std::uint8_t type) const
    {
        std::vector<const DataStream*> found;
        for (const auto& entry : records) {
            if (entry.first == type) {
                found.push_back(&entry.second);
            }
        }
        return found;
    }
};

// Reads the layout of a snapshot: the step number in 32 bits, a 16-bit count of moved entities
// with their entries, then one partition that holds the state list. A partition is a 32-bit length
// followed by that many bytes.
Parsed parse(const DataStream& data)
{
    // Works on a rewound copy, so the stored snapshot can be parsed again and compared byte for
    // byte later.
    DataStream s(data);
    s.rewind();
    Parsed parsed;
    parsed.number = s.readUint32();
    const std::uint16_t moved = s.readUint16();
    for (std::uint16_t i = 0; i < moved; ++i) {
        parsed.moved.push_back(s.readUint32());
        // The rest of a moved entity's entry is read and dropped. Without these reads the next id
        // would be taken from the middle of this entry.
        s.readVector();
        s.readBool();
        s.readVector();
    }
    s.begin();
    const std::uint8_t count = s.readUint8();
    for (std::uint8_t i = 0; i < count; ++i) {
        // Each record is a partition inside the list's own partition. Its bytes are copied into a
        // separate stream so that a test can read one record without knowing where the next
        // begins.
        s.begin();
        DataStream body;
        s.copyPartition(body);
        // Reading the type here leaves the body's read position behind it, and the copy stored
        // below keeps that position. The id helpers rely on this: their first read is the count,
        // not the type.
        const std::uint8_t type = body.readUint8();
        parsed.records.emplace_back(type, body);
        // Leaves the record's partition, so the next begin() meets the length of the following
        // record.
        s.skip();
    }
    return parsed;
}

// The ids a create (flag, id, content) or update (id, partitions) body names.
std::vector<std::uint32_t> createdIds(DataStream body)
{
    std::vector<std::uint32_t> ids;
    const std::uint16_t count = body.readUint16();
    for (std::uint16_t i = 0; i < count; ++i) {
        // An entry with a zero flag ends right there: it has neither id nor content. A count of 2
        // followed by a full entry and a single 0 byte gives one id.
        if (body.readBool()) {
            ids.push_back(body.readUint32());
            // The content id is read to reach the next entry and is not kept.
            body.readUint32();
        }
    }
    return ids;
}

// Gives the ids in the order they were written, which some tests compare as it stands. The body is
// taken by value, so reading it does not move the position of the caller's stream.
std::vector<std::uint32_t> updatedIds(DataStream body)
{
    std::vector<std::uint32_t> ids;
    const std::uint32_t count = body.readUint32();
    // The count has 32 bits here, unlike the 16 bits of creates and destroys. The check of good()
    // ends the loop when the body runs out, however large the count claims to be.
    for (std::uint32_t i = 0; i < count && body.good(); ++i) {
        ids.push_back(body.readUint32());
        const std::uint8_t partitions = body.readUint8();
        for (std::uint8_t p = 0; p < partitions; ++p) {
            // Each component is a partition of its own, so it can be passed over by its length
            // without knowing how that component packs itself.
            body.begin();
            body.skip();
        }
    }
    return ids;
}

// Destroy entries are bare ids with no flag, so a count of n is followed by 4 * n bytes.
std::vector<std::uint32_t> destroyedIds(DataStream body)
{
    std::vector<std::uint32_t> ids;
    const std::uint16_t count = body.readUint16();
    for (std::uint16_t i = 0; i < count; ++i) {
        ids.push_back(body.readUint32());
    }
    return ids;
}

// Used where a test cares which ids were written and not in which order.
std::vector<std::uint32_t> sortedIds(std::vector<std::uint32_t> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Packs only the values changed since its last pack, as talents and reserves do: a pack
// consumes the change records, and fullDirty marks every value changed.
class JournalComponent : public Component {
public:
    static constexpr std::uint16_t CID = 41;

    std::string getType() const override { return "journal"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    void fullDirty() override
    {
        // The base class does its own marking first; the loop then lists all the indices, because
        // pack writes from changed and not from values.
        Component::fullDirty();
        for (std::size_t index = 0; index < values.size(); ++index) {
            changed.insert(static_cast<std::uint8_t>(index));
        }
    }
    void pack(DataStream& stream) override
    {
        // The layout is a count byte, then an index byte and a 32-bit value per change: one change
        // gives 1 + 5 = 6 bytes, all three values give 16.
        stream.writeUint8(static_cast<std::uint8_t>(changed.size()));
        // The set yields its indices in ascending order and holds each once. A value set twice
        // between packs is written once, with its latest number.
        for (std::uint8_t index : changed) {
            stream.writeUint8(index);
            stream.writeInt32(values[index]);
        }
        // From here on the changes are known only to the stream. A second pack without a new
        // change or fullDirty writes a single 0 byte.
        changed.clear();
    }
    void set(std::uint8_t index, std::int32_t value)
    {
        // The index must be below 3, the size of values; the access is not checked.
        values[index] = value;
        changed.insert(index);
        // The changed set only tells pack what to write. This call marks the component itself,
        // which is how a collection comes to pack it at all.
        dirty();
    }

    std::vector<std::int32_t> values = std::vector<std::int32_t>(3, 0);
    std::set<std::uint8_t> changed;
};

// Each test gets its own game, world and pair of realms. The realms have the uids 1 and 2, and
// history and fullStates are looked up by these numbers.
class StateSnapshotTest : public testing::Test {
protected:
    void SetUp() override
    {
        swap.emplace();
        game = swap->get();
        game->getNetworkManager()->setupPassthrough();
        // The mod package and its content have to be in the tree before discover() goes through
        // it; otherwise the lookup of "rock" further down finds nothing.
        mods.package("stones", 1);
        mods.content("stones/things/rock.ce", "rock");
        game->getContentStash()->discover("mods");
        world = World::make(game, 1, "Snap");
        first = Realm::create(game, 1, "First", RealmSize(PixelVector(4096, 1024)), world->time, 100);
        second = Realm::create(game, 2, "Second", RealmSize(PixelVector(4096, 1024)), world->time, 100);
        world->addRealm(first);
        world->addRealm(second);
        world->setLoaded(true);
        // The world's registration emptied the registries.
        game->registerSubsystem(values, "value", "value");
        content = game->getContentStash()->get("rock");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use content
        // without checking it.
        ASSERT_TRUE(content);
        replication = world->getStateCommunication();
        entities = game->getEntityManager();
        // Comes last, so that whatever the setup itself recorded does not turn up in a test's
        // first snapshot.
        clearJournal();
    }

    void TearDown() override
    {
        // The world goes first and the managers are reset while the game is still in place. The
        // swap is given up last, because the calls before it work on the game that it installed.
        World::reset();
        game->getEntityManager()->reset();
        game->getNetworkManager()->reset();
        swap.reset();
    }

    // Empties the entity manager's lists of what was created, destroyed, added and removed. The
    // entities themselves, and their own marks for dirty components and movement, are left as they
    // are.
    void clearJournal()
    {
        entities->getCreated().clear();
        entities->getDestroyed().clear();
        entities->getDestroyedRealms().clear();
        entities->getAddedDefinitions().clear();
        entities->getRemovedComponents().clear();
    }

    // A host entity with a position and a value component, in the realm (or in none).
    boost::shared_ptr<Entity> thing(const boost::shared_ptr<Realm>& realm, std::int32_t value = 0)
    {
        boost::shared_ptr<Entity> made = entities->createEntity(content);
        // A picture of one tile: entity layers file nothing without a rectangle.
        auto render = boost::make_shared<RenderComponent>();
        render->getSprite().setTextureRect(sf::IntRect(0, 0, 16, 16));
        made->addRender(render);
        made->add(boost::make_shared<test::ValueComponent>("value", 40, 1, value));
        if (realm) {
            // The layer is set before the realm takes the entity, so that it is filed under Back.
            // Without a realm no layer is set either.
            made->setLayer(static_cast<int>(LayerType::Back));
            realm->add(made);
        }
        // Setting the position marks the render component as changed. A new thing therefore counts
        // as created, updated and moved in the next collection of its realm, until that collection
        // clears the marks.
        made->setPosition(Vector(32.0f, 48.0f));
        return made;
    }

    // Puts a player into a realm without any connection behind it. The tests pass ids from 1 to 3,
    // below the first entity id of 255, so the player's entity stays out of the created and
    // updated ids they expect.
    boost::shared_ptr<Player> standIn(const boost::shared_ptr<Realm>& realm, std::uint32_t id)
    {
        auto player = boost::make_shared<Player>();
        player->entity = entities->buildEntity(id, content, bp::list());
        realm->add(player);
        world->players.push_back(player);
        return player;
    }

    boost::shared_ptr<test::ValueComponent> value(const boost::shared_ptr<Entity>& entity)
    {
        // The cast picks the lookup by component id, and 40 is the id that thing() gives its value
        // component. The result is null if the entity has no such component, so callers use it on
        // entities known to have one.
        return boost::dynamic_pointer_cast<test::ValueComponent>(entity->get(std::uint16_t(40)));
    }

    void read(const Bytes& list)
    {
        DataStream stream = streamOf(list);
        replication->readStates(0, stream);
    }

    test::ModsTree mods;
    // Held in an optional so that SetUp decides when the game is swapped in and TearDown when it
    // is swapped out again, rather than the construction of the fixture.
    std::optional<test::ScopedGame> swap;
    boost::shared_ptr<GameManager> game;
    boost::shared_ptr<World> world;
    boost::shared_ptr<Realm> first;
    boost::shared_ptr<Realm> second;
    boost::shared_ptr<Content> content;
    boost::shared_ptr<StateCommunication> replication;
    boost::shared_ptr<EntityManager> entities;
    // Made with the fixture, so it exists before SetUp registers it, and it uses the same id 40 as
    // the components it serves.
    boost::shared_ptr<test::ValueSystem> values = boost::make_shared<test::ValueSystem>(40);
    test::LogCapture log;
};

// ---- record bodies, byte for byte ----

TEST_F(StateSnapshotTest, EntityRecordsWriteTheirBodies)
{
    boost::shared_ptr<Entity> rock = thing(first, 7);
    const std::uint32_t id = rock->getId();
    const std::uint32_t contentId = content->getId();
    // Drops the marks left from building the entity, so that component 40 is the only dirty one
    // when the records are written.
    rock->clean();
    rock->markDirty(40);

    struct Case {
        const char* name;
        GameStateData::Ptr record;
        Bytes expected;
    };
    auto update = boost::make_shared<UpdateEntityState>();
    // The record names just the component id. The value 7 is read from the entity when the record
    // is written.
    update->add(id, {40});
    ComponentRemovedState::Removed removed;
    // Given in the wrong order on purpose: the expected body has 40 before 41, because the ids are
    // kept sorted.
    removed[id] = {41, 40};
    // An id with no entity, 0xFFFFFF00, still counts in a create but is written as a bare 0 flag,
    // so the body has a count of 2 and one full entry. Destroyed ids come out sorted although id +
    // 1 is given first. The update's partition length is 6: two bytes for the component id 40 and
    // four for the value.
    const Case cases[] = {
        {"empty create", boost::make_shared<CreateEntityState>(), u16(0)},
        {"create", boost::make_shared<CreateEntityState>(GameStateData::IdSet{id, 0xFFFFFF00}),
         cat({u16(2), Bytes{1}, u32(id), u32(contentId), Bytes{0}})},
        {"destroy", boost::make_shared<DestroyEntityState>(GameStateData::IdSet{id + 1, id}),
         cat({u16(2), u32(id), u32(id + 1)})},
        {"removed", boost::make_shared<ComponentRemovedState>(removed),
         cat({u16(1), u32(id), Bytes{2}, u16(40), u16(41)})},
        {"update", update, cat({u32(1), u32(id), Bytes{1}, u32(6), u16(40), u32(7)})},
    };
    for (const Case& c : cases) {
        DataStream stream;
        c.record->write(game, world, stream);
        EXPECT_EQ(bytesOf(stream), c.expected) << c.name;
    }
    // The update record cleaned what it wrote.
    EXPECT_TRUE(rock->getDirty().empty());
}

TEST_F(StateSnapshotTest, WorldRecordsWriteTheirBodies)
{
    boost::shared_ptr<TileLayer> ground = first->getLayers()->getTileLayer(LayerType::Ground);
    // The segment has to exist before its tiles can be set. Both the id and the frame are given
    // values, since both are part of a written tile.
    ground->tiles[3] = TileSegment();
    ground->tiles[3][2][5].id = 9;
    ground->tiles[3][2][5].frame = 4;
    // Segment 3 with the indices 2 and 5. In the record the two indices share one byte, 5 in the
    // upper four bits and 2 in the lower, which gives 0x52.
    const TilePosition tile(3, 2, 5, first->getRealmSize());

    boost::shared_ptr<Entity> rock = thing(first);
    auto layers = boost::make_shared<EntityLayerChangeState>(1);
    // The second id belongs to no entity. It is still written, followed by a 0 where the known
    // entity has a 1.
    layers->add(LayerType::Back, {rock->getId(), 0xFFFFFF00});

    auto biome = boost::make_shared<Biome>();
    biome->name = "meadow";
    first->getBiomeTracker()->biomes["meadow"] = biome;
    auto placed = boost::make_shared<BiomeData>(biome);
    placed->uid = 4;
    // The area is given in tiles and written in pixels at 16 to a tile, so 1, 2, 3, 4 becomes 16,
    // 32, 48, 64.
    placed->area = TileRect(1, 2, 3, 4);
    first->getBiomeTracker()->add(placed);

    // Three different numbers, so that fields written in the wrong order would show.
    world->time->days.set(2);
    world->time->hours.set(13);
    world->time->minutes.set(45);

    auto met = boost::make_shared<TileChangeState>(1, 1234, TileChangeState::Positions{tile}, TileChangeState::Positions{});
    // The network id travels as text with its length in front: 77 becomes a length of 2 and the
    // characters '7' '7', followed by the number 1200.
    met->meets = {{vd::NetworkId(77), 1200}};
    struct Case {
        const char* name;
        GameStateData::Ptr record;
        Bytes expected;
    };
    // The first case lists the same tile twice and expects it twice, since positions are not
    // merged. Its last byte is the number of meetings, 0, where the next case has 1. Of the two
    // biome ids, 4 is placed and written in full, while 8 has nothing behind it and becomes the id
    // and a 0 flag.
    const Case cases[] = {
        {"tiles, ground only", boost::make_shared<TileChangeState>(1, 1234, TileChangeState::Positions{tile, tile},
                                                                     TileChangeState::Positions{}),
         cat({u32(1), u32(1234), Bytes{0}, Bytes{1}, u16(2), u32(3), Bytes{0x52}, u32(9), u16(4), u32(3), Bytes{0x52},
              u32(9), u16(4), Bytes{0}})},
        {"tiles, and the guests that met them", met,
         cat({u32(1), u32(1234), Bytes{0}, Bytes{1}, u16(1), u32(3), Bytes{0x52}, u32(9), u16(4), Bytes{1}, u32(2),
              Bytes{'7', '7'}, u32(1200)})},
        {"layers", layers, cat({u32(1), Bytes{1}, Bytes{5}, u16(2), u32(rock->getId()), Bytes{1}, u32(0xFFFFFF00), Bytes{0}})},
        {"biomes", boost::make_shared<BiomeChangeState>(1, GameStateData::IdSet{4, 8}),
         cat({u32(1), u32(2), u32(4), Bytes{1}, u32(6), Bytes{'m', 'e', 'a', 'd', 'o', 'w'}, u32(16), u32(32), u32(48),
              u32(64), u32(8), Bytes{0}})},
        {"time", boost::make_shared<TimeChangeState>(), cat({u32(2), u32(13), u32(45)})},
        {"no liquid", boost::make_shared<AutomataChangeState>(1, GameStateData::NodeSet()), cat({u32(1), u32(0)})},
    };
    for (const Case& c : cases) {
        DataStream stream;
        c.record->write(game, world, stream);
        EXPECT_EQ(bytesOf(stream), c.expected) << c.name;
    }
}

// ---- reading state lists ----

TEST_F(StateSnapshotTest, ReadersApplyAndPassOverWhatTheyCannotUse)
{
    boost::shared_ptr<Entity> kept = thing(first, 1);
    boost::shared_ptr<Entity> doomed = thing(first, 2);
    const std::uint32_t contentId = content->getId();
    // Far enough above the ids handed out so far that the entity does not exist until the case
    // creates it.
    const std::uint32_t fresh = kept->getId() + 100;

    struct Case {
        const char* name;
        Bytes list;
        std::function<void()> check;
        const char* logged;  // empty: nothing at INFO or above
    };
    // The cases run in order on the same two entities. The removal of component 40 has to follow
    // the updates, which need it, and these write 77 and then 78 so that the second cannot pass on
    // the first one's result. The short body promises two ids and holds one; the record after it
    // is still found because each record carries its own length.
    const Case cases[] = {
        {"empty create", stateList({record(0, u16(0))}), [] {}, ""},
        {"id the client has", stateList({record(0, cat({u16(1), Bytes{1}, u32(kept->getId()), u32(contentId)}))}),
         [&] { EXPECT_EQ(entities->get(kept->getId()), kept); }, ""},
        {"new id", stateList({record(0, cat({u16(1), Bytes{1}, u32(fresh), u32(contentId)}))}),
         [&] { EXPECT_TRUE(entities->get(fresh)); }, ""},
        {"silent type 6", stateList({record(6, {})}), [] {}, ""},
        {"type 6 with a body", stateList({record(6, Bytes{1})}), [] {},
         "Unexpectedly not at the end of the state stream's partition after reading: 6"},
        {"short body, next record read",
         stateList({record(1, cat({u16(2), u32(999999)})), record(1, cat({u16(1), u32(doomed->getId())}))}),
         [&] {
             EXPECT_FALSE(entities->get(doomed->getId()));
             EXPECT_TRUE(entities->get(kept->getId()));
         },
         "Unexpectedly not at the end of the state stream's partition after reading: 1"},
        {"update", stateList({record(4, cat({u32(1), u32(kept->getId()), Bytes{1}, u32(6), u16(40), u32(77)}))}),
         [&] { EXPECT_EQ(value(kept)->value, 77); }, ""},
        {"update of an unknown entity, then a known one",
         stateList({record(4, cat({u32(2), u32(888888), Bytes{1}, u32(6), u16(40), u32(5), u32(kept->getId()),
                                   Bytes{1}, u32(6), u16(40), u32(78)}))}),
         [&] { EXPECT_EQ(value(kept)->value, 78); }, ""},
        {"removed", stateList({record(3, cat({u16(1), u32(kept->getId()), Bytes{1}, u16(40)}))}),
         [&] { EXPECT_FALSE(kept->has(std::uint16_t(40))); }, ""},
        {"time", stateList({record(10, cat({u32(3), u32(6), u32(7)}))}),
         [&] { EXPECT_EQ(world->time->hours.get(), 6); }, ""},
    };
    for (const Case& c : cases) {
        // Each case is judged by its own messages alone, so those of the case before must go
        // first.
        log.clear();
        read(c.list);
        c.check();
        if (std::string(c.logged).empty()) {
            EXPECT_TRUE(log.messages().empty()) << c.name << ": " << (log.messages().empty() ? "" : log.messages()[0]);
        } else {
            // Exactly one message is expected: a reader that repeats itself for the same record
            // fails here too.
            EXPECT_EQ(log.find(c.logged).size(), 1u) << c.name;
        }
    }
}

TEST_F(StateSnapshotTest, HostBytesThatNameWhatIsNotThereAreSkipped)
{
    const std::uint32_t contentId = content->getId();
    // Belongs to no realm, so it is not in the Back layer until a case puts it there.
    boost::shared_ptr<Entity> rock = thing(nullptr);
    boost::shared_ptr<EntityLayer> back = first->getLayers()->getEntityLayer(LayerType::Back);
    auto meadow = boost::make_shared<Biome>();
    meadow->name = "meadow";
    first->getBiomeTracker()->biomes["meadow"] = meadow;
    // The same area as TileRect(1, 2, 3, 4), in the pixels that the stream uses.
    const Bytes rect = cat({u32(16), u32(32), u32(48), u32(64)});

    struct Case {
        const char* name;
        Bytes list;
        std::function<void()> check;
        const char* logged;
    };
    // Most cases pair something unusable with something good behind it, to show that reading goes
    // on at the right byte. The ids 254 and 255 lie on both sides of the border between players
    // and entities: the first is refused, the second created. The segment index equals
    // segmentCount, which is one past the last valid index.
    const Case cases[] = {
        {"unknown realm, then the next record",
         stateList({record(7, cat({u32(77), Bytes{1}, Bytes{5}, u16(1), u32(rock->getId()), Bytes{1}})),
                    record(10, cat({u32(1), u32(2), u32(3)}))}),
         [&] { EXPECT_EQ(world->time->days.get(), 1); }, "unknown realm 77"},
        {"a layer without entities, then one with",
         stateList({record(7, cat({u32(1), Bytes{2}, Bytes{4}, u16(1), u32(rock->getId()), Bytes{1}, Bytes{5}, u16(1),
                                   u32(rock->getId()), Bytes{1}}))}),
         [&] { EXPECT_TRUE(back->has(rock)); }, "layer 4"},
        {"create of a player id", stateList({record(0, cat({u16(1), Bytes{1}, u32(254), u32(contentId)}))}),
         [&] { EXPECT_FALSE(entities->get(254)); }, "player id 254"},
        {"create of id 0", stateList({record(0, cat({u16(1), Bytes{1}, u32(0), u32(contentId)}))}), [] {},
         "player id 0"},
        {"create of the first entity id", stateList({record(0, cat({u16(1), Bytes{1}, u32(255), u32(contentId)}))}),
         [&] { EXPECT_TRUE(entities->get(255)); }, ""},
        {"unknown content, then a known one",
         stateList({record(0, cat({u16(2), Bytes{1}, u32(70000), u32(4242), Bytes{1}, u32(70001), u32(contentId)}))}),
         [&] {
             EXPECT_FALSE(entities->get(70000));
             EXPECT_TRUE(entities->get(70001));
         },
         "content is unknown"},
        {"segment outside the realm",
         stateList({record(5, cat({u32(1), u32(0), Bytes{0}, Bytes{1}, u16(1), u32(first->getRealmSize().segmentCount),
                                   Bytes{0}, u32(9), u16(0), Bytes{0}}))}),
         [] {}, "outside realm 1"},
        {"unknown biome, then a known one",
         stateList({record(9, cat({u32(1), u32(2), u32(5), Bytes{1}, u32(4), Bytes{'b', 'o', 'g', 's'}, rect, u32(6),
                                   Bytes{1}, u32(6), Bytes{'m', 'e', 'a', 'd', 'o', 'w'}, rect}))}),
         [&] {
             EXPECT_FALSE(first->getBiomeTracker()->hasBiome(5));
             // Leaves only this lambda when it fails, which is enough to keep the next line from
             // using an entry that does not exist.
             ASSERT_TRUE(first->getBiomeTracker()->hasBiome(6));
             EXPECT_EQ(first->getBiomeTracker()->data.get(6)->area, TileRect(1, 2, 3, 4));
         },
         "unknown kind"},
    };
    for (const Case& c : cases) {
        log.clear();
        read(c.list);
        c.check();
        if (std::string(c.logged).empty()) {
            EXPECT_TRUE(log.messages().empty()) << c.name;
        } else {
            EXPECT_EQ(log.find(c.logged).size(), 1u) << c.name;
            // An unusable entry must be read to its full length and then dropped. Had the reader
            // stopped inside it, the check at the end of the partition would have logged this
            // message as well.
            EXPECT_TRUE(log.find("Unexpectedly not at the end").empty()) << c.name;
        }
    }
}

// ---- snapshots ----

TEST_F(StateSnapshotTest, EachRealmTakesItsOwnEntitiesAndThoseInNoRealm)
{
    standIn(first, 1);
    standIn(second, 2);
    boost::shared_ptr<Entity> a = thing(first);
    boost::shared_ptr<Entity> b = thing(second);
    // An entity in no realm concerns both: its creation, update and movement are expected in each
    // realm's snapshot.
    boost::shared_ptr<Entity> item = thing(nullptr);
    boost::shared_ptr<Entity> goneA = thing(first);
    boost::shared_ptr<Entity> goneB = thing(second);
    // Created and destroyed before any collection. Such an entity is told as destroyed to its own
    // realm and does not appear among the created ids.
    entities->destroy(goneA);
    entities->destroy(goneB);

    // Both realms are collected for the same step, one after the other. The first collection must
    // leave the second realm's entities alone, and keep the shared item available for the second.
    replication->collectChanges(world, first, 5);
    replication->collectChanges(world, second, 5);
    const Parsed one = parse(replication->history[1].back().data);
    const Parsed two = parse(replication->history[2].back().data);

    ASSERT_EQ(one.of(0).size(), 1u);
    ASSERT_EQ(two.of(0).size(), 1u);
    EXPECT_EQ(sortedIds(createdIds(*one.of(0)[0])), sortedIds({a->getId(), item->getId()}));
    EXPECT_EQ(sortedIds(createdIds(*two.of(0)[0])), sortedIds({b->getId(), item->getId()}));
    ASSERT_EQ(one.of(1).size(), 1u);
    ASSERT_EQ(two.of(1).size(), 1u);
    // Each list holds one id, so a destroyed entity of the other realm would show up here at once.
    EXPECT_EQ(destroyedIds(*one.of(1)[0]), std::vector<std::uint32_t>{goneA->getId()});
    EXPECT_EQ(destroyedIds(*two.of(1)[0]), std::vector<std::uint32_t>{goneB->getId()});
    ASSERT_EQ(one.of(4).size(), 1u);
    ASSERT_EQ(two.of(4).size(), 1u);
    EXPECT_EQ(sortedIds(updatedIds(*one.of(4)[0])), sortedIds({a->getId(), item->getId()}));
    EXPECT_EQ(sortedIds(updatedIds(*two.of(4)[0])), sortedIds({b->getId(), item->getId()}));
    EXPECT_EQ(sortedIds(one.moved), sortedIds({a->getId(), item->getId()}));
    EXPECT_EQ(sortedIds(two.moved), sortedIds({b->getId(), item->getId()}));
    // The item's update was packed once: the same bytes in both.
    EXPECT_TRUE(item->getDirty().empty());
}

TEST_F(StateSnapshotTest, ARealmCollectedLaterKeepsItsChanges)
{
    standIn(first, 1);
    standIn(second, 2);
    boost::shared_ptr<Entity> b = thing(second);
    boost::shared_ptr<Entity> item = thing(nullptr);

    replication->collectChanges(world, first, 5);
    // The first realm is collected twice before the second gets its turn. Neither collection may
    // use up what the second realm has not been told yet, the item's creation and movement
    // included.
    replication->collectChanges(world, first, 6);
    replication->collectChanges(world, second, 7);
    const Parsed two = parse(replication->history[2].back().data);
    ASSERT_EQ(two.of(0).size(), 1u);
    EXPECT_EQ(sortedIds(createdIds(*two.of(0)[0])), sortedIds({b->getId(), item->getId()}));
    EXPECT_EQ(sortedIds(two.moved), sortedIds({b->getId(), item->getId()}));
    // Nothing of the item stays once both realms have it.
    replication->collectChanges(world, second, 8);
    EXPECT_TRUE(parse(replication->history[2].back().data).of(0).empty());
}

TEST_F(StateSnapshotTest, AFullStateLeavesTheNextChangeSnapshotWhole)
{
    standIn(first, 1);
    boost::shared_ptr<Entity> a = thing(first, 3);
    // Tells the realm about the entity, so that from here on it counts as known and its later
    // changes as changes.
    replication->collectChanges(world, first, 5);
    ASSERT_TRUE(a->getDirty().empty());

    // Three kinds of pending change lie ready when the full state is taken: a new entity, a
    // changed component and a movement.
    boost::shared_ptr<Entity> made = thing(first, 4);
    value(a)->value = 9;
    value(a)->dirty();
    a->setPosition(Vector(64.0f, 64.0f));

    // A full state names all the realm's entities, known or new, and brings the layers (type 7)
    // and the time (type 10) along.
    replication->collectFullState(world, first);
    const Parsed full = parse(replication->fullStates[1].data);
    ASSERT_EQ(full.of(0).size(), 1u);
    EXPECT_EQ(sortedIds(createdIds(*full.of(0)[0])), sortedIds({a->getId(), made->getId()}));
    EXPECT_EQ(full.of(7).size(), 1u);
    EXPECT_EQ(full.of(10).size(), 1u);

    // The full state does not count as having told these changes. This snapshot must still create
    // the new entity alone, and update and move both.
    replication->collectChanges(world, first, 6);
    const Parsed next = parse(replication->history[1].back().data);
    ASSERT_EQ(next.of(0).size(), 1u);
    EXPECT_EQ(createdIds(*next.of(0)[0]), std::vector<std::uint32_t>{made->getId()});
    ASSERT_EQ(next.of(4).size(), 1u);
    EXPECT_EQ(sortedIds(updatedIds(*next.of(4)[0])), sortedIds({a->getId(), made->getId()}));
    EXPECT_EQ(sortedIds(next.moved), sortedIds({a->getId(), made->getId()}));
    ASSERT_EQ(next.of(7).size(), 1u);
}

TEST_F(StateSnapshotTest, TheLocalPlayersAnimationKeepsItsOwnState)
{
    boost::shared_ptr<Player> local = standIn(first, 3);
    world->player = local;
    boost::shared_ptr<Entity> entity = local->entity;
    auto render = boost::make_shared<RenderComponent>();
    entity->addRender(render);
    entity->add(boost::make_shared<AnimationComponent>(AnimationDefinition(), render));
    entity->add(boost::make_shared<test::ValueComponent>("value", 40, 1, 0));
    // Animation state with a single group: a count of 1, the name "legs" with its length, and a
    // closing 0 byte. That is 10 bytes, so with the two-byte component id the partition length is
    // 12.
    const Bytes legs = cat({Bytes{1}, u32(4), Bytes{'l', 'e', 'g', 's'}, Bytes{0}});
    log.clear();

    // The animation comes first and the value second. The value arriving as 31 shows that the
    // animation was passed over by its whole length and did not end the reading.
    read(stateList({record(4, cat({u32(1), u32(3), Bytes{2}, u32(2 + legs.size()), u16(1), legs, u32(6), u16(40),
                                   u32(31)}))}));
    EXPECT_EQ(value(entity)->value, 31);
    EXPECT_EQ(entity->getComponent<AnimationComponent>()->getGroups().count("legs"), 0u);
    EXPECT_TRUE(log.messages().empty());

    // Another entity's animation takes the host's state.
    world->player.reset();
    read(stateList({record(4, cat({u32(1), u32(3), Bytes{1}, u32(2 + legs.size()), u16(1), legs}))}));
    EXPECT_EQ(entity->getComponent<AnimationComponent>()->getGroups().count("legs"), 1u);
}

TEST_F(StateSnapshotTest, AFullStateLeavesConsumedChangeRecordsToTheNextChangeSnapshot)
{
    standIn(first, 1);
    boost::shared_ptr<Entity> a = thing(first);
    auto journal = boost::make_shared<JournalComponent>();
    a->add(journal);
    replication->collectChanges(world, first, 5);
    // The first collection packed the journal and so emptied it. What the next snapshot holds
    // comes from the set() below alone.
    ASSERT_TRUE(journal->changed.empty());

    journal->set(1, 70);
    // The full state packs the journal too, and with that clears the record that value 1 has
    // changed. The collection after it has to tell the change all the same.
    replication->collectFullState(world, first);
    replication->collectChanges(world, first, 6);
    const Parsed next = parse(replication->history[1].back().data);
    ASSERT_EQ(next.of(4).size(), 1u);
    // A copy, because reading moves the position and of() gives pointers to constant streams.
    DataStream body = *next.of(4)[0];
    EXPECT_EQ(body.readUint32(), 1u);
    EXPECT_EQ(body.readUint32(), a->getId());
    ASSERT_EQ(body.readUint8(), 1);
    // Opens the partition of the one component; its id comes first, then what pack wrote.
    body.begin();
    EXPECT_EQ(body.readUint16(), JournalComponent::CID);
    // Every value, the changed one among them.
    ASSERT_EQ(body.readUint8(), 3);
    for (std::uint8_t index = 0; index < 3; ++index) {
        EXPECT_EQ(body.readUint8(), index);
        EXPECT_EQ(body.readInt32(), index == 1 ? 70 : 0);
    }
}

// The full state writes from lists it keeps rather than from record sets: its bytes are
// those the records of the same state write.
TEST_F(StateSnapshotTest, AFullStateWritesWhatItsRecordsWould)
{
    standIn(first, 1);
    std::vector<boost::shared_ptr<Entity>> made;
    for (int index = 0; index < 30; ++index) {
        // Every fourth entity, at the indices 3, 7 and so on up to 27, goes to the second realm.
        // That leaves 23 for the first and 7 that its full state must leave out.
        made.push_back(thing(index % 4 == 3 ? second : first, index));
        if (index % 3 == 0) {
            made.back()->add(boost::make_shared<JournalComponent>());
        }
    }
    // Built by hand because thing() files its entities under Back, and the layer record needs a
    // second layer that is not empty.
    boost::shared_ptr<Entity> fore = entities->createEntity(content);
    auto render = boost::make_shared<RenderComponent>();
    render->getSprite().setTextureRect(sf::IntRect(0, 0, 16, 16));
    fore->addRender(render);
    fore->setLayer(static_cast<int>(LayerType::Fore));
    first->add(fore);
    boost::shared_ptr<Entity> unplaced = entities->createEntity(content);
    // Clears the pending changes of both realms. The single change made afterwards checks that a
    // full state is the same whether or not something waits to be told.
    replication->collectChanges(world, first, 5);
    replication->collectChanges(world, second, 5);
    value(made[4])->value = 9;
    value(made[4])->dirty();

    replication->collectFullState(world, first);
    // Copied before the records are built, since building and writing them marks and packs the
    // same components again.
    const Bytes full = bytesOf(replication->fullStates[first->uid].data);

    auto create = boost::make_shared<CreateEntityState>();
    auto update = boost::make_shared<UpdateEntityState>();
    update->full = true;
    ComponentAddedState::Definitions added;
    for (const auto& [id, entity] : entities->getEntities()) {
        // Passes over players and entities of other realms. hasRealm() is asked before realm(), so
        // an entity in no realm, like unplaced, is kept.
        if (!entity || id < EntityManager::FIRST_ENTITY_ID || (entity->hasRealm() && entity->realm() != first)) {
            continue;
        }
        create->ids.insert(id);
        // The entry is made before the components are walked, so an entity without any would still
        // be named in the update.
        GameStateData::CidSet& cids = update->components[id];
        for (const auto& [key, component] : entity->getComponents()) {
            // The full state has just emptied the journals. Without this mark they would pack a 0
            // count here and the bytes would differ.
            component->fullDirty();
            cids.insert(component->getCid());
        }
    }
    auto layers = boost::make_shared<EntityLayerChangeState>(first->uid);
    for (LayerType type : {LayerType::Back, LayerType::Item, LayerType::Active, LayerType::Fore, LayerType::Dropped}) {
        // Fetching the set creates it, so each of the five layer types is in the record even when
        // it has no entities.
        GameStateData::IdSet& ids = layers->layers[type];
        if (boost::shared_ptr<EntityLayer> layer = first->getLayers()->getEntityLayer(type)) {
            for (const boost::shared_ptr<Entity>& entity : layer->getAll()) {
                ids.insert(entity->getId());
            }
        }
    }
    StateCommunication::Records records;
    records[GameStateData::CREATE_ENTITY] = create;
    records[GameStateData::COMPONENT_ADDED] = boost::make_shared<ComponentAddedState>(added);
    records[GameStateData::UPDATE_ENTITY] = update;
    records[GameStateData::ENTITY_LAYER_CHANGE] = layers;
    records[GameStateData::BIOME_CHANGE] = boost::make_shared<BiomeChangeState>(first->uid, GameStateData::IdSet());
    records[GameStateData::TIME_CHANGE] = boost::make_shared<TimeChangeState>();
    StateSnapshot expected;
    // The step number is part of the bytes, so it has to be the one that the full state took.
    expected.number = StateManager::getCurrent();
    // The last argument stands for the positions part: a count of zero, because a full state lists
    // no moved entities.
    replication->writeSnapshot(world, expected, records, streamOf(u16(0)));

    EXPECT_TRUE(create->ids.count(unplaced->getId()) > 0);
    EXPECT_EQ(parse(replication->fullStates[first->uid].data).of(4).size(), 1u);
    EXPECT_EQ(full, bytesOf(expected.data));
}

// A change snapshot writes its entries as its walk meets them: the realm's own in id
// order, then those of entities in no realm; another realm's wait for its collection.
TEST_F(StateSnapshotTest, AChangeSnapshotWritesTheChangedEntitiesInIdOrder)
{
    standIn(first, 1);
    standIn(second, 2);
    std::vector<boost::shared_ptr<Entity>> made;
    // Index 3 goes to the second realm, index 4 to none, and the other six to the first. The ids
    // rise with the index.
    for (int index = 0; index < 8; ++index) {
        made.push_back(thing(index == 3 ? second : index == 4 ? nullptr : first));
    }
    replication->collectChanges(world, first, 5);
    replication->collectChanges(world, second, 5);

    // Marks an entity's value as dirty, moves the entity, or both. The value itself stays the
    // same: the mark alone is enough to have it written.
    const auto touch = [this](const boost::shared_ptr<Entity>& entity, bool state, bool move) {
        if (state) {
            value(entity)->dirty();
        }
        if (move) {
            entity->setPosition(Vector(80.0f, 96.0f));
        }
    };
    // Touched from the highest index down, so the expected rising order cannot come from the order
    // of the changes. This first call changes nothing, and its entity must not be written.
    touch(made[6], false, false);
    touch(made[5], true, false);
    touch(made[4], true, true);
    touch(made[3], true, false);
    touch(made[2], true, true);
    touch(made[1], false, true);
    touch(made[0], true, false);
    // It was marked dirty just above; once destroyed it has to be missing from the updates.
    entities->destroy(made[5]);

    replication->collectChanges(world, first, 6);
    const Parsed one = parse(replication->history[1].back().data);
    ASSERT_EQ(one.of(4).size(), 1u);
    // The realm's own entries first, then those of the entity in no realm.
    EXPECT_EQ(updatedIds(*one.of(4)[0]), (std::vector<std::uint32_t>{made[0]->getId(), made[2]->getId(),
                                                                      made[4]->getId()}));
    EXPECT_EQ(one.moved, (std::vector<std::uint32_t>{made[1]->getId(), made[2]->getId(), made[4]->getId()}));
    // Collecting the first realm has neither written nor cleaned the second realm's entity, so its
    // change is still waiting.
    EXPECT_FALSE(made[3]->getDirty().empty());

    replication->collectChanges(world, second, 6);
    const Parsed two = parse(replication->history[2].back().data);
    ASSERT_EQ(two.of(4).size(), 1u);
    EXPECT_EQ(updatedIds(*two.of(4)[0]), (std::vector<std::uint32_t>{made[3]->getId(), made[4]->getId()}));
    EXPECT_EQ(two.moved, std::vector<std::uint32_t>{made[4]->getId()});

    // Written once, an entity is written again for its next change.
    touch(made[0], false, true);
    // The entity at index 0 was told for its value before and now moves; the one at 7 is told for
    // the first time since its creation. Each lands in one list only.
    touch(made[7], true, false);
    replication->collectChanges(world, first, 7);
    const Parsed again = parse(replication->history[1].back().data);
    ASSERT_EQ(again.of(4).size(), 1u);
    EXPECT_EQ(updatedIds(*again.of(4)[0]), std::vector<std::uint32_t>{made[7]->getId()});
    EXPECT_EQ(again.moved, std::vector<std::uint32_t>{made[0]->getId()});
}

// Whatever gave an entity something to tell, the next change snapshot of its realm tells
// it, once, and a later change is told again.
TEST_F(StateSnapshotTest, EveryWayOfChangingReachesTheNextChangeSnapshotOnce)
{
    standIn(first, 1);
    boost::shared_ptr<Entity> twice = thing(first);
    boost::shared_ptr<Entity> stopped = thing(first);
    boost::shared_ptr<Entity> late = entities->createEntity(content);
    first->add(late);
    boost::shared_ptr<Entity> cleared = thing(first);
    replication->collectChanges(world, first, 5);

    // Two marks and two moves before one collection: the entity is expected once in each list.
    twice->markDirty(40);
    twice->markDirty(40);
    twice->setPosition(Vector(64.0f, 48.0f));
    twice->setPosition(Vector(80.0f, 48.0f));
    // Marked as changed without having moved. It counts as moved, but has no component to update.
    stopped->getRender()->markChanged();
    // Its render component moved before the entity had it.
    auto render = boost::make_shared<RenderComponent>();
    render->setPosition(8.0f, 8.0f, 0);
    late->addRender(render);
    cleared->setPosition(Vector(96.0f, 48.0f));
    // Takes back the mark that the move has set, so this entity has nothing to tell in the coming
    // snapshot.
    cleared->getRender()->clearChanged();
    replication->collectChanges(world, first, 6);
    const Parsed one = parse(replication->history[1].back().data);
    ASSERT_EQ(one.of(4).size(), 1u);
    EXPECT_EQ(updatedIds(*one.of(4)[0]), (std::vector<std::uint32_t>{twice->getId(), late->getId()}));
    EXPECT_EQ(one.moved, (std::vector<std::uint32_t>{twice->getId(), stopped->getId(), late->getId()}));

    // Moves the entity again after its mark was cleared by hand. The new move must be noticed,
    // which would fail if the entity were still taken as already noted.
    cleared->setPosition(Vector(112.0f, 48.0f));
    replication->collectChanges(world, first, 7);
    const Parsed two = parse(replication->history[1].back().data);
    EXPECT_TRUE(two.of(4).empty());
    EXPECT_EQ(two.moved, std::vector<std::uint32_t>{cleared->getId()});
}

// Packs nothing: throws instead.
class FaultyComponent : public Component {
public:
    static constexpr std::uint16_t CID = 43;

    std::string getType() const override { return "faulty"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    void pack(DataStream&) override { throw std::runtime_error("faulty pack"); }
};

// A snapshot whose writing throws keeps no reference to the entities it walked.
TEST_F(StateSnapshotTest, ASnapshotThatThrowsHoldsNoEntity)
{
    standIn(first, 1);
    boost::shared_ptr<Entity> faulty = thing(first);
    faulty->add(boost::make_shared<FaultyComponent>());
    // Taken after the entity is fully set up, so that any higher count later comes from a
    // reference the collection left behind.
    const long held = faulty.use_count();

    EXPECT_THROW(replication->collectChanges(world, first, 5), std::runtime_error);
    EXPECT_EQ(faulty.use_count(), held);
    // The full state walks the entities in its own way, so it is tried separately. It throws in
    // the same pack.
    EXPECT_THROW(replication->collectFullState(world, first), std::runtime_error);
    EXPECT_EQ(faulty.use_count(), held);
}

TEST_F(StateSnapshotTest, AQuietStepStillGivesASnapshot)
{
    // Nothing was created or changed, yet an entry is added to the history.
    replication->collectChanges(world, first, 5);
    const StateSnapshot& snapshot = replication->history[1].back();
    EXPECT_EQ(snapshot.number, 5u);
    // Step 5, no moved entities, then a partition one byte long that holds a record count of 0.
    EXPECT_EQ(bytesOf(snapshot.data), cat({u32(5), u16(0), u32(1), Bytes{0}}));
}

TEST_F(StateSnapshotTest, TimeTravelsAtMostOnceIn1024Steps)
{
    struct Step {
        std::uint32_t step;
        bool time;
    };
    // Both sides of each border are tried: 1023 and 2047 bring no time, 1024 and 2048 do, and 1500
    // lies between. The steps run upward, as collections do.
    for (const Step& s : {Step{1023, false}, Step{1024, true}, Step{1500, false}, Step{2047, false},
                          Step{2048, true}}) {
        replication->collectChanges(world, first, s.step);
        EXPECT_EQ(parse(replication->history[1].back().data).of(10).size(), s.time ? 1u : 0u) << s.step;
    }
    // Another realm collected in the same step gets its own.
    replication->collectChanges(world, second, 2048);
    EXPECT_EQ(parse(replication->history[2].back().data).of(10).size(), 1u);
}

TEST_F(StateSnapshotTest, CollectionsBeyondTheirCountsGoIntoFurtherRecords)
{
    GameStateData::IdSet many;
    // 70000 ids exceed the 16-bit count of a destroy record, so they are spread over two: 65535 in
    // the first and 4465 in the second.
    for (std::uint32_t id = 1000; id < 1000 + 70000; ++id) {
        many.insert(id);
    }
    ComponentRemovedState::Removed removed;
    // The components of one entity are counted in a single byte, so 300 become 255 and 45, with
    // the entity's id repeated in the second record.
    for (std::uint16_t cid = 1; cid <= 300; ++cid) {
        removed[500].insert(cid);
    }
    // Definitions of an entity the host no longer has: each is written as its 0 flag.
    ComponentAddedState::Definitions added;
    for (int index = 0; index < 300; ++index) {
        added[0xFFFFFF00].append(bp::object());
    }
    StateCommunication::Records records;
    records[GameStateData::COMPONENT_ADDED] = boost::make_shared<ComponentAddedState>(added);
    records[GameStateData::DESTROY_ENTITY] = boost::make_shared<DestroyEntityState>(many);
    records[GameStateData::COMPONENT_REMOVED] = boost::make_shared<ComponentRemovedState>(removed);
    StateSnapshot snapshot;
    replication->writeSnapshot(world, snapshot, records, streamOf(u16(0)));
    const Parsed parsed = parse(snapshot.data);

    ASSERT_EQ(parsed.of(1).size(), 2u);
    std::vector<std::uint32_t> destroyed = destroyedIds(*parsed.of(1)[0]);
    EXPECT_EQ(destroyed.size(), 65535u);
    const std::vector<std::uint32_t> rest = destroyedIds(*parsed.of(1)[1]);
    destroyed.insert(destroyed.end(), rest.begin(), rest.end());
    // The total and the comparison with the original set belong together: the set alone would hide
    // an id written twice.
    EXPECT_EQ(destroyed.size(), 70000u);
    EXPECT_EQ(GameStateData::IdSet(destroyed.begin(), destroyed.end()), many);

    ASSERT_EQ(parsed.of(2).size(), 2u);
    // Bytes{255} is one byte, the count, while Bytes(255, 0) is 255 zero bytes, one flag for each
    // definition. The leading 2 is the record's type.
    EXPECT_EQ(bytesOf(*parsed.of(2)[0]), cat({Bytes{2}, u16(1), u32(0xFFFFFF00), Bytes{255}, Bytes(255, 0)}));
    EXPECT_EQ(bytesOf(*parsed.of(2)[1]), cat({Bytes{2}, u16(1), u32(0xFFFFFF00), Bytes{45}, Bytes(45, 0)}));

    ASSERT_EQ(parsed.of(3).size(), 2u);
    DataStream firstPart = *parsed.of(3)[0];
    EXPECT_EQ(firstPart.readUint16(), 1);
    EXPECT_EQ(firstPart.readUint32(), 500u);
    EXPECT_EQ(firstPart.readUint8(), 255);
    DataStream secondPart = *parsed.of(3)[1];
    EXPECT_EQ(secondPart.readUint16(), 1);
    EXPECT_EQ(secondPart.readUint32(), 500u);
    EXPECT_EQ(secondPart.readUint8(), 45);
}

TEST_F(StateSnapshotTest, TileDataOfSegmentsReadsBack)
{
    DataStream none;
    // With no segments each part is just the realm's uid and a zero count, of 16 bits for the
    // tiles and 32 for the automata.
    GameStateData::writeTiles(first, {}, none);
    GameStateData::writeAutomata(first, {}, none);
    EXPECT_EQ(bytesOf(none), cat({u32(1), u16(0), u32(1), u32(0)}));

    boost::shared_ptr<TileLayer> ground = first->getLayers()->getTileLayer(LayerType::Ground);
    boost::shared_ptr<TileLayer> wall = first->getLayers()->getTileLayer(LayerType::Wall);
    for (const auto& layer : {ground, wall}) {
        layer->tiles[3] = TileSegment();
    }
    ground->tiles[3][1][2].id = 11;
    // The last tile of the segment, so a segment written short would lose it.
    wall->tiles[3][15][15].id = 12;
    DataStream data;
    GameStateData::writeTiles(first, {3}, data);
    GameStateData::writeAutomata(first, {3}, data);
    // The tile part has the realm, a 16-bit count, the segment's index, two more bytes and 1024
    // bytes for each of the two layers. The automata part has no liquid to write and adds its 8
    // bytes of realm and zero count.
    EXPECT_EQ(data.size(), 4u + 2u + 4u + 2u * 1024u + 4u + 4u);
    // Takes the segments away again, so that the tiles checked below can only come from the
    // stream.
    ground->tiles.erase(3);
    wall->tiles.erase(3);

    GameStateData::readTiles(game, world, data);
    // Reading the tiles takes in the automata part behind them as well, which leaves nothing
    // unread.
    EXPECT_EQ(data.readPosition(), data.size());
    EXPECT_EQ(ground->getTile(TilePosition(3, 1, 2, first->getRealmSize())), 11u);
    EXPECT_EQ(wall->getTile(TilePosition(3, 15, 15, first->getRealmSize())), 12u);
}

TEST_F(StateSnapshotTest, PositionsRoundTripIntoPredictions)
{
    boost::shared_ptr<Entity> a = thing(first);
    DataStream stream;
    GameStateData::writePositions(game, world, stream);
    // thing() has left the render component marked as changed; writing the positions clears that
    // mark.
    EXPECT_FALSE(a->getRender()->hasChanged());
    GameStateData::Predictions predictions;
    // The positions read go into predictions, keyed by entity id, so the check below looks there
    // and not at the entity.
    GameStateData::readPositions(game, world, stream, predictions);
    ASSERT_EQ(predictions.count(a->getId()), 1u);
    EXPECT_EQ(predictions.get(a->getId()).position, Vector(32.0f, 48.0f));
    EXPECT_FALSE(predictions.get(a->getId()).flipped);
}

}  // namespace
