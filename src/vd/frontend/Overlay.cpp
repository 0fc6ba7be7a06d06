/*
 * Draws the player's grabbed item next to the mouse: first its icon, then its quantity as outlined
 * text. Each frame reads the mouse position from the game and the item from the player afresh, so
 * the only state kept between frames for drawing is the path of the last icon that failed. Without
 * a player, target, live game or valid item, nothing is drawn.
 */
#include "vd/frontend/Overlay.h"

#include <exception>

#include <boost/python.hpp>
#include <SFML/Graphics/RenderTarget.hpp>
#include <SFML/Graphics/Sprite.hpp>

#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/foundation/Log.h"
#include "vd/render/DrawableText.h"
#include "vd/render/Texture.h"
#include "vd/render/TextureCache.h"

namespace bp = boost::python;

namespace vd {

namespace {

const char* const QUANTITY_FONT = "mods/core/ui/fonts/Ubuntu-B.ttf";
constexpr unsigned QUANTITY_SIZE = 11;
const sf::Color QUANTITY_OUTLINE(34, 34, 34, 255);

}  // namespace

Overlay::Overlay(boost::shared_ptr<GameManager> game, boost::shared_ptr<Player> player)
    : m_game(std::move(game)), m_player(std::move(player))
{
}

Overlay::~Overlay() = default;

void Overlay::render(boost::shared_ptr<sf::RenderTarget> target)
{
    if (!m_player || !target) {
        return;
    }
    // Locking keeps the game alive for the rest of this call; an empty result means it is already
    // gone.
    const boost::shared_ptr<GameManager> game = m_game.lock();
    if (!game) {
        return;
    }
    const PixelVector mouse = game->getMousePosition();
    const ToolItem& item = m_player->grabbed.item;
    if (!item.isValid()) {
        return;
    }
    const std::string icon = item.getIconPath();
    try {
        boost::shared_ptr<Texture> texture = TextureCache::getAbsolute(icon);
        sf::Sprite sprite(texture->get());
        // Both offsets are in pixels from the mouse: at (100, 50) the icon's top left corner is at
        // (111, 61) and the quantity is placed at (128, 76).
        sprite.setPosition(static_cast<float>(mouse.x + 11), static_cast<float>(mouse.y + 11));
        target->draw(sprite);
    } catch (const std::exception& error) {
        // The icon comes from content; a bad one must not end the frame.
        if (icon != m_failedIcon) {
            m_failedIcon = icon;
            VD_WARN("Failed to draw the grabbed item's icon " << icon << ": " << error.what());
        }
    }
    // Outside the try block, so the quantity still shows when the icon could not be drawn. A
    // quantity of zero shows no number.
    if (item.isItem() && item.quantity != 0) {
        DrawableText text(std::to_string(item.quantity), QUANTITY_FONT, QUANTITY_SIZE);
        text.setPosition(Vector(static_cast<float>(mouse.x + 28), static_cast<float>(mouse.y + 26)));
        text.renderOutlined(target, QUANTITY_OUTLINE);
    }
}

void Overlay::handleResize(unsigned width, unsigned height)
{
    // Converting before dividing keeps the half pixel of an odd size: a width of 1281 gives 640.5.
    m_view.setCenter(static_cast<float>(width) / 2.0f, static_cast<float>(height) / 2.0f);
}

void exportOverlay()
{
    // Boost.Python needs Renderable registered before this class. Scripts get an Overlay only from
    // C++, as no_init gives them no constructor.
    bp::class_<Overlay, bp::bases<Renderable>, boost::shared_ptr<Overlay>, boost::noncopyable>(
        "Overlay", "Draws the held item at the mouse cursor.", bp::no_init)
        .def("handleResize", &Overlay::handleResize, (bp::arg("width"), bp::arg("height")),
             "Centres the overlay's view on a window of that size.");
}

}  // namespace vd
