#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "vd/foundation/Vec2.h"
#include "vd/network/NetworkId.h"

namespace vd {

class Entity;

// Keeps a guest's body where the host has it while letting the guest predict its own walk.
// The host takes a guest's reported position when the body could have reached it since the
// last one it took, and otherwise keeps its own and answers with it; the guest then moves
// its body there, at once for a wide gap and over a few steps for a narrow one. Main thread
// only.
class PositionReconciler {
public:
    static constexpr float TILE = 16.0f;
    // A guest's gap wider than this is closed at once.
    static constexpr float AT_ONCE = 2.0f * TILE;
    // A narrower gap is closed over this many steps.
    static constexpr std::uint32_t SPREAD_STEPS = 10;
    // Steps after a correction in which reports sent before the guest had it are let pass
    // without another correction.
    static constexpr std::uint32_t SETTLE_STEPS = 32;
    // Own positions a guest keeps, one per report.
    static constexpr std::size_t HISTORY = 128;

    enum class Verdict { Taken, Corrected, Ignored };

    // Host: judges the position a guest reported at its step for its body. Taken: the body
    // was moved there. Corrected: the body stays and `correction` holds where it is, for the
    // guest. Ignored: neither (an old report, or one sent before a correction arrived).
    Verdict judge(const NetworkId& guest, Entity& body, std::uint32_t step, const Vector& position,
                  Vector& correction);
    void forget(const NetworkId& guest);

    // Guest: where its own body was at the step it reported.
    void record(std::uint32_t step, const Vector& position);
    // Guest: the host had the body at the position at the step.
    void correct(Entity& body, std::uint32_t step, const Vector& position);
    // Guest: one step of a correction being spread.
    void settle(Entity& body);
    // The gap not yet closed.
    Vector getPending() const { return m_pending; }

    void reset();

    // Whether the body could have gone from one position to the other in the steps: no
    // farther than its greatest speed allows plus a tile, its upper middle crossing no
    // solid tile.
    static bool isReachable(const Entity& body, const Vector& from, const Vector& to, std::uint32_t steps);

private:
    struct Account {
        std::uint32_t step = 0;
        Vector position;
        bool settling = false;
        std::uint32_t correctedAt = 0;
    };
    struct Own {
        std::uint32_t step;
        Vector position;
    };

    std::map<NetworkId, Account> m_accounts;
    std::deque<Own> m_history;
    Vector m_pending;
    std::uint32_t m_stepsLeft = 0;
};

}  // namespace vd
