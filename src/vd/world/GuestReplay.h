#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "vd/foundation/Vec2.h"
#include "vd/world/BodyState.h"
#include "vd/world/PositionReconciler.h"

namespace vd {

class Entity;

// The guest's side of its body's position: its own steps with their keys, kept for as long
// as the host may take to answer a report, and run again from a state the host answers with
// or from where a tile changed under them. Main thread only.
class GuestReplay {
public:
    using Keys = body::Keys;
    using Steer = body::Steer;

    // The guest keeps its own steps for as long as the host may take to answer a report.
    static constexpr std::uint32_t MAX_WINDOW = PositionReconciler::GRACE_STEPS;
    // A position-only answer's gap wider than this is closed at once, a narrower one over
    // SPREAD_STEPS steps.
    static constexpr float AT_ONCE = 2.0f * body::TILE;
    static constexpr std::uint32_t SPREAD_STEPS = 10;

    // Its body's state at the start of the step it reported, and its keys there.
    void record(std::uint32_t step, const BodyState& state, const Keys& keys);
    void record(std::uint32_t step, const Vector& position);
    // The host had the body in the state at the step; the guest's recorded keys are run
    // again from there, to now (`now` is the step about to run). False, and nothing moves,
    // for a step older than the guest's own history: the host answers later reports.
    bool correct(Entity& body, std::uint32_t step, const BodyState& state, std::uint32_t now, const Steer& steer);
    // Ground tiles (their columns and rows) changed at the step; the recorded keys are run
    // again from the body's own state there, to now, on the tiles as they are: the step run
    // from. None, and nothing moves, when none lies near the body's path since, or for a step
    // older than its history. Between two recorded steps the run starts at the earlier one.
    std::optional<std::uint32_t> retrace(Entity& body, std::uint32_t step, const std::vector<TileVector>& tiles,
                                         std::uint32_t now, const Steer& steer);
    // Whether a retrace can run from the step: one recorded at or before it, neither older
    // than the history nor after `now`.
    bool keeps(std::uint32_t step, std::uint32_t now) const;
    // An answer with the position alone moves the body and its history by the gap.
    bool correct(Entity& body, std::uint32_t step, const Vector& position);
    // One step of a position-only answer being spread.
    void settle(Entity& body);
    // The gap not yet closed.
    Vector getPending() const { return m_pending; }

    void reset();

private:
    struct Own {
        std::uint32_t step;
        BodyState state;
        Keys keys;
    };
    // The body takes the state at the recorded step and runs the keys recorded since to now;
    // the history on the way takes the run's states, later answers measuring from them.
    void runAgain(Entity& body, std::deque<Own>::iterator own, const BodyState& state, std::uint32_t now,
                  const Steer& steer);
    // The last step recorded at or before the step, if a retrace can run from it.
    std::deque<Own>::const_iterator keptAt(std::uint32_t step, std::uint32_t now) const;

    std::deque<Own> m_history;
    Vector m_pending;
    std::uint32_t m_stepsLeft = 0;
};

}  // namespace vd
