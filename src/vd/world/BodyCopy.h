#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "vd/foundation/Vec2.h"
#include "vd/network/NetworkId.h"
#include "vd/world/BodyState.h"
#include "vd/world/BodyTrials.h"
#include "vd/world/ClockWindow.h"
#include "vd/world/EffortBudget.h"

namespace vd {

class Entity;

// The realm's copy of a guest's body, in the host's time: the guest step it stands at, which
// moves with the host's clock, and the states judged from there on, which it takes as it
// comes to their steps. Every bound on it lives here: its pauses in the air, its lead on the
// host's step and the catching up to the lead wanted, and the path it runs on. The judge
// keeps one a guest and lays on it what it judged. Main thread only.
class BodyCopy {
public:
    using Keys = body::Keys;
    using Steering = body::Steering;
    using Choice = BodyTrials::Choice;
    using Reached = BodyTrials::Reached;
    using Usage = BodyTrials::Usage;

    // The realm's copy of a body stands LATE_MARGIN steps behind the lead of the LATE_RANK-th
    // latest of a guest's last LEADS reports: so nearly every report comes before the copy
    // runs its step, and the copy moves as the keys did, a step a host step. It stands no
    // further ahead than the clock's window and at most LAG_STEPS behind that.
    static constexpr std::size_t LEADS = 64;
    static constexpr std::size_t LATE_RANK = 4;
    static constexpr std::int32_t LATE_MARGIN = 2;
    // Host steps a copy may pause in one stretch off the ground, a frame's worth: no one sees
    // it hover, and a body's time in the air stays its jump's whatever moves the window or
    // the lead. The rest of a fallen lead is paused on the ground.
    static constexpr std::uint32_t MOST_AIR_PAUSES = 4;
    // A moving copy whose lead is below the one wanted runs an extra step every this many host
    // steps; a still one takes the whole lead at once.
    static constexpr std::uint32_t CATCH_UP_STEPS = 3;
    // Host steps a body may take coming to its copy's state by its own steps before it takes
    // it at once: two seconds.
    static constexpr std::uint32_t APART_STEPS = 120;

    // The copy of a guest's first report, at its step (`lead` ahead of the host's) in the
    // state with the keys.
    void open(std::uint32_t step, std::int32_t lead, const BodyState& state, const Keys& keys);
    // Steps the copy may run beyond one a host step: those it paused, LAG_STEPS at most, and
    // one more every TRACK_STEPS host steps, so that an honest clock's drift never runs out.
    std::int32_t credit() const { return m_credit; }
    // The guest step the copy stands at, at the host's step.
    std::uint32_t step(std::uint32_t hostStep) const { return hostStep + static_cast<std::uint32_t>(m_lead); }
    // Whether the copy stands anywhere yet.
    bool empty() const { return m_path.empty(); }
    // A report of the guest's step `lead` ahead of the host's: a host step's reports count
    // once, by the newest.
    void hear(std::int32_t lead, std::uint32_t hostStep);
    // The leads heard are forgotten: the lead wanted comes from the reports to come.
    void forgetLeads() { m_leadsHeard = 0; }
    // The copy stands LATE_MARGIN behind a report `lead` ahead of the host's step; steps it
    // goes back are paused ones.
    void standBehind(std::int32_t lead);
    // The judge takes the realm's copy as it stands, at the step it stands at (a body still
    // moving nearer the copy's state: that state, at its step): its `step` and `state` are
    // set, and the copy runs on from there under the keys it was given last (`heard` when
    // none).
    void adopt(const Entity& body, std::uint32_t hostStep, const Keys& heard, std::uint32_t& step,
               BodyState& state);
    // The state judged at `step` on the copy's path, and the changes of keys that reached it:
    // those ahead of the copy wait for it, the body put back as it stood; at or behind the
    // copy, the copy's state is the judged one run on to its own step, and the body moves to
    // it no faster than two steps' move a host step (see chase).
    void lay(Entity& body, const BodyState& present, const Reached& judged, const Choice& keys, std::uint32_t step,
             std::uint32_t hostStep, const Steering& steering, BodyTrials& trials);
    // The lead the copy moves toward: LATE_MARGIN behind the LATE_RANK-th latest report's,
    // within the window.
    std::int32_t leadWanted(const ClockWindow& window, std::uint32_t hostStep) const;
    // Once a host step, before the realm steps: the copy comes to the guest step it stands at
    // now (see PositionReconciler::stand). Its runs are paid from the guest's wallet and
    // counted in `used`. True where it was renumbered past what its credit paid: it runs on
    // from the body as it stands, at its new step, and the judge's account is to start there
    // too (adopt), so no state judged ahead of it buys the steps it skipped.
    bool stand(Entity& body, std::uint32_t hostStep, const Steering& steering, bool touched, const ClockWindow& window,
               EffortBudget& budget, const NetworkId& guest, Usage& used);
    // What a ground change came to for the copy: the step it runs on from on the new ground,
    // none where the change lies far from it; `left` where the guest's share or the host
    // step's pool could not pay its runs again, which wait for a later host step.
    struct GroundMet {
        std::optional<std::uint32_t> from;
        bool left = false;
    };
    // Ground tiles (columns and rows) changed, with those left before: where they lie near the
    // copy or the states ahead of it, those states are run again on the new ground from the
    // step the copy stood at last, and `judged`, the state at `step`, with them (one judged
    // before that step becomes that step's), paid from the guest's wallet and counted in
    // `used`; the copy takes its state on the new ground when it stands next, as the guest's
    // replay does, however far. Where the share or the pool cannot pay, the copy keeps its
    // path and the tiles wait for a later host step.
    GroundMet groundChanged(Entity& body, const std::vector<TileVector>& tiles, const Steering& steering,
                            std::uint32_t& step, BodyState& judged, std::uint32_t hostStep, EffortBudget& budget,
                            const NetworkId& guest, Usage& used);
    // Ground tiles changed that this host step has no time left to meet: they wait with those
    // left before.
    void leaveGround(const std::vector<TileVector>& tiles);
    // Whether ground changes wait to be met.
    bool groundLeft() const { return !m_groundLeft.empty(); }

private:
    // The states judged from the copy's step on, oldest first: the first is the one the
    // copy runs on from, the others wait for it to come to their steps.
    struct Point {
        std::uint32_t step = 0;
        Reached reached;
        Choice keys;
    };
    // Where `stand` left the copy for the realm to step: its step, the step of the path's
    // state it ran on from, and its state.
    struct Stood {
        std::uint32_t step = 0;
        std::uint32_t base = 0;
        Reached reached;
    };

    // The body takes the state, its move announced from `before`, awake, and steps on under
    // the keys.
    static void settleBody(Entity& body, const Vector& before, const Reached& reached, const Steering& steering,
                           const Choice& keys);
    // Sets the body's speed for the keys, by their drive or the script, as a step begins.
    static void steerBody(Entity& body, const Steering& steering, const Choice& keys);
    // The body stands off the copy's state from the host step on, unless it did already.
    void part(std::uint32_t hostStep)
    {
        m_apartSince = m_apart ? m_apartSince : hostStep;
        m_apart = true;
    }
    // How far the body moves in a step at most, sideways and up or down: its walk, its jump
    // or fall cap, or the state's own speed.
    Vector stepMost(const Entity& body, const Steering& steering, const Reached& now);
    // The body, left by the realm in `was`, farther than a step from the copy's state `now`:
    // taken where the state's own next step keeps the host step's move within two steps
    // (`within` tells, by steps); otherwise the body comes nearer by a step of its own under
    // the keys that bring it nearest, the realm stepping it on under `keys`. False, nothing
    // done, where the guest's share cannot pay.
    bool chase(Entity& body, const BodyState& was, const Reached& now, const Choice& keys,
               const std::function<bool(const Vector&, float)>& within, std::uint32_t hostStep,
               const Steering& steering, EffortBudget& budget, const NetworkId& guest, Usage& used);

    // The guest's step the realm's copy stands at, less the host's: the realm steps the copy
    // with the host's clock.
    std::int32_t m_lead = 0;
    std::deque<Point> m_path;
    std::optional<Stood> m_stood;
    // How far ahead of the host's step the reports of the last LEADS host steps that brought
    // any came, the newest of each, and the host step of the last of them.
    std::array<std::int32_t, LEADS> m_leads{};
    std::size_t m_leadsHeard = 0;
    std::uint32_t m_leadAt = 0;
    // Host steps the copy paused since the body the realm shows last stood on the ground, and
    // whether it paused at the last host step it stood.
    std::uint32_t m_airPauses = 0;
    bool m_paused = false;
    // The ledger of its steps (see credit) and the host step it last earned one by the clock.
    std::int32_t m_credit = 0;
    std::uint32_t m_earnedAt = 0;
    // The body stands off the copy's state (m_stood's), which runs on without it, since the
    // host step.
    bool m_apart = false;
    std::uint32_t m_apartSince = 0;
    // The ground changed under the copy's path since it last stood.
    bool m_groundMoved = false;
    // Ground tiles changed that the copy has not met yet, for want of time or of the pool.
    std::vector<TileVector> m_groundLeft;
    // The fastest the copy walks and jumps: its keys' drives, or the speeds it was seen at.
    Vector m_speedBound;
    bool m_speedKnown = false;
    // The host step the copy last stood at.
    std::optional<std::uint32_t> m_stoodAt;
};

}  // namespace vd
