/*
 * Wraps one sf::Text for scripts and draws it plain, outlined or shadowed. The setters and getters
 * pass through to that text, converting strings by locale and positions between Vector and SFML's
 * own type. The two decorated drawings share renderAround, which moves and recolours the text
 * itself while it draws the copies, then restores both. The export at the end gives the class to
 * Python.
 */
#include "vd/render/DrawableText.h"

#include <array>
#include <locale>

#include <boost/python.hpp>
#include <SFML/Graphics/RenderTarget.hpp>

#include "vd/foundation/FontCache.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Successive moves: the eight neighbours clockwise from the upper left, ending left of the start.
const std::array<sf::Vector2i, 8> OUTLINE_OFFSETS{
    {{-1, -1}, {1, 0}, {1, 0}, {0, 1}, {0, 1}, {-1, 0}, {-1, 0}, {0, -1}}};
// Right, lower right, below; ending below the start.
const std::array<sf::Vector2i, 3> SHADOW_OFFSETS{{{1, 0}, {0, 1}, {-1, 0}}};

// Each offset moves the text on from where the last copy was drawn, not from the start, so back
// has to be the negated sum of the offsets. For text at (10, 10) the outline copies go to (9, 9),
// (10, 9) and so on round to (9, 10), and a back of (1, 0) returns to (10, 10).
template <std::size_t N>
void renderAround(sf::Text& text, sf::RenderTarget& target, const sf::Color& color,
                  const std::array<sf::Vector2i, N>& offsets, sf::Vector2i back)
{
    const sf::Color own = text.getFillColor();
    text.setFillColor(color);
    for (const sf::Vector2i& offset : offsets) {
        text.move(static_cast<float>(offset.x), static_cast<float>(offset.y));
        target.draw(text);
    }
    // The own colour and place come back before the last draw, so the text itself lies on top of
    // its copies.
    text.setFillColor(own);
    text.move(static_cast<float>(back.x), static_cast<float>(back.y));
    target.draw(text);
}

}  // namespace

// sf::Text points to the font without copying it, so the font from the cache has to outlive this
// text.
DrawableText::DrawableText(const std::string& text, const boost::filesystem::path& font, unsigned size)
    : m_text(sf::String(text, std::locale()), FontCache::get(font), size)
{
}

void DrawableText::setString(const std::string& text)
{
    m_text.setString(sf::String(text, std::locale()));
}

std::string DrawableText::getString() const
{
    // Characters the locale cannot express are left out of the result.
    return m_text.getString().toAnsiString(std::locale());
}

void DrawableText::setFont(const boost::filesystem::path& font)
{
    m_text.setFont(FontCache::get(font));
}

void DrawableText::setSize(unsigned size)
{
    m_text.setCharacterSize(size);
}

unsigned DrawableText::getSize() const
{
    return m_text.getCharacterSize();
}

void DrawableText::setColor(const sf::Color& color)
{
    m_text.setFillColor(color);
}

sf::Color DrawableText::getColor() const
{
    return m_text.getFillColor();
}

void DrawableText::setPosition(const Vector& position)
{
    m_text.setPosition(position.x, position.y);
}

Vector DrawableText::getPosition() const
{
    return Vector(m_text.getPosition().x, m_text.getPosition().y);
}

void DrawableText::render(const boost::shared_ptr<sf::RenderTarget>& target)
{
    target->draw(m_text);
}

void DrawableText::renderOutlined(const boost::shared_ptr<sf::RenderTarget>& target, const sf::Color& outline)
{
    renderAround(m_text, *target, outline, OUTLINE_OFFSETS, sf::Vector2i(1, 0));
}

void DrawableText::renderShadowed(const boost::shared_ptr<sf::RenderTarget>& target, const sf::Color& shadow)
{
    // The shadow offsets add up to (0, 1), one pixel below the start, hence a way back of (0, -1).
    renderAround(m_text, *target, shadow, SHADOW_OFFSETS, sf::Vector2i(0, -1));
}

void exportDrawableText()
{
    using bp::arg;
    using T = DrawableText;
    // Held by shared_ptr and not copyable, so a script and the engine work on the same object.
    bp::class_<T, boost::shared_ptr<T>, boost::noncopyable>(
        "DrawableText", "A line of text drawn straight into a render target.",
        bp::init<std::string, boost::filesystem::path, bp::optional<unsigned>>(
            (arg("text"), arg("font"), arg("size") = T::DEFAULT_SIZE)))
        .def("setString", &T::setString, (arg("self"), arg("text")))
        .def("getString", &T::getString, arg("self"))
        .def("setFont", &T::setFont, (arg("self"), arg("font")), "The font of the path, from the font cache.")
        .def("setSize", &T::setSize, (arg("self"), arg("size")), "The character size.")
        .def("getSize", &T::getSize, arg("self"))
        .def("setColor", &T::setColor, (arg("self"), arg("color")), "The fill colour.")
        .def("getColor", &T::getColor, arg("self"))
        .def("setPosition", &T::setPosition, (arg("self"), arg("position")))
        .def("getPosition", &T::getPosition, arg("self"))
        .def("render", &T::render, (arg("self"), arg("target")), "Draws the text.")
        .def("renderOutlined", &T::renderOutlined, (arg("self"), arg("target"), arg("outline")),
             "Draws a one-pixel outline in the colour, then the text.")
        .def("renderShadowed", &T::renderShadowed, (arg("self"), arg("target"), arg("shadow")),
             "Draws a one-pixel drop shadow in the colour, then the text.")
        .def_readwrite("isVisible", &T::isVisible);
}

}  // namespace vd
