/*
 * Checks the component that shows an entity's image: which files it picks, how it moves, flips,
 * changes frames and trails, what it writes to streams and how it returns to saved steps. Most
 * tests write small PNG files, build a component from a definition and read the outcome back
 * through its getters. A position is that of the origin, not of the corner: with origin (8, 16) a
 * component at (100, 200) has its top left at (92, 184). Two flags run through the tests, changed
 * and dirty, and they are cleared separately before a step whose effect on them is checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/Image.hpp>

#include "support/Components.h"
#include "support/LogCapture.h"
#include "support/Python.h"
#include "support/TempFolder.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/RenderDefinition.h"
#include "vd/render/RenderSystem.h"
#include "vd/render/Texture.h"
#include "vd/render/TextureCache.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;
using vd::AnimationFrame;
using vd::Rect;
using vd::RenderComponent;
using vd::RenderDefinition;
using vd::Vector;

namespace {

using Bytes = std::vector<unsigned char>;

// A separate copy that a test can cut or alter before feeding it back through streamOf.
Bytes bytesOf(const vd::DataStream& stream)
{
    return Bytes(stream.data(), stream.data() + stream.size());
}

// Reading uses a stream up, so tests that read the same record several times build a new one from
// the bytes each time.
vd::DataStream streamOf(const Bytes& bytes)
{
    vd::DataStream stream;
    stream.append(bytes.data(), bytes.size());
    return stream;
}

// Appends the little-endian bytes of a float.
void put(Bytes& bytes, float value)
{
    unsigned char raw[4];
    std::memcpy(raw, &value, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
}

// Images in a fresh working folder's "mods", and an empty texture cache around each test.
class RenderComponentTest : public testing::Test {
protected:
    void SetUp() override { vd::TextureCache::instance()->clean(); }
    void TearDown() override { vd::TextureCache::instance()->clean(); }

    // The folders are made first, as saving an image does not create them. A failed ASSERT leaves
    // only this function, not the test that called it.
    static void writeImage(const std::string& path, unsigned width, unsigned height)
    {
        sf::Image image;
        image.create(width, height, sf::Color::Red);
        fs::create_directories(fs::path(path).parent_path());
        ASSERT_TRUE(image.saveToFile(path));
    }

    // A component as the render system makes it.
    static boost::shared_ptr<RenderComponent> make(const RenderDefinition& definition)
    {
        auto image = vd::TextureCache::getAbsolute(definition.image);
        // Without an icon file the image stands in for the icon, so the icon texture is not left
        // empty.
        auto icon = definition.icon.empty() ? image : vd::TextureCache::getAbsolute(definition.icon);
        return boost::make_shared<RenderComponent>(definition, image, icon);
    }

    // A 32 x 32 image with two frames side by side on a 64 x 32 sheet.
    boost::shared_ptr<RenderComponent> sheet(Vector origin = Vector())
    {
        // The file has to exist before make loads it. Only the first frame takes the origin given;
        // the second has none, which the frame test relies on.
        writeImage("mods/pkg/sheet.png", 64, 32);
        RenderDefinition definition("mods/pkg/sheet.png");
        definition.data.frames.emplace_back(0, 0, 32, 32, origin);
        definition.data.frames.emplace_back(32, 0, 32, 32);
        return make(definition);
    }

    // As a member it exists before SetUp runs and is removed only after TearDown, so the cache is
    // emptied while the files are still there.
    vd::test::TempFolder folder;
};

TEST_F(RenderComponentTest, TheDefinitionFindsTheSiblingImagesThatExist)
{
    // The definition looks for siblings on disk while it is constructed, so the files are written
    // first.
    writeImage("mods/pkg/sword.png", 4, 4);
    writeImage("mods/pkg/sword_icon.png", 2, 2);
    // Another extension is no sibling.
    writeImage("mods/pkg/sword_wicon.bmp", 2, 2);
    RenderDefinition definition("mods/pkg/sword.png");
    EXPECT_EQ(definition.image, "mods/pkg/sword.png");
    EXPECT_EQ(definition.icon, "mods/pkg/sword_icon.png");
    EXPECT_EQ(definition.wicon, "");
    EXPECT_EQ(definition.mask, "");
    EXPECT_EQ(definition.scale, Vector(1, 1));
    EXPECT_EQ(definition.color, sf::Color(0, 0, 0, 0));

    auto sword = make(definition);
    EXPECT_EQ(sword->getIconPath(), "mods/pkg/sword_icon.png");
    // The fallbacks form a chain: with no world icon the icon is used, and with no mask file the
    // image is its own mask.
    EXPECT_EQ(sword->getWorldIconPath(), "mods/pkg/sword_icon.png");
    EXPECT_EQ(sword->getWorldIconTexture(), sword->getIconTexture());
    EXPECT_EQ(sword->getIconSize(), vd::PixelVector(2, 2));
    EXPECT_EQ(sword->getMask(), sword->getTexture());

    writeImage("mods/pkg/axe.png", 4, 4);
    writeImage("mods/pkg/axe_mask.png", 4, 4);
    // A bare file name is looked up in the folder of the second path, which gives
    // mods/pkg/axe.png. That file itself need not exist.
    auto axe = make(RenderDefinition("axe.png", "mods/pkg/axe.ce"));
    EXPECT_EQ(axe->getImagePath(), "mods/pkg/axe.png");
    EXPECT_EQ(axe->getIconPath(), "mods/pkg/axe.png");
    EXPECT_EQ(axe->getMask()->getPath(), fs::path("mods/pkg/axe_mask.png"));
}

TEST_F(RenderComponentTest, ANewComponentShowsItsFirstFrameWithTheDefinitionsLook)
{
    writeImage("mods/pkg/rock.png", 24, 8);
    RenderDefinition definition("mods/pkg/rock.png");
    definition.scale = Vector(2, 3);
    definition.flipY = true;
    definition.rotation = 45;
    auto rock = make(definition);
    // Sprite data without rectangles gets one of the whole image.
    ASSERT_EQ(rock->getSpriteData().frames.size(), 1u);
    EXPECT_EQ(rock->getSpriteData().frames[0], vd::Frame(0, 0, 24, 8));
    EXPECT_EQ(rock->getFrameIndex(), 0);
    EXPECT_EQ(rock->getSize(), vd::PixelVector(24, 8));
    // (-1, -1) is the position of a component that has not been placed yet.
    EXPECT_EQ(rock->getPosition(), Vector(-1, -1));
    EXPECT_EQ(rock->getSprite().getPosition(), sf::Vector2f(-1, -1));
    // The vertical flip is kept as a negative scale, so the 3 of the definition comes back as -3.
    EXPECT_EQ(rock->getScale(), Vector(2, -3));
    EXPECT_TRUE(rock->getFlipY());
    EXPECT_EQ(rock->getRotation(), 45);
    // Colour (0, 0, 0, 0) is "not set"; anything else, even nearly nothing, is applied.
    EXPECT_EQ(rock->getColor(), sf::Color::White);
    definition.color = sf::Color(0, 0, 0, 1);
    EXPECT_EQ(make(definition)->getColor(), sf::Color(0, 0, 0, 1));
}

TEST_F(RenderComponentTest, PositionsWrapIntoTheRealmWhateverTheDistance)
{
    struct Case {
        float x;
        std::uint32_t wrap;
        float expected;
    };
    // More than one turn has to be taken off or added: 12293 is 3 x 4096 + 5, and -8187 + 2 x 4096
    // is 5 as well. A position equal to the width becomes 0, and width 0 leaves the value alone.
    const Case cases[] = {
        {-250, 100, 50}, {250, 100, 50},  {-150, 100, 50}, {150, 100, 50}, {100, 100, 0},   {0, 100, 0},
        {99.5f, 100, 99.5f}, {-0.5f, 100, 99.5f}, {12293, 4096, 5}, {-8187, 4096, 5}, {-250, 0, -250},
    };
    RenderComponent render;
    for (const Case& c : cases) {
        render.setPosition(c.x, 10, c.wrap);
        EXPECT_EQ(render.getPosition(), Vector(c.expected, 10)) << c.x << " in " << c.wrap;
        // Another y than above, so the check cannot pass on what setPosition left behind.
        render.setVolatilePosition(c.x, 20, c.wrap);
        EXPECT_EQ(render.getPosition(), Vector(c.expected, 20)) << c.x << " in " << c.wrap;
    }

    vd::test::LogCapture log;
    render.setPosition(7, 8, 0);
    // Cleared here so that a refused position which still marked the component would be noticed.
    render.clearChanged();
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        render.setPosition(bad, 1, 100);
        render.setPosition(1, -bad, 0);
        render.setVolatilePosition(bad, 1, 0);
    }
    EXPECT_EQ(render.getPosition(), Vector(7, 8));
    EXPECT_FALSE(render.hasChanged());
    // Two bad values times three calls. Minus NaN is still NaN, so the second call is refused in
    // both rounds.
    EXPECT_EQ(log.find("non-finite position").size(), 6u);
}

// Records what a listener is told. The component gets a plain pointer to this object as context,
// so it must stay at its address for as long as the handle is connected.
struct Moves {
    std::vector<std::pair<Rect, Rect>> seen;
    RenderComponent::MoveListeners::Handle handle;
    bool dropDuringCall = false;

    static void moved(void* context, RenderComponent&, const Rect& from, const Rect& to)
    {
        auto* self = static_cast<Moves*>(context);
        self->seen.emplace_back(from, to);
        if (self->dropDuringCall) {
            // Lets go of the listener while it is being called, which the walk over the listeners
            // has to survive.
            self->handle.release();
        }
    }
};

TEST_F(RenderComponentTest, EveryMoveIsToldToTheListenersAndOnMoveAlsoWhenNothingMoved)
{
    auto render = sheet(Vector(8, 16));
    Moves first;
    Moves second;
    first.handle = render->addMoveListener(&Moves::moved, &first);
    second.handle = render->addMoveListener(&Moves::moved, &second);
    second.dropDuringCall = true;
    bp::dict ns = vd::test::runScript("moves = []\ndef moved(c, a, b): moves.append((a.left, b.left))\n");
    render->getOnMove().listen(ns["moved"]);

    render->setPosition(100, 200, 0);
    render->clearChanged();
    // The same place again still marks the component as changed and calls the listeners, but does
    // not count as moved.
    render->setPosition(100, 200, 0);
    EXPECT_TRUE(render->hasChanged());
    EXPECT_FALSE(render->hasMoved());

    ASSERT_EQ(first.seen.size(), 2u);
    // The old rectangle comes from the unplaced position: (-1, -1) minus the origin (8, 16) is
    // (-9, -17).
    EXPECT_EQ(first.seen[0].first, Rect(-9, -17, 32, 32));
    EXPECT_EQ(first.seen[0].second, Rect(92, 184, 32, 32));
    EXPECT_EQ(first.seen[1].first, first.seen[1].second);
    // Called once, the call in which it dropped its handle.
    EXPECT_EQ(second.seen.size(), 1u);
    EXPECT_EQ(render->getMoveListeners().size(), 1u);
    EXPECT_EQ(bp::len(ns["moves"]), 2);

    // A quiet move is reported once, whole, by applyMove.
    render->setVolatilePosition(130, 200, 0);
    render->applyMove();
    EXPECT_EQ(first.seen.back().first.left, 92);
    EXPECT_EQ(first.seen.back().second.left, 122);
    EXPECT_EQ(render->getPreviousPosition(), Vector(100, 200));
}

TEST_F(RenderComponentTest, AListenerDroppingTheLastReferenceEndsTheMove)
{
    struct Dropper {
        boost::shared_ptr<RenderComponent>* owner;
        RenderComponent::MoveListeners::Handle handle;

        static void moved(void* context, RenderComponent&, const Rect&, const Rect&)
        {
            // Frees the only owning pointer, so the component is destroyed in the middle of its
            // own setPosition. That call may touch none of its members afterwards.
            static_cast<Dropper*>(context)->owner->reset();
        }
    };
    auto render = sheet(Vector(8, 16));
    Moves older;
    older.handle = render->addMoveListener(&Moves::moved, &older);
    Dropper dropper{&render, {}};
    dropper.handle = render->addMoveListener(&Dropper::moved, &dropper);
    // The shared pointer becomes null during the call, so the call goes through a raw pointer,
    // which must not be used again after it.
    RenderComponent* raw = render.get();
    raw->setPosition(100, 200, 0);
    EXPECT_FALSE(render);
    // The listener added last is called first: it ends the component before the older one gets its
    // turn. Both handles must then know that their list is gone.
    EXPECT_TRUE(older.seen.empty());
    EXPECT_FALSE(older.handle.connected());
    EXPECT_FALSE(dropper.handle.connected());
}

TEST_F(RenderComponentTest, TheSpriteRoundsXHalvesUpAndYHalvesAwayFromZero)
{
    struct Case {
        float x, y;
        sf::Vector2f shown;
    };
    // For x the rule is floor(x + 0.5), so -2.5 gives -2 and -0.5 gives 0. For y halves go
    // outwards, so -2.5 gives -3.
    const Case cases[] = {
        {-2.5f, -2.5f, {-2, -3}}, {2.5f, 2.5f, {3, 3}}, {0.49f, -0.49f, {0, 0}}, {-0.5f, 0.5f, {0, 1}},
        {10.2f, -7.6f, {10, -8}},
    };
    RenderComponent render;
    render.setPosition(1.25f, 2.75f, 0);
    for (const Case& c : cases) {
        render.setSpritePosition(c.x, c.y);
        EXPECT_EQ(render.getSprite().getPosition(), c.shown) << c.x << ", " << c.y;
    }
    // Only the sprite is rounded; the component keeps its exact position.
    EXPECT_EQ(render.getPosition(), Vector(1.25f, 2.75f));
}

TEST_F(RenderComponentTest, FlipsKeepTheRectangleCoveredAndOnlyTheVerticalOneMarksDirty)
{
    vd::test::HostRole host;
    auto render = sheet();
    render->setPosition(100, 50, 0);
    render->clean();
    render->clearChanged();

    render->flipX(true);
    // A scale of -1 draws to the left of the position, so the position moves on by the width, 100
    // + 32 = 132, and the picture still covers 100 to 132.
    EXPECT_EQ(render->getPosition().x, 132);
    EXPECT_EQ(render->getRect().left, 132);
    EXPECT_EQ(render->getScale(), Vector(-1, 1));
    EXPECT_TRUE(render->hasChanged());
    EXPECT_FALSE(render->getDirtyFlag());
    // Asking for the flip that is already set must not move the position a second time.
    render->flipX(true);
    EXPECT_EQ(render->getPosition().x, 132);
    render->flipX(false);
    EXPECT_EQ(render->getPosition().x, 100);

    render->clearChanged();
    render->flipY(true);
    // The same shift by the height: 50 + 32 = 82. This flip sets the dirty flag and leaves the
    // changed flag, the reverse of the horizontal one.
    EXPECT_EQ(render->getPosition().y, 82);
    EXPECT_TRUE(render->getDirtyFlag());
    EXPECT_FALSE(render->hasChanged());

    // Facing: images face right, a point to the left flips them; across the seam the
    // other way round is shorter.
    render->setPosition(500, 0, 0);
    // The centre lies at 500 + 16 = 516, so 506 is to the left although it is right of the
    // position.
    render->faceDirection(Vector(506, 0), 0);
    EXPECT_TRUE(render->getFlipX());
    const float center = render->getCenter().x;
    render->faceDirection(Vector(center + 10, 0), 0);
    EXPECT_FALSE(render->getFlipX());
    // In a realm 1000 wide, 600 to the left is 400 to the right, so it stays unflipped. With 400
    // to the left the direct way is shorter, and it flips.
    render->faceDirection(Vector(render->getCenter().x - 600, 0), 1000);
    EXPECT_FALSE(render->getFlipX());
    render->faceDirection(Vector(render->getCenter().x - 400, 0), 1000);
    EXPECT_TRUE(render->getFlipX());
}

TEST_F(RenderComponentTest, FramesOutsideTheRectanglesOrAlreadyShownChangeNothing)
{
    auto render = sheet(Vector(4, 4));
    EXPECT_EQ(render->getOrigin(), Vector(4, 4));
    render->setFrame(AnimationFrame("walk", 1, 100));
    EXPECT_EQ(render->getFrame(), "walk");
    EXPECT_EQ(render->getSprite().getTextureRect(), sf::IntRect(32, 0, 32, 32));
    // A rectangle without origin keeps the sprite's.
    EXPECT_EQ(render->getOrigin(), Vector(4, 4));
    // The index is the one already shown, so the whole request is dropped, its name included.
    render->setFrame(AnimationFrame("again", 1, 100));
    EXPECT_EQ(render->getFrame(), "walk");
    // 2 is the first index past the two rectangles. 0xFFFFFFFF would be -1 as a signed number and
    // must not pass as smaller than the count.
    for (std::uint32_t index : {2u, 0xFFFFFFFFu}) {
        render->setFrame(AnimationFrame("beyond", index, 100));
        EXPECT_EQ(render->getFrameIndex(), 1);
        EXPECT_EQ(render->getFrame(), "walk");
    }
}

TEST_F(RenderComponentTest, TheTrailKeepsCopiesAtItsIntervalAndMovesThemAcrossTheSeam)
{
    RenderComponent render;
    render.setTrail(3, 2);
    for (int x = 1; x <= 5; ++x) {
        render.getSprite().setPosition(static_cast<float>(x), 0);
        render.updateTrail();
    }
    // New copies go in at the front and the oldest drop off the back: after positions 1 to 5 three
    // remain, from 5 down to 3.
    ASSERT_EQ(render.getTrail().size(), 3u);
    EXPECT_EQ(render.getTrail().front().getPosition().x, 5);
    EXPECT_EQ(render.getTrail().back().getPosition().x, 3);

    // With 0 as the second argument the trail is emptied and stays so, however often it is
    // updated.
    render.setTrail(3, 0);
    for (int i = 0; i < 10; ++i) {
        render.updateTrail();
    }
    EXPECT_TRUE(render.getTrail().empty());

    render.setTrail(1, 2);
    render.getSprite().setPosition(800, 0);
    render.updateTrail();
    render.getStates().blendMode = sf::BlendAdd;
    // Without a target nothing is drawn, but the sprite and its trail are placed as for a real
    // draw.
    render.renderAt(nullptr, 100, 0, 512);
    EXPECT_EQ(render.getTrail().front().getPosition().x, 800 - 1024);
    EXPECT_EQ(render.getSprite().getPosition().x, 100);
    // The render states are for one draw only.
    EXPECT_EQ(render.getStates().blendMode, sf::BlendAlpha);
    // Drawing at the same place again leaves the copy where the first draw put it: the shift
    // across the seam is not repeated.
    render.renderAt(nullptr, 100, 0, 512);
    EXPECT_EQ(render.getTrail().front().getPosition().x, 800 - 1024);
}

TEST_F(RenderComponentTest, BothStreamFormsWriteTheUnflippedTopLeftByteForByte)
{
    auto render = sheet(Vector(8, 16));
    render->setPosition(100, 200, 0);

    Bytes network;
    // The network form starts with the origin, then the top left corner: 100 - 8 = 92 and 200 - 16
    // = 184. The file form has these two pairs the other way round.
    put(network, 8);
    put(network, 16);
    put(network, 92);
    put(network, 184);
    network.insert(network.end(), {255, 255, 255, 255});
    put(network, 0);
    put(network, 1);
    put(network, 1);
    // These ten bytes start at offset 32 with the horizontal flip. Offset 37 is the low byte of
    // the frame index, and the last byte belongs to the empty shown-image marker.
    network.insert(network.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    Bytes file;
    put(file, 92);
    put(file, 184);
    put(file, 8);
    put(file, 16);
    file.insert(file.end(), {0, 0, 0, 0, 0, 0});

    for (bool flipped : {false, true}) {
        render->flipX(flipped);
        vd::DataStream packed;
        render->pack(packed);
        Bytes expected = network;
        if (flipped) {
            // The scale carries the flip; the position does not.
            expected[27] = 0xBF;
            expected[32] = 1;
        }
        EXPECT_EQ(bytesOf(packed), expected) << flipped;
        vd::DataStream written;
        render->write(written);
        expected = file;
        // The file form has four floats, 16 bytes, before its horizontal flip and carries no
        // scale.
        expected[16] = flipped ? 1 : 0;
        EXPECT_EQ(bytesOf(written), expected) << flipped;
    }
}

TEST_F(RenderComponentTest, AFreshComponentShowsWhatAFlippedSenderShowed)
{
    auto sender = sheet(Vector(8, 16));
    sender->setPosition(100, 200, 0);
    sender->setFrame(AnimationFrame(1, 0));
    sender->flipX(true);
    sender->flipY(true);
    sender->setRotation(30);
    vd::DataStream packed;
    sender->pack(packed);

    // Starting flipped as well as unflipped makes sure that the record sets the flip and does not
    // toggle it, and that the corner is turned into the right position both times.
    for (bool receiverFlipped : {false, true}) {
        auto receiver = sheet(Vector(8, 16));
        receiver->flipX(receiverFlipped);
        vd::DataStream stream = streamOf(bytesOf(packed));
        receiver->unpack(stream);
        EXPECT_EQ(receiver->getRect(), sender->getRect()) << receiverFlipped;
        EXPECT_EQ(receiver->getPosition(), sender->getPosition());
        EXPECT_EQ(receiver->getScale(), sender->getScale());
        EXPECT_EQ(receiver->getFrameIndex(), 1);
        EXPECT_TRUE(receiver->getFlipX());
        EXPECT_TRUE(receiver->getFlipY());
        EXPECT_EQ(receiver->getRotation(), 30);
    }

    vd::DataStream saved;
    sender->write(saved);
    auto loaded = sheet(Vector(8, 16));
    loaded->read(saved, 1);
    EXPECT_EQ(loaded->getPosition(), sender->getPosition());
    EXPECT_EQ(loaded->getFrameIndex(), 1);
    EXPECT_TRUE(loaded->getFlipX() && loaded->getFlipY());

    auto plain = sheet(Vector(8, 16));
    plain->setPosition(40, 50, 0);
    vd::DataStream plainSaved;
    plain->write(plainSaved);
    auto plainLoaded = sheet(Vector(8, 16));
    plainLoaded->read(plainSaved, 1);
    EXPECT_EQ(plainLoaded->getPosition(), Vector(40, 50));
    // Loading sets the previous position along with the current one, so it does not stay at the
    // unplaced (-1, -1).
    EXPECT_EQ(plainLoaded->getPreviousPosition(), Vector(40, 50));
}

TEST_F(RenderComponentTest, RecordsWithNonFinitePlacesOrCutShortAreIgnored)
{
    auto render = sheet(Vector(8, 16));
    render->setPosition(100, 200, 0);
    vd::DataStream good;
    render->pack(good);
    const Bytes packed = bytesOf(good);

    vd::test::LogCapture log;
    // Offsets of the two origin floats and the two corner floats. One bad value rejects the whole
    // record, so even an origin read before it must not stick.
    for (std::size_t at : {0u, 4u, 8u, 12u}) {
        Bytes bad = packed;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        std::memcpy(&bad[at], &nan, 4);
        vd::DataStream stream = streamOf(bad);
        render->unpack(stream);
        EXPECT_EQ(render->getPosition(), Vector(100, 200)) << at;
        EXPECT_EQ(render->getOrigin(), Vector(8, 16)) << at;
    }
    // Thirty bytes end inside the vertical scale at 28 to 31, after the position was read in full;
    // that position must not be applied either. The ten bytes below end within the file form's
    // third float.
    vd::DataStream cut = streamOf(Bytes(packed.begin(), packed.begin() + 30));
    render->unpack(cut);
    vd::DataStream cutFile = streamOf(Bytes(packed.begin(), packed.begin() + 10));
    render->read(cutFile, 1);
    EXPECT_EQ(render->getPosition(), Vector(100, 200));
    // Four records with a NaN and two cut short.
    EXPECT_EQ(log.find("was ignored").size(), 6u);

    // A frame index outside the rectangles is ignored; the rest applies.
    Bytes beyond = packed;
    // The low byte of the frame index, which makes it 5 where only 0 and 1 exist.
    beyond[37] = 5;
    vd::DataStream stream = streamOf(beyond);
    render->unpack(stream);
    EXPECT_EQ(render->getFrameIndex(), 0);
}

TEST_F(RenderComponentTest, TheShownImageMarkerTravelsWithOneNetworkFormOnly)
{
    vd::test::HostRole host;
    writeImage("mods/pkg/gem.png", 16, 16);
    writeImage("mods/pkg/gem_icon.png", 8, 8);
    writeImage("mods/pkg/gem_wicon.png", 4, 4);
    auto gem = make(RenderDefinition("mods/pkg/gem.png"));
    // Starts from a cleared flag, so the dirty flag checked next comes from showing the world
    // icon.
    gem->clean();
    gem->showWorldIcon();
    EXPECT_TRUE(gem->getDirtyFlag());
    // The marker is a short text: 1 for the image, 2 for the icon, 3 for the world icon. Empty
    // means there is nothing to tell the other side.
    EXPECT_EQ(gem->getShownImage(), "3");
    EXPECT_EQ(gem->getSize(), vd::PixelVector(4, 4));
    vd::DataStream first;
    gem->pack(first);

    auto peer = make(RenderDefinition("mods/pkg/gem.png"));
    peer->unpack(first);
    EXPECT_EQ(peer->getShownTexture(), peer->getWorldIconTexture());

    // Cleaning drops the marker but not the picture shown, so the next form ends in a zero length.
    gem->clean();
    EXPECT_EQ(gem->getShownImage(), "");
    vd::DataStream second;
    gem->pack(second);
    EXPECT_EQ(bytesOf(second).back(), 0);

    gem->showImage();
    EXPECT_EQ(gem->getShownImage(), "1");
    EXPECT_EQ(gem->getSize(), vd::PixelVector(16, 16));
    gem->showIcon();
    EXPECT_EQ(gem->getShownImage(), "2");
    EXPECT_EQ(gem->getSize(), vd::PixelVector(8, 8));
}

TEST_F(RenderComponentTest, RestoreGoesBackToASavedStepAndThawsAfterwards)
{
    vd::test::HostRole host;
    auto render = sheet();
    render->setPosition(10, 10, 0);
    // Step 5 holds (10, 10) unflipped, with the previous position still unset. Step 6 is saved
    // after the flip.
    render->save(5);
    render->setPosition(20, 10, 0);
    render->flipX(true);
    render->save(6);
    render->setPosition(90, 10, 0);

    vd::test::LogCapture log;
    // Step 4 was not saved: nothing changes and nothing is logged.
    render->restore(4);
    EXPECT_EQ(render->getPosition(), Vector(90, 10));
    EXPECT_TRUE(log.records().empty());

    render->restore(5);
    EXPECT_EQ(render->getPreviousPosition(), Vector(-1, -1));
    // The saved step was unflipped: the flip back moves the position.
    EXPECT_EQ(render->getPosition(), Vector(10 - 32, 10));
    EXPECT_FALSE(render->getFlipX());
    EXPECT_EQ(log.find("Restoring position to: (10, 10)").size(), 1u);
    EXPECT_EQ(render->getHistory().size(), 1u);
    // Changes are held back only during the restore. The rotation below marks the component dirty
    // again, which it could not do if it were still frozen.
    EXPECT_FALSE(render->isFrozen());
    render->clean();
    render->setRotation(3);
    EXPECT_TRUE(render->getDirtyFlag());
}

TEST_F(RenderComponentTest, ValidateWantsTheImageAndTheIconFiles)
{
    writeImage("mods/pkg/a.png", 2, 2);
    writeImage("mods/pkg/b.png", 2, 2);
    writeImage("mods/pkg/b_icon.png", 2, 2);
    vd::test::LogCapture log;
    EXPECT_TRUE(make(RenderDefinition("mods/pkg/b.png"))->validate());
    EXPECT_TRUE(log.records().empty());
    // For drawing the image stands in for a missing icon, but validation insists on an icon file
    // of its own.
    EXPECT_FALSE(make(RenderDefinition("mods/pkg/a.png"))->validate());
    EXPECT_EQ(log.find("Icon path does not exist: ").size(), 1u);

    // Built while the files exist, then they are deleted: validation looks at the disk, not at the
    // textures already loaded. Both paths are reported, so the first miss does not end the check.
    auto gone = make(RenderDefinition("mods/pkg/b.png"));
    fs::remove("mods/pkg/b.png");
    fs::remove("mods/pkg/b_icon.png");
    EXPECT_FALSE(gone->validate());
    EXPECT_EQ(log.find("Image path does not exist: mods/pkg/b.png").size(), 1u);
    EXPECT_EQ(log.find("Icon path does not exist: mods/pkg/b_icon.png").size(), 1u);
}

TEST_F(RenderComponentTest, TheRenderSystemBuildsRenderComponentsFromRenderDefinitions)
{
    writeImage("mods/pkg/tree.png", 8, 8);
    vd::RenderSystem system(false);
    bp::object definition(RenderDefinition("mods/pkg/tree.png"));
    // Id 0 marks a prototype: it gets a render component, but the system does not list it. The
    // entity with id 300 below is listed.
    auto prototype = boost::make_shared<vd::Entity>("tree", 0, nullptr);
    // The component name is accepted with a capital as well as in lower case.
    system.create(prototype, "Render", definition);
    ASSERT_TRUE(prototype->getRender());
    EXPECT_EQ(prototype->getRender()->getSize(), vd::PixelVector(8, 8));
    EXPECT_TRUE(system.getComponents().empty());

    auto tree = boost::make_shared<vd::Entity>("tree", 300, nullptr);
    system.create(tree, "render", definition);
    ASSERT_EQ(system.getComponents().size(), 1u);
    EXPECT_EQ(system.getComponents().begin()->second, tree->getRender());
    EXPECT_EQ(tree->getPosition(), Vector(-1, -1));

    EXPECT_THROW(system.create(tree, "render", bp::object(3)), bp::error_already_set);
    // The exception leaves Python's error indicator set. It is cleared here so that the script
    // below does not start with an old error pending.
    PyErr_Clear();

    bp::dict ns = vd::test::runScript("def resized(w, h): pass\n");
    system.getOnResize().listen(ns["resized"]);
    system.remove(tree);
    EXPECT_TRUE(system.getComponents().empty());
    // Lists the component the entity already has, so that clear has something to drop. Clear also
    // lets go of the resize listeners.
    system.add(tree);
    system.clear();
    EXPECT_TRUE(system.getComponents().empty());
    EXPECT_TRUE(system.getOnResize().empty());
}

}  // namespace
