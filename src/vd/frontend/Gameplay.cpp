#include "vd/frontend/Gameplay.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/render/DebugDrawSystem.h"

namespace vd {

Gameplay::Gameplay(const std::string& name, boost::shared_ptr<GameManager> game)
    : Scene(name, std::move(game)), m_debugDraw(boost::make_shared<DebugDrawSystem>())
{
}

void Gameplay::create()
{
    Scene::create();
    m_game->registerSystem("debugRender", boost::python::object(m_debugDraw));
}

boost::shared_ptr<Scene> createGameplayScene(const std::string& name, boost::shared_ptr<GameManager> game)
{
    return boost::make_shared<Gameplay>(name, std::move(game));
}

}  // namespace vd
