/*
 * Checks the record in which RealmInfo sends a realm's name, id, size, ground level and start
 * area. One test packs a real Realm, reads the raw fields in order and then unpacks the same
 * bytes; the other unpacks hand-written records with extreme values or missing fields.
 */
#include <gtest/gtest.h>

#include <boost/python.hpp>

#include "support/Python.h"
#include "vd/core/GameManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/NetworkManager.h"
#include "vd/world/Realm.h"
#include "vd/world/RealmInfo.h"

namespace bp = boost::python;
using namespace vd;

namespace {

class RealmInfoTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_game = GameManager::get();
        m_game->registerCoreSubsystems();
        m_network.setupPassthrough();
    }

    boost::shared_ptr<Realm> realm(const Rect& startArea)
    {
        auto made = Realm::create(m_game, 3, "Caves", RealmSize(PixelVector(8192, 2048)), nullptr, 77);
        made->startArea = startArea;
        return made;
    }

    boost::shared_ptr<GameManager> m_game;
    NetworkManager m_network;
};

TEST_F(RealmInfoTest, StartAreaTravelsInWholeTilesTruncatedTowardZero)
{
    struct Case {
        Rect pixels;
        PixelRect tiles;
        PixelRect arrives;
    };
    // Pixels are divided by 16 on packing and multiplied back on unpacking: 40 becomes tile 2 and
    // arrives as 32, 100 becomes 6 and arrives as 96. Truncation sends -24 (-1.5 tiles) to -1,
    // where rounding down would give -2.
    const Case cases[] = {
        {Rect(40, 40, 100, 100), PixelRect(2, 2, 6, 6), PixelRect(32, 32, 96, 96)},
        {Rect(-8, -24, 15.9f, 16), PixelRect(0, -1, 0, 1), PixelRect(0, -16, 0, 16)},
    };
    for (const Case& c : cases) {
        DataStream stream;
        RealmInfo::pack(realm(c.pixels), stream);

        // The raw fields are read from a copy, so that unpack below still finds the original
        // stream at its start.
        DataStream wire(stream);
        EXPECT_EQ(wire.readString(), "Caves");
        EXPECT_EQ(wire.readUint32(), 3u);
        EXPECT_EQ(wire.readPixelVector<PixelVector>(), PixelVector(8192, 2048));
        EXPECT_EQ(wire.readUint32(), 77u);
        EXPECT_EQ(wire.readPixelRect<PixelRect>(), c.tiles);
        EXPECT_EQ(wire.readPosition(), wire.size());

        RealmInfo info;
        info.unpack(stream);
        EXPECT_EQ(info.name, "Caves");
        EXPECT_EQ(info.uid, 3u);
        EXPECT_EQ(info.size, PixelVector(8192, 2048));
        EXPECT_EQ(info.groundLevel, 77u);
        EXPECT_EQ(info.startArea, c.arrives);
        EXPECT_TRUE(stream.good());
    }
}

TEST_F(RealmInfoTest, PeerValuesNeverOverflowAndShortRecordsReadAsZero)
{
    DataStream stream;
    stream.writeString("x");
    stream.writeUint32(9);
    stream.writePixelVector(PixelVector(-5, 0x7FFFFFFF));
    stream.writeUint32(0);
    // Multiplying the first two values by 16 leaves the int range. The lowest int is written as a
    // subtraction because its magnitude does not fit an int literal.
    stream.writePixelRect(PixelRect(0x7FFFFFFF, -0x7FFFFFFF - 1, 1, -1));
    RealmInfo info;
    info.unpack(stream);
    EXPECT_EQ(info.size, PixelVector(-5, 0x7FFFFFFF));
    // Wrapped, not undefined: whatever a peer sends is a plain value to be judged later.
    EXPECT_EQ(info.startArea.width, 16);
    EXPECT_EQ(info.startArea.height, -16);

    DataStream cut;
    cut.writeString("y");
    RealmInfo partial;
    // A nonzero start value shows that the failed read overwrites the field with 0 instead of
    // leaving it alone.
    partial.uid = 4;
    partial.unpack(cut);
    EXPECT_FALSE(cut.good());
    EXPECT_EQ(partial.name, "y");
    EXPECT_EQ(partial.uid, 0u);
    EXPECT_EQ(partial.startArea, PixelRect());
}

}  // namespace
