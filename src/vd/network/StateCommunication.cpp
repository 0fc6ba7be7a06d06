#include "vd/network/StateCommunication.h"

#include <utility>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"

namespace vd {

StateCommunication::StateCommunication(boost::shared_ptr<GameManager> game) : m_game(std::move(game)) {}

StateCommunication::~StateCommunication() = default;

void StateCommunication::readStates(std::uint32_t, DataStream& stream)
{
    const std::uint8_t count = stream.readUint8();
    for (std::uint8_t record = 0; record < count && stream.good(); ++record) {
        stream.begin();
        const std::uint8_t type = stream.readUint8();
        // No record type has a reader yet, so only an empty body ends where it should.
        if (stream.atPartitionEnd()) {
            stream.end();
            continue;
        }
        VD_INFO("Unexpectedly not at the end of the state stream's partition after reading: "
                << static_cast<unsigned>(type));
        stream.skip();
    }
}

void StateCommunication::runPendingCheck()
{
    // The check may replace or clear itself while it runs.
    if (PendingCheck check = m_pendingCheck) {
        check();
    }
}

// Nothing is replicated per player yet, so nothing is kept to forget.
void StateCommunication::removePlayer(const boost::shared_ptr<Player>&) {}

}  // namespace vd
