/*
 * Checks how an entity layer files entities in cells, answers searches and space checks, draws
 * round the seam where the realm's right edge meets its left, and saves and loads a region's
 * entities. The fixture builds a hosted world and keeps its Back layer; most tests place entities
 * with stone(), act on them through the layer, the realm or the entity itself, and then query the
 * layer. The file tests save the world and settle before they read the bytes back. The last test
 * needs no world and builds bare layers from a size alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <SFML/Graphics/RenderTexture.hpp>

#include "support/LogCapture.h"
#include "vd/physics/PlacementComponent.h"
#include "vd/terrain/EntitySpatial.h"
#include "world/WorldFixture.h"

using namespace vd;
using vd::test::LogCapture;
using vd::test::SpotComponent;

namespace {

// Most significant byte first, so u32(1) is the bytes 0, 0, 0, 1, the order in which the region
// file holds its numbers.
std::string u32(std::uint32_t value)
{
    const char out[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
                         static_cast<char>(value)};
    // The length is given because the bytes may be zero: built as a C string, u32(1) would come
    // out empty.
    return std::string(out, 4);
}

// The inverse of u32(). It does no bounds check, so the caller makes sure that four bytes follow
// `at`.
std::uint32_t readU32(const std::string& bytes, std::size_t at)
{
    // Through unsigned char first: where char is signed, a byte of 0x80 or more would otherwise
    // widen to a negative number and set the higher bits too.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// Sorted, so a comparison does not depend on the set's order; the expected list must therefore be
// in ascending order of id.
std::vector<std::uint32_t> ids(const EntitySet& entities)
{
    std::vector<std::uint32_t> found;
    for (const boost::shared_ptr<Entity>& entity : entities) {
        found.push_back(entity->getId());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A render component that records where the layer draws it instead of drawing.
class DrawnAt : public RenderComponent {
public:
    // Drawn without an explicit place, the component stands at its own position; renderAt() notes
    // the x the layer chose instead. Both go into one list, so a test need not care which call was
    // used.
    void render(const boost::shared_ptr<sf::RenderTarget>&, std::int32_t) override { drawn.push_back(getPosition().x); }
    void renderAt(const boost::shared_ptr<sf::RenderTarget>&, float x, float, std::int32_t) override
    {
        drawn.push_back(x);
    }
    std::vector<float> drawn;
};

// A world of two regions, 8192 by 1024 pixels, on the host.
class EntityLayerTest : public vd::test::WorldFixture {
protected:
    // The base set-up comes first because the world is made from its `game`. `realm` and `back`
    // belong to this world: a test that resets it must fetch them again, as the loading test does
    // for the realm and its layers.
    void SetUp() override
    {
        WorldFixture::SetUp();
        world = World::create(game, "alpha", TileVector(512, 64));
        registerSpots();
        realm = world->realm;
        back = realm->getLayers()->getEntityLayer(LayerType::Back);
    }

    // A rock of the layer whose picture is 32 by 32 pixels.
    boost::shared_ptr<Entity> stone(LayerType layer, Vector position, std::int32_t value = 0)
    {
        boost::shared_ptr<Entity> made = rock(realm, position, value);
        // Out of the realm while its picture size and layer are set, so that adding it again files
        // it with the final values.
        realm->remove(made);
        made->getRender()->getSprite().setTextureRect(sf::IntRect(0, 0, 32, 32));
        made->setLayer(static_cast<int>(layer));
        realm->add(made);
        return made;
    }

    boost::shared_ptr<World> world;
    boost::shared_ptr<Realm> realm;
    boost::shared_ptr<EntityLayer> back;
};

}  // namespace

TEST_F(EntityLayerTest, EntitiesFollowTheirMovesIntoOtherCells)
{
    auto walker = stone(LayerType::Back, Vector(100, 100));
    // This search goes by cell, not by overlap: the picture covers 100 to 132, yet a one-pixel
    // area at 10 finds it because both lie in the first 1024-pixel column. Likewise 5000 and 5100
    // share the column from 4096 to 5119.
    EXPECT_EQ(ids(back->getNearby(Rect(10, 10, 1, 1))), std::vector<std::uint32_t>{walker->getId()});
    walker->setPosition(Vector(5000, 100));
    EXPECT_TRUE(back->getNearby(Rect(10, 10, 1, 1)).empty());
    EXPECT_EQ(ids(back->getNearby(Rect(5100, 10, 1, 1))), std::vector<std::uint32_t>{walker->getId()});
    // The region it walked into saves it; the one it left does not.
    EXPECT_TRUE(back->getInRegion(0).empty());
    ASSERT_EQ(back->getInRegion(1).size(), 1u);
}

TEST_F(EntityLayerTest, TheHostRecordsEntriesAndExitsOnce)
{
    back->clearChanges();
    auto first = stone(LayerType::Back, Vector(100, 100));
    auto second = stone(LayerType::Back, Vector(200, 100));
    // An entity that came and went still counts as changed, so both ids are expected below.
    back->remove(second);
    // stone() moved both through the layer: each id once.
    EXPECT_EQ(std::vector<std::uint32_t>(back->getChangedIds().begin(), back->getChangedIds().end()).size(), 2u);
    EXPECT_TRUE(back->getChangedIds().has(first->getId()));
    EXPECT_TRUE(back->getChangedIds().has(second->getId()));
    back->clearChanges();
    EXPECT_TRUE(back->getChangedIds().empty());

    // A client records nothing.
    auto third = stone(LayerType::Back, Vector(300, 100));
    // Adding `third` took place while still hosting; its record must go before the network is
    // reset, or the last check would find it.
    back->clearChanges();
    network->reset();
    back->remove(third);
    back->add(third);
    EXPECT_TRUE(back->getChangedIds().empty());
}

TEST_F(EntityLayerTest, OneDestroySubscriptionPerEntityReleasedByRemove)
{
    auto entity = stone(LayerType::Back, Vector(100, 100));
    // With the add inside stone() this makes three, and there must still be one listener of each
    // kind.
    back->add(entity);
    back->add(entity);
    EXPECT_EQ(entity->getDestroyListeners().size(), 1u);
    EXPECT_EQ(entity->getRender()->getMoveListeners().size(), 1u);

    back->remove(entity);
    EXPECT_EQ(entity->getDestroyListeners().size(), 0u);
    EXPECT_EQ(entity->getRender()->getMoveListeners().size(), 0u);
    // The removal itself is recorded. Clearing it here means that an id found below could come
    // only from the move or the destruction, which the layer should no longer hear of.
    back->clearChanges();
    entity->setPosition(Vector(150, 100));
    entity->destroy();
    EXPECT_TRUE(back->getNearby(Rect(10, 10, 1, 1)).empty());
    EXPECT_TRUE(back->getChangedIds().empty());

    // An entity still in the layer leaves it when destroyed.
    auto other = stone(LayerType::Back, Vector(100, 100));
    other->destroy();
    EXPECT_FALSE(back->has(other));
    EXPECT_TRUE(back->getChangedIds().has(other->getId()));
}

TEST_F(EntityLayerTest, NearbyByEntityAndByRadius)
{
    auto centre = stone(LayerType::Back, Vector(2100, 100));  // centre (2116, 116)
    auto close = stone(LayerType::Back, Vector(2150, 100));   // centre (2166, 116): 50 away
    auto farOff = stone(LayerType::Back, Vector(2600, 100));  // same cells, 500 away
    auto across = stone(LayerType::Back, Vector(8170, 100));  // centre (8186, 116)
    // The search by entity also goes by cell and includes the entity itself; all three stand in
    // the column from 2048 to 3071.
    EXPECT_EQ(ids(back->getNearby(centre)),
              (std::vector<std::uint32_t>{centre->getId(), close->getId(), farOff->getId()}));
    // The radius is measured between picture centres and includes its limit: 2166 - 2116 is
    // exactly 50.
    EXPECT_EQ(ids(back->getNearby(Vector(2116, 116), 50)),
              (std::vector<std::uint32_t>{centre->getId(), close->getId()}));
    // 30 pixels the short way round the seam.
    EXPECT_EQ(ids(back->getNearby(Vector(24, 116), 40)), std::vector<std::uint32_t>{across->getId()});
    EXPECT_TRUE(back->getNearby(Vector(24, 116), 20).empty());

    // It has no render component and never entered the layer; the search throws rather than
    // returning an empty set.
    auto bare = boost::make_shared<Entity>("bare", 9999, boost::shared_ptr<Content>());
    EXPECT_THROW(back->getNearby(bare), BasicException);
}

TEST_F(EntityLayerTest, SpaceIsTakenByOverlapNotAcrossTheSeam)
{
    stone(LayerType::Back, Vector(100, 100));
    stone(LayerType::Back, Vector(8180, 300));  // reaches to 8212, that is x 20 beyond the seam
    EXPECT_FALSE(back->isSpaceAvailable(Rect(120, 120, 4, 4)));
    // Touching is not overlapping.
    EXPECT_TRUE(back->isSpaceAvailable(Rect(132, 100, 10, 10)));
    // The second rock's picture runs 20 pixels past the seam, but the overlap check does not wrap,
    // unlike the radius search, so 0 to 10 is free.
    EXPECT_TRUE(back->isSpaceAvailable(Rect(0, 300, 10, 10)));
    EXPECT_FALSE(back->isSpaceAvailable(Rect(8185, 300, 4, 4)));
}

TEST_F(EntityLayerTest, APlacedEntityTakesOnlyItsPlacementRectangle)
{
    auto shelf = stone(LayerType::Back, Vector(100, 100));  // picture 100..132 both ways
    auto placement = boost::make_shared<PlacementComponent>(PlacementDefinition(), shelf);
    shelf->add(placement);
    // Not placed yet: the whole picture counts.
    EXPECT_FALSE(back->isSpaceAvailable(Rect(100, 100, 4, 4)));

    // The rectangle is relative to the entity's position: 100 + 8 gives 108, and 100 + 16 gives
    // 116.
    placement->setAxis(PlacementAxis(PlacementAxisType::AXIS_FLOOR, PixelRect(8, 16, 16, 12), LayerType::Back));
    struct Case {
        Rect area;
        bool free;
    };
    // The placement part lies at 108..124 across, 116..128 down.
    const std::vector<Case> cases{
        {Rect(100, 100, 8, 16), true},  {Rect(104, 116, 4, 12), true}, {Rect(124, 116, 8, 12), true},
        {Rect(108, 112, 16, 4), true},  {Rect(108, 128, 16, 4), true}, {Rect(107, 115, 2, 2), false},
        {Rect(123, 127, 2, 2), false},  {Rect(0, 0, 200, 200), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(back->isSpaceAvailable(c.area), c.free) << c.area.left << ", " << c.area.top;
    }
}

TEST_F(EntityLayerTest, EntitiesFarAcrossTheSeamAreDrawnOneRealmWidthAside)
{
    auto place = [this](float x) {
        boost::shared_ptr<Entity> made = rock(realm, Vector(0, 0), 0);
        realm->remove(made);
        auto render = boost::make_shared<DrawnAt>();
        render->getSprite().setTextureRect(sf::IntRect(0, 0, 8, 8));
        // The recorder takes the place of the rock's own render component before the entity enters
        // the realm, so the layer draws the recorder.
        made->addRender(render);
        made->setPosition(Vector(x, 100));
        realm->add(made);
        return render;
    };
    auto nearSeamRight = place(10);
    auto nearSeamLeft = place(8192 - 50);
    // A null target will do, since DrawnAt never touches it.
    auto target = boost::shared_ptr<sf::RenderTarget>();

    back->getView().setSize(400, 400);
    // This view spans 7892 to 8292, so the entity at 10 shows at 8202. The second view spans -100
    // to 300, where the one at 8142 shows at 8142 - 8192 = -50.
    back->getView().setCenter(8192 - 100, 100);
    back->render(target);
    back->getView().setCenter(100, 100);
    back->render(target);
    EXPECT_EQ(nearSeamRight->drawn, (std::vector<float>{8192 + 10, 10}));
    EXPECT_EQ(nearSeamLeft->drawn, (std::vector<float>{8192 - 50, -50}));
}

TEST_F(EntityLayerTest, ARegionsEntityFileHoldsThreeBlocksAndLoadsBackUnderTheSameIds)
{
    auto a = stone(LayerType::Back, Vector(100, 100), 11);
    auto b = stone(LayerType::Item, Vector(3000, 500), 22);
    auto elsewhere = stone(LayerType::Back, Vector(5000, 100), 33);  // region 1
    auto active = stone(LayerType::Active, Vector(200, 100), 44);    // never stored
    // Kept as plain numbers, to look the entities up again after the world has been reset and
    // loaded.
    const std::uint32_t idA = a->getId();
    const std::uint32_t idB = b->getId();

    world->save(false);
    writeInfo(world);
    settle();

    DataStream payload;
    File::load("worlds/alpha/0e.region", payload);
    payload.decompress();
    const std::string bytes(payload.data() + payload.readPosition(), payload.size() - payload.readPosition());
    // Back: one entry; Item: one entry; Fore: four zero bytes.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 4), u32(1));
    // A block is a count followed by its entries, each a four-byte length and then that many
    // bytes, which begin with the id. Here `at` stands on the length, so the id is at 8.
    std::size_t at = 4;
    EXPECT_EQ(bytes.substr(at + 4, 4), u32(idA));
    at += 4 + readU32(bytes, at);
    ASSERT_LE(at + 12, bytes.size());
    EXPECT_EQ(bytes.substr(at, 4), u32(1));
    EXPECT_EQ(bytes.substr(at + 8, 4), u32(idB));
    // Past the Item block's count, its entry's length and the entry itself.
    at += 4 + 4 + readU32(bytes, at + 4);
    // Compared to the end of the bytes, so this also shows that nothing follows the Fore block,
    // such as the Active entity.
    EXPECT_EQ(bytes.substr(at), u32(0));
    (void)elsewhere;
    (void)active;

    // The old world goes first: a stored entity whose id is still live would be skipped on
    // loading.
    World::reset();
    world = World::load(game, "worlds/alpha");
    registerSpots();
    realm = world->realm;
    realm->getLoader()->updateRegion(0, RealmLoader::Handler());
    settle();
    ASSERT_TRUE(realm->getLoader()->isLoaded(0));
    boost::shared_ptr<Entity> backA = game->getEntityManager()->get(idA);
    boost::shared_ptr<Entity> backB = game->getEntityManager()->get(idB);
    ASSERT_TRUE(backA && backB);
    EXPECT_EQ(backA->getComponent<SpotComponent>()->value, 11);
    EXPECT_EQ(backB->getComponent<SpotComponent>()->value, 22);
    EXPECT_TRUE(realm->getLayers()->getEntityLayer(LayerType::Back)->has(backA));
    EXPECT_TRUE(realm->getLayers()->getEntityLayer(LayerType::Item)->has(backB));
    EXPECT_EQ(backA->getPosition(), Vector(100, 100));
}

TEST_F(EntityLayerTest, AnEmptyRegionWritesFourZeroBytesPerLayer)
{
    world->save(false);
    writeInfo(world);
    settle();
    DataStream payload;
    File::load("worlds/alpha/1e.region", payload);
    payload.decompress();
    // Three layers are stored, and an empty one is just its count of zero: 3 * 4 = 12 bytes.
    EXPECT_EQ(std::string(payload.data() + payload.readPosition(), payload.size() - payload.readPosition()),
              std::string(12, '\0'));
}

TEST_F(EntityLayerTest, ASecondCopyOfALiveEntityIsSkipped)
{
    auto a = stone(LayerType::Back, Vector(100, 100), 11);
    // Saved twice into one block: the region's two halves, say.
    DataStream doubled;
    doubled.writeUint32(2);
    for (int copy = 0; copy < 2; ++copy) {
        DataStream again;
        back->save(again, 0, SegmentList());
        // Skips the count that save() wrote, so only the entry is appended under the shared count
        // of 2.
        again.readUint32();
        doubled.append(again.data() + again.readPosition(), again.size() - again.readPosition());
    }
    LogCapture log;
    std::vector<boost::shared_ptr<Entity>> loaded = back->load(
        doubled, [this](const boost::shared_ptr<Entity>& entity) { entity->setRealm(realm); });
    EXPECT_TRUE(loaded.empty());
    EXPECT_EQ(game->getEntityManager()->get(a->getId()), a);
    EXPECT_EQ(log.find("the id " + std::to_string(a->getId()) + " is taken").size(), 2u);
    // Skipped entries are still read past, so whatever follows the block in a stream would be read
    // from the right place.
    EXPECT_EQ(doubled.readPosition(), doubled.size());
}

TEST(EntityLayerRegions, ARegionsCellsAreItsFourChunkColumnsWithinTheRealm)
{
    struct Case {
        PixelVector size;
        std::uint32_t region;
        std::vector<int> keys;
    };
    // Columns and rows are 1024 pixels, and region r has columns 4r to 4r + 3. With two rows,
    // region 1 runs from 0 + 2 * 4 = 8 to 1 + 2 * 7 = 15; region 2 would start at column 8, beyond
    // the eight there are.
    const Case cases[] = {
        // Two chunk columns: region 0 has columns 0 and 1 only, region 1 none.
        {PixelVector(2048, 1024), 0, {0, 1}},
        {PixelVector(2048, 1024), 1, {}},
        // Two rows: column j, row i is i + 2j.
        {PixelVector(8192, 2048), 0, {0, 1, 2, 3, 4, 5, 6, 7}},
        {PixelVector(8192, 2048), 1, {8, 9, 10, 11, 12, 13, 14, 15}},
        {PixelVector(8192, 2048), 2, {}},
    };
    for (const Case& c : cases) {
        const RealmSize size(c.size);
        // The cells follow from the realm's size alone, so the layer gets no game manager.
        EntityLayer layer(LayerType::Back, size, boost::shared_ptr<GameManager>());
        EXPECT_EQ(layer.getRegionCells(c.region), c.keys) << c.size.x << " wide, region " << c.region;
    }
}
