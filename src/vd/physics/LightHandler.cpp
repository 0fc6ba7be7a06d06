#include "vd/physics/LightHandler.h"

#include <boost/python.hpp>

namespace bp = boost::python;

namespace vd {

LightHandler::LightHandler(const boost::shared_ptr<Realm>& realm, boost::shared_ptr<RenderSystem> render,
                           boost::shared_ptr<LayerManager> layers)
    : m_realm(realm)
    , m_render(std::move(render))
    , m_layers(std::move(layers))
{
}

LightHandler::~LightHandler() = default;

void LightHandler::render(boost::shared_ptr<sf::RenderTarget>) {}

void LightHandler::add(const boost::shared_ptr<Entity>& entity)
{
    m_entities.insert(entity);
}

void LightHandler::remove(const boost::shared_ptr<Entity>& entity)
{
    m_entities.erase(entity);
}

void LightHandler::handleResize(int, int) {}

void exportLightHandler()
{
    bp::class_<LightHandler, boost::shared_ptr<LightHandler>, boost::noncopyable>("LightHandler", bp::no_init)
        .def("handleResize", &LightHandler::handleResize, (bp::arg("width"), bp::arg("height")));
}

}  // namespace vd
