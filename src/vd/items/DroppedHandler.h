#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace vd {

class GameManager;
class Realm;

// The dropped items of one realm.
class DroppedHandler {
public:
    DroppedHandler(boost::shared_ptr<GameManager> game, boost::weak_ptr<Realm> realm);
    ~DroppedHandler();

    void update(std::uint32_t frameTime);

private:
    boost::shared_ptr<GameManager> m_game;
    boost::weak_ptr<Realm> m_realm;
};

// Registers DroppedHandler into the current scope.
void exportDroppedHandler();

}  // namespace vd
