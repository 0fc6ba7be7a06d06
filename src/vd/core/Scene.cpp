#include "vd/core/Scene.h"

#include "vd/foundation/Log.h"

namespace vd {

Scene::Scene(const std::string& name, boost::shared_ptr<GameManager> game)
    : m_name(name), m_game(std::move(game))
{
    VD_INFO("Creating Scene: " << printable(m_name));
}

void Scene::create() {}

void Scene::update(std::uint32_t) {}

void Scene::handleEvent(const sf::Event&) {}

void Scene::show()
{
    m_shown = true;
}

void Scene::hide()
{
    m_shown = false;
}

}  // namespace vd
