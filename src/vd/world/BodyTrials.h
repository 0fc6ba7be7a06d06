#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "vd/foundation/Vec2.h"
#include "vd/world/BodyState.h"
#include "vd/world/EffortBudget.h"

namespace vd {

class Entity;
class PhysicsHandler;

// Steps the body through trials from states it is placed in, counting what they cost. With
// drives for every keys it steers without the script; otherwise the script steers, and the
// body's facing, which a trial's steering may turn, is put back when the trials end. The
// host's judging of a guest's reports and its copy of the guest's body both run them.
// Main thread only.
class BodyTrials {
public:
    using Keys = body::Keys;
    using Drive = body::Drive;
    using Steering = body::Steering;

    // States a search keeps a step at most (see PositionReconciler::SEARCH_EFFORT).
    static constexpr std::size_t SEARCH_STATES = 128;

    // Keys with the speeds they give, when known: what a trial steps the body with.
    struct Choice {
        Keys keys;
        std::optional<Drive> drive;
    };
    // Where a run's keys changed: steps from its start, where it stood then and which way it
    // faced, and the keys it held from there on.
    struct Turn {
        std::uint32_t at = 0;
        BodyState state;
        int facing = 0;
        Choice keys;
    };
    // A run's end: the state, and which way the body faces (-1 left, 1 right, 0 as before);
    // for a run found by trying keys, the changes from the keys it was given, oldest first.
    struct Reached {
        Reached(const BodyState& state = BodyState(), int facing = 0) : state(state), facing(facing) {}
        BodyState state;
        int facing = 0;
        std::vector<Turn> turns;
    };
    // Body steps a guest's judging ran, and the script calls it made to steer them.
    struct Usage {
        std::uint64_t bodySteps = 0;
        std::uint64_t scriptCalls = 0;
    };

    // The trials keep a reference to the steering: it must outlive them.
    BodyTrials(Entity& body, const Steering& steering);
    ~BodyTrials();
    BodyTrials(const BodyTrials&) = delete;
    BodyTrials& operator=(const BodyTrials&) = delete;

    Choice choiceOf(const Keys& keys);
    // One step from the body's state under the keys; the way it faces after, 0 unturned.
    int step(const Choice& choice);
    // The first step under `first`, the rest under `later`.
    Reached run(const BodyState& from, std::uint32_t steps, const Choice& first, const Choice& later, int facing = 0);
    // How far a trial of one change of keys came: the run of the keys heard (each step's
    // state), the nearest run found, and the step the next try changes at (0: the run of the
    // keys heard is not made yet). A trial stopped part way goes on from there.
    struct Turning {
        std::vector<Reached> along;
        Reached best;
        std::uint32_t next = 0;
    };
    // Body steps the trial still costs over `steps` steps.
    static std::size_t turningLeft(const Turning& turning, std::uint32_t steps);
    // The nearest to the target of the runs that hold `heard` and turn to `told` at some
    // step of the `steps`: one change of keys in frames never heard, the common case of a
    // silence, tried at every step. Costs steps * (steps + 1) / 2 body steps, from where
    // `turning` came.
    Reached turnedOnce(const BodyState& from, std::uint32_t steps, const Choice& heard, const Choice& told,
                       const Vector& target, Turning& turning);
    // The state nearest to the target that any keys reach in `steps` steps, with the changes
    // of keys that reach it, spending at most `effort` body steps; none when not even one
    // state a step fits. The first step holds
    // the keys heard, or with `anyFirst` (a guest whose frames outrun the steps, so that the
    // frame whose keys ran the step may be the lost one) any keys.
    std::optional<Reached> search(const BodyState& from, std::uint32_t steps, const Choice& heard, bool anyFirst,
                                  const Vector& target, std::size_t effort);

    // Whether any keys are steered by the script.
    bool scripted = false;
    // What one of its body steps costs the guest.
    std::size_t unit() const;
    Usage used;
    // Asked before each body step: once it says so, no step is run and `stopped` is set; what
    // the trials return then means nothing.
    std::function<bool()> stop;
    bool stopped = false;
    // Counts the steps as `used` does, kept by the caller across trials.
    Usage* tally = nullptr;
    // Charges the body steps run beyond `charged`, at `unit` each, to the wallet, then counts
    // every step and call run in `counted`: what each run of a guest's judging or copy pays.
    void charge(EffortBudget& budget, EffortBudget::Wallet& wallet, std::size_t unit, Usage& counted,
                std::uint64_t charged = 0) const;

private:
    // Whether the keys step the body alike: the same, or of the same speeds.
    static bool sameKeys(const Choice& a, const Choice& b);
    static int turned(int was, int now) { return now != 0 ? now : was; }

    Entity& m_body;
    const Steering& m_steering;
    boost::shared_ptr<PhysicsHandler> m_physics;
    float m_width = 0.0f;
    std::optional<bool> m_facing;
};

}  // namespace vd
