#include "vd/core/Scene.h"

#include "vd/core/GameManager.h"
#include "vd/foundation/Log.h"

namespace vd {

namespace {

// A game a script passes comes as a pointer with a count of its own, which ends with the
// call; the game's own count is the one to follow.
boost::weak_ptr<GameManager> ownCount(const boost::shared_ptr<GameManager>& game)
{
    if (!game) {
        return {};
    }
    boost::weak_ptr<GameManager> own = game->weak_from_this();
    return own.expired() ? boost::weak_ptr<GameManager>(game) : own;
}

}  // namespace

Scene::Scene(const std::string& name, boost::shared_ptr<GameManager> game) : m_name(name), m_game(ownCount(game))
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
