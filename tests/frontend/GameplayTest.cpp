#include <gtest/gtest.h>

#include <boost/python.hpp>

#include "support/ScopedGame.h"
#include "vd/core/GameManager.h"
#include "vd/frontend/Gameplay.h"
#include "vd/render/DebugDrawSystem.h"

namespace bp = boost::python;

namespace {

TEST(GameplayTest, CreatingTheSceneRegistersItsDebugDrawingForScripts)
{
    vd::test::ScopedGame game;
    boost::shared_ptr<vd::Scene> scene = vd::createGameplayScene("Gameplay", game.get());
    EXPECT_FALSE(game.get()->hasSystem("debugRender"));
    scene->create();
    ASSERT_TRUE(game.get()->hasSystem("debugRender"));
    bp::extract<boost::shared_ptr<vd::DebugDrawSystem>> debug(game.get()->getSystem("debugRender"));
    ASSERT_TRUE(debug.check());
    EXPECT_EQ(debug(), static_cast<vd::Gameplay&>(*scene).getDebugDraw());
    EXPECT_FALSE(debug()->enabled);
}

}  // namespace
