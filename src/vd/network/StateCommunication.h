#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

namespace vd {

class DataStream;
class GameManager;

// The world's state replication. For now only the client's reading of one state list;
// record types without a reader are passed over.
class StateCommunication {
public:
    explicit StateCommunication(boost::shared_ptr<GameManager> game);
    virtual ~StateCommunication();
    StateCommunication(const StateCommunication&) = delete;
    StateCommunication& operator=(const StateCommunication&) = delete;

    // Reads the state list at the stream's read position: a record count, then per record
    // a partition with the type byte and the type's body. A record not read exactly to
    // its end is logged and the next one follows.
    virtual void readStates(std::uint32_t step, DataStream& stream);

protected:
    boost::shared_ptr<GameManager> m_game;
};

}  // namespace vd
