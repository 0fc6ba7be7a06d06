#pragma once

#include <string>

#include <boost/shared_ptr.hpp>

#include "vd/core/Scene.h"

namespace vd {

class DebugDrawSystem;

// The scene of a world being played.
class Gameplay : public Scene {
public:
    Gameplay(const std::string& name, boost::shared_ptr<GameManager> game);

    // Registers the scene's debug drawing as "debugRender", where scripts find it.
    void create() override;

    const boost::shared_ptr<DebugDrawSystem>& getDebugDraw() const { return m_debugDraw; }

private:
    boost::shared_ptr<DebugDrawSystem> m_debugDraw;
};

// The scene factory registered under "Gameplay".
boost::shared_ptr<Scene> createGameplayScene(const std::string& name, boost::shared_ptr<GameManager> game);

}  // namespace vd
