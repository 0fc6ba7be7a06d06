#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <boost/make_shared.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderTexture.hpp>

#include "support/Images.h"
#include "support/LogCapture.h"
#include "support/XWindow.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/RealmSize.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/RenderSystem.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TileSystem.h"

using namespace vd;

namespace {

// 256 by 64 tiles: 16 segment columns of 4 segments.
const RealmSize REALM(PixelVector(4096, 1024));
constexpr unsigned FRAMES = 20;
// Overlay frames are opaque only in this many columns on their left.
constexpr unsigned OVERLAY_WIDTH = 4;

// The colour of a frame of a kind: red, blue or white kinds, the frame in the green.
sf::Color colour(int kind, unsigned frame)
{
    const auto green = static_cast<sf::Uint8>(10 * frame);
    switch (kind) {
    case 1:
        return sf::Color(250, green, 0);
    case 2:
        return sf::Color(0, green, 250);
    default:
        return sf::Color(120, green, 120);
    }
}

// Draws tile layers into a render texture as the render system's second pass would. Every
// segment of the realm is loaded unless a test releases one.
class TileLayerGlTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(test::holdDisplay());
        NetworkManager::setStandalone(false);
        target = boost::make_shared<sf::RenderTexture>();
        ASSERT_TRUE(target->create(128, 128));
        // Priority 2 draws over its neighbours of priority 1; kinds 2 and 3 share a
        // priority, and kind 3's pictures reach 4 pixels beyond each side of their cell.
        addKind(1, 2, FRAMES);
        addKind(2, 1, FRAMES);
        addKind(3, 1, FRAMES, Vector(4, 0));
        layer = makeLayer(LayerType::Ground);
    }
    void TearDown() override { NetworkManager::setStandalone(true); }

    boost::shared_ptr<TileLayer> makeLayer(LayerType type,
                                           const boost::shared_ptr<RenderSystem>& render = nullptr)
    {
        auto made = boost::make_shared<TileLayer>(type, REALM, system, render);
        for (int segment = 0; segment < REALM.segmentCount; ++segment) {
            made->tiles[static_cast<std::uint32_t>(segment)];
        }
        made->getView().setSize(128, 128);
        made->getView().setCenter(64, 64);
        return made;
    }

    // A standard kind of one variant row, so that its frame is its neighbour mask.
    void addKind(std::uint32_t id, std::int16_t priority, unsigned frames, Vector origin = Vector(),
                 bool standard = true)
    {
        sf::Image atlas;
        atlas.create(16 * FRAMES, 16, sf::Color::Transparent);
        for (unsigned frame = 0; frame < FRAMES; ++frame) {
            const unsigned width = frame < 16 ? 16 : OVERLAY_WIDTH;
            for (unsigned x = 0; x < width; ++x) {
                for (unsigned y = 0; y < 16; ++y) {
                    atlas.setPixel(16 * frame + x, y, colour(static_cast<int>(id), frame));
                }
            }
        }
        RenderDefinition definition;
        for (unsigned frame = 0; frame < frames; ++frame) {
            definition.data.frames.emplace_back(16 * frame, 0, 16, 16, origin);
        }
        auto texture = test::makeTexture(atlas);
        auto content = boost::make_shared<Content>(id, "kinds", boost::filesystem::path("mods/kinds/k.ce"));
        auto entity = boost::make_shared<Entity>("kind" + std::to_string(id), 0, content);
        entity->addRender(boost::make_shared<RenderComponent>(definition, texture, texture));
        TileDefinition tile;
        tile.priority = priority;
        tile.variants = 1;
        tile.standard = standard;
        system->create(entity, "tile", boost::python::object(tile));
        entities.push_back(entity);
    }

    TilePosition at(int x, int y) const { return TilePosition(x, y, REALM); }
    TileRef tile(int x, int y)
    {
        const TilePosition position = at(x, y);
        return layer->tiles.at(position.segment)[position.x][position.y];
    }
    // Writes the tile straight into its segment, as generation does: no cache notices.
    void put(int x, int y, std::uint32_t id)
    {
        tile(x, y).id = id;
    }

    sf::Image draw(const boost::shared_ptr<TileLayer>& drawn)
    {
        target->clear(sf::Color::Black);
        target->setView(drawn->getView());
        drawn->render(target);
        target->display();
        return target->getTexture().copyToImage();
    }
    sf::Image draw() { return draw(layer); }

    // The colour at a world pixel, for the view centred on (64, 64).
    static sf::Color pixel(const sf::Image& image, int x, int y)
    {
        return image.getPixel(static_cast<unsigned>(x), static_cast<unsigned>(y));
    }

    boost::shared_ptr<TileSystem> system = boost::make_shared<TileSystem>();
    std::vector<boost::shared_ptr<Entity>> entities;
    boost::shared_ptr<sf::RenderTexture> target;
    boost::shared_ptr<TileLayer> layer;
};

TEST_F(TileLayerGlTest, NeighboursChooseTheFramesAndTheHigherPriorityOverlaysTheLower)
{
    // Row 2: kind 1 beside kind 2. Row 5: two tiles of kind 1.
    put(2, 2, 1);
    put(3, 2, 2);
    put(2, 5, 1);
    put(3, 5, 1);
    const sf::Image image = draw();

    // Kind 1 sees its right neighbour (mask 2) and edges toward it; kind 2 sees its left
    // neighbour (mask 8) and no edge toward the higher priority.
    EXPECT_EQ(tile(2, 2).frame, 2);
    EXPECT_EQ(tile(2, 2).edgeMask, 2);
    EXPECT_EQ(tile(3, 2).frame, 8);
    EXPECT_EQ(tile(3, 2).edgeMask, 0);
    EXPECT_EQ(pixel(image, 40, 40), colour(1, 2));
    // The overlay for the cell to the right is drawn there, over kind 2's own picture.
    EXPECT_EQ(pixel(image, 48, 40), colour(1, 19));
    EXPECT_EQ(pixel(image, 48 + OVERLAY_WIDTH - 1, 40), colour(1, 19));
    EXPECT_EQ(pixel(image, 48 + OVERLAY_WIDTH, 40), colour(2, 8));
    EXPECT_EQ(pixel(image, 63, 40), colour(2, 8));
    EXPECT_EQ(pixel(image, 31, 40), sf::Color::Black);

    // Tiles of one id draw no overlays between them.
    EXPECT_EQ(tile(2, 5).edgeMask, 0);
    EXPECT_EQ(pixel(image, 40, 88), colour(1, 2));
    EXPECT_EQ(pixel(image, 48, 88), colour(1, 8));
}

TEST_F(TileLayerGlTest, KindsOfOnePriorityDrawInIdOrderAndTheOriginWidensTheQuad)
{
    put(2, 2, 3);
    put(3, 2, 2);
    const sf::Image image = draw();
    // Kind 3 reaches 4 pixels into each neighbour and, drawn after kind 2, covers it.
    EXPECT_EQ(pixel(image, 28, 40), colour(3, 2));
    EXPECT_EQ(pixel(image, 27, 40), sf::Color::Black);
    EXPECT_EQ(pixel(image, 51, 40), colour(3, 2));
    EXPECT_EQ(pixel(image, 52, 40), colour(2, 8));
    EXPECT_EQ(tile(2, 2).edgeMask, 0);
}

TEST_F(TileLayerGlTest, NeighboursThatAreNotLoadedOrBeyondTheRealmCountAsConnected)
{
    // Column 15 is the last of segment column 0; segments 4 and 5 hold the columns to
    // its right in rows 0 to 31.
    put(15, 20, 1);
    put(15, 0, 1);
    put(14, 63, 1);
    layer->release({4, 5});
    struct Case {
        int x;
        int y;
        float viewY;
        std::int16_t frame;
    };
    // Right not loaded; also above the realm's top; below the realm's bottom.
    for (const Case& seen : {Case{15, 20, 330, 2}, Case{15, 0, 64, 1 | 2}, Case{14, 63, 1000, 4}}) {
        layer->getView().setCenter(64, seen.viewY);
        draw();
        EXPECT_EQ(tile(seen.x, seen.y).frame, seen.frame) << seen.x << "," << seen.y;
        EXPECT_EQ(tile(seen.x, seen.y).edgeMask, 0) << seen.x << "," << seen.y;
    }
}

TEST_F(TileLayerGlTest, AFrameInsideTheListStaysAcrossNeighbourChanges)
{
    addKind(4, 1, FRAMES, Vector(), false);
    put(2, 2, 4);
    tile(2, 2).frame = 5;
    put(3, 2, 4);
    put(4, 2, 1);
    draw();
    EXPECT_EQ(tile(2, 2).frame, 5);
    // Chosen once from the standard neighbour, then kept when it goes.
    EXPECT_EQ(tile(3, 2).frame, 2);
    layer->setTile(at(4, 2), 0);
    const sf::Image image = draw();
    EXPECT_EQ(tile(3, 2).frame, 2);
    EXPECT_EQ(pixel(image, 40, 40), colour(4, 5));
    EXPECT_EQ(pixel(image, 56, 40), colour(4, 2));
}

TEST_F(TileLayerGlTest, SetTileRebuildsOnlyTheTouchedSegment)
{
    ASSERT_TRUE(target->create(512, 128));
    layer->getView().setSize(512, 128);
    layer->getView().setCenter(256, 64);
    put(2, 2, 1);
    put(18, 2, 1);
    draw();
    const std::uint32_t first = at(2, 2).segment;
    const std::uint32_t second = at(18, 2).segment;
    ASSERT_EQ(layer->segmentVertices.count(first), 1u);
    ASSERT_EQ(layer->segmentVertices.count(second), 1u);

    // Behind the layer's back: only a rebuilt segment would show it.
    put(18, 2, 2);
    layer->setTile(at(3, 2), 2);
    EXPECT_EQ(layer->segmentVertices.count(first), 0u);
    EXPECT_EQ(layer->segmentVertices.count(second), 1u);
    EXPECT_TRUE(layer->mergedVertices.empty());
    EXPECT_TRUE(layer->mergedSegments.empty());

    const sf::Image image = draw();
    EXPECT_EQ(pixel(image, 40, 40), colour(1, 2));
    EXPECT_EQ(pixel(image, 60, 40), colour(2, 8));
    EXPECT_EQ(pixel(image, 18 * 16 + 8, 40), colour(1, 0));

    // A change on a segment's last column renews the segment to its right too.
    layer->setTile(at(15, 2), 1);
    EXPECT_EQ(layer->segmentVertices.count(second), 0u);
}

TEST_F(TileLayerGlTest, ASegmentReadAgainOrReleasedDrawsWhatItNowHolds)
{
    put(2, 2, 1);
    EXPECT_EQ(pixel(draw(), 40, 40), colour(1, 0));
    // The segment's ids column by column: tile (2, 2) becomes kind 2.
    DataStream stream;
    for (int index = 0; index < 256; ++index) {
        stream.writeUint32(index == 2 * 16 + 2 ? 2 : 0);
    }
    ASSERT_TRUE(layer->readSegment(0, stream));
    EXPECT_EQ(pixel(draw(), 40, 40), colour(2, 0));

    layer->release({0});
    EXPECT_EQ(pixel(draw(), 40, 40), sf::Color::Black);
}

TEST_F(TileLayerGlTest, AViewFromPixelMinusOneStartsWithTheRealmsLastColumn)
{
    put(255, 2, 1);
    put(0, 2, 1);
    layer->getView().setCenter(63, 64);
    const sf::Image image = draw();
    // The last column meets the first across the seam: each sees the other.
    EXPECT_EQ(pixel(image, 0, 40), colour(1, 2));
    EXPECT_EQ(pixel(image, 1, 40), colour(1, 8));
    EXPECT_EQ(pixel(image, 17, 40), sf::Color::Black);
}

TEST_F(TileLayerGlTest, AViewWiderThanTheRealmDrawsEachSegmentOnce)
{
    put(2, 2, 1);
    // Twice the realm's width: segment column 0 is met at columns 0 and 16.
    layer->getView().setSize(8192, 128);
    layer->getView().setCenter(4096, 64);
    draw();
    ASSERT_EQ(layer->mergedVertices.count(1), 1u);
    EXPECT_EQ(layer->mergedVertices[1]->vertices.getVertexCount(), 4u);
    EXPECT_EQ(layer->mergedVertices[1]->vertices[0].position, sf::Vector2f(32, 32));
}

TEST_F(TileLayerGlTest, OnlyAJumpBeyondTheViewsWidthDropsTheCaches)
{
    put(2, 2, 1);
    struct Case {
        float offset;
        bool kept;
    };
    for (const Case& jump : {Case{128, true}, Case{-128, true}, Case{128.5f, false}, Case{-129, false}}) {
        layer->getView().setCenter(64, 64);
        layer->viewCenter = Vector(64, 64);
        draw();
        layer->updateView(Vector(jump.offset, 0), 0);
        EXPECT_EQ(!layer->segmentVertices.empty(), jump.kept) << jump.offset;
        EXPECT_EQ(!layer->mergedVertices.empty(), jump.kept) << jump.offset;
    }
}

TEST_F(TileLayerGlTest, TrimmingBoundsTheCachesAsTheCameraTravels)
{
    for (int x = 0; x < 256; x += 16) {
        put(x, 2, 1);
    }
    // A 128-pixel view keeps at most (1 + 2) x (1 + 2) merged segments before a frame
    // and four times that built; a frame adds at most 2 x 2. Travelling the realm's upper
    // and lower halves meets all 64 segments.
    for (float y : {64.0f, 576.0f}) {
        for (int x = 64; x < 4096; x += 256) {
            layer->getView().setCenter(static_cast<float>(x), y);
            draw();
            EXPECT_LE(layer->mergedSegments.size(), 9u + 4u);
            EXPECT_LE(layer->segmentVertices.size(), 4u * 9u + 12u);
        }
    }
}

// A modder sees where a tile whose kind failed lies: its cell shows magenta and black
// quarters over whatever its neighbours draw into it, and one error names the id.
TEST_F(TileLayerGlTest, TilesWithoutAKindAreDrawnAsPlaceholdersAndBadFramesAreSkippedWithOneError)
{
    // Kind 5 has a single frame: any neighbour mask picks a frame past it.
    addKind(5, 1, 1);
    put(2, 2, 77);
    put(3, 2, 5);
    put(4, 2, 5);
    put(2, 4, 2);
    // Kind 3 reaches 4 pixels into the placeholder's cell on its left.
    put(3, 6, 3);
    put(2, 6, 78);
    test::LogCapture log;
    draw();
    const sf::Image image = draw();
    EXPECT_EQ(log.find("Tile id 77 has no tile kind: its tiles are drawn as placeholders").size(), 1u);
    EXPECT_EQ(log.find("Tile kind kind5 chose frame 2 of its 1 frames: its tiles are not drawn").size(), 1u);
    EXPECT_EQ(tile(3, 2).frame, -1);
    // Cell (2, 2) spans pixels 32 to 47; its quarters alternate.
    for (const auto& [x, y, magenta] : {std::tuple{32, 32, true}, {39, 39, true}, {40, 32, false}, {32, 40, false},
                                        {40, 40, true}, {47, 47, true}, {31, 32, false}, {48, 47, false}}) {
        EXPECT_EQ(pixel(image, x, y), magenta ? sf::Color::Magenta : sf::Color::Black) << x << ", " << y;
    }
    EXPECT_EQ(pixel(image, 56, 40), sf::Color::Black);
    EXPECT_EQ(pixel(image, 40, 72), colour(2, 0));
    EXPECT_EQ(pixel(image, 44, 104), sf::Color::Magenta);
}

// The placeholders are cached apart from the kinds: a kind that arrives for the id draws
// its own picture once the segment is built again.
TEST_F(TileLayerGlTest, AKindThatArrivesLaterReplacesThePlaceholder)
{
    put(2, 2, 6);
    put(3, 2, 1);
    EXPECT_EQ(pixel(draw(), 40, 40), sf::Color::Magenta);
    addKind(6, 1, FRAMES);
    layer->setTile(at(2, 2), 6);
    const sf::Image image = draw();
    EXPECT_EQ(pixel(image, 40, 40).r, 120);
    EXPECT_EQ(pixel(image, 40, 40).b, 120);
    EXPECT_EQ(pixel(image, 56, 40).r, 250);
}

TEST_F(TileLayerGlTest, OnlyTheWallLayerDrawsThroughTheTileShader)
{
    auto render = boost::make_shared<RenderSystem>(true);
    auto wall = makeLayer(LayerType::Wall, render);
    auto ground = makeLayer(LayerType::Ground, render);
    ASSERT_TRUE(wall->shader);
    EXPECT_FALSE(ground->shader);
    for (const auto& drawn : {wall, ground}) {
        const TilePosition position = at(2, 2);
        TileRef placed = drawn->tiles.at(position.segment)[position.x][position.y];
        placed.id = 2;
    }
    // The wall's shader darkens what the ground shows as it is.
    const sf::Color shaded = pixel(draw(wall), 40, 40);
    EXPECT_EQ(pixel(draw(ground), 40, 40), colour(2, 0));
    EXPECT_EQ(shaded.r, 0);
    EXPECT_NEAR(shaded.b, 150, 2);
}

TEST_F(TileLayerGlTest, AnEntityAcrossTheSeamIsDrawnOnTheViewsSide)
{
    sf::Image red;
    red.create(16, 16, sf::Color::Red);
    auto texture = test::makeTexture(red);
    auto content = boost::make_shared<Content>(9, "kinds", boost::filesystem::path("mods/kinds/rock.ce"));
    auto rock = boost::make_shared<Entity>("rock", 1, content);
    auto picture = boost::make_shared<RenderComponent>(RenderDefinition(), texture, texture);
    rock->addRender(picture);
    picture->setPosition(4090, 40, 4096);

    auto entities = boost::make_shared<EntityLayer>(LayerType::Back, REALM, nullptr);
    entities->add(rock);
    entities->getView().setSize(128, 128);
    entities->getView().setCenter(0, 64);
    target->clear(sf::Color::Black);
    target->setView(entities->getView());
    entities->render(target);
    target->display();
    const sf::Image image = target->getTexture().copyToImage();
    // World x -6 to 10, one realm width left of where it stands.
    EXPECT_EQ(pixel(image, 64 - 6, 48), sf::Color::Red);
    EXPECT_EQ(pixel(image, 64 + 9, 48), sf::Color::Red);
    EXPECT_EQ(pixel(image, 64 - 7, 48), sf::Color::Black);
    EXPECT_EQ(pixel(image, 64 + 10, 48), sf::Color::Black);
}

}  // namespace
