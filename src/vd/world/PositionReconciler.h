#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <boost/python/object.hpp>

#include "vd/foundation/Vec2.h"
#include "vd/network/NetworkId.h"
#include "vd/world/ClockWindow.h"

namespace vd {

class Entity;

// What a body's next step starts from.
struct BodyState {
    Vector position;
    Vector velocity;
    // The sides it touched in its last step: a jump starts only from the ground.
    std::uint32_t touching = 0;

    bool operator==(const BodyState&) const = default;
};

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
    static constexpr float TILE = 16.0f;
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
    // The guest keeps its own steps for as long as the host may take to answer a report.
    static constexpr std::uint32_t MAX_WINDOW = GRACE_STEPS;
    // Reports farther than this from the realm, on either axis, are refused unread.
    static constexpr float FAR_OUT = 4.0f * TILE;
    // The search over unheard keys keeps this many states a step, and steps the body at
    // most SEARCH_EFFORT times for one report: fewer states over a long silence, none when
    // not even one a step fits.
    static constexpr std::size_t SEARCH_STATES = 128;
    static constexpr std::size_t SEARCH_EFFORT = 6144;
    // What a guest may cost the host, in body steps: the runs and trials of its judging,
    // and each message's own handling (MESSAGE_COST). A guest earns EFFORT_RATE a host step,
    // its fair share of EFFORT_POOL when many are present, starts with one share and holds up
    // to EFFORT_RESERVE; all guests together spend at most EFFORT_POOL in one host step, so
    // that 255 guests' judging and input fit in a fifth of the step. What is left after the
    // run of the keys heard pays for trying a change of keys at each unheard step, then for
    // the search: a second's silence costs at most about 2,300 and SEARCH_EFFORT body steps.
    static constexpr std::size_t EFFORT_RATE = 256;
    static constexpr std::size_t EFFORT_RESERVE = 8192;
    static constexpr std::size_t EFFORT_POOL = 18432;
    // A step steered by the input system's script costs as many body steps as this: the call
    // takes that much longer than the step itself.
    static constexpr std::size_t SCRIPT_STEP_COST = 16;
    // A position-only answer's gap wider than this is closed at once, a narrower one over
    // SPREAD_STEPS steps.
    static constexpr float AT_ONCE = 2.0f * TILE;
    static constexpr std::uint32_t SPREAD_STEPS = 10;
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

    // Waiting: the step's pool could not pay what the guest's share would; judge the report
    // again in a later host step, nothing of it taken yet.
    enum class Verdict { Taken, Corrected, Ignored, Waiting };

    // The keys a player held at a step, as its input system made them.
    using Keys = boost::python::object;
    // Sets the body's speed as the input system does for the keys at a step.
    using Steer = std::function<void(const Keys& keys)>;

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
    // Keys as the speeds they give, for steering the engine runs without a script call: the
    // horizontal speed they set and the upward speed a jump they hold starts from the ground
    // (0: none). Walking faces the body the way it walks.
    struct Drive {
        float walk = 0.0f;
        float jump = 0.0f;
    };
    // How keys move the body, and every keys a player can hold (none: only those heard). With
    // `drive`, which tells the speeds of keys (none where it cannot), the host's trials run
    // no script; otherwise `steer` steps them, and only the body's facing is put back after.
    struct Steering {
        Steer steer;
        std::vector<Keys> choices;
        std::function<std::optional<Drive>(const Keys& keys)> drive;
    };
    // Body steps a guest's judging ran, and the script calls it made to steer them.
    struct Usage {
        std::uint64_t bodySteps = 0;
        std::uint64_t scriptCalls = 0;
    };

    // Host: judges a guest's report. Taken: the body stands there, with the run's speed.
    // Corrected: the body is the run's and `correction` holds it, for the guest. Ignored:
    // an old report, or one refused without an answer yet (the body is the run's).
    Verdict judge(const NetworkId& guest, Entity& body, const Report& report, const Arrival& arrival,
                  const Steering& steering, BodyState& correction);
    void forget(const NetworkId& guest);
    // Whether the guest's share and this host step's pool pay `cost` body steps now, and
    // taking them: what the host spends on a guest's messages besides judging them.
    bool canAfford(const NetworkId& guest, std::uint32_t hostStep, std::size_t cost);
    void charge(const NetworkId& guest, std::uint32_t hostStep, std::size_t cost);
    // What this host step's pool has left.
    std::size_t poolLeft(std::uint32_t hostStep);
    // Body steps a guest earns a host step: its fair share of the pool among the guests
    // with a wallet, which are players present (the host's caller pays only for them, and
    // `forget`s them as they leave).
    std::size_t share() const;
    std::size_t wallets() const { return m_wallets.size(); }
    // While on, each guest spends from a host step's pool no more than its share of that
    // step: each guest its share before anyone more. Work beyond it waits, the run of a
    // report's keys too, and that run is made later only when the pool pays for it.
    void shareFirst(bool on) { m_shareFirst = on; }
    // What judging a guest has cost since it was first judged; zero for one never judged.
    Usage usage(const NetworkId& guest) const;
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
    // for it. A copy whose lead falls pauses a step; it skips steps only standing still.
    // `touched`: the input system handled the guest's keys this step, so the copy's speed is
    // the newest keys' and is made again.
    void stand(const NetworkId& guest, Entity& body, std::uint32_t hostStep, const Steering& steering,
               bool touched);

    // Guest: its body's state at the start of the step it reported, and its keys there.
    void record(std::uint32_t step, const BodyState& state, const Keys& keys);
    void record(std::uint32_t step, const Vector& position);
    // Guest: the host had the body in the state at the step; the guest's recorded keys are
    // run again from there, to now (`now` is the step about to run). False, and nothing
    // moves, for a step older than the guest's own history: the host answers later reports.
    bool correct(Entity& body, std::uint32_t step, const BodyState& state, std::uint32_t now, const Steer& steer);
    // Guest: ground tiles (their columns and rows) changed at the step; the recorded keys are
    // run again from the body's own state there, to now, on the tiles as they are. False, and
    // nothing moves, when none lies near the body's path since, or for a step older than its
    // history. Between two recorded steps the run starts at the earlier one.
    bool retrace(Entity& body, std::uint32_t step, const std::vector<TileVector>& tiles, std::uint32_t now,
                 const Steer& steer);
    // Guest: an answer with the position alone moves the body and its history by the gap.
    bool correct(Entity& body, std::uint32_t step, const Vector& position);
    // Guest: one step of a position-only answer being spread.
    void settle(Entity& body);
    // The gap not yet closed.
    Vector getPending() const { return m_pending; }

    void reset();

    // The body's state now, and placing one quietly (not announced).
    static BodyState stateOf(const Entity& body);
    static void place(Entity& body, const BodyState& state);
    // One step of the body from its state now, under the keys.
    static void advance(Entity& body, const Steer& steer, const Keys& keys);
    // Sets the body's speed as the drive does; true when it walks (and so faces a way).
    static bool drive(Entity& body, const Drive& drive);
    // Whether the body's box at the position overlaps a solid tile, but for its lowest edge
    // in a slope, which it is climbing. An unloaded tile counts as solid.
    static bool isInside(const Entity& body, const Vector& at);
    // The position, moved up out of the solid tiles its box sinks into by up to two tiles,
    // to rest on the highest of them; unchanged when clear or buried deeper.
    static Vector lifted(const Entity& body, const Vector& at);
    // Whether the position lies within FAR_OUT of the body's realm: finite, and near enough
    // for its tiles to be counted.
    static bool isNearRealm(const Entity& body, const Vector& at);
    // The state out of any tile a tile change put it in: lifted onto it, standing.
    static BodyState stood(const Entity& body, const BodyState& state);

private:
    // Keys with the speeds they give, when known: what a trial steps the body with.
    struct Choice {
        Keys keys;
        std::optional<Drive> drive;
    };
    // A run's end: the state, and which way the body faces (-1 left, 1 right, 0 as before).
    struct Reached {
        Reached(const BodyState& state = BodyState(), int facing = 0) : state(state), facing(facing) {}
        BodyState state;
        int facing = 0;
        // A run whose keys turned to the report's at a step after its first: that step, and
        // where the run stood then and which way it faced (0 for a run that never turned).
        std::uint32_t turn = 0;
        BodyState turnedAt;
        int turnedFacing = 0;
    };
    struct Account {
        // The guest's step of the last report judged and the run's state at its start.
        std::uint32_t step = 0;
        BodyState state;
        // The keys of that report: those of its step, and of the steps after it unheard.
        Keys keys;
        // The host's step of the last report judged.
        std::uint32_t hostStep = 0;
        ClockWindow window;
        // The guest's step the realm's copy stands at, less the host's: the realm steps the
        // copy with the host's clock.
        std::int32_t bodyLead = 0;
        // The states judged from the copy's step on, oldest first: the first is the one the
        // copy runs on from, the others wait for it to come to their steps.
        struct Point {
            std::uint32_t step = 0;
            Reached reached;
            Choice keys;
        };
        std::deque<Point> path;
        // Where `stand` left the copy for the realm to step: its step, the step of the
        // path's state it ran on from, and its state.
        struct Stood {
            std::uint32_t step = 0;
            std::uint32_t base = 0;
            Reached reached;
        };
        std::optional<Stood> stood;
        // How far ahead of the host's step the reports of the last LEADS host steps that
        // brought any came, the newest of each, and the host step of the last of them.
        std::array<std::int32_t, LEADS> leads{};
        std::size_t leadsHeard = 0;
        std::uint32_t leadAt = 0;
        // Host steps the copy paused since it last stood on the ground.
        std::uint32_t airPauses = 0;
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
    struct Own {
        std::uint32_t step;
        BodyState state;
        Keys keys;
    };
    // Guest: the body takes the state at the recorded step and runs the keys recorded since to
    // now; the history on the way takes the run's states, later answers measuring from them.
    void runAgain(Entity& body, std::deque<Own>::iterator own, const BodyState& state, std::uint32_t now,
                  const Steer& steer);
    class Trials;

    // The account of a guest's first report: the host's own body, at the report's step.
    Account& open(const NetworkId& guest, const Entity& body, const Report& report, const Arrival& arrival);
    // The account takes the realm's copy as it stands, at the step it stands at.
    static void adopt(Account& account, const Entity& body, std::uint32_t hostStep);
    // The judged state on the copy's path: one ahead of the copy waits for it, the body put
    // back as it stood; at or behind the copy, the copy takes it, run on to its own step.
    static void lay(Account& account, Entity& body, const BodyState& present, const Reached& judged,
                    const Choice& keys, std::uint32_t hostStep, const Steering& steering, Trials& trials);
    // The lead the copy moves toward: LATE_MARGIN behind the LATE_RANK-th latest report's,
    // within the window.
    static std::int32_t leadWanted(const Account& account, std::uint32_t hostStep);
    // Refused, the body being the run's: answered once the guest disagreed long enough.
    static Verdict refuse(Account& account, const Arrival& arrival, BodyState& correction);
    // The body takes the state, its move announced from `before`, awake, and steps on under
    // the keys.
    static void settleBody(Entity& body, const Vector& before, const Reached& reached, const Steering& steering,
                           const Choice& keys);
    // Sets the body's speed for the keys, by their drive or the script, as a step begins.
    static void steerBody(Entity& body, const Steering& steering, const Choice& keys);
    // What a guest may spend, kept from its first message to its leaving.
    struct Wallet {
        std::size_t effort = 0;
        // The host step it last earned at.
        std::uint32_t earnedAt = 0;
        // What it spent of the pool of the host step it last spent at.
        std::uint32_t spentAt = 0;
        std::size_t spentThere = 0;
    };
    // The guest's wallet with what it earned up to the host step; a new one holds a share.
    Wallet& walletOf(const NetworkId& guest, std::uint32_t hostStep);
    // Body steps the guest may spend now: its own, and what this host step's pool has left
    // for it (`available`).
    std::size_t affordable(const Wallet& wallet, std::uint32_t hostStep);
    std::size_t available(const Wallet& wallet, std::uint32_t hostStep);
    void spend(Wallet& wallet, std::size_t bodySteps);
    // A report left for a later step, what its runs cost so far paid (`charged` of it
    // already).
    Verdict wait(Account& account, Wallet& wallet, const Trials& trials, std::size_t unit, std::uint64_t charged);

    std::map<NetworkId, Wallet> m_wallets;
    std::uint32_t m_poolStep = 0;
    std::size_t m_poolLeft = EFFORT_POOL;
    bool m_shareFirst = false;
    std::map<NetworkId, Account> m_accounts;
    std::deque<Own> m_history;
    Vector m_pending;
    std::uint32_t m_stepsLeft = 0;
};

}  // namespace vd
