#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include <boost/shared_ptr.hpp>

#include "support/ScopedGame.h"
#include "vd/core/GameManager.h"
#include "vd/network/NetworkManager.h"
#include "vd/world/StateManager.h"

namespace vd::test {

// A game manager of the test's own whose state manager reads the test's clock, reset before
// and after; the network left standalone again.
class ClockedGameTest : public testing::Test {
protected:
    void SetUp() override
    {
        swap.emplace();
        game = swap->get();
        StateManager::setClock([this] { return clock; });
        state = game->getStateManager();
        state->reset(game);
    }

    void TearDown() override
    {
        state->reset(game);
        StateManager::setClock({});
        game->getNetworkManager()->reset();
        NetworkManager::setStandalone(true);
        swap.reset();
    }

    // Real time passes; the next update reads it.
    void advance(std::int64_t microseconds) { clock += microseconds; }

    std::int64_t clock = 1000000;
    std::optional<ScopedGame> swap;
    boost::shared_ptr<GameManager> game;
    boost::shared_ptr<StateManager> state;
};

}  // namespace vd::test
