#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <boost/python/object.hpp>

#include "vd/foundation/Vec2.h"
#include "vd/network/NetworkId.h"
#include "vd/world/BodyCopy.h"
#include "vd/world/BodyState.h"
#include "vd/world/BodyTrials.h"
#include "vd/world/ClockWindow.h"
#include "vd/world/EffortBudget.h"

namespace vd {

class Entity;

// Keeps a guest's body where its own physics takes it under the guest's keys, in the host's
// time. Host and guest step the body with one model (`advance`: the input system's steering,
// then the body's physics step alone). A report speaks of the guest's step; the host runs
// the guest's steps from the last state it took to the report and takes the report when the
// run ends within SLACK of it; steps whose keys it never heard are searched over every keys a
// player can hold. The realm's copy of the body stands at a guest step that moves with the
// host's clock, a step a host step, and follows the states judged: a judged state ahead of it
// waits for the copy to come to its step, one behind it is run on to there under its keys, so
// no report moves the body back in time and no numbering of steps buys it time in the air.
// Otherwise the host keeps its run and, when the guest goes on disagreeing, answers with it;
// the guest runs its own keys again from there. Main thread only.
class PositionReconciler {
public:
    static constexpr float TILE = body::TILE;
    // Pixels a taken report may lie from the run: an honest guest runs the same steps from
    // the same state and lands on the same floats, so this only absorbs a rounding.
    static constexpr float SLACK = 0.5f;
    // The clock's window (see ClockWindow): a second's lag ahead, two behind.
    static constexpr std::int32_t LAG_STEPS = ClockWindow::LAG_STEPS;
    static constexpr std::int32_t BEHIND_STEPS = ClockWindow::BEHIND_STEPS;
    static constexpr std::uint32_t TRACK_STEPS = ClockWindow::TRACK_STEPS;
    // Host steps after a correction in which reports the guest sent before it had the
    // correction pass without another: a second's round trip, a second in which its link
    // holds them, and a second's stall of either end.
    static constexpr std::uint32_t GRACE_STEPS = 200;
    // Host steps a guest may disagree before it is answered: a tile the host changed under a
    // body reaches the guest a round trip and a link's hold late, and the two may land and
    // jump out of step until the keys change. The body is the host's run meanwhile, so the
    // wait costs nothing but the guest's view.
    static constexpr std::uint32_t PATIENCE_STEPS = GRACE_STEPS;
    // Reports farther than this from the realm, on either axis, are refused unread.
    static constexpr float FAR_OUT = body::FAR_OUT;
    // The search over unheard keys keeps this many states a step, and steps the body at
    // most SEARCH_EFFORT times for one report: fewer states over a long silence, none when
    // not even one a step fits.
    static constexpr std::size_t SEARCH_STATES = BodyTrials::SEARCH_STATES;
    static constexpr std::size_t SEARCH_EFFORT = 6144;
    // The bounds on the realm's copy of a body (see BodyCopy).
    static constexpr std::int32_t LATE_MARGIN = BodyCopy::LATE_MARGIN;
    static constexpr std::uint32_t MOST_AIR_PAUSES = BodyCopy::MOST_AIR_PAUSES;
    static constexpr std::uint32_t CATCH_UP_STEPS = BodyCopy::CATCH_UP_STEPS;

    // Waiting: the step's pool could not pay what the guest's share would, or the judging
    // was stopped (see setStop); judge the report again in a later host step, nothing of it
    // taken yet.
    enum class Verdict { Taken, Corrected, Ignored, Waiting };

    using Keys = body::Keys;
    using Steer = body::Steer;
    using Drive = body::Drive;
    using Steering = body::Steering;

    // What the host knows of a report besides what it says.
    struct Arrival {
        Arrival(std::uint32_t hostStep = 0, std::uint32_t owed = 0) : hostStep(hostStep), owed(owed) {}
        // The host's own step when the report arrived.
        std::uint32_t hostStep = 0;
        // Steps the host's clock has come on that the host has not run yet (it catches up
        // after a stall): reports may be that much further ahead.
        std::uint32_t owed = 0;
    };
    // A guest's report: its body's position at the start of its step, and its keys there.
    struct Report {
        std::uint32_t step = 0;
        Vector position;
        Keys keys;
    };
    // Body steps a guest's judging ran, and the script calls it made to steer them.
    using Usage = BodyTrials::Usage;

    // Host: judges a guest's report. Taken: the body stands there, with the run's speed.
    // Corrected: the body is the run's and `correction` holds it, for the guest. Ignored:
    // an old report, or one refused without an answer yet (the body is the run's).
    Verdict judge(const NetworkId& guest, Entity& body, const Report& report, const Arrival& arrival,
                  const Steering& steering, BodyState& correction);
    void forget(const NetworkId& guest);
    // What the host spends on a guest's messages besides judging them (see EffortBudget).
    bool canAfford(const NetworkId& guest, std::uint32_t hostStep, std::size_t cost)
    {
        return m_budget.canAfford(guest, hostStep, cost);
    }
    void charge(const NetworkId& guest, std::uint32_t hostStep, std::size_t cost)
    {
        m_budget.charge(guest, hostStep, cost);
    }
    std::size_t poolLeft(std::uint32_t hostStep) { return m_budget.poolLeft(hostStep); }
    std::size_t share() const { return m_budget.share(); }
    std::size_t wallets() const { return m_budget.wallets(); }
    void shareFirst(bool on) { m_budget.shareFirst(on); }
    // What judging a guest has cost since it was first judged; zero for one never judged.
    Usage usage(const NetworkId& guest) const;
    // What the judging and the copies of every guest have cost, the judging under way
    // included; a reset starts it again.
    const Usage& ran() const { return m_ran; }
    // Asked before each body step of a judging: once it says so, the judging stops there and
    // the report waits, what it ran paid for. Empty: never.
    void setStop(std::function<bool()> stop) { m_stop = std::move(stop); }
    // The guest's step of the last state judged and that state: what an answer carries.
    struct Judged {
        std::uint32_t step = 0;
        BodyState state;
    };
    std::optional<Judged> judged(const NetworkId& guest) const;
    // The guest's step the realm's copy of its body stands at, at the host's step.
    std::optional<std::uint32_t> bodyStep(const NetworkId& guest, std::uint32_t hostStep) const;
    // Host, once a host step after judging, before the realm steps: the copy comes to the
    // guest step it stands at now, taking a judged state at its own step and the keys heard
    // for it. A copy whose lead falls pauses a step; it runs those steps again later, and
    // skips steps only standing still. Fallen more than the lag behind the window beyond
    // what it paused, it is renumbered and the account starts again where it stands.
    // `touched`: the input system handled the guest's keys this step, so the copy's speed is
    // the newest keys' and is made again.
    void stand(const NetworkId& guest, Entity& body, std::uint32_t hostStep, const Steering& steering,
               bool touched);
    // Host: ground tiles (columns and rows) changed. Where they, or those left before, lie near
    // the copy or the states judged ahead of it, those states are run again on the new ground
    // from the step the copy stood at last, and the copy with them: that step, which the guest
    // runs its own recorded keys from as well, so both meet the change at one step. None where
    // the change lies far from them. The runs are paid from the guest's wallet and the host
    // step's pool; where those cannot pay, the change is left for a later host step.
    using GroundMet = BodyCopy::GroundMet;
    GroundMet groundChanged(const NetworkId& guest, Entity& body, const std::vector<TileVector>& tiles,
                            const Steering& steering, std::uint32_t hostStep);
    // Host: ground tiles changed that this host step has no time left to meet, left for a later
    // one; and whether a guest's copy has any left.
    void leaveGround(const NetworkId& guest, const std::vector<TileVector>& tiles);
    bool groundLeft(const NetworkId& guest) const;

    void reset();

private:
    using Choice = BodyTrials::Choice;
    using Reached = BodyTrials::Reached;
    struct Account {
        // The guest's step of the last report judged and the run's state at its start.
        std::uint32_t step = 0;
        BodyState state;
        // The keys of that report: those of its step, and of the steps after it unheard.
        Keys keys;
        // The host's step of the last report judged.
        std::uint32_t hostStep = 0;
        ClockWindow window;
        // The realm's copy of the guest's body, and the states judged ahead of it.
        BodyCopy copy;
        // Whether it sent more than one frame for a step: any keys may have run a step.
        bool framesPerStep = false;
        Usage used;
        // The run of the keys heard made for a report that waited, kept for when it is
        // judged again: from the account's step to the report's.
        struct Held {
            std::uint32_t from = 0;
            std::uint32_t report = 0;
            std::uint32_t steps = 0;
            Reached reached;
            // How far the trial of a change of keys came before the judging time ran out.
            BodyTrials::Turning turning;
        };
        std::optional<Held> held;
        // The step of a report that waited before its run was made.
        std::optional<std::uint32_t> deferred;
        // Whether the last report was refused, and the host's step since when.
        bool disagreeing = false;
        std::uint32_t disagreeingSince = 0;
        bool settling = false;
        // The host's step of the last correction.
        std::uint32_t correctedAt = 0;
    };
    // Places the report in the guest's window. The account takes the copy as it stands
    // where the guest's own steps cannot go on from it: a window started again far from the
    // account, a silence longer than the host replays, a state a tile buried. False for a
    // report too old to move the body.
    static bool follow(Account& account, const NetworkId& guest, Entity& body, const Report& report,
                       const Arrival& arrival);
    // The account of a guest's first report: the host's own body, at the report's step.
    Account& open(const NetworkId& guest, const Entity& body, const Report& report, const Arrival& arrival);
    // The account takes the realm's copy as it stands, at the step it stands at.
    static void adopt(Account& account, const Entity& body, std::uint32_t hostStep);
    // Refused, the body being the run's: answered once the guest disagreed long enough.
    static Verdict refuse(Account& account, const Arrival& arrival, BodyState& correction);
    // Adds to `ran` what a copy's runs cost, told by its account's usage before and after.
    void ranSince(const Usage& before, const Usage& after);
    // A report left for a later step, what its runs cost so far paid (`charged` of it
    // already).
    Verdict wait(Account& account, EffortBudget::Wallet& wallet, const BodyTrials& trials, std::size_t unit,
                 std::uint64_t charged);

    EffortBudget m_budget;
    std::map<NetworkId, Account> m_accounts;
    Usage m_ran;
    std::function<bool()> m_stop;
};

}  // namespace vd
