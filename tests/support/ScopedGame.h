#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/GameManager.h"

namespace vd::test {

// Puts an initialised game manager of the test's own in place of the module's while it
// lives; the module's own manager, which later tests and scripts expect, is initialised
// again afterwards.
class ScopedGame {
public:
    ScopedGame() : m_previous(GameManager::get()), m_game(boost::make_shared<GameManager>()) { m_game->initialize(); }
    ~ScopedGame() { m_previous->initialize(); }
    ScopedGame(const ScopedGame&) = delete;
    ScopedGame& operator=(const ScopedGame&) = delete;

    const boost::shared_ptr<GameManager>& get() const { return m_game; }

private:
    boost::shared_ptr<GameManager> m_previous;
    boost::shared_ptr<GameManager> m_game;
};

}  // namespace vd::test
