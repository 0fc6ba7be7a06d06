/*
 * Drives a LayerManager through a small one-region realm to pin down what a tile change sets off.
 * The fixture places entities near a tile, and Python listeners append what they hear to script
 * lists, which the tests then compare as text. Removing a tile asks nearby entities through
 * can_remove_support or remove_support and may be refused. Placing a tile asks nobody. A change
 * that goes through ends in tile_changed. The later tests cover writes that are ignored or
 * rejected, the open-air and distance queries, and the drawing order.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/entity/EventComponent.h"
#include "world/WorldFixture.h"

namespace bp = boost::python;
using namespace vd;

namespace {

// A realm of one region, 4096 by 1024 pixels, whose Ground and Wall segments are loaded
// blank, with script listeners that record the support events and "tile_changed".
class LayerManagerTest : public vd::test::WorldFixture {
protected:
    // The world comes first, since the layers hang off its realm. The segments must exist before a
    // test writes a tile, because a write into an absent segment is ignored. Indexing tiles with a
    // segment number creates the blank entry, so the bare expression in the loop is enough.
    void SetUp() override
    {
        WorldFixture::SetUp();
        world = World::create(game, "alpha", TileVector(256, 64));
        registerSpots();
        realm = world->realm;
        layers = realm->getLayers();
        ground = layers->getTileLayer(LayerType::Ground);
        for (LayerType type : {LayerType::Wall, LayerType::Ground}) {
            for (std::int32_t segment : realm->getLoader()->getSegments(0)) {
                layers->getTileLayer(type)->tiles[static_cast<std::uint32_t>(segment)];
            }
        }
        // The listener records the keys before it merges in answer, so calls shows what the event
        // was sent with and not the refusal keys a test adds. The functions look up calls, changes
        // and answer as globals of this script on each call, which is why a test can swap them by
        // assigning into the dictionary.
        script = vd::test::runScript(
            "calls = []\n"
            "changes = []\n"
            "answer = {}\n"
            "def listener(name):\n"
            "    def heard(d):\n"
            "        calls.append((name, d['entity'].id, list(d.keys())))\n"
            "        d.update(answer)\n"
            "    return heard\n"
            "def changed(layer, pos, current, new):\n"
            "    w = pos.getWorld()\n"
            "    changes.append((int(layer.type), w.x, w.y, current, new))\n");
        (*game->getEvents())["tile_changed"].listen(script["changed"]);
    }

    // The tile_changed listener sits on the game's events, so it is cleared while the game is
    // still there, before the base fixture takes its parts down.
    void TearDown() override
    {
        (*game->getEvents())["tile_changed"].clear();
        WorldFixture::TearDown();
    }

    // A 16-pixel-wide thing of the layer whose picture covers (x, y, width, height), with
    // both support events heard.
    boost::shared_ptr<Entity> thing(LayerType layer, float x, float y, int width, int height)
    {
        // The rock is taken out of the realm at once and added again at the end, so that the realm
        // meets it with its final picture, events and layer.
        boost::shared_ptr<Entity> made = rock(realm, Vector(x, y), 0);
        realm->remove(made);
        made->getRender()->getSprite().setTextureRect(sf::IntRect(0, 0, width, height));
        auto events = boost::make_shared<EventComponent>(EventDefinition());
        made->add(events);
        (*events)["can_remove_support"].listen(script["listener"]("can"));
        (*events)["remove_support"].listen(script["listener"]("remove"));
        // The layer is set while the entity is outside the realm. Adding it afterwards files it
        // under the new layer, as the has(diagonal) check in the first test shows.
        made->setLayer(static_cast<int>(layer));
        realm->add(made);
        return made;
    }

    TilePosition at(int x, int y) const { return TilePosition(x, y, realm->getRealmSize()); }

    std::string calls() const { return bp::extract<std::string>(bp::str(script["calls"]))(); }
    std::string changes() const { return bp::extract<std::string>(bp::str(script["changes"]))(); }
    // The text is evaluated as a Python expression, so it must be a dictionary literal. Its
    // entries are merged into the event dictionary when a support event is next heard.
    void answer(const std::string& code) { script["answer"] = bp::eval(bp::str(code)); }

    boost::shared_ptr<World> world;
    boost::shared_ptr<Realm> realm;
    boost::shared_ptr<LayerManager> layers;
    boost::shared_ptr<TileLayer> ground;
    bp::dict script;
};

}  // namespace

TEST_F(LayerManagerTest, SupportEventsReachTheEntitiesRestingAgainstTheTile)
{
    // Tile (10, 20) spans pixels 160..176 by 320..336.
    ground->setTile(at(10, 20), 5);
    auto above = thing(LayerType::Back, 160, 300, 16, 21);       // its column, just above
    auto beside = thing(LayerType::Item, 140, 325, 21, 4);       // its row, just left
    auto diagonal = thing(LayerType::Active, 140, 300, 14, 14);  // up-left, touching neither
    auto front = thing(LayerType::Fore, 160, 300, 16, 21);       // Fore is never asked
    // It stands exactly where the Back thing does, so its absence from the calls comes from its
    // layer alone.
    auto dropped = thing(LayerType::Dropped, 160, 300, 16, 21);
    ASSERT_TRUE(layers->getEntityLayer(LayerType::Active)->has(diagonal));

    EXPECT_TRUE(layers->canChangeTile(LayerType::Ground, at(10, 20), 0));
    const std::string canKeys =
        "['entity', 'layers', 'layer', 'tilePos', 'currentTileId', 'tileId', 'vertical', 'horizontal']";
    // The Back entity comes before the Item entity in the expected text, so the order of asking is
    // part of what is checked.
    EXPECT_EQ(calls(), "[('can', " + std::to_string(above->getId()) + ", " + canKeys + "), ('can', " +
                           std::to_string(beside->getId()) + ", " + canKeys + ")]");

    script["calls"] = bp::list();
    // An unforced removal sends remove_support only. No can_remove_support goes before it, so a
    // refusal has to come from the remove event itself.
    EXPECT_TRUE(layers->setTile(LayerType::Ground, at(10, 20), 0, false));
    const std::string removeKeys = "['entity', 'forced', 'layers', 'layer', 'tilePos', 'currentTileId', 'tileId', "
                                   "'vertical', 'horizontal']";
    EXPECT_EQ(calls(), "[('remove', " + std::to_string(above->getId()) + ", " + removeKeys + "), ('remove', " +
                           std::to_string(beside->getId()) + ", " + removeKeys + ")]");
    EXPECT_EQ(ground->getTile(at(10, 20)), 0u);
    (void)front;
    (void)dropped;
}

// The strips are the tile grown by half a tile at both ends of one axis. For tile (10, 20) the
// column starts at 20 * 16 - 8 = 312 and is 16 + 2 * 8 = 32 high; the row starts at 10 * 16 - 8 =
// 152 and is 32 wide. The 8 in the expected text is the Ground layer's number.
TEST_F(LayerManagerTest, TheDictionaryCarriesTheTileAndTheSupportRectangles)
{
    ground->setTile(at(10, 20), 5);
    thing(LayerType::Back, 160, 300, 16, 21);
    bp::dict seen = vd::test::runScript(
        "seen = []\n"
        "def look(d):\n"
        "    r = lambda x: (x.left, x.top, x.width, x.height)\n"
        "    w = d['tilePos'].getWorld()\n"
        "    seen.append((d['forced'], int(d['layer'].type), d['layers'] is not None, w.x, w.y,\n"
        "                 d['currentTileId'], d['tileId'], r(d['vertical']), r(d['horizontal'])))\n");
    auto entity = *layers->getEntityLayer(LayerType::Back)->getAll().begin();
    // This listener joins the recording one that thing() attached, and answer is still empty, so
    // nothing refuses the removal.
    boost::dynamic_pointer_cast<EventComponent>(entity->get(std::string("event")))->operator[]("remove_support").listen(
        seen["look"]);
    EXPECT_TRUE(layers->setTile(LayerType::Ground, at(10, 20), 0, true));
    EXPECT_EQ(bp::extract<std::string>(bp::str(seen["seen"]))(),
              "[(True, 8, True, 10, 20, 5, 0, (160.0, 312.0, 16.0, 32.0), (152.0, 320.0, 32.0, 16.0))]");
}

// The presence of a key refuses, whatever its value. The check before a change looks at "cancel"
// and the removal itself at "canceled".
TEST_F(LayerManagerTest, AnyRefusalKeyRefusesUnlessForced)
{
    ground->setTile(at(10, 20), 5);
    thing(LayerType::Back, 160, 300, 16, 21);
    script["changes"] = bp::list();

    // "cancel" with a false value still refuses.
    answer("{'cancel': False}");
    EXPECT_FALSE(layers->canChangeTile(LayerType::Ground, at(10, 20), 0));
    // Placing a tile is never checked.
    EXPECT_TRUE(layers->canChangeTile(LayerType::Ground, at(10, 20), 7));

    answer("{'canceled': False}");
    // A refused removal leaves no trace: the tile keeps its id 5 and tile_changed does not fire.
    EXPECT_FALSE(layers->setTile(LayerType::Ground, at(10, 20), 0, false));
    EXPECT_EQ(ground->getTile(at(10, 20)), 5u);
    EXPECT_EQ(changes(), "[]");

    // forced ignores "canceled".
    EXPECT_TRUE(layers->setTile(LayerType::Ground, at(10, 20), 0, true));
    EXPECT_EQ(ground->getTile(at(10, 20)), 0u);
    EXPECT_EQ(changes(), "[(8, 10, 20, 5, 0)]");
}

// The row strip of tile (255, 20) runs from 4072 to 4104, eight pixels past the realm's width of
// 4096, so it goes on at 0..8 on the other side. The first object covers 2..18 and is touched; the
// second starts at 40 and is not.
TEST_F(LayerManagerTest, AnObjectAcrossTheSeamIsAsked)
{
    // Tile (255, 20) is the realm's last column, 4080..4096; the object stands at x 2.
    ground->setTile(at(255, 20), 5);
    auto across = thing(LayerType::Back, 2, 322, 16, 10);
    auto far = thing(LayerType::Back, 40, 322, 16, 10);
    EXPECT_TRUE(layers->canChangeTile(LayerType::Ground, at(255, 20), 0));
    EXPECT_EQ(calls(),
              "[('can', " + std::to_string(across->getId()) +
                  ", ['entity', 'layers', 'layer', 'tilePos', 'currentTileId', 'tileId', 'vertical', 'horizontal'])]");
    (void)far;
}

TEST_F(LayerManagerTest, TileChangedCarriesTheLayerThePositionAndBothIds)
{
    auto above = thing(LayerType::Back, 160, 300, 16, 21);
    // Placing: no support event, the old id in the event, true.
    EXPECT_TRUE(layers->setTile(LayerType::Ground, at(10, 20), 9, false));
    EXPECT_TRUE(layers->setTile(LayerType::Wall, at(10, 20), 4, false));
    // The same id again still runs every step.
    EXPECT_TRUE(layers->setTile(LayerType::Ground, at(10, 20), 9, false));
    // The entries are layer number, column, row, old id and new id, with 8 for Ground and 4 for
    // Wall. The last one, 9 to 9, shows that an unchanged id is still announced.
    EXPECT_EQ(changes(), "[(8, 10, 20, 0, 9), (4, 10, 20, 0, 4), (8, 10, 20, 9, 9)]");
    EXPECT_EQ(calls(), "[]");
    (void)above;
}

TEST_F(LayerManagerTest, AWriteTheLayerWouldIgnoreAnswersFalseAndFiresNothing)
{
    thing(LayerType::Back, 160, 300, 16, 21);
    // A row below the realm, and a segment of a region that is not loaded.
    ground->tiles.erase(at(10, 20).segment);
    // Three ways to miss: row 64 is one past the last row 63, the segment of (10, 20) was just
    // erased, and a default position names no tile. Being forced does not help, because the answer
    // is about whether the tile can be written and not about refusals.
    for (const TilePosition& position : {at(10, 64), at(10, 20), TilePosition()}) {
        EXPECT_FALSE(layers->setTile(LayerType::Ground, position, 0, true));
        EXPECT_FALSE(layers->setTile(LayerType::Ground, position, 3, false));
    }
    EXPECT_EQ(changes(), "[]");
    EXPECT_EQ(calls(), "[]");
}

TEST_F(LayerManagerTest, LayersThatHoldNoTilesAreRefused)
{
    vd::test::LogCapture log;
    EXPECT_THROW(layers->setTile(LayerType::Back, at(10, 20), 0, false), BasicException);
    EXPECT_THROW(layers->canChangeTile(LayerType::WallAndGround, at(10, 20), 0), BasicException);
    EXPECT_EQ(changes(), "[]");

    bp::dict ns = vd::test::runScript("");
    ns["layers"] = layers;
    ns["pos"] = at(10, 20);
    // From Python the same refusal is a ValueError naming the layer's number for setTile, while
    // canChangeTile raises a KeyError for the combined layer.
    bp::exec("from vardo.world.realm import Layer\n"
             "errors = []\n"
             "for layer in (Layer.Back, Layer.BG1, Layer.Dropped):\n"
             "    try:\n"
             "        layers.setTile(layer, pos, 0)\n"
             "    except ValueError as error:\n"
             "        errors.append(str(error))\n"
             "try:\n"
             "    layers.canChangeTile(Layer.WallAndGround, pos, 0)\n"
             "except KeyError:\n"
             "    errors.append('missing')\n",
             ns, ns);
    EXPECT_EQ(bp::extract<std::string>(bp::str(ns["errors"]))(),
              "['Layer 5 holds no tiles', 'Layer 3 holds no tiles', 'Layer 10 holds no tiles', 'missing']");
}

TEST_F(LayerManagerTest, OpenAirAndDistanceFromATile)
{
    // Rows above the ground level may be open to the sky.
    auto high = boost::make_shared<LayerManager>(game, realm->getRealmSize(), 20);
    // The level row itself does not count as above. With the level at 20, row 19 is open and row
    // 20 is not, since rows are numbered downwards.
    EXPECT_FALSE(high->isOpenAir(at(3, 20)));
    EXPECT_TRUE(high->isOpenAir(at(3, 19)));
    EXPECT_FALSE(high->isOpenAir(TilePosition()));

    auto entity = thing(LayerType::Back, 0, 0, 16, 16);
    // The picture's centre (8, 8) to the centre of tile (255, 0), (4088, 8): 16 the short way.
    EXPECT_FLOAT_EQ(layers->distanceFromTile(entity, Vector(4085, 3)), 16.0f);
    // The point is first taken to its tile: 4085 / 16 gives column 255, whose centre is 4088. The
    // direct way from 8 is 4080 pixels, the way across the seam 4096 - 4080 = 16. A point above
    // the realm has no tile, so it counts as infinitely far and loses any comparison of distances.
    EXPECT_EQ(layers->distanceFromTile(entity, Vector(10, -16)), std::numeric_limits<float>::max());
}

TEST_F(LayerManagerTest, TheLayersComeInDrawingOrder)
{
    std::string order;
    for (const boost::shared_ptr<Layer>& layer : layers->getOrdered()) {
        order += std::to_string(static_cast<int>(layer->getType())) + " ";
    }
    // Layer numbers are not the drawing order: 3 is drawn first and 1 third, and only from 4 on do
    // the two agree.
    EXPECT_EQ(order, "3 2 1 4 5 6 7 8 9 10 ");
}
