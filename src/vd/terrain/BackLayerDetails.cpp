/*
 * Draws one background picture as a row of images, repeated until the row reaches the right edge
 * of the view. The view is moved by updateView, and render works out from its left edge where the
 * row must start. Each render also records the values it drew from, which drawsAsBefore compares
 * with the present ones.
 */
#include "vd/terrain/BackLayerDetails.h"

#include <cmath>
#include <cstdlib>

#include <SFML/Graphics/RenderTarget.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>

#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/RealmSize.h"
#include "vd/render/Texture.h"
#include "vd/render/TextureCache.h"

namespace vd {

BackLayerDetails::BackLayerDetails() = default;

BackLayerDetails::~BackLayerDetails() = default;

void BackLayerDetails::updateView(const Vector& offset, float zoom, const RealmSize& realmSize)
{
    Vector move = offset;
    // In a realm 1000 wide with a half width of 500, a move of -900 becomes 100; a move of exactly
    // half stays as it is.
    if (std::abs(move.x) > static_cast<float>(realmSize.halfWidth)) {
        const float width = static_cast<float>(realmSize.width);
        move.x += move.x < 0 ? width : -width;
    }
    Renderable::updateView(move, zoom);
}

bool BackLayerDetails::drawsAsBefore()
{
    return m_hasDrawn && m_drawn.images == images && m_drawn.y == y && m_drawn.tint == tint &&
           m_drawn.imageWidth == imageWidth;
}

void BackLayerDetails::render(boost::shared_ptr<sf::RenderTarget> target)
{
    // Stored before the early return, so a render that draws nothing is remembered too.
    m_drawn = Drawn{images, y, tint, imageWidth};
    m_hasDrawn = true;
    if (images.empty() || tint.a == 0 || imageWidth == 0) {
        return;
    }
    const Rect view = getViewport();
    const float step = static_cast<float>(imageWidth);
    // floor rounds down left of zero as well: a view at -130 with a step of 100 starts at -200,
    // where -100 would leave a gap.
    float x = std::floor(view.left / step) * step;
    const float right = view.left + view.width;
    std::size_t index = 0;
    // Images of no width (missing or undecodable) cannot advance the strip: a whole round
    // of them ends it.
    std::size_t idle = 0;
    while (x < right && idle < images.size()) {
        const std::string& path = images[index];
        index = (index + 1) % images.size();
        boost::shared_ptr<Texture> image;
        try {
            image = TextureCache::getAbsolute(path);
        } catch (const FileNotFound&) {
            if (m_reported.insert(path).second) {
                VD_ERROR("Background image not found: " << printable(path));
            }
        }
        if (!image || image->width() == 0) {
            ++idle;
            continue;
        }
        idle = 0;
        // sf::Sprite keeps only a pointer to its texture, so image must stay alive until the draw
        // call is done.
        sf::Sprite sprite(image->get(), sf::IntRect(0, 0, static_cast<int>(image->width()),
                                                    static_cast<int>(image->height())));
        sprite.setColor(tint);
        sprite.setPosition(x, y);
        target->draw(sprite);
        x += static_cast<float>(image->width());
    }
}

}  // namespace vd
