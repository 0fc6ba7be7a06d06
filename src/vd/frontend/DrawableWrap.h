#pragma once

#include <boost/python/wrapper.hpp>

#include <SFML/Graphics/Drawable.hpp>

namespace vd {

// The engine-side object of a drawable written in script: drawing calls its draw.
class DrawableWrap : public sf::Drawable, public boost::python::wrapper<sf::Drawable> {
public:
    // Public so the binding can call it; raises a script error when the script class has none.
    void draw(sf::RenderTarget& target, sf::RenderStates states) const override;
};

}  // namespace vd
