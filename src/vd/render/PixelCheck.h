#pragma once

#include <vector>

#include <boost/shared_ptr.hpp>

#include "vd/foundation/Rectangle.h"

namespace sf {
class Sprite;
}

namespace vd {

class RenderComponent;
class Texture;
struct ModularRenderSprite;

// Pixel-exact tests of sprites against each other and against rectangles, through the
// opacity masks of their textures. Bounding rectangles are tried first, with one retry
// across the seam of a realm wrapWidth pixels wide (0 or less: no wrap). Nothing is
// reported: empty masks, empty rectangles and bounds that do not meet answer false.
struct PixelCheck {
    // Both sprites placed at their positions as drawing rounds them, with their masks.
    static bool collision(const boost::shared_ptr<RenderComponent>& a, const boost::shared_ptr<RenderComponent>& b,
                          int wrapWidth);
    static bool collision(const sf::Sprite& a, const sf::Sprite& b, const boost::shared_ptr<Texture>& maskA,
                          const boost::shared_ptr<Texture>& maskB, int wrapWidth);
    // The component's sprite against each drawn part, with the parts' masks.
    static bool collision(const boost::shared_ptr<RenderComponent>& component,
                          const std::vector<ModularRenderSprite>& sprites, int wrapWidth);
    // Each part of a against each part of b; an empty list meets nothing.
    static bool collision(const std::vector<ModularRenderSprite>& a, const std::vector<ModularRenderSprite>& b,
                          int wrapWidth);
    // A modular component answers through its drawn parts. Otherwise a sprite never placed
    // is placed at the previous position first. Without a window
    // nothing places sprites, so there the sprite goes to the current position.
    static bool contains(const boost::shared_ptr<RenderComponent>& render, const Rect& rect, int wrapWidth);
    static bool contains(const sf::Sprite& sprite, const boost::shared_ptr<Texture>& mask, const Rect& rect,
                         int wrapWidth);
    static bool contains(const std::vector<ModularRenderSprite>& sprites, const Rect& rect, int wrapWidth);
};

// Registers PixelCheck into the current scope.
void exportPixelCheck();

}  // namespace vd
