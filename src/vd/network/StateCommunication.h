#pragma once

#include <cstdint>
#include <functional>

#include <boost/shared_ptr.hpp>

namespace vd {

class DataStream;
class GameManager;
class Player;

// The world's state replication. For now the client's reading of one state list, where
// record types without a reader are passed over, and the one pending check that a client
// runs each time it has applied a received state segment, so code that waits for
// replicated ground can look again.
class StateCommunication {
public:
    using PendingCheck = std::function<void()>;

    explicit StateCommunication(boost::shared_ptr<GameManager> game);
    virtual ~StateCommunication();
    StateCommunication(const StateCommunication&) = delete;
    StateCommunication& operator=(const StateCommunication&) = delete;

    // Reads the state list at the stream's read position: a record count, then per record
    // a partition with the type byte and the type's body. A record not read exactly to
    // its end is logged and the next one follows.
    virtual void readStates(std::uint32_t step, DataStream& stream);

    // Replaces any earlier check.
    void setPendingCheck(PendingCheck check) { m_pendingCheck = std::move(check); }
    void clearPendingCheck() { m_pendingCheck = nullptr; }
    bool hasPendingCheck() const { return static_cast<bool>(m_pendingCheck); }
    // A received segment and its closing part have been applied.
    void runPendingCheck();

    // Forgets what was replicated to a player who left.
    void removePlayer(const boost::shared_ptr<Player>& player);

protected:
    boost::shared_ptr<GameManager> m_game;

private:
    PendingCheck m_pendingCheck;
};

}  // namespace vd
