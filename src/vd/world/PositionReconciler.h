#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "vd/foundation/Vec2.h"
#include "vd/network/NetworkId.h"

namespace vd {

class Entity;

// Keeps a guest's body where the host has it while letting the guest predict its own walk.
// The host takes a guest's reported position when the body could have reached it in the
// host's own time since the last one it took, and otherwise keeps its own and answers with
// it; the guest then moves its body there, at once for a wide gap and over a few steps for
// a narrow one. Main thread only.
class PositionReconciler {
public:
    static constexpr float TILE = 16.0f;
    // A guest's gap wider than this is closed at once.
    static constexpr float AT_ONCE = 2.0f * TILE;
    // A narrower gap is closed over this many steps.
    static constexpr std::uint32_t SPREAD_STEPS = 10;
    // The least window, in steps, of a link: the steps a guest may claim beyond the host's
    // own (its jitter), the grace after a correction in which reports sent before the guest
    // had it pass without another, and the guest's own history. A measured round trip
    // widens it, up to MAX_WINDOW.
    static constexpr std::uint32_t SETTLE_STEPS = 32;
    static constexpr std::uint32_t MAX_WINDOW = 200;

    enum class Verdict { Taken, Corrected, Ignored };

    // What the host knows of a report besides what it says.
    struct Arrival {
        // The host's own step when the report arrived.
        std::uint32_t hostStep = 0;
        // The link's measured round trip; negative when unknown.
        int roundTripMs = -1;
    };

    // Host: judges the position a guest reported at its step for its body. Taken: the body
    // was moved there. Corrected: the body stays and `correction` holds where it is, for the
    // guest. Ignored: neither (an old report, or one sent before a correction arrived).
    Verdict judge(const NetworkId& guest, Entity& body, std::uint32_t step, const Vector& position,
                  const Arrival& arrival, Vector& correction);
    void forget(const NetworkId& guest);

    // Guest: where its own body was at the step it reported, over a link of the round trip.
    void record(std::uint32_t step, const Vector& position, int roundTripMs = -1);
    // Guest: the host had the body at the position at the step.
    void correct(Entity& body, std::uint32_t step, const Vector& position);
    // Guest: one step of a correction being spread.
    void settle(Entity& body);
    // The gap not yet closed.
    Vector getPending() const { return m_pending; }

    void reset();

    // The window of a link of the round trip.
    static std::uint32_t windowSteps(int roundTripMs);
    // Whether the body's box goes from one position to the other in a straight line
    // without entering a solid or unloaded tile, or leaving the realm at its top or bottom.
    // The lowest tile of the box may cut into a tile with room above it, as a body climbing
    // a step or standing on a slope does. Staying put is clear.
    static bool isClear(const Entity& body, const Vector& from, const Vector& to);

private:
    struct Account {
        // The guest's step and the body's position of the last report taken or corrected.
        std::uint32_t step = 0;
        Vector position;
        // The host's step of the last report judged.
        std::uint32_t hostStep = 0;
        // Steps the guest may claim at once: those the host ran since, up to the window,
        // less those claimed by the reports taken.
        float credit = 0.0f;
        // Pixels beyond what the speed allows that reports may still use.
        float slack = 0.0f;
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
