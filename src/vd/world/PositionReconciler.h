#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <boost/python/object.hpp>

#include "vd/foundation/Vec2.h"
#include "vd/network/NetworkId.h"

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

// Keeps a guest's body where its own physics takes it under the guest's keys. Host and guest
// step the body with one model (`advance`: the input system's steering, then the body's
// physics step alone). The host runs the guest's steps from the last state it took to each
// report and takes the report when the run ends within SLACK of it; steps whose keys it never
// heard are searched over every keys a player can hold. The run's state is the host's: a
// taken report moves the body by no more than SLACK, never into a tile, and the next run
// starts from the run, so nothing adds up over reports. Otherwise the host keeps its run and,
// when the guest goes on disagreeing, answers with it; the guest runs its own keys again
// from there. Main thread only.
class PositionReconciler {
public:
    static constexpr float TILE = 16.0f;
    // Pixels a taken report may lie from the run: an honest guest runs the same steps from
    // the same state and lands on the same floats, so this only absorbs a rounding.
    static constexpr float SLACK = 0.5f;
    // Host steps a guest's clock may run ahead of the host's, or fall behind it, measured from
    // where the guest's clock has stood against the host's: a second's lag, whatever the
    // link's acknowledgements say. Beyond it behind, the host's clock has run the body on.
    static constexpr std::int32_t LAG_STEPS = 67;
    // Host steps a report may come behind that before the host's clock has run the body
    // on: a link that holds a second's datagrams and lets them go at once delivers the
    // oldest a second and its own delay late.
    static constexpr std::int32_t BEHIND_STEPS = 2 * LAG_STEPS;
    // Host steps over which that reference follows the guest's clock by one step: ten times
    // the drift of an honest clock 100 ppm off, so that it keeps being taken for days; a
    // clock off by more than this plays no slower or faster for it.
    static constexpr std::uint32_t TRACK_STEPS = 1000;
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
    // What judging may cost, in body steps. A guest earns EFFORT_RATE a host step, its fair
    // share of EFFORT_POOL when many are present, and holds up to EFFORT_RESERVE; all guests
    // together spend at most EFFORT_POOL in one host step. The run of the keys heard is always
    // made (the host's clock bounds its length); what is left pays for trying a change of
    // keys at each unheard step, then for the search: a second's silence costs at most
    // about 2,300 and SEARCH_EFFORT body steps, some 3 ms.
    static constexpr std::size_t EFFORT_RATE = 256;
    static constexpr std::size_t EFFORT_RESERVE = 8192;
    static constexpr std::size_t EFFORT_POOL = 8192;
    // A step steered by the input system's script costs as many body steps as this: the call
    // takes that much longer than the step itself.
    static constexpr std::size_t SCRIPT_STEP_COST = 16;
    // A position-only answer's gap wider than this is closed at once, a narrower one over
    // SPREAD_STEPS steps.
    static constexpr float AT_ONCE = 2.0f * TILE;
    static constexpr std::uint32_t SPREAD_STEPS = 10;

    enum class Verdict { Taken, Corrected, Ignored };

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
    // What judging a guest has cost since it was first judged; zero for one never judged.
    Usage usage(const NetworkId& guest) const;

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
    struct Account {
        // The guest's step of the last report judged and the run's state at its start.
        std::uint32_t step = 0;
        BodyState state;
        // The keys of that report: those of its step, and of the steps after it unheard.
        Keys keys;
        // The host's step of the last report judged.
        std::uint32_t hostStep = 0;
        // Where the guest's clock stands against the host's: its step less the host's, as it
        // has stood; it follows the guest's by a step per TRACK_STEPS at most.
        double offset = 0.0;
        // Whether it sent more than one frame for a step: any keys may have run a step.
        bool framesPerStep = false;
        // Body steps it may spend on searching.
        std::size_t effort = EFFORT_RESERVE;
        Usage used;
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
    // Keys with the speeds they give, when known: what a trial steps the body with.
    struct Choice {
        Keys keys;
        std::optional<Drive> drive;
    };
    // A run's end: the state, and which way the body faces (-1 left, 1 right, 0 as before).
    struct Reached {
        BodyState state;
        int facing = 0;
    };
    class Trials;

    // Refused, the body being the run's: answered once the guest disagreed long enough.
    static Verdict refuse(Account& account, const Arrival& arrival, BodyState& correction);
    // The body takes the state, its move announced from `before`, and steps on under the keys.
    static void settleBody(Entity& body, const Vector& before, const Reached& reached, const Steering& steering,
                           const Choice& keys);
    // Body steps a guest earns a host step: its fair share of the pool.
    std::size_t share() const;
    // Body steps the guest may spend now: its own, and what this host step's pool has left.
    std::size_t affordable(const Account& account, std::uint32_t hostStep);
    void spend(Account& account, std::size_t bodySteps);

    std::uint32_t m_poolStep = 0;
    std::size_t m_poolLeft = EFFORT_POOL;
    std::map<NetworkId, Account> m_accounts;
    std::deque<Own> m_history;
    Vector m_pending;
    std::uint32_t m_stepsLeft = 0;
};

}  // namespace vd
