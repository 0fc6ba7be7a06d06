#pragma once

#include <boost/shared_ptr.hpp>
#include <SFML/Graphics/VertexArray.hpp>

namespace vd {

class TileComponent;

// The quads of one tile kind, drawn in one call with the kind's texture.
struct TileVertex {
    TileVertex() : vertices(sf::Quads) {}
    explicit TileVertex(boost::shared_ptr<TileComponent> component)
        : component(std::move(component)), vertices(sf::Quads)
    {
    }

    // Its texture and priority are read when drawing.
    boost::shared_ptr<TileComponent> component;
    // Positions in world pixels, colours white, texture coordinates in texture pixels.
    sf::VertexArray vertices;
};

}  // namespace vd
