/*
 * Collects outline shapes and draws them in one go. The three add overloads each fill a DebugShape
 * and hand it to push, which keeps a bounded queue; render draws the queue oldest first, so later
 * shapes lie on top, and then empties it. A shape that should stay visible must therefore be added
 * again before every render.
 */
#include "vd/render/DebugDrawSystem.h"

#include <boost/python.hpp>
#include <SFML/Graphics/CircleShape.hpp>
#include <SFML/Graphics/RectangleShape.hpp>
#include <SFML/Graphics/RenderTarget.hpp>
#include <SFML/Graphics/Vertex.hpp>

namespace bp = boost::python;

namespace vd {

void DebugDrawSystem::add(const Rect& rect, const sf::Color& color)
{
    DebugShape shape;
    shape.x = rect.left;
    shape.y = rect.top;
    // For a rectangle the second pair holds width and height, while for a line it holds the end
    // point. The kind tells render which reading applies.
    shape.secondX = rect.width;
    shape.secondY = rect.height;
    shape.color = color;
    shape.kind = DEBUG_RECTANGLE;
    push(shape);
}

void DebugDrawSystem::add(const Vector& center, float radius, const sf::Color& color)
{
    DebugShape shape;
    shape.x = center.x;
    shape.y = center.y;
    shape.radius = radius;
    shape.color = color;
    shape.kind = DEBUG_CIRCLE;
    push(shape);
}

void DebugDrawSystem::add(const Vector& point1, const Vector& point2, const sf::Color& color)
{
    DebugShape shape;
    shape.x = point1.x;
    shape.y = point1.y;
    shape.secondX = point2.x;
    shape.secondY = point2.y;
    shape.color = color;
    shape.kind = DEBUG_LINE;
    push(shape);
}

void DebugDrawSystem::push(const DebugShape& shape)
{
    // When the queue is full the oldest shape makes room, so its size never exceeds MAXIMUM_SHAPES
    // and the newest shapes survive.
    if (m_shapes.size() >= MAXIMUM_SHAPES) {
        m_shapes.pop_front();
    }
    m_shapes.push_back(shape);
}

void DebugDrawSystem::render(boost::shared_ptr<sf::RenderTarget> target)
{
    if (enabled) {
        for (const DebugShape& shape : m_shapes) {
            if (shape.kind == DEBUG_RECTANGLE) {
                sf::RectangleShape rectangle(sf::Vector2f(shape.secondX, shape.secondY));
                rectangle.setPosition(shape.x, shape.y);
                rectangle.setOutlineColor(shape.color);
                // A positive SFML thickness grows outwards: a 10 by 10 rectangle covers 12 by 12
                // with its outline.
                rectangle.setOutlineThickness(1);
                rectangle.setFillColor(sf::Color::Transparent);
                target->draw(rectangle);
            } else if (shape.kind == DEBUG_CIRCLE) {
                sf::CircleShape circle(shape.radius, CIRCLE_POINTS);
                // SFML places a circle by the top left corner of its bounding box, not by its
                // centre. A centre of (100, 50) with radius 20 gives the position (80, 30).
                circle.setPosition(shape.x - shape.radius, shape.y - shape.radius);
                circle.setOutlineColor(shape.color);
                circle.setOutlineThickness(1);
                circle.setFillColor(sf::Color::Transparent);
                target->draw(circle);
            } else {
                // Every kind other than rectangle and circle ends up here, so a new kind needs its
                // own branch above.
                const sf::Vertex line[] = {sf::Vertex(sf::Vector2f(shape.x, shape.y), shape.color),
                                           sf::Vertex(sf::Vector2f(shape.secondX, shape.secondY), shape.color)};
                target->draw(line, 2, sf::Lines);
            }
        }
    }
    // Runs even while disabled. Otherwise shapes queued in that time would all appear at once on
    // enabling.
    m_shapes.clear();
}

namespace {

// These free functions give each overload a distinct name, so the export can take their addresses
// without casts.
void addRectangle(DebugDrawSystem& self, const Rect& rect, const sf::Color& color)
{
    self.add(rect, color);
}

void addCircle(DebugDrawSystem& self, const Vector& position, float radius, const sf::Color& color)
{
    self.add(position, radius, color);
}

void addLine(DebugDrawSystem& self, const Vector& point1, const Vector& point2, const sf::Color& color)
{
    self.add(point1, point2, color);
}

}  // namespace

void exportDebugDrawSystem()
{
    using bp::arg;
    // Both base classes must be registered before this one. The three add entries share one script
    // name, and Boost.Python picks the one whose parameters fit the arguments.
    bp::class_<DebugDrawSystem, boost::shared_ptr<DebugDrawSystem>, bp::bases<Renderable, Subsystem>,
               boost::noncopyable>("DebugDrawSystem",
                                   "Outlines and lines in world pixels, drawn for one frame while enabled.",
                                   bp::init<>())
        .def("add", &addRectangle, (arg("self"), arg("rect"), arg("color")), "Queues a rectangle's outline.")
        .def("add", &addCircle, (arg("self"), arg("position"), arg("radius"), arg("color")),
             "Queues a circle's outline around the centre.")
        .def("add", &addLine, (arg("self"), arg("point1"), arg("point2"), arg("color")), "Queues a line.")
        .def_readwrite("enabled", &DebugDrawSystem::enabled);
}

}  // namespace vd
