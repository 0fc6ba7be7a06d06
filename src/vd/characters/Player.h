#pragma once

#include <cstdint>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Timer.h"
#include "vd/characters/GrabbedItem.h"
#include "vd/network/NetworkId.h"

namespace vd {

class Entity;

// One person playing: the local player, the host's own, or one who joined.
class Player : public boost::enable_shared_from_this<Player> {
public:
    Player();
    ~Player();

    // The peer that owns this player.
    NetworkId networkId;
    boost::shared_ptr<Entity> entity;
    // The player's slot in the world it is in; none until it has spawned.
    std::uint32_t uid = 0xFFFFFFFF;
    // Time until the held item may be used again.
    util::Timer useTimer;
    GrabbedItem grabbed;
};

typedef std::vector<boost::shared_ptr<Player>> PlayerList;

// Registers Player into the current scope.
void exportPlayer();
// Registers PlayerList into the current scope.
void exportPlayerList();

}  // namespace vd
