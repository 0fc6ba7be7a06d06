#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
    // Host steps a guest's reports may run ahead of the host's own clock, earned by steps
    // it did not need: a second's lag, whatever the link's acknowledgements say.
    static constexpr float LAG_STEPS = 67.0f;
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
    // A guest placed its copy of the body from the host's own state, a fall of a step or two
    // apart: its first report is taken this close to the host's body.
    static constexpr float JOIN_LEEWAY = TILE;
    // Reports farther than this from the realm, on either axis, are refused unread.
    static constexpr float FAR_OUT = 4.0f * TILE;
    // The search over unheard keys keeps this many states a step, and steps the body at
    // most SEARCH_EFFORT times for one report: fewer states over a long silence.
    static constexpr std::size_t SEARCH_STATES = 128;
    static constexpr std::size_t SEARCH_EFFORT = 6144;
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
        // The host's own step when the report arrived.
        std::uint32_t hostStep = 0;
    };
    // A guest's report: its body's position at the start of its step, and its keys there.
    struct Report {
        std::uint32_t step = 0;
        Vector position;
        Keys keys;
    };
    // How keys move the body, and every keys a player can hold (none: only those heard).
    struct Steering {
        Steer steer;
        std::vector<Keys> choices;
    };

    // Host: judges a guest's report. Taken: the body stands there, with the run's speed.
    // Corrected: the body is the run's and `correction` holds it, for the guest. Ignored:
    // an old report, or one refused without an answer yet (the body is the run's).
    Verdict judge(const NetworkId& guest, Entity& body, const Report& report, const Arrival& arrival,
                  const Steering& steering, BodyState& correction);
    void forget(const NetworkId& guest);

    // Guest: its body's state at the start of the step it reported, and its keys there.
    void record(std::uint32_t step, const BodyState& state, const Keys& keys);
    void record(std::uint32_t step, const Vector& position);
    // Guest: the host had the body in the state at the step; the guest's recorded keys are
    // run again from there, to now (`now` is the step about to run). False, and nothing
    // moves, for a step older than the guest's own history: the host answers later reports.
    bool correct(Entity& body, std::uint32_t step, const BodyState& state, std::uint32_t now, const Steer& steer);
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
        // Steps the guest may claim: the host's own since, and what it did not need of
        // those before, up to LAG_STEPS.
        float credit = 0.0f;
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

    // The state the body reaches in `steps` steps from the account's, the unheard steps
    // holding `later` keys: the account's keys for the first step.
    static BodyState run(Entity& body, const Account& account, std::uint32_t steps, const Keys& later,
                         const Steer& steer);
    // The state nearest to the target that keys reach in `steps` steps, the first step's
    // keys being `first`.
    static BodyState search(Entity& body, const BodyState& from, std::uint32_t steps, const Keys& first,
                            const Vector& target, const Steering& steering);
    // Refused, the body being the run's: answered once the guest disagreed long enough.
    static Verdict refuse(Account& account, const Arrival& arrival, BodyState& correction);
    // The body takes the state, its move announced from `before`, and steps on under the keys.
    static void settleBody(Entity& body, const Vector& before, const BodyState& state, const Steering& steering,
                           const Keys& keys);

    std::map<NetworkId, Account> m_accounts;
    std::deque<Own> m_history;
    Vector m_pending;
    std::uint32_t m_stepsLeft = 0;
};

}  // namespace vd
