/*
 * Decides whether pictures overlap on opaque pixels, or cover a pixel of a rectangle. The
 * overloads for components and part lists all come down to the two tests on plain sprites, which
 * cut the bounds to whole pixels, intersect them, and ask a Probe about each pixel of the overlap
 * until one hits. Sprites are tested where they stand, so the component overloads may first move
 * the component's sprite; asking is therefore not free of side effects. The small free functions
 * near the end give the Python binding one unambiguous name for each overload.
 */
#include "vd/render/PixelCheck.h"

#include <algorithm>

#include <boost/python.hpp>
#include <SFML/Graphics/Sprite.hpp>

#include "vd/network/NetworkManager.h"
#include "vd/render/ModularRenderComponent.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/Texture.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Left, top, width and height each truncated toward zero.
PixelRect truncated(const sf::FloatRect& rect)
{
    // Position and size are cut separately: left 10.7 with width 5.6 becomes left 10 and width 5,
    // the columns 10 to 14.
    return PixelRect(static_cast<int>(rect.left), static_cast<int>(rect.top), static_cast<int>(rect.width),
                     static_cast<int>(rect.height));
}

PixelRect truncated(const Rect& rect)
{
    return PixelRect(static_cast<int>(rect.left), static_cast<int>(rect.top), static_cast<int>(rect.width),
                     static_cast<int>(rect.height));
}

// One sprite's view of the world: its inverse transform, texture offset and mask.
struct Probe {
    // The inverse transform is worked out once per sprite instead of once per pixel. The mask is a
    // plain pointer into the texture, so a Probe must not outlive the texture; both users keep it
    // within one call. A negative wrap width becomes 0.
    Probe(const sf::Sprite& sprite, const boost::shared_ptr<Texture>& texture, int wrapWidth)
        : inverse(sprite.getInverseTransform()), offset(sprite.getTextureRect().left, sprite.getTextureRect().top),
          mask(texture ? &texture->getMask() : nullptr), wrap(static_cast<float>(std::max(wrapWidth, 0)))
    {
    }

    // Whether the world pixel (x, y) lands on an opaque texel.
    bool hits(int x, int y) const
    {
        // Without a mask nothing is opaque. The empty test also guards the call to front() below.
        if (!mask || mask->empty()) {
            return false;
        }
        // Undoes the sprite's position, rotation, scale and origin, and the texture offset then
        // leads to the right frame of a sheet. For an unrotated, unscaled sprite at x 100 with
        // origin 0 and a texture rectangle starting at 32, world x 105 gives local 5 and u 37.
        const sf::Vector2f local = inverse.transformPoint(static_cast<float>(x), static_cast<float>(y));
        float u = local.x + offset.x;
        // Brings back points that lie across the seam from the sprite.
        if (u >= wrap) {
            // When there is no wrap the width is 0, and this subtraction or the addition below
            // changes nothing.
            u -= wrap;
        } else if (u < 0.0f) {
            // In a realm 1000 wide, a sprite at x 990 with texture offset 0 sees world pixel 5 at
            // -985; adding 1000 gives 15, inside a picture 20 wide.
            u += wrap;
        }
        const float v = local.y + offset.y;
        // The lower bound is -1 because the cast below truncates toward zero, so -0.4 still means
        // texel 0. Stated as a negated condition, it also rejects NaN, which would otherwise reach
        // the cast.
        if (!(u > -1.0f && v > -1.0f && u < static_cast<float>(mask->size()) &&
              v < static_cast<float>(mask->front().size()))) {
            return false;
        }
        // The mask is indexed by column first, then by row.
        return (*mask)[static_cast<std::size_t>(static_cast<int>(u))][static_cast<std::size_t>(static_cast<int>(v))];
    }

    sf::Transform inverse;
    sf::Vector2f offset;
    const Texture::Mask* mask;
    float wrap;
};

// Places the component's sprite where drawing would put it.
void place(RenderComponent& render)
{
    const Vector& position = render.getPosition();
    // Moves just the sprite: the component's own position stays as it is and no listener is told.
    render.setSpritePosition(position.x, position.y);
}

}  // namespace

bool PixelCheck::collision(const sf::Sprite& a, const sf::Sprite& b, const boost::shared_ptr<Texture>& maskA,
                           const boost::shared_ptr<Texture>& maskB, int wrapWidth)
{
    PixelRect overlap;
    // Settles most distant pairs without touching a mask, and limits the pixel loops to the shared
    // area.
    if (!truncated(a.getGlobalBounds()).intersects(truncated(b.getGlobalBounds()), overlap, std::max(wrapWidth, 0))) {
        return false;
    }
    const Probe first(a, maskA, wrapWidth);
    const Probe second(b, maskB, wrapWidth);
    // The second sprite is probed only where the first is opaque, and the first common pixel ends
    // the search. The worst case visits the whole overlap.
    for (int x = overlap.left; x < overlap.left + overlap.width; ++x) {
        for (int y = overlap.top; y < overlap.top + overlap.height; ++y) {
            if (first.hits(x, y) && second.hits(x, y)) {
                return true;
            }
        }
    }
    return false;
}

bool PixelCheck::contains(const sf::Sprite& sprite, const boost::shared_ptr<Texture>& mask, const Rect& rect,
                          int wrapWidth)
{
    PixelRect overlap;
    if (!truncated(sprite.getGlobalBounds()).intersects(truncated(rect), overlap, std::max(wrapWidth, 0))) {
        return false;
    }
    // The rectangle counts as solid, so one probe is enough. A single opaque pixel within it
    // answers true; the picture need not cover the rectangle, nor lie inside it.
    const Probe probe(sprite, mask, wrapWidth);
    for (int x = overlap.left; x < overlap.left + overlap.width; ++x) {
        for (int y = overlap.top; y < overlap.top + overlap.height; ++y) {
            if (probe.hits(x, y)) {
                return true;
            }
        }
    }
    return false;
}

bool PixelCheck::collision(const boost::shared_ptr<RenderComponent>& a, const boost::shared_ptr<RenderComponent>& b,
                           int wrapWidth)
{
    if (!a || !b) {
        return false;
    }
    // Both sprites are placed before the test because bounds and inverse transforms are taken from
    // the sprites, not from the components' positions.
    place(*a);
    place(*b);
    return collision(a->getSprite(), b->getSprite(), a->getMask(), b->getMask(), wrapWidth);
}

bool PixelCheck::collision(const boost::shared_ptr<RenderComponent>& component,
                           const std::vector<ModularRenderSprite>& sprites, int wrapWidth)
{
    if (!component) {
        return false;
    }
    // The component's sprite is placed once for all parts; the parts are tested where they already
    // stand.
    place(*component);
    for (const ModularRenderSprite& record : sprites) {
        if (collision(component->getSprite(), record.sprite, component->getMask(), record.mask, wrapWidth)) {
            return true;
        }
    }
    return false;
}

bool PixelCheck::collision(const std::vector<ModularRenderSprite>& a, const std::vector<ModularRenderSprite>& b,
                           int wrapWidth)
{
    // Tries the parts pair by pair, each pair with its own bounds check, and stops at the first
    // hit.
    for (const ModularRenderSprite& first : a) {
        for (const ModularRenderSprite& second : b) {
            if (collision(first.sprite, second.sprite, first.mask, second.mask, wrapWidth)) {
                return true;
            }
        }
    }
    return false;
}

bool PixelCheck::contains(const std::vector<ModularRenderSprite>& sprites, const Rect& rect, int wrapWidth)
{
    for (const ModularRenderSprite& record : sprites) {
        if (contains(record.sprite, record.mask, rect, wrapWidth)) {
            return true;
        }
    }
    return false;
}

bool PixelCheck::contains(const boost::shared_ptr<RenderComponent>& render, const Rect& rect, int wrapWidth)
{
    if (!render) {
        return false;
    }
    // Must come before the placing below: for a modular component the answer comes from its parts,
    // and its own sprite is neither moved nor tested.
    if (auto modular = boost::dynamic_pointer_cast<ModularRenderComponent>(render)) {
        return contains(modular->getSprites(), rect, wrapWidth);
    }
    if (NetworkManager::isStandalone()) {
        // No frame ever places the sprite here: the last placed one would be stale.
        place(*render);
    } else if (render->getSprite().getPosition().y == -1.0f) {
        // A y of -1 is what RenderComponent's constructor gives both the sprite and the previous
        // position, and is read here as not yet placed.
        if (render->getPreviousPosition().y == -1.0f) {
            render->resetPreviousPosition();
        }
        // Fetched after the possible reset, so the sprite goes to the refreshed position.
        const Vector& previous = render->getPreviousPosition();
        render->setSpritePosition(previous.x, previous.y);
    }
    // A sprite that was already placed is tested where it last stood, which can differ from the
    // component's current position.
    return contains(render->getSprite(), render->getMask(), rect, wrapWidth);
}

namespace {

bool componentCollision(const boost::shared_ptr<RenderComponent>& a, const boost::shared_ptr<RenderComponent>& b,
                        int wrapWidth)
{
    // PixelCheck::collision is overloaded, so its bare address would be ambiguous to def; a
    // wrapper with one signature settles which overload is bound.
    return PixelCheck::collision(a, b, wrapWidth);
}

bool spriteCollision(const sf::Sprite& a, const sf::Sprite& b, const boost::shared_ptr<Texture>& maskA,
                     const boost::shared_ptr<Texture>& maskB, int wrapWidth)
{
    return PixelCheck::collision(a, b, maskA, maskB, wrapWidth);
}

bool componentSpritesCollision(const boost::shared_ptr<RenderComponent>& component,
                               const std::vector<ModularRenderSprite>& sprites, int wrapWidth)
{
    return PixelCheck::collision(component, sprites, wrapWidth);
}

bool spritesCollision(const std::vector<ModularRenderSprite>& a, const std::vector<ModularRenderSprite>& b,
                      int wrapWidth)
{
    return PixelCheck::collision(a, b, wrapWidth);
}

bool spritesContain(const std::vector<ModularRenderSprite>& sprites, const Rect& rect, int wrapWidth)
{
    return PixelCheck::contains(sprites, rect, wrapWidth);
}

bool componentContains(const boost::shared_ptr<RenderComponent>& render, const Rect& rect, int wrapWidth)
{
    return PixelCheck::contains(render, rect, wrapWidth);
}

bool spriteContains(const sf::Sprite& sprite, const boost::shared_ptr<Texture>& mask, const Rect& rect,
                    int wrapWidth)
{
    return PixelCheck::contains(sprite, mask, rect, wrapWidth);
}

}  // namespace

void exportPixelCheck()
{
    using bp::arg;
    // Boost.Python accepts no further def of a name after staticmethod for it, so all overloads of
    // a name must be listed before that call.
    bp::class_<PixelCheck>("PixelCheck", "Pixel-exact tests of sprites through their textures' masks.", bp::no_init)
        .def("collision", &componentCollision, (arg("componentA"), arg("componentB"), arg("wrapWidth")),
             "Whether two render components' pictures share an opaque pixel.")
        .def("collision", &componentSpritesCollision, (arg("component"), arg("sprites"), arg("wrapWidth")),
             "Whether a render component's picture shares an opaque pixel with any drawn part.")
        .def("collision", &spritesCollision, (arg("spritesA"), arg("spritesB"), arg("wrapWidth")),
             "Whether any drawn part of one list shares an opaque pixel with one of the other.")
        .def("collision", &spriteCollision,
             (arg("spriteA"), arg("spriteB"), arg("textureA"), arg("textureB"), arg("wrapWidth")),
             "Whether two sprites share an opaque pixel, by the textures' masks.")
        .staticmethod("collision")
        .def("contains", &componentContains, (arg("component"), arg("rectangle"), arg("wrapWidth")),
             "Whether a render component's picture covers a pixel of the rectangle.")
        .def("contains", &spritesContain, (arg("sprites"), arg("rectangle"), arg("wrapWidth")),
             "Whether any drawn part covers a pixel of the rectangle.")
        .def("contains", &spriteContains, (arg("sprite"), arg("texture"), arg("rectangle"), arg("wrapWidth")),
             "Whether a sprite covers a pixel of the rectangle, by the texture's mask.")
        .staticmethod("contains");
}

}  // namespace vd
