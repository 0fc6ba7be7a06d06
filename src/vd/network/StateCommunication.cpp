#include "vd/network/StateCommunication.h"

#include "vd/core/GameManager.h"

namespace vd {

StateCommunication::StateCommunication(boost::shared_ptr<GameManager> game) : m_game(std::move(game)) {}

StateCommunication::~StateCommunication() = default;

void StateCommunication::runPendingCheck()
{
    // The check may replace or clear itself while it runs.
    if (PendingCheck check = m_pendingCheck) {
        check();
    }
}

void StateCommunication::removePlayer(const boost::shared_ptr<Player>&) {}

}  // namespace vd
