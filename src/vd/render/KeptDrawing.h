#pragma once

#include <cstddef>
#include <vector>

#include <SFML/Graphics/Vertex.hpp>

namespace vd {

// Whether the vertices are, one for one, those drawn last time.
inline bool sameVertices(const sf::Vertex* now, std::size_t count, const std::vector<sf::Vertex>& drawn)
{
    if (count != drawn.size()) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (now[i].position != drawn[i].position || now[i].color != drawn[i].color ||
            now[i].texCoords != drawn[i].texCoords) {
            return false;
        }
    }
    return true;
}

// A renderable that can tell, before it draws, whether it would draw what it drew last
// time, its view aside (the frame compares views itself). A background made only of
// such renderables is kept between frames instead of drawn anew.
class KeptDrawing {
public:
    virtual ~KeptDrawing() = default;
    virtual bool drawsAsBefore() = 0;
};

}  // namespace vd
