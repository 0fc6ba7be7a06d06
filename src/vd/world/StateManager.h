#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/StateList.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Vec2.h"
#include "vd/network/NetworkId.h"
#include "vd/world/GuestReplay.h"
#include "vd/world/InputInbox.h"
#include "vd/world/KeysDrives.h"
#include "vd/world/PositionReconciler.h"

namespace vd {

class Entity;
class EntityManager;
class GameManager;
class NetworkManager;
class Server;

// Milliseconds per input step.
inline constexpr int TIMESTEP_TIME = 15;

// Where one of the host's entities was at one received step.
struct PredictionData {
    Vector position;
    Vector velocity;
    bool flipped = false;
};

// One state segment from the host, held until its step comes.
struct ReceivedState {
    std::uint32_t step = 0;
    DataStream stream;
    util::Map<std::uint32_t, PredictionData> predictions;
};

// The engine's fixed-rate clock: turns real time into numbered input steps, records the
// players' input per step, and on a client applies, interpolates and extrapolates the
// host's states.
class StateManager {
public:
    static constexpr int TIMESTEP_TIME = vd::TIMESTEP_TIME;
    static constexpr std::uint32_t STEP_MICROSECONDS = TIMESTEP_TIME * 1000;
    static constexpr std::uint32_t MAX_STEPS_PER_UPDATE = 10;
    // Steps a clock may owe, a second's: owed steps widen a guest's window ahead by no more.
    static constexpr std::uint32_t MAX_OWED_STEPS = (1000 + TIMESTEP_TIME - 1) / TIMESTEP_TIME;
    // Guest: steps its clock may owe before it skips them, two updates' steps. A guest too slow
    // to run every step skips them, as it skipped to the host's states when it started,
    // stepping its own body alone: it keeps within the lag of the host's clock rather than
    // fall behind, its link's delay and a frame besides.
    static constexpr std::uint32_t MAX_BEHIND_STEPS = 2 * MAX_STEPS_PER_UPDATE;
    // A host that cannot keep up owes at most a minute's steps and drops the rest: its
    // catching up ends, and the accumulator never wraps. Its guests keep to its states, so
    // a shorter stall drops nothing they would have to follow.
    static constexpr std::uint32_t MAX_HOST_OWED_STEPS = 60 * MAX_OWED_STEPS;
    static constexpr std::size_t MAX_RECEIVED_STATES = 100;
    static constexpr std::uint8_t INPUT_HISTORY = 64;
    // Host: the time a host step's handling of its guests may take by default, and at most
    // (a step's): what a loaded machine cannot do in it waits for the next step.
    static constexpr std::int64_t JUDGING_MICROSECONDS = 4000;
    static constexpr std::int64_t MAX_JUDGING_MICROSECONDS = STEP_MICROSECONDS;
    // Guest: over each window of its steps it measures how far ahead of its clock the host's
    // states come. The greatest lead is the quickest state's, the link's least delay; its
    // spread to the least is the link's jitter. The clock keeps the quickest state of the last
    // PACE_WINDOWS windows PACE_LEAD steps ahead of it, as the link is now: forward once that
    // state came further ahead than the jitter (PACE_SLACK at least), by as much more; back
    // at once when a window's quickest came more than PACE_SLACK later, as far as it came, so
    // it runs a slower host's steps as they come. Forward it runs a step more after a step at
    // most, and only while its own body stands still: those steps move nothing, and the host
    // runs them alike, so they buy no ground.
    static constexpr std::uint32_t PACE_WINDOW = 32;
    static constexpr std::size_t PACE_WINDOWS = 16;
    static constexpr std::int32_t PACE_LEAD = 1;
    static constexpr std::int32_t PACE_SLACK = 2;
    // One player's input states; made empty with the history's capacity.
    struct InputHistory : StateList<boost::python::object> {
        InputHistory() : StateList(INPUT_HISTORY) {}
    };
    using InputMap = util::Map<NetworkId, InputHistory>;
    // Microseconds on a steady clock; only differences are used.
    using Clock = std::function<std::int64_t()>;

    // Takes the entity manager and the network manager from the game manager.
    explicit StateManager(const boost::shared_ptr<GameManager>& game);
    ~StateManager();
    StateManager(const StateManager&) = delete;
    StateManager& operator=(const StateManager&) = delete;

    // Once a frame: gathers the local input and runs the input steps that real time allows.
    void update(const boost::shared_ptr<GameManager>& game);
    // Hands one player's input at one step to the script input system.
    void handleInput(const boost::shared_ptr<GameManager>& game, const NetworkId& id, std::uint32_t step);
    // Records a player's input; on the host a remote input is handled at once, however late.
    void setInputState(const NetworkId& id, std::uint32_t step, const boost::python::object& state);
    // Host: a guest reported where its body was at its step. Taken when the body could
    // have got there; otherwise the host keeps its own and tells the guest with
    // PLAYER_POSITION.
    void reportPosition(const NetworkId& id, std::uint32_t step, const Vector& position);
    // Host: the guests' input and judging of this host step, within the step's pool and the
    // judging time: the reports that waited, then the input that arrived since, each guest's
    // share in turn. The judging clock alone keeps the time: the step hands and judges until
    // it is spent, and a judging under way when it runs out stops there. What the time leaves
    // waits, and the guests it left go first next step. Each step runs it before its world.
    void handleGuests();
    // Host: the judging time, in microseconds, from 1 to MAX_JUDGING_MICROSECONDS; false
    // and unchanged for any other.
    bool setJudgingTime(std::int64_t microseconds);
    std::int64_t getJudgingTime() const { return m_judgingTime; }
    // Host: guests whose reports wait for a host step's work to be judged.
    bool isWaiting(const NetworkId& id) const { return m_waiting.count(id) != 0; }
    // Guest: the host's answer to the report of the step; the own body moves there.
    void correctPosition(std::uint32_t step, const Vector& position);
    // Guest: the host's answer with the body's whole state; the guest's keys since run on
    // from it.
    void correctState(std::uint32_t step, const BodyState& state);
    // Guest: the host changed the ground tiles (columns and rows) at its step, which is the
    // guest's too; the own body's keys since run again on them when they lie near its path,
    // from the step the host named for this guest where the guest keeps it, else from the
    // change's own.
    void tilesChanged(std::uint32_t step, std::optional<std::uint32_t> named, const std::vector<TileVector>& tiles);
    // Host: the ground changed since last asked, the guests' bodies near it run on the new
    // ground from one of their own judged steps; `takeMeets` tells which of a realm's guests
    // and from which step, once, for the tile change that carries them, as the realm's list of
    // changes is sent and emptied. The runs are paid like judging: what the step's judging
    // time or pool leaves waits for the next step, whose changes carry it.
    void meetGroundChanges();
    std::vector<std::pair<NetworkId, std::uint32_t>> takeMeets(std::uint32_t realmUid);
    NetworkId ownId() const;
    const PositionReconciler& getPositions() const { return m_positions; }
    // Step 0, a restarted clock, no input histories and no received states.
    void reset(const boost::shared_ptr<GameManager>& game);
    void removePlayer(const NetworkId& id);

    // True for any step at or below the newest buffered one.
    bool hasState(std::uint32_t step) const;
    // Buffers a received state; the step must be newer than every buffered one. Beyond
    // MAX_RECEIVED_STATES the oldest is applied at once.
    void addState(std::uint32_t step, const DataStream& stream,
                  const util::Map<std::uint32_t, PredictionData>& predictions);
    // Drops the buffered states: a full state from the host replaces what they would tell.
    void discardStates();

    // The number of the current input step; 0 when the process starts. The game manager
    // holds it, for every floor to read.
    static std::uint32_t getCurrent();
    // The steps from one step number to a later one; none when it went back (they wrap).
    static std::uint32_t stepsSince(std::uint32_t earlier, std::uint32_t later)
    {
        return later - earlier < 0x80000000u ? later - earlier : 0;
    }

    // The real-time clock of every manager; empty restores the steady clock.
    static void setClock(Clock clock);
    // The clock the judging time is measured on, of every manager; empty restores the steady
    // clock.
    static void setJudgingClock(Clock clock);

    std::uint32_t getAccumulator() const { return m_accumulator; }
    const InputMap& getInputs() const { return m_inputs; }
    const std::deque<ReceivedState>& getReceived() const { return m_received; }
    const ReceivedState& getLastApplied() const { return m_lastApplied; }
    // Guest: steps its clock was nudged to keep to the host's, forward less back.
    std::int64_t getPaceNudged() const { return m_pace.nudged; }
    // Guest: steps its clock is yet to move forward.
    std::uint32_t getPaceAhead() const { return m_pace.ahead; }
    // Host: the guests' PLAYER_INPUT held from its arrival to the step that hands it on.
    const InputInbox& getInbox() const { return m_inbox; }
    // Host: while a held PLAYER_INPUT is handled, the host's step it arrived at.
    std::optional<std::uint32_t> getArrivedAt() const { return m_arrivedAt; }

private:
    void step(const boost::shared_ptr<GameManager>& game);
    // The client start; false while fewer than two states are buffered.
    bool startClient();
    // Guest: skips what its clock owes past MAX_BEHIND_STEPS but for one update's steps; its own
    // body runs them under the keys it last told the host, as the host runs them.
    void catchUp(const boost::shared_ptr<GameManager>& game);
    void gatherInput(const boost::shared_ptr<GameManager>& game, std::int64_t frameTime);
    // The player's input that runs the step: the newest at or before it; None when none is.
    boost::python::object inputAt(const NetworkId& id, std::uint32_t step) const;
    // Guest: its body's state as the step begins, with the keys that run it, for a run again.
    void recordOwnStep();
    // The world's part of a step: physics, and on a client the host's states.
    void stepWorld();
    void applyDueStates(const boost::shared_ptr<Entity>& local);
    // Reads the oldest received state and places the host's entities as it has them.
    void applyFront(const boost::shared_ptr<Entity>& local);
    // Moves the host's entities between the last applied and the next state.
    void interpolate(const boost::shared_ptr<Entity>& local);
    // Puts the host's entities of both states the fraction t of the way from the one to the
    // other, with the other's flip and speed; the local player's entity stays.
    void place(const ReceivedState& last, const ReceivedState& next, float t, const boost::shared_ptr<Entity>& local);
    // Lets the world's state replication read a buffered state. One that cannot be read costs
    // only itself: the replication asks the host for what it held.
    void readState(ReceivedState& state);
    // The local player's entity in the current world; empty when there is none.
    boost::shared_ptr<Entity> localEntity() const;
    // Whether the current world has a player of the id; one record when it has not.
    bool hasPlayer(const NetworkId& id) const;
    // The same, without a record: a peer's every message may ask it.
    static bool isPresent(const NetworkId& id);

    static std::int64_t now();

    boost::shared_ptr<EntityManager> m_entities;
    std::shared_ptr<NetworkManager> m_network;
    std::int64_t m_clockStart = 0;
    std::int64_t m_lastMilliseconds = 0;
    std::int64_t m_lastMicroseconds = 0;
    std::uint32_t m_accumulator = 0;
    InputMap m_inputs;
    std::deque<ReceivedState> m_received;
    ReceivedState m_lastApplied;
    // Set while steps run without a newer state, so that a stretch is logged once.
    bool m_extrapolating = false;
    // Guest: set while the host's states are applied within a step, the own body having run it.
    bool m_ranStep = false;
    PositionReconciler m_positions;
    // Guest: its own steps, run again when the host answers or a tile changes under them.
    GuestReplay m_replay;
    // Host: how much of each realm's list of ground changes the guests' bodies met since the
    // list was last sent (and emptied); and who met them, from which step.
    std::map<std::uint32_t, std::size_t> m_groundSeen;
    std::map<std::uint32_t, std::vector<std::pair<NetworkId, std::uint32_t>>> m_meets;
    // Host: judges a report and answers a correction.
    PositionReconciler::Verdict judgeReport(const NetworkId& id, const PositionReconciler::Report& report);
    // Host: the reports left for this step, each guest's in its order, the guests in turn.
    void judgeWaiting();
    std::map<NetworkId, std::deque<PositionReconciler::Report>> m_waiting;
    NetworkId m_waitingServed;
    // Host: whether this host step's judging time is spent; once it is, it stays so until the
    // next handleGuests.
    bool outOfTime();
    std::int64_t judgingNow() const;
    std::int64_t m_judgingTime = JUDGING_MICROSECONDS;
    std::int64_t m_judgingSince = 0;
    bool m_outOfTime = false;
    // Guest: lifts the own body out of a tile that arrived where it stood.
    void standLocal();
    // Host: steps the host's clock has come on that it has not run yet, at most
    // MAX_OWED_STEPS; none before the clock first ticked.
    std::uint32_t owedSteps() const;
    // Microseconds the clock has come on that no step ran yet, less what the pace takes back.
    std::int64_t owedTime() const;
    // Guest: where its clock stands: the steps run, those owed, and the pace's moves to come.
    std::uint32_t clockStep() const;
    // How the input system moves the player of the id's body (see KeysDrives), made once a
    // host step.
    const PositionReconciler::Steering& steeringOf(const GameManager& game, const NetworkId& id);
    // Host: the keys the guest's PLAYER_INPUT being handed on carried, kept as the guest's last.
    void learnDrive(const NetworkId& id, const PositionReconciler::Keys& keys);
    // Asks the input system again at a new host step, or when it changed.
    void refreshDrives(const GameManager& game);
    KeysDrives m_drives;
    bool m_ticking = false;
    // Guest: keeps its clock to the host's by the states' lead; see PACE_WINDOW.
    void keepPace(std::uint32_t step);
    // Guest: its clock moves by the steps, back (below 0) or forward.
    void movePace(std::int64_t steps);
    // Guest: whether its own body stands still as the step begins, on the ground under idle
    // keys; so does a guest without a body.
    bool standsStill(const GameManager& game);
    struct Pace {
        bool started = false;
        // The guest's clock when the window began.
        std::uint32_t since = 0;
        // The greatest and least lead of a window, counted against the clock as it would
        // stand without the pace's moves: the moves do not change them.
        struct Spread {
            std::int64_t most = std::numeric_limits<std::int64_t>::min();
            std::int64_t least = std::numeric_limits<std::int64_t>::max();
        };
        Spread window;
        // The last windows', oldest first.
        std::deque<Spread> windows;
        // Steps the clock was moved, forward less back.
        std::int64_t nudged = 0;
        // Microseconds of the clock's next gathering that run no step.
        std::uint32_t owed = 0;
        // Steps to run besides the clock's, as the own body stands still.
        std::uint32_t ahead = 0;
    };
    Pace m_pace;

    // Host: holds the server's PLAYER_INPUT from now on.
    void takeInput();
    // Host: hands to its handler what the guests' shares pay for this step.
    void handInput();
    // Host: each guest's body comes to the step it stands at, after the step's judging.
    void standGuests();
    // Host: the guests whose keys the input system handled since the last standGuests, once
    // for each message: a list whose room is kept, since every message adds to it.
    std::vector<NetworkId> m_touched;
    InputInbox m_inbox;
    std::optional<std::uint32_t> m_arrivedAt;
    // Host: the PLAYER_INPUT being handed on.
    const DataStream* m_handing = nullptr;
    std::weak_ptr<Server> m_holding;
};

// vardo.StateManager.
void exportStateManager();

}  // namespace vd
