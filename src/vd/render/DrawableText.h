#pragma once

#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <SFML/Graphics/Color.hpp>
#include <SFML/Graphics/Text.hpp>

#include "vd/foundation/Vec2.h"

namespace sf {
class RenderTarget;
}

namespace vd {

// A line of text drawn straight into a target: plain, with a one-pixel outline or with a
// one-pixel drop shadow. Colour and position come back as they were after each drawing.
class DrawableText {
public:
    static constexpr unsigned DEFAULT_SIZE = 20;

    // The font comes from the font cache, which keeps fonts under "mods" only.
    DrawableText(const std::string& text, const boost::filesystem::path& font, unsigned size = DEFAULT_SIZE);

    // Narrow strings pass through the global locale both ways.
    void setString(const std::string& text);
    std::string getString() const;
    void setFont(const boost::filesystem::path& font);
    void setSize(unsigned size);
    unsigned getSize() const;
    void setColor(const sf::Color& color);
    sf::Color getColor() const;
    void setPosition(const Vector& position);
    Vector getPosition() const;

    void render(const boost::shared_ptr<sf::RenderTarget>& target);
    // Eight copies in the outline colour around the text, then the text.
    void renderOutlined(const boost::shared_ptr<sf::RenderTarget>& target, const sf::Color& outline);
    // Three copies in the shadow colour to the right and below, then the text.
    void renderShadowed(const boost::shared_ptr<sf::RenderTarget>& target, const sf::Color& shadow);

    const sf::Text& getText() const { return m_text; }

    // For scripts; drawing does not consult it.
    bool isVisible = true;

private:
    sf::Text m_text;
};

// Registers DrawableText into the current scope.
void exportDrawableText();

}  // namespace vd
