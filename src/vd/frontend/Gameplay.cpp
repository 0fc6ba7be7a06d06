#include "vd/frontend/Gameplay.h"

#include <boost/make_shared.hpp>

namespace vd {

Gameplay::Gameplay(const std::string& name, boost::shared_ptr<GameManager> game) : Scene(name, std::move(game)) {}

boost::shared_ptr<Scene> createGameplayScene(const std::string& name, boost::shared_ptr<GameManager> game)
{
    return boost::make_shared<Gameplay>(name, std::move(game));
}

}  // namespace vd
