#include "vd/render/RenderSystem.h"

#include <algorithm>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Texture.hpp>

#include "vd/foundation/Log.h"

namespace bp = boost::python;

namespace vd {

namespace {

unsigned evenBelow(unsigned value)
{
    return value & ~1u;
}

}  // namespace

RenderSystem::RenderSystem(bool withWindow)
{
    VD_INFO("Initializing RenderSystem");
    if (!withWindow) {
        return;
    }
    // The window never exceeds what one texture can hold, so it can be rendered off screen.
    sf::VideoMode desktop = sf::VideoMode::getDesktopMode();
    unsigned maxSize = sf::Texture::getMaximumSize();
    sf::VideoMode mode(evenBelow(std::min(desktop.width, maxSize)), evenBelow(std::min(desktop.height, maxSize)),
                       desktop.bitsPerPixel);
    m_window = boost::make_shared<sf::RenderWindow>(mode, "Vorn");
}

RenderSystem::~RenderSystem() = default;

void RenderSystem::handleWindowResize()
{
    if (!m_window) {
        return;
    }
    sf::Vector2u size = m_window->getSize();
    sf::Vector2u even(evenBelow(size.x), evenBelow(size.y));
    if (even != size) {
        m_window->setSize(even);
    }
    m_window->setView(sf::View(sf::FloatRect(0.f, 0.f, float(even.x), float(even.y))));
    for (const boost::shared_ptr<Renderable>& renderable : m_renderables) {
        renderable->getView().setSize(float(even.x), float(even.y));
    }
    VD_INFO("Setting window size to (" << even.x << ", " << even.y << ")");
    m_onResize.invoke(even.x, even.y);
}

void RenderSystem::addRenderable(boost::shared_ptr<Renderable> renderable, std::uint32_t priority)
{
    // Its place in the order hangs on its priority, which is about to change.
    auto registered = std::find(m_renderables.begin(), m_renderables.end(), renderable);
    if (registered != m_renderables.end()) {
        m_renderables.erase(registered);
    }
    renderable->priority = priority;
    m_renderables.erase(renderable);
    if (m_window) {
        sf::Vector2f size(m_window->getSize());
        renderable->getView().setSize(size);
        renderable->getView().setCenter(size * 0.5f);
    }
    m_renderables.insert(renderable);
}

void RenderSystem::removeRenderable(const boost::shared_ptr<Renderable>& renderable)
{
    m_renderables.erase(renderable);
}

void RenderSystem::clearRenderables()
{
    m_renderables.clear();
}

void RenderSystem::renderFrame()
{
    if (m_window) {
        m_window->clear();
        m_window->display();
    }
}

void exportRenderSystem()
{
    bp::class_<RenderSystem, boost::shared_ptr<RenderSystem>, bp::bases<Subsystem>, boost::noncopyable>(
        "RenderSystem", bp::no_init)
        .add_property("onResize", bp::make_function(&RenderSystem::getOnResize, bp::return_internal_reference<>()));
}

}  // namespace vd
