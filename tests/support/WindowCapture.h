#pragma once

#include <boost/shared_ptr.hpp>
#include <SFML/Graphics/Image.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Texture.hpp>

#include "vd/render/Renderable.h"

namespace vd::test {

// Reads the window's pixels back when drawn, before the window is shown: register it
// above every overlay.
class WindowCapture : public Renderable {
public:
    void render(boost::shared_ptr<sf::RenderTarget>) override
    {
        sf::Texture texture;
        texture.create(window->getSize().x, window->getSize().y);
        texture.update(*window);
        image = texture.copyToImage();
    }

    boost::shared_ptr<sf::RenderWindow> window;
    sf::Image image;
};

}  // namespace vd::test
