#include "vd/terrain/EntitySpatial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include <boost/make_shared.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/RealmSize.h"
#include "vd/render/RenderComponent.h"

namespace vd {
namespace {

// A realm 8192 pixels wide and 4096 high: eight columns of four cells.
class EntitySpatialTest : public testing::Test {
protected:
    boost::shared_ptr<Entity> thing(std::uint32_t id, float x, float y, int width = 32, int height = 32)
    {
        auto entity = boost::make_shared<Entity>("thing", id, boost::shared_ptr<Content>());
        auto render = boost::make_shared<RenderComponent>();
        render->getSprite().setTextureRect(sf::IntRect(0, 0, width, height));
        entity->addRender(render);
        render->setPosition(x, y, static_cast<std::uint32_t>(size.width));
        return entity;
    }

    static std::vector<std::uint32_t> ids(const EntitySet& entities)
    {
        std::vector<std::uint32_t> found;
        for (const boost::shared_ptr<Entity>& entity : entities) {
            found.push_back(entity->getId());
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    // The keys of the cells holding the entity.
    std::vector<int> cellsOf(const boost::shared_ptr<Entity>& entity) const
    {
        std::vector<int> keys;
        for (const auto& [key, entities] : spatial.getCells()) {
            if (entities.has(entity)) {
                keys.push_back(key);
            }
        }
        return keys;
    }

    RealmSize size{PixelVector(8192, 4096)};
    EntitySpatial spatial{&size};
};

TEST_F(EntitySpatialTest, CellKeysWrapColumnsAndLeaveRowsAlone)
{
    ASSERT_EQ(size.chunkHeight, 4);
    struct Case {
        float x, y;
        int key;
    };
    const Case cases[] = {
        {0, 0, 0},      {1023.9f, 1023.9f, 0}, {1024, 0, 4},     {8192, 0, 0},  {-1, 0, 28},
        {-8193, 5, 28}, {10, -1, -1},          {8191, 4095, 31}, {10, 4096, 4}, {8192 * 3 + 1024, 0, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spatial.getCellKey(c.x, c.y), c.key) << c.x << ", " << c.y;
    }
}

TEST_F(EntitySpatialTest, RectanglesCoverOneColumnAndRowMoreThanTheirExtent)
{
    struct Case {
        Rect area;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {Rect(100, 100, 10, 10), {0, 1, 4, 5}},
        {Rect(0, 0, 0, 0), {0}},
        {Rect(0, 0, 1024, 1024), {0, 1, 4, 5}},
        // Across the seam: the last column and the first.
        {Rect(8180, 0, 20, 20), {28, 29, 0, 1}},
        // An extent of -1024 or less covers nothing; less than that one column or row.
        {Rect(0, 0, -1024, 10), {}},
        {Rect(0, 0, -1023, 0), {0}},
        // Non-finite values cover nothing.
        {Rect(std::numeric_limits<float>::quiet_NaN(), 0, 10, 10), {}},
        {Rect(0, 0, std::numeric_limits<float>::infinity(), 10), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(spatial.getCellKeys(c.area), c.keys)
            << c.area.left << ", " << c.area.top << ", " << c.area.width << ", " << c.area.height;
    }
}

TEST_F(EntitySpatialTest, HugeRectanglesAreCutToTheRealm)
{
    // Eight columns plus one, four rows plus two: every cell, a few twice.
    std::vector<int> keys = spatial.getCellKeys(Rect(0, 0, 1e30f, 1e30f));
    EXPECT_EQ(keys.size(), 9u * 6u);
    keys = spatial.getCellKeys(Rect(-3e38f, -3e38f, 3e38f, 3e38f));
    EXPECT_LE(keys.size(), 9u * 6u);
    // A far point still has a key.
    spatial.getCellKey(0, 1e30f);
    spatial.getCellKey(-1e30f, -1e30f);
}

TEST_F(EntitySpatialTest, QueriesAreCellCoarse)
{
    auto near = thing(300, 900, 900);
    auto far = thing(301, 10, 10);
    auto other = thing(302, 3000, 3000);
    spatial.add(near);
    spatial.add(far);
    spatial.add(other);
    // (900, 900, 32, 32) reaches into cells 0, 1, 4 and 5.
    EXPECT_EQ(cellsOf(near), (std::vector<int>{0, 1, 4, 5}));
    EXPECT_EQ(ids(spatial.getInRect(Rect(500, 500, 1, 1))), (std::vector<std::uint32_t>{300, 301}));
    EXPECT_EQ(ids(spatial.getNearby(far)), (std::vector<std::uint32_t>{300, 301}));
    EXPECT_EQ(spatial.getEntities().size(), 3u);

    // An entity with a render component but not in the index finds its cells' entities.
    auto outsider = thing(303, 20, 20);
    EXPECT_EQ(ids(spatial.getNearby(outsider)), (std::vector<std::uint32_t>{300, 301}));

    std::vector<std::uint32_t> ordered;
    for (const boost::shared_ptr<Entity>& entity : spatial.getOrdered(Rect(0, 0, 4000, 4000))) {
        ordered.push_back(entity->getId());
    }
    EXPECT_EQ(ordered, (std::vector<std::uint32_t>{300, 301, 302}));
}

TEST_F(EntitySpatialTest, EntitiesWithoutARenderRectangleAreNotFiled)
{
    auto bare = boost::make_shared<Entity>("bare", 310, boost::shared_ptr<Content>());
    auto flat = thing(311, 10, 10, 0, 16);
    spatial.add(bare);
    spatial.add(flat);
    EXPECT_FALSE(spatial.has(bare));
    EXPECT_FALSE(spatial.has(flat));
    EXPECT_TRUE(spatial.getCells().empty());
    EXPECT_THROW(spatial.getNearby(bare), BasicException);
}

TEST_F(EntitySpatialTest, MovesRefileOnlyWhenACornerChangesCell)
{
    auto entity = thing(320, 100, 100);
    spatial.add(entity);
    EXPECT_EQ(cellsOf(entity), (std::vector<int>{0, 1, 4, 5}));

    // Cells 0, 1, 4 and 5 are its filing; a move inside cell 0 keeps it.
    entity->setPosition(Vector(200, 100));
    EXPECT_EQ(cellsOf(entity), (std::vector<int>{0, 1, 4, 5}));

    // The bottom-right corner crosses into column 1: filed anew.
    entity->setPosition(Vector(1000, 2100));
    EXPECT_EQ(cellsOf(entity), (std::vector<int>{2, 3, 6, 7}));
    EXPECT_TRUE(spatial.getInRect(Rect(10, 10, 1, 1)).empty());

    // Across the seam.
    entity->setPosition(Vector(8180, 10));
    EXPECT_EQ(cellsOf(entity), (std::vector<int>{0, 1, 28, 29}));
}

TEST_F(EntitySpatialTest, EntitiesLeavingSharedCellsInAnyOrderLeaveTheOthersFiled)
{
    // Six entities in cells 0, 1, 4 and 5 leave for column 2 one by one, in an order that
    // takes them from the middle, the front and the back of the cells.
    std::vector<boost::shared_ptr<Entity>> entities;
    std::vector<std::uint32_t> staying;
    for (std::uint32_t id = 370; id < 376; ++id) {
        entities.push_back(thing(id, static_cast<float>(id - 270), 100));
        spatial.add(entities.back());
        staying.push_back(id);
    }
    std::vector<std::uint32_t> gone;
    for (std::size_t index : {2u, 0u, 5u, 3u, 1u, 4u}) {
        entities[index]->setPosition(Vector(2100, 100));
        staying.erase(std::find(staying.begin(), staying.end(), entities[index]->getId()));
        gone.push_back(entities[index]->getId());
        std::sort(gone.begin(), gone.end());
        EXPECT_EQ(ids(spatial.getInRect(Rect(10, 10, 1, 1))), staying);
        EXPECT_EQ(ids(spatial.getInRect(Rect(2100, 10, 1, 1))), gone);
        for (const auto& entity : entities) {
            const bool moved = std::binary_search(gone.begin(), gone.end(), entity->getId());
            EXPECT_EQ(cellsOf(entity), moved ? (std::vector<int>{8, 9, 12, 13}) : (std::vector<int>{0, 1, 4, 5}))
                << entity->getId();
        }
    }
    // Unfiling one from the middle of the new cells leaves the rest there.
    spatial.remove(entities[3]);
    EXPECT_EQ(ids(spatial.getInRect(Rect(2100, 10, 1, 1))), (std::vector<std::uint32_t>{370, 371, 372, 374, 375}));
    entities[0]->setPosition(Vector(10, 10));
    EXPECT_EQ(ids(spatial.getInRect(Rect(2100, 10, 1, 1))), (std::vector<std::uint32_t>{371, 372, 374, 375}));
}

TEST_F(EntitySpatialTest, StepsOfOneColumnKeepTheCellsStillCoveredAndTheirSlots)
{
    // Three entities share cells; a step of one column keeps two of an entity's four cells,
    // and later steps out of those cells must find it in the slot it has there by then.
    std::vector<boost::shared_ptr<Entity>> entities;
    std::vector<float> at;
    for (std::uint32_t id = 380; id < 383; ++id) {
        entities.push_back(thing(id, 100, 100));
        spatial.add(entities.back());
        at.push_back(100);
    }
    const std::pair<std::size_t, float> steps[] = {{0, 1100}, {1, 1100}, {2, 1100}, {1, 2100},
                                                   {0, 2100}, {2, 100},  {1, 1100}};
    for (const auto& [index, x] : steps) {
        entities[index]->setPosition(Vector(x, 100));
        at[index] = x;
        std::map<int, std::size_t> expected;
        for (std::size_t i = 0; i < entities.size(); ++i) {
            const int column = static_cast<int>(at[i]) / 1024;
            const std::vector<int> keys{column * 4, column * 4 + 1, column * 4 + 4, column * 4 + 5};
            EXPECT_EQ(cellsOf(entities[i]), keys) << i;
            for (int key : keys) {
                ++expected[key];
            }
        }
        for (const auto& [key, cell] : spatial.getCells()) {
            EXPECT_EQ(cell.size(), expected[key]) << key;
        }
    }
}

TEST_F(EntitySpatialTest, ARemovedEntityStaysOutWhenItMoves)
{
    auto entity = thing(330, 100, 100);
    spatial.add(entity);
    spatial.add(entity);
    EXPECT_EQ(entity->getRender()->getMoveListeners().size(), 1u);
    spatial.remove(entity);
    EXPECT_FALSE(spatial.has(entity));
    EXPECT_EQ(entity->getRender()->getMoveListeners().size(), 0u);
    entity->setPosition(Vector(5000, 2000));
    EXPECT_TRUE(cellsOf(entity).empty());
    EXPECT_TRUE(spatial.getInRect(Rect(0, 0, 8192, 4096)).empty());
    // Removing again, or an id the index lacks, does nothing.
    spatial.remove(entity);
    spatial.removeById(999);
}

TEST_F(EntitySpatialTest, RemoveByIdRemovesTheEntityOfThatId)
{
    auto first = thing(340, 100, 100);
    auto twin = thing(340, 100, 100);
    spatial.add(first);
    spatial.add(twin);
    EXPECT_EQ(spatial.getEntities().size(), 1u);
    spatial.removeById(340);
    EXPECT_FALSE(spatial.has(first));
    EXPECT_FALSE(spatial.has(twin));
    EXPECT_TRUE(cellsOf(first).empty());
}

TEST_F(EntitySpatialTest, CellsReportTheEntitiesWhosePositionTheyHold)
{
    auto spanning = thing(350, 1000, 10);  // filed in cells 0, 1, 4, 5; position in cell 0
    auto inFour = thing(351, 1100, 10);    // filed in cells 4, 5, 8, 9; position in cell 4
    auto shifted = thing(352, 2050, 10);   // drawn from x 1950: filed in cells 4, 5, 8, 9; position in cell 8
    shifted->getRender()->setOrigin(100, 0);
    auto beyond = thing(353, 5000, 10);
    for (const auto& entity : {spanning, inFour, shifted, beyond}) {
        spatial.add(entity);
    }
    ASSERT_EQ(cellsOf(shifted), (std::vector<int>{4, 5, 8, 9}));
    EXPECT_EQ(ids(spatial.getInCells({0, 4})), (std::vector<std::uint32_t>{350, 351}));
    EXPECT_EQ(ids(spatial.getInCells({4, 4})), (std::vector<std::uint32_t>{351}));
    EXPECT_EQ(ids(spatial.getInCells({8})), (std::vector<std::uint32_t>{352}));
    EXPECT_EQ(ids(spatial.getInCells({77})), std::vector<std::uint32_t>());

    spatial.removeCells({0, 1, 4, 5, 77});
    EXPECT_TRUE(spatial.has(spanning));
    EXPECT_EQ(ids(spatial.getInRect(Rect(10, 10, 1, 1))), std::vector<std::uint32_t>());
    EXPECT_EQ(ids(spatial.getInRect(Rect(2100, 10, 1, 1))), (std::vector<std::uint32_t>{351, 352}));
    // Unfiling after some of its cells went leaves the others right.
    spatial.remove(inFour);
    EXPECT_EQ(ids(spatial.getInRect(Rect(2100, 10, 1, 1))), (std::vector<std::uint32_t>{352}));
}

TEST_F(EntitySpatialTest, AMoveListenerMayOutliveTheIndex)
{
    auto entity = thing(360, 100, 100);
    {
        EntitySpatial gone(&size);
        gone.add(entity);
    }
    entity->setPosition(Vector(3000, 3000));
    EXPECT_EQ(entity->getRender()->getMoveListeners().size(), 0u);
}

}  // namespace
}  // namespace vd
