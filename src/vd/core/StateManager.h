#pragma once

#include <cstdint>
#include <memory>

#include <boost/shared_ptr.hpp>

namespace vd {

class EntityManager;
class GameManager;
class NetworkManager;

// Milliseconds per input step.
inline constexpr int TIMESTEP_TIME = 15;

// The input-state manager. For now only the process-wide input-step counter that
// stamps component histories and replicated segments.
class StateManager {
public:
    static constexpr int TIMESTEP_TIME = vd::TIMESTEP_TIME;

    // Takes the entity manager and the network manager from the game manager.
    explicit StateManager(const boost::shared_ptr<GameManager>& game);

    // Runs the fixed input steps for the real time passed; the main loop calls it once a frame.
    void update(const boost::shared_ptr<GameManager>& game);
    // Back to step 0 with no input history.
    void reset(const boost::shared_ptr<GameManager>& game);

    // The number of the current input step; 0 when the process starts.
    static std::uint32_t getCurrent() { return s_current; }

protected:
    // Written only by the input-state manager's own stepping and reset.
    static std::uint32_t s_current;

private:
    boost::shared_ptr<EntityManager> m_entities;
    std::shared_ptr<NetworkManager> m_network;
};

// vardo.StateManager.
void exportStateManager();

}  // namespace vd
