#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "vd/core/Scene.h"

namespace vd {

// The scene of a world being played.
class Gameplay : public Scene {
public:
    Gameplay(const std::string& name, boost::shared_ptr<GameManager> game);
};

// The scene factory registered under "Gameplay".
boost::shared_ptr<Scene> createGameplayScene(const std::string& name, boost::shared_ptr<GameManager> game);

}  // namespace vd
