#pragma once

#include <functional>

#include <boost/shared_ptr.hpp>

namespace vd {

class GameManager;
class Player;

// The replication of the game state between host and clients. Holds one pending check
// that a client runs each time it has applied a received state segment, so code that
// waits for replicated ground can look again.
class StateCommunication {
public:
    using PendingCheck = std::function<void()>;

    explicit StateCommunication(boost::shared_ptr<GameManager> game);
    ~StateCommunication();

    // Replaces any earlier check.
    void setPendingCheck(PendingCheck check) { m_pendingCheck = std::move(check); }
    void clearPendingCheck() { m_pendingCheck = nullptr; }
    bool hasPendingCheck() const { return static_cast<bool>(m_pendingCheck); }
    // A received segment and its closing part have been applied.
    void runPendingCheck();

    // Forgets what was replicated to a player who left.
    void removePlayer(const boost::shared_ptr<Player>& player);

private:
    boost::shared_ptr<GameManager> m_game;
    PendingCheck m_pendingCheck;
};

}  // namespace vd
