#pragma once

#include <cstdint>
#include <deque>

#include <SFML/Graphics/Color.hpp>

#include "vd/core/Subsystem.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/render/Renderable.h"

namespace vd {

enum DebugShapeKind : std::int32_t {
    DEBUG_RECTANGLE = 0,
    DEBUG_CIRCLE = 1,
    DEBUG_LINE = 2,
};

struct DebugShape {
    // The rectangle's left and top, the circle's centre or the line's first point.
    float x = 0;
    float y = 0;
    // The rectangle's width and height or the line's second point.
    float secondX = 0;
    float secondY = 0;
    float radius = 0;
    sf::Color color;
    std::int32_t kind = DEBUG_RECTANGLE;
};

// Outlines of rectangles and circles and single lines in world pixels, drawn for one frame
// while enabled; the gameplay scene registers one as "debugRender" for scripts to find.
class DebugDrawSystem : public Renderable, public Subsystem {
public:
    // Shapes added while nothing draws them would pile up without end; the oldest go.
    static constexpr std::size_t MAXIMUM_SHAPES = 10000;
    static constexpr std::size_t CIRCLE_POINTS = 30;

    void add(const Rect& rect, const sf::Color& color);
    void add(const Vector& center, float radius, const sf::Color& color);
    void add(const Vector& point1, const Vector& point2, const sf::Color& color);

    // Draws the queued shapes when enabled and empties the queue in any case.
    void render(boost::shared_ptr<sf::RenderTarget> target) override;

    const std::deque<DebugShape>& getShapes() const { return m_shapes; }

    bool enabled = false;

private:
    void push(const DebugShape& shape);

    std::deque<DebugShape> m_shapes;
};

// Registers DebugDrawSystem into the current scope.
void exportDebugDrawSystem();

}  // namespace vd
