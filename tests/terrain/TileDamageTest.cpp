#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include <boost/make_shared.hpp>

#include "terrain/TileKinds.h"
#include "vd/foundation/DataStream.h"
#include "vd/terrain/TileLayer.h"

using namespace vd;
using vd::test::TileKinds;

namespace {

const RealmSize REALM(PixelVector(4096, 1024));

class TileDamageTest : public testing::Test {
protected:
    void SetUp() override
    {
        TileLayer::setClock([this] { return clock; });
        kinds.add(1, TileKinds::plain(true, 100), "stone");
        kinds.add(2, TileKinds::plain(true, 2), "sand");
        layer = boost::make_shared<TileLayer>(LayerType::Ground, REALM, kinds.system);
        layer->tiles[0];
        layer->tiles[at(40, 0).segment];
        stone = at(3, 4);
        layer->setTile(stone, 1);
    }

    void TearDown() override { TileLayer::setClock(TileLayer::Clock()); }

    static TilePosition at(int x, int y) { return TilePosition(x, y, REALM); }

    // The seconds pass, then the layer's frame update heals.
    void wait(std::uint64_t seconds)
    {
        clock += seconds * 1000;
        layer->update(16);
    }

    std::int32_t damageOf(const TilePosition& position) const
    {
        for (const TileDamage& record : layer->damages) {
            if (record.position == position) {
                return record.damage;
            }
        }
        return -1000;
    }

    TileKinds kinds;
    boost::shared_ptr<TileLayer> layer;
    TilePosition stone;
    std::uint64_t clock = 50000;
};

}  // namespace

TEST_F(TileDamageTest, HitsAddUpUntilTheDurability)
{
    EXPECT_FALSE(layer->damageTile(stone, 30));
    EXPECT_FALSE(layer->damageTile(stone, 30));
    EXPECT_FALSE(layer->damageTile(stone, 30));
    EXPECT_EQ(damageOf(stone), 90);
    EXPECT_EQ(layer->damages.size(), 1u);
    EXPECT_TRUE(layer->damageTile(stone, 30));
    EXPECT_TRUE(layer->damages.empty());
    // Breaking changes no tile: the caller removes it.
    EXPECT_EQ(layer->getTile(stone), 1u);

    // One hit of the whole durability breaks it and keeps nothing.
    EXPECT_TRUE(layer->damageTile(stone, 100));
    EXPECT_TRUE(layer->damages.empty());
    // Nothing to damage in an empty tile.
    EXPECT_FALSE(layer->damageTile(at(5, 5), 1000));
    EXPECT_TRUE(layer->damages.empty());
}

TEST_F(TileDamageTest, IdleDamageHealsAQuarterEveryTenSeconds)
{
    layer->damageTile(stone, 60);
    wait(9);
    EXPECT_EQ(damageOf(stone), 60);
    wait(1);
    EXPECT_EQ(damageOf(stone), 35);
    wait(10);
    EXPECT_EQ(damageOf(stone), 10);
    wait(10);
    EXPECT_TRUE(layer->damages.empty());

    // A long frame heals once.
    layer->damageTile(stone, 90);
    wait(1000);
    EXPECT_EQ(damageOf(stone), 65);
}

TEST_F(TileDamageTest, AHitRestartsTheWaitAndTinyDurabilitiesHealByOne)
{
    layer->damageTile(stone, 50);
    wait(9);
    layer->damageTile(stone, 1);
    wait(9);
    EXPECT_EQ(damageOf(stone), 51);
    wait(1);
    EXPECT_EQ(damageOf(stone), 26);

    const TilePosition sand = at(4, 4);
    layer->setTile(sand, 2);
    EXPECT_FALSE(layer->damageTile(sand, 1));
    wait(10);
    // A quarter of 2 is 0, raised to 1: healed and forgotten.
    EXPECT_EQ(damageOf(sand), -1000);
}

TEST_F(TileDamageTest, NegativeHitsLowerTheDamageUntilTheNextHealingForgetsIt)
{
    layer->damageTile(stone, 10);
    EXPECT_FALSE(layer->damageTile(stone, -20));
    EXPECT_EQ(damageOf(stone), -10);
    wait(10);
    EXPECT_TRUE(layer->damages.empty());
    // Hits at the integer limits neither wrap nor overflow.
    layer->damageTile(stone, 50);
    EXPECT_FALSE(layer->damageTile(stone, std::numeric_limits<std::int32_t>::min()));
    EXPECT_FALSE(layer->damageTile(stone, std::numeric_limits<std::int32_t>::min()));
    EXPECT_FALSE(layer->damageTile(stone, std::numeric_limits<std::int32_t>::max()));
}

TEST_F(TileDamageTest, DamageDoesNotOutliveTheTileItWasDoneTo)
{
    // A stone nearly broken, replaced by new stone: the new one starts whole.
    layer->damageTile(stone, 99);
    layer->setTile(stone, 1);
    EXPECT_TRUE(layer->damages.empty());
    EXPECT_FALSE(layer->damageTile(stone, 1));

    // Damage of tiles whose segment is released is forgotten; other segments keep theirs.
    const TilePosition far = at(40, 0);
    layer->setTile(far, 1);
    layer->damageTile(far, 5);
    DataStream ignored;
    layer->saveAndRelease(ignored, 0, SegmentList{0});
    EXPECT_EQ(damageOf(stone), -1000);
    EXPECT_EQ(damageOf(far), 5);
}
