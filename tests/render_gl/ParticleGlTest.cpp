// Particles, debug shapes and text drawn into a render texture and read back.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderTexture.hpp>

#include "support/TempFolder.h"
#include "support/XWindow.h"
#include "vd/foundation/File.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/DebugDrawSystem.h"
#include "vd/render/DrawableText.h"
#include "vd/render/Particle.h"
#include "vd/render/ParticleEmitter.h"
#include "vd/render/Texture.h"

namespace fs = boost::filesystem;
using namespace vd;

namespace {

// Gives each test its own black 200 x 200 target, whose default view is centred on (100, 100). One
// unit is one pixel, so expected positions can be read as pixel coordinates.
class DrawingGlTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The display has to be held before the render texture is created, since that needs a
        // graphics context. A failure here skips the test body.
        ASSERT_TRUE(test::holdDisplay());
        NetworkManager::setStandalone(false);
        target = boost::make_shared<sf::RenderTexture>();
        ASSERT_TRUE(target->create(200, 200));
        target->clear(sf::Color::Black);
    }
    void TearDown() override
    {
        // The realm callback is static and one test installs a lambda that refers to its own local
        // variable. It must be dropped before another test renders, or it would read a variable
        // that is gone.
        ParticleEmitter::setLocalRealm(nullptr);
        NetworkManager::setStandalone(true);
    }

    sf::Image read()
    {
        // SFML requires display() before the texture is read, or the latest drawing may be
        // missing. The image is a copy, so a test can go on drawing and read again.
        target->display();
        return target->getTexture().copyToImage();
    }

    // One particle of a fixed scale and colour, still, at the emitter's position.
    static ParticleEmitter still(const Vector& at, float scale, sf::Color color, std::int32_t loopWidth = 0,
                                 std::uint32_t realm = 0)
    {
        // Each range has equal ends, so nothing is left to chance, and equal start and end colours
        // rule out a fade. The update by 0 creates the particle without ageing it, so it is there
        // to be drawn or changed as soon as the emitter is returned.
        ParticleEmitter e(realm, loopWidth, at, 1000, 0);
        e.amount = 1;
        e.particleLife = Range<std::int32_t>(1000, 1000);
        e.scaleStart = Range<Vector>(Vector(scale, scale), Vector(scale, scale));
        e.colorStart = Range<sf::Color>(color, color);
        e.colorEnd = Range<sf::Color>(color, color);
        e.update(0);
        return e;
    }

    boost::shared_ptr<sf::RenderTexture> target;
};

TEST_F(DrawingGlTest, PlainParticlesAreScaledSquaresAroundTheirPosition)
{
    ParticleEmitter e = still(Vector(50, 50), 4, sf::Color::White);
    e.render(target);
    const sf::Image image = read();
    // The unit square grown 4 times about its centre (50.5, 50.5): 48.5 to 52.5.
    for (unsigned x = 49; x <= 51; ++x) {
        EXPECT_EQ(image.getPixel(x, 50), sf::Color::White) << x;
        EXPECT_EQ(image.getPixel(50, x), sf::Color::White) << x;
    }
    // Pixels 48 and 52 are left out: their centres, 48.5 and 52.5, lie exactly on the square's
    // edges, where either result could be drawn.
    EXPECT_EQ(image.getPixel(47, 50), sf::Color::Black);
    EXPECT_EQ(image.getPixel(53, 50), sf::Color::Black);
    // One particle is one quad.
    EXPECT_EQ(e.getVertices().getVertexCount(), 4u);
}

TEST_F(DrawingGlTest, TexturedParticlesShowTheirRectangle)
{
    test::TempFolder folder;
    fs::create_directories("mods");
    sf::Image red;
    red.create(2, 2, sf::Color::Red);
    ASSERT_TRUE(red.saveToFile("mods/red.png"));
    std::shared_ptr<File> file = File::open("mods/red.png");
    auto texture = boost::make_shared<Texture>();
    ASSERT_TRUE(texture->loadFromMemory(file->data(), static_cast<std::size_t>(file->size()), "mods/red.png"));

    ParticleEmitter e(0, 0, Vector(100, 100), 1000, 0);
    e.amount = 1;
    e.particleLife = Range<std::int32_t>(1000, 1000);
    e.scaleStart = Range<Vector>(Vector(3, 3), Vector(3, 3));
    // White leaves the texture's own colour unchanged when the two are multiplied.
    e.colorStart = e.colorEnd = Range<sf::Color>(sf::Color::White, sf::Color::White);
    e.setTexture(texture);
    // Without coordinates of its own the emitter takes the whole texture as its one rectangle,
    // which also sets the size of the quad.
    EXPECT_EQ(e.getCoords().front(), PixelRect(0, 0, 2, 2));
    e.update(0);
    e.render(target);
    const sf::Image image = read();
    // The 2 x 2 quad grown 3 times about (1, 1): 98 to 104, centred on p + (1, 1).
    EXPECT_EQ(image.getPixel(98, 98), sf::Color::Red);
    EXPECT_EQ(image.getPixel(103, 103), sf::Color::Red);
    EXPECT_EQ(image.getPixel(97, 100), sf::Color::Black);
    EXPECT_EQ(image.getPixel(104, 100), sf::Color::Black);
}

TEST_F(DrawingGlTest, ParticlesAcrossTheSeamMoveOneLoopWidthTowardTheView)
{
    // The view's centre is x 100; the loop is 200 wide.
    ParticleEmitter half = still(Vector(0, 50), 1, sf::Color::Green, 200);
    // Sets x to exactly 0, so that the distance to the centre, 100 - 0, equals half the loop width
    // of 200. This is the boundary case that must not move.
    half.liveParticles[0]->position.x = 0;
    // This one is 105 from the centre, more than 100, so it is drawn at -5 + 200 = 195. Unmoved,
    // it would lie outside the image.
    ParticleEmitter beyond = still(Vector(-5, 150), 1, sf::Color::White, 200);
    half.render(target);
    beyond.render(target);
    const sf::Image image = read();
    // Exactly half a loop away stays; further away moves by the loop width.
    EXPECT_EQ(image.getPixel(0, 50), sf::Color::Green);
    EXPECT_EQ(image.getPixel(195, 150), sf::Color::White);
}

TEST_F(DrawingGlTest, EmittersOfAnotherRealmDrawNothing)
{
    std::optional<std::uint32_t> local;
    // The callback is asked at render time and captures by reference, so later changes to local
    // take effect without installing it again.
    ParticleEmitter::setLocalRealm([&] { return local; });
    ParticleEmitter e = still(Vector(50, 50), 4, sf::Color::White, 0, 5);
    e.render(target);
    local = 6;
    e.render(target);
    // The target is not cleared between the two renders, so one black pixel covers both cases: no
    // local realm, and realm 6 against the emitter's 5.
    EXPECT_EQ(read().getPixel(50, 50), sf::Color::Black);
    local = 5;
    e.render(target);
    EXPECT_EQ(read().getPixel(50, 50), sf::Color::White);
}

TEST_F(DrawingGlTest, DebugShapesAreOutlinesDrawnForOneFrame)
{
    DebugDrawSystem debug;
    EXPECT_FALSE(debug.enabled);
    debug.enabled = true;
    debug.add(Rect(20, 20, 40, 30), sf::Color::Red);
    debug.add(Vector(100, 100), 10, sf::Color::Green);
    // At y 150.5 the line runs through the centres of pixel row 150. On a whole number it would
    // lie between two rows and could land on either.
    debug.add(Vector(10, 150.5f), Vector(60, 150.5f), sf::Color::Blue);
    debug.render(target);
    // Drawing empties the queue, so a shape must be added again for each frame in which it should
    // show.
    EXPECT_TRUE(debug.getShapes().empty());
    sf::Image image = read();
    EXPECT_EQ(image.getPixel(40, 20), sf::Color::Black);
    // The outline lies outside the rectangle; its inside stays visible.
    EXPECT_EQ(image.getPixel(40, 19), sf::Color::Red);
    EXPECT_EQ(image.getPixel(40, 35), sf::Color::Black);
    // A 30-point circle placed at (90, 90), 20 across, outlined outside its radius.
    EXPECT_EQ(image.getPixel(100, 89), sf::Color::Green);
    EXPECT_EQ(image.getPixel(100, 100), sf::Color::Black);
    EXPECT_EQ(image.getPixel(30, 150), sf::Color::Blue);

    // Disabled, queued shapes are dropped at the next render without being drawn.
    debug.enabled = false;
    debug.add(Rect(20, 20, 40, 30), sf::Color::Red);
    // Removes the first frame's outline, which would otherwise still be at (40, 19) and hide the
    // result.
    target->clear(sf::Color::Black);
    debug.render(target);
    EXPECT_TRUE(debug.getShapes().empty());
    image = read();
    EXPECT_EQ(image.getPixel(40, 19), sf::Color::Black);

    // Shapes queued while nothing draws them are bounded, the newest kept.
    for (std::size_t i = 0; i < DebugDrawSystem::MAXIMUM_SHAPES + 5; ++i) {
        debug.add(Vector(static_cast<float>(i), 0), Vector(0, 0), sf::Color::White);
    }
    EXPECT_EQ(debug.getShapes().size(), DebugDrawSystem::MAXIMUM_SHAPES);
    EXPECT_EQ(debug.getShapes().front().x, 5.f);
}

// Bounds of the pixels of a colour class.
struct Extent {
    // The bounds start inverted, so the first matching pixel sets all four. With no match they
    // stay at these extremes and count is 0, so count has to be checked before the bounds mean
    // anything.
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN, count = 0;
};

// Scans the whole image. The bounds are inclusive: right and bottom are the last matching pixels,
// not one past them.
Extent extent(const sf::Image& image, const std::function<bool(sf::Color)>& is)
{
    Extent e;
    for (unsigned y = 0; y < image.getSize().y; ++y) {
        for (unsigned x = 0; x < image.getSize().x; ++x) {
            if (is(image.getPixel(x, y))) {
                e.left = std::min(e.left, static_cast<int>(x));
                e.right = std::max(e.right, static_cast<int>(x));
                e.top = std::min(e.top, static_cast<int>(y));
                e.bottom = std::max(e.bottom, static_cast<int>(y));
                ++e.count;
            }
        }
    }
    return e;
}

// The two classes cannot overlap, since white needs green above 200 and red needs it below 60.
// Smoothed edge pixels that are dimmer than these limits count as neither.
bool isWhite(sf::Color c) { return c.r > 200 && c.g > 200 && c.b > 200; }
bool isRed(sf::Color c) { return c.r > 200 && c.g < 60 && c.b < 60; }

TEST_F(DrawingGlTest, OutlinedAndShadowedTextRestoreTheirPositionAndColour)
{
    test::TempFolder folder;
    fs::create_directories("mods/fonts");
    // The font is copied into the temporary folder so that the text can load it by a path under
    // mods. The test needs this system font, and the copy throws if it is absent.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "mods/fonts/f.ttf");
    DrawableText text("H", "mods/fonts/f.ttf");
    EXPECT_EQ(text.getSize(), 20u);
    EXPECT_EQ(text.getString(), "H");
    text.setColor(sf::Color::White);
    text.setPosition(Vector(50, 50));

    text.render(target);
    const Extent plain = extent(read(), isWhite);
    // Without white pixels plain.left would be INT_MAX, and the comparison with the outline's left
    // side would pass for the wrong reason.
    ASSERT_GT(plain.count, 0);

    target->clear(sf::Color::Black);
    text.renderOutlined(target, sf::Color::Red);
    EXPECT_EQ(text.getPosition(), Vector(50, 50));
    EXPECT_EQ(text.getColor(), sf::Color::White);
    sf::Image image = read();
    const Extent outline = extent(image, isRed);
    // White reaching the same columns as in the plain drawing shows that the red copies went down
    // first and cover none of the text's sides.
    const Extent outlined = extent(image, isWhite);
    // The outline shows around the text on every side; the text lies on top where it was.
    EXPECT_LT(outline.left, plain.left);
    EXPECT_GT(outline.right, plain.right);
    EXPECT_LT(outline.top, plain.top);
    EXPECT_GT(outline.bottom, plain.bottom);
    EXPECT_EQ(outlined.left, plain.left);
    EXPECT_EQ(outlined.right, plain.right);

    // The red outline must be gone before the shadow is measured, because both are found by the
    // same colour test.
    target->clear(sf::Color::Black);
    text.renderShadowed(target, sf::Color::Red);
    EXPECT_EQ(text.getPosition(), Vector(50, 50));
    EXPECT_EQ(text.getColor(), sf::Color::White);
    image = read();
    const Extent shadow = extent(image, isRed);
    // An empty extent has left and top at INT_MAX, which would satisfy the two checks on those
    // sides, so the presence of red is tested first.
    EXPECT_GT(shadow.count, 0);
    // Only to the right and below.
    EXPECT_GE(shadow.left, plain.left);
    EXPECT_GT(shadow.right, plain.right);
    EXPECT_GE(shadow.top, plain.top);
    EXPECT_GT(shadow.bottom, plain.bottom);
}

}  // namespace
