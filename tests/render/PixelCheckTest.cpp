/*
 * Checks when two images, or an image and a rectangle, touch on opaque pixels and not merely by
 * their bounds. Textures are drawn from a rule per pixel, so each expected answer can be worked
 * out from the opaque columns and the position. The same questions go to bare sprites with their
 * textures and to components, which first have to bring their sprite into place. The last argument
 * of each call is the width at which the realm wraps around, with 0 for no wrapping.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <SFML/Graphics/Sprite.hpp>

#include "support/Images.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/PixelCheck.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/Texture.h"

using vd::PixelCheck;
using vd::Rect;
using vd::RenderComponent;
using vd::test::makeImage;
using vd::test::makeTexture;

namespace {

boost::shared_ptr<vd::Texture> opaque(unsigned width, unsigned height)
{
    return makeTexture(makeImage(width, height, [](unsigned, unsigned) { return true; }));
}

// Sets only a rectangle and a position, no texture: the pixels come from the texture handed to the
// check beside the sprite.
sf::Sprite spriteAt(float x, float y, unsigned width, unsigned height)
{
    sf::Sprite sprite;
    sprite.setTextureRect(sf::IntRect(0, 0, static_cast<int>(width), static_cast<int>(height)));
    sprite.setPosition(x, y);
    return sprite;
}

// Uses one texture as image and icon, and places the component without wrapping, so 4090.4 stays
// as given.
boost::shared_ptr<RenderComponent> component(const boost::shared_ptr<vd::Texture>& texture, float x, float y)
{
    auto render = boost::make_shared<RenderComponent>(vd::RenderDefinition(), texture, texture);
    render->setPosition(x, y, 0);
    return render;
}

TEST(PixelCheck, OpaqueSpritesCollideWhereTheirBoundsOverlapAcrossTheSeamToo)
{
    auto square = opaque(16, 16);
    struct Case {
        float a, b;
        int wrap;
        bool hit;
    };
    // At width 4096 a square at 4090 also covers -6 to 10 and meets the one at 0. From 4080 it
    // ends exactly at 4096 and only touches the edge, while 4081 shares one column. A negative
    // width counts as no wrapping.
    const Case cases[] = {
        {0, 15, 0, true},     {0, 16, 0, false},     {4090, 0, 4096, true}, {4090, 0, 0, false},
        {0, 4090, 4096, true}, {4080, 0, 4096, false}, {4081, 0, 4096, true}, {4090, 0, -4096, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PixelCheck::collision(spriteAt(c.a, 5, 16, 16), spriteAt(c.b, 10, 16, 16), square, square, c.wrap),
                  c.hit)
            << c.a << " and " << c.b << " in " << c.wrap;
    }
    // The same through components, placed at their rounded positions.
    EXPECT_TRUE(PixelCheck::collision(component(square, 4090.4f, 5), component(square, 0, 5), 4096));
    // 15.5 is rounded to 16, just beside the first square; 15.4 becomes 15 and shares its last
    // column.
    EXPECT_FALSE(PixelCheck::collision(component(square, 0, 5), component(square, 15.5f, 5), 0));
    EXPECT_TRUE(PixelCheck::collision(component(square, 0, 5), component(square, 15.4f, 5), 0));
}

TEST(PixelCheck, TransparentPixelsTouchNothing)
{
    // Opaque in the left half only.
    auto half = makeTexture(makeImage(16, 16, [](unsigned x, unsigned) { return x < 8; }));
    auto dot = opaque(1, 1);
    // The opaque columns are 0 to 7 and 10 to 17: the bounds overlap, the pixels do not. Moved to
    // 7, the second image shares column 7 with the first.
    EXPECT_FALSE(PixelCheck::collision(spriteAt(0, 0, 16, 16), spriteAt(10, 0, 16, 16), half, half, 0));
    EXPECT_TRUE(PixelCheck::collision(spriteAt(0, 0, 16, 16), spriteAt(7, 0, 16, 16), half, half, 0));

    // Mirrored, the opaque half is on the right: the flip keeps the rectangle covered.
    auto flipped = component(half, 100, 0);
    // The component still covers 100 to 116 after the flip, with its opaque half now towards 116.
    flipped->flipX(true);
    // Texels are read at pixel corners: mirrored, the column at the seam of the two
    // halves falls on the transparent side.
    for (float x : {110.0f, 115.0f}) {
        EXPECT_TRUE(PixelCheck::collision(flipped, component(dot, x, 3), 0)) << x;
    }
    for (float x : {100.0f, 107.0f, 116.0f}) {
        EXPECT_FALSE(PixelCheck::collision(flipped, component(dot, x, 3), 0)) << x;
    }
    EXPECT_TRUE(PixelCheck::contains(flipped, Rect(110, 3, 1, 1), 0));
    EXPECT_FALSE(PixelCheck::contains(flipped, Rect(103, 3, 1, 1), 0));

    // An image that did not decode has an empty mask.
    auto broken = boost::make_shared<vd::Texture>();
    EXPECT_FALSE(PixelCheck::collision(spriteAt(0, 0, 4, 4), spriteAt(0, 0, 4, 4), broken, dot, 0));
    EXPECT_FALSE(PixelCheck::contains(spriteAt(0, 0, 4, 4), broken, Rect(0, 0, 4, 4), 0));
}

TEST(PixelCheck, ASheetFrameUsesTheMaskColumnsOfItsRectangle)
{
    // Columns 32 and beyond are opaque.
    auto sheet = makeTexture(makeImage(48, 16, [](unsigned x, unsigned) { return x >= 32; }));
    auto dot = opaque(1, 1);
    sf::Sprite frame = spriteAt(0, 0, 16, 16);
    // The dot at 4 reads mask column 4 for the first frame, which is transparent, and column 32 +
    // 4 = 36 once the frame is moved.
    EXPECT_FALSE(PixelCheck::collision(frame, spriteAt(4, 4, 1, 1), sheet, dot, 0));
    frame.setTextureRect(sf::IntRect(32, 0, 16, 16));
    EXPECT_TRUE(PixelCheck::collision(frame, spriteAt(4, 4, 1, 1), sheet, dot, 0));
    // 15.5 is cut to 15, the last pixel of the frame; rounding up would miss it.
    EXPECT_TRUE(PixelCheck::contains(frame, sheet, Rect(15.5f, 15.5f, 1, 1), 0));
}

TEST(PixelCheck, RectanglesAreTruncatedAndEmptyOnesCoverNothing)
{
    auto square = opaque(16, 16);
    const sf::Sprite sprite = spriteAt(100, 100, 16, 16);
    // 90 + 11 = 101 takes in pixel 100. A width of 10.9 is cut to 10 and ends before it.
    EXPECT_TRUE(PixelCheck::contains(sprite, square, Rect(90, 90, 11, 11), 0));
    EXPECT_FALSE(PixelCheck::contains(sprite, square, Rect(90, 90, 10.9f, 10.9f), 0));
    EXPECT_FALSE(PixelCheck::contains(sprite, square, Rect(105, 105, 0, 4), 0));
    // Across the seam the sprite covers -2 to 14, so 5 is inside and 20 is not.
    EXPECT_TRUE(PixelCheck::contains(spriteAt(4094, 0, 16, 16), square, Rect(5, 5, 1, 1), 4096));
    EXPECT_FALSE(PixelCheck::contains(spriteAt(4094, 0, 16, 16), square, Rect(20, 5, 1, 1), 4096));
}

TEST(PixelCheck, AComponentIsTestedWhereItStands)
{
    auto square = opaque(16, 16);
    auto render = component(square, 200, 300);
    // Headless nothing draws the sprite: it goes where the component is.
    EXPECT_TRUE(PixelCheck::contains(render, Rect(201, 301, 1, 1), 0));
    render->setPosition(500, 300, 0);
    EXPECT_TRUE(PixelCheck::contains(render, Rect(501, 301, 1, 1), 0));
    EXPECT_FALSE(PixelCheck::contains(render, Rect(201, 301, 1, 1), 0));
    // A null component is allowed and covers nothing.
    EXPECT_FALSE(PixelCheck::contains(nullptr, Rect(201, 301, 1, 1), 0));

    // With a window, drawing places it; one never placed is put at the previous position,
    // or at the current one when that is unset too.
    struct Windowed {
        // The flag belongs to the whole process, so it is switched for one block only and set back
        // by the destructor.
        Windowed() { vd::NetworkManager::setStandalone(false); }
        ~Windowed() { vd::NetworkManager::setStandalone(true); }
    };
    auto fresh = component(square, 40, 50);
    // The second placement makes (40, 50) the previous position, and that is where the check has
    // to find the sprite.
    fresh->setPosition(80, 50, 0);
    auto unset = boost::make_shared<RenderComponent>(vd::RenderDefinition(), square, square);
    unset->setVolatilePosition(60, 70, 0);
    {
        Windowed windowed;
        EXPECT_TRUE(PixelCheck::contains(fresh, Rect(41, 51, 1, 1), 0));
        EXPECT_FALSE(PixelCheck::contains(fresh, Rect(81, 51, 1, 1), 0));
        EXPECT_TRUE(PixelCheck::contains(unset, Rect(61, 71, 1, 1), 0));
        // The fallback also stores the current position as the previous one.
        EXPECT_EQ(unset->getPreviousPosition(), vd::Vector(60, 70));
    }
}

}  // namespace
