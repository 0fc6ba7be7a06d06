#pragma once

#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "vd/render/Renderable.h"

namespace vd {

class GameManager;
class Player;

// Draws the item the local player holds beside the mouse cursor, with its quantity, above
// the HTML user interface.
class Overlay : public Renderable {
public:
    Overlay(boost::shared_ptr<GameManager> game, boost::shared_ptr<Player> player);
    ~Overlay() override;

    void render(boost::shared_ptr<sf::RenderTarget> target) override;
    // Keeps the view on window pixels, where the mouse position is measured.
    void handleResize(unsigned width, unsigned height);

private:
    // The game holds the scene that holds this.
    boost::weak_ptr<GameManager> m_game;
    boost::shared_ptr<Player> m_player;
    // The last icon that could not be drawn, so a held item logs its fault once.
    std::string m_failedIcon;
};

// Registers Overlay into the current scope.
void exportOverlay();

}  // namespace vd
