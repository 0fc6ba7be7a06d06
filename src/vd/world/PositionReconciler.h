#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "vd/foundation/Vec2.h"
#include "vd/network/NetworkId.h"

namespace vd {

class Entity;

// Keeps a guest's body where the host has it while letting the guest predict its own walk.
// The host takes a guest's reported position when the body could have reached it, each axis
// at what the body can do (sideways at the speed the host's own input handling gave it, up
// only by a jump from the ground, a one-tile climb or a push, down at the fall cap), in the
// host's own steps since the last one it took; a body that could have landed on the ground
// below it since may have jumped again from there. Otherwise the host keeps its own, lifted
// out of any tile it sank into, and answers with it. The guest then moves its body there, at
// once for a wide gap and over a few steps for a narrow one, never into a tile; an answer to
// a step it no longer remembers is dropped, as the host answers again. Main thread only.
class PositionReconciler {
public:
    static constexpr float TILE = 16.0f;
    // A guest's gap wider than this is closed at once.
    static constexpr float AT_ONCE = 2.0f * TILE;
    // A narrower gap is closed over this many steps.
    static constexpr std::uint32_t SPREAD_STEPS = 10;
    // Host steps a guest's reports may run ahead of the host's own clock, earned by steps
    // it did not need: a second's lag, whatever the link's acknowledgements say.
    static constexpr float LAG_STEPS = 67.0f;
    // Host steps after a correction in which reports the guest sent before it had the
    // correction pass without another: a second's round trip, a second in which its link
    // holds them, and a second's stall of either end.
    static constexpr std::uint32_t GRACE_STEPS = 200;
    // Pixels beyond every bound that reports may use, and their regain per host step.
    static constexpr float SLACK = 4.0f;
    static constexpr float SLACK_REGAIN = 1.0f / 16.0f;
    // The guest keeps its own positions for as long as the host may take to answer a
    // report: its grace for a correction on its way. The link's measured round trip would
    // miss the time a lossy link holds a resent answer.
    static constexpr std::uint32_t MAX_WINDOW = GRACE_STEPS;
    // A guest placed its copy of the body from the host's own state, a fall of a step or two
    // apart: its first report is taken this close to the host's body, and for JOIN_STEPS
    // host steps it may fall this much beyond the fall cap, in all, before it earned steps.
    static constexpr float JOIN_LEEWAY = TILE;
    static constexpr std::uint32_t JOIN_STEPS = 67;
    // Reports farther than this from the realm, on either axis, are refused unread.
    static constexpr float FAR_OUT = 4.0f * TILE;

    enum class Verdict { Taken, Corrected, Ignored };

    // What the host knows of a report besides what it says.
    struct Arrival {
        // The host's own step when the report arrived.
        std::uint32_t hostStep = 0;
    };

    // Host: judges the position a guest reported at its step for its body, once the input
    // of the same report moved the body's speed. Taken: the body was moved there. Corrected:
    // the body stays and `correction` holds where it is, for the guest. Ignored: neither (an
    // old report, or one sent before a correction arrived).
    Verdict judge(const NetworkId& guest, Entity& body, std::uint32_t step, const Vector& position,
                  const Arrival& arrival, Vector& correction);
    void forget(const NetworkId& guest);

    // Guest: where its own body was at the step it reported.
    void record(std::uint32_t step, const Vector& position);
    // Guest: the host had the body at the position at the step. False, and nothing moves,
    // for a step older than the guest's own history: the host answers its later reports.
    bool correct(Entity& body, std::uint32_t step, const Vector& position);
    // Guest: one step of a correction being spread.
    void settle(Entity& body);
    // The gap not yet closed.
    Vector getPending() const { return m_pending; }

    void reset();

    // Whether the body's box goes from one position to the other in a straight line
    // without entering a solid or unloaded tile, or leaving the realm at its top or bottom.
    // The lowest tile of the box may cut `cut` pixels into a tile with room above it, as a
    // body climbing a step or standing on a slope does. Staying put is clear.
    static bool isClear(const Entity& body, const Vector& from, const Vector& to, float cut = TILE);
    // Whether the body's box at the position stands on a tile or the realm's floor: a jump
    // may start there.
    static bool isSupported(const Entity& body, const Vector& at);
    // The pixels a body rises after its upward speed is set to `speed` pixels a step, under
    // the gravity: its jump. Unbounded without gravity.
    static float riseOf(float speed, float gravity);
    // Whether the body's box goes from one position to the other clear of tiles straight,
    // round a corner either way (along, then up or down; or up or down, then along), or over
    // a tile higher than either end.
    static bool isReachable(const Entity& body, const Vector& from, const Vector& to);
    // The pixels the body's box falls from `from` before it stands on the highest ground
    // under any column it passed over on its way to `to`, looked for from `rise` above its
    // feet down to `most` below them: negative for ground above its feet, infinite for none.
    static float dropOf(const Entity& body, const Vector& from, const Vector& to, float rise, float most);
    // The position, moved up out of the solid tiles its box sinks into by up to two tiles,
    // to rest on the highest of them; unchanged when clear or buried deeper.
    static Vector lifted(const Entity& body, const Vector& at);
    // Whether the position lies within FAR_OUT of the body's realm: finite, and near enough
    // for its tiles to be counted.
    static bool isNearRealm(const Entity& body, const Vector& at);

private:
    struct Account {
        // The guest's step and the body's position of the last report taken or corrected.
        std::uint32_t step = 0;
        Vector position;
        // The host's step of the last report judged, and of the first.
        std::uint32_t hostStep = 0;
        std::uint32_t openedAt = 0;
        // Steps the guest may claim: the host's own since the last report taken, and what
        // it did not need of those before, up to LAG_STEPS.
        float credit = 0.0f;
        float slack = 0.0f;
        // What is left of the fall a joining guest may still show.
        float spawnFall = 0.0f;
        // The greatest speeds the host gave the body, in pixels a step, ever.
        float sideways = 0.0f;
        float upward = 0.0f;
        // The greatest upward speed the host's input handling gave the body: its jump.
        float jump = 0.0f;
        // Pixels the body may still rise: a jump's, refilled on the ground, or a push's.
        float rise = 0.0f;
        // Whether the body stood on the ground at the position.
        bool grounded = false;
        bool settling = false;
        // The host's step of the last correction.
        std::uint32_t correctedAt = 0;
    };
    struct Own {
        std::uint32_t step;
        Vector position;
    };

    // Takes in the speed the host has given the body by now.
    static void observe(Account& account, const Entity& body);
    // The body rests at the account's position: what it may do from there. The host's
    // body touches the ground as the guest's does there.
    static void anchor(Account& account, Entity& body);
    // Takes from the host's body an upward speed that would lift it beyond what is left
    // of the account's rise.
    static void keepRise(Account& account, Entity& body);
    // The host's answer to a report it refuses: its own body, put back on the ground.
    Verdict refuse(Account& account, Entity& body, std::uint32_t step, const Arrival& arrival, Vector& correction);

    std::map<NetworkId, Account> m_accounts;
    std::deque<Own> m_history;
    Vector m_pending;
    std::uint32_t m_stepsLeft = 0;
};

}  // namespace vd
