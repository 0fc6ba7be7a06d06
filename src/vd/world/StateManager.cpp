#include "vd/world/StateManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <boost/python.hpp>

#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/core/Subsystem.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/Assert.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/physics/Collision.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/LayerType.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/Realm.h"
#include "vd/world/StateCommunication.h"
#include "vd/world/World.h"

namespace bp = boost::python;

namespace vd {

namespace {

StateManager::Clock& clockFunction()
{
    static StateManager::Clock clock;
    return clock;
}

StateManager::Clock& judgingClock()
{
    static StateManager::Clock clock;
    return clock;
}

std::int64_t steadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The script input system, or None. Never registers the name, as getSystem would.
bp::object inputSystem(const GameManager& game)
{
    auto found = game.getSystems().find("input");
    return found == game.getSystems().end() ? bp::object() : found->second;
}

}  // namespace

StateManager::StateManager(const boost::shared_ptr<GameManager>& game)
    : m_entities(game->getEntityManager())
    , m_network(game->getNetworkManager())
    , m_clockStart(now())
    , m_inbox(
          [this](const NetworkId& id, std::uint32_t step, std::size_t cost) {
              return m_positions.canAfford(id, step, cost);
          },
          [this](const NetworkId& id, std::uint32_t step, std::size_t cost) { m_positions.charge(id, step, cost); },
          [](const NetworkId& id) { return isPresent(id); })
{
    // A judging stops within the time left, however much its wallet and the pool would pay.
    m_positions.setStop([this] { return outOfTime(); });
}

StateManager::~StateManager()
{
    // The hold calls into this manager.
    if (std::shared_ptr<Server> server = m_holding.lock()) {
        server->setHold(PLAYER_INPUT, MessageHold());
    }
}

std::uint32_t StateManager::getCurrent()
{
    return GameManager::getStep();
}

void StateManager::setClock(Clock clock)
{
    clockFunction() = std::move(clock);
}

void StateManager::setJudgingClock(Clock clock)
{
    judgingClock() = std::move(clock);
}

std::int64_t StateManager::now()
{
    if (const Clock& clock = clockFunction()) {
        return clock();
    }
    return steadyMicroseconds();
}

bool StateManager::setJudgingTime(std::int64_t microseconds)
{
    if (microseconds < 1 || microseconds > MAX_JUDGING_MICROSECONDS) {
        return false;
    }
    m_judgingTime = microseconds;
    return true;
}

std::int64_t StateManager::judgingNow() const
{
    const Clock& clock = judgingClock();
    return clock ? clock() : steadyMicroseconds();
}

bool StateManager::outOfTime()
{
    if (!m_outOfTime) {
        m_outOfTime = judgingNow() - m_judgingSince >= m_judgingTime;
    }
    return m_outOfTime;
}

void StateManager::update(const boost::shared_ptr<GameManager>& game)
{
    m_ticking = true;
    const std::int64_t elapsed = now() - m_clockStart;
    const std::int64_t milliseconds = elapsed / 1000;
    const std::int64_t frameTime = milliseconds - m_lastMilliseconds;
    m_lastMilliseconds = milliseconds;
    const auto gained = static_cast<std::uint32_t>(elapsed - m_lastMicroseconds);
    m_accumulator += gained;
    m_lastMicroseconds = elapsed;

    if (getCurrent() == 0 && !NetworkManager::isHost()) {
        if (!startClient()) {
            return;
        }
    }

    // What the pace takes back, at most half of what the clock gained: the own body slows
    // rather than stops.
    const std::uint32_t paid = std::min({m_accumulator, m_pace.owed, std::max(gained / 2, 1u)});
    m_accumulator -= paid;
    m_pace.owed -= paid;
    if (NetworkManager::isHost()) {
        m_accumulator = std::min(m_accumulator, MAX_HOST_OWED_STEPS * STEP_MICROSECONDS);
    } else {
        catchUp(game);
    }

    if (!NetworkManager::isStandalone() && !inputSystem(*game).is_none()) {
        gatherInput(game, frameTime);
    }

    std::uint32_t steps = m_accumulator / STEP_MICROSECONDS;
    if (steps > MAX_STEPS_PER_UPDATE) {
        steps = MAX_STEPS_PER_UPDATE;
    }
    m_accumulator -= steps * STEP_MICROSECONDS;
    for (std::uint32_t i = 0; i < steps; ++i) {
        step(game);
        GameManager::setStep(getCurrent() + 1);
        // The pace's step forward, a step more at most after each, where the own body stands
        // still and the step moves nothing: neither the body nor the world's others leap.
        if (m_pace.ahead > 0 && standsStill(*game)) {
            --m_pace.ahead;
            step(game);
            GameManager::setStep(getCurrent() + 1);
        }
    }
    if (!NetworkManager::isHost() && !NetworkManager::isStandalone()) {
        standLocal();
    }
}

bool StateManager::startClient()
{
    if (m_received.size() < 2) {
        return false;
    }
    // Every state but the newest is applied once here, the newest when its step comes: a
    // state applied twice adds its components twice.
    while (m_received.size() > 1) {
        ReceivedState& front = m_received.front();
        GameManager::setStep(front.step);
        front.stream.rewind();
        readState(front);
        m_lastApplied = std::move(front);
        m_received.pop_front();
    }
    m_accumulator = 0;
    VD_INFO("Initialized StateManager to state=" << getCurrent());
    return true;
}

void StateManager::catchUp(const boost::shared_ptr<GameManager>& game)
{
    const std::uint32_t owed = m_accumulator / STEP_MICROSECONDS;
    if (owed <= MAX_BEHIND_STEPS) {
        return;
    }
    const std::uint32_t skipped = owed - MAX_STEPS_PER_UPDATE;
    m_accumulator -= skipped * STEP_MICROSECONDS;
    VD_DEBUG("Skipped " << skipped << " steps from step " << getCurrent() << " to keep to the host's clock");
    boost::shared_ptr<Entity> local = localEntity();
    if (!local || !local->hasRealm()) {
        GameManager::setStep(getCurrent() + skipped);
        return;
    }
    // The host heard nothing of these steps: it runs them under the keys heard last, and so
    // does the guest, recording each for an answer to run from. The host's states place the
    // rest of the world when the next step applies them.
    const NetworkId own = m_network->getId();
    const bp::object keys = inputAt(own, getCurrent());
    const PositionReconciler::Steer steer = steeringOf(*game, own).steer;
    for (std::uint32_t i = 0; i < skipped; ++i) {
        m_replay.record(getCurrent(), body::stateOf(*local), keys);
        body::advance(*local, steer, keys);
        GameManager::setStep(getCurrent() + 1);
    }
}

void StateManager::gatherInput(const boost::shared_ptr<GameManager>& game, std::int64_t frameTime)
{
    bp::object input = inputSystem(*game);
    try {
        input.attr("updateReal")(frameTime);
        bp::object state = input.attr("getState")();
        setInputState(m_network->getId(), getCurrent(), state);
        if (NetworkManager::isHost()) {
            return;
        }
        std::shared_ptr<Client> client = m_network->getClient();
        // Without its own entity the client has no position to report.
        boost::shared_ptr<Entity> entity = localEntity();
        if (!client || !entity) {
            return;
        }
        DataStream packet(PLAYER_INPUT);
        packet.writeUint32(getCurrent());
        state.attr("write")(bp::ptr(&packet));
        packet.writeVector(entity->getPosition());
        m_replay.record(getCurrent(), body::stateOf(*entity), state);
        client->send(packet, 2, UNRELIABLE_SEQUENCED, MEDIUM_PRIORITY);
    } catch (const bp::error_already_set&) {
        logPythonError("Error while updating player input");
    }
}

void StateManager::step(const boost::shared_ptr<GameManager>& game)
{
    if (NetworkManager::isHost()) {
        handleGuests();
    }
    if (boost::shared_ptr<Subsystem> animation = game->getSubsystem("animation")) {
        animation->update(TIMESTEP_TIME);
    }
    if (!NetworkManager::isStandalone() && !inputSystem(*game).is_none()) {
        recordOwnStep();
        handleInput(game, m_network->getId(), getCurrent());
    }
    stepWorld();
}

void StateManager::recordOwnStep()
{
    if (NetworkManager::isHost()) {
        return;
    }
    // Every step the body runs, not only those a frame reported: the host names a step of its
    // own run for a tile change to be met at, and a frame may run several.
    if (boost::shared_ptr<Entity> local = localEntity(); local && local->hasRealm()) {
        m_replay.record(getCurrent(), body::stateOf(*local), inputAt(m_network->getId(), getCurrent()));
    }
}

void StateManager::stepWorld()
{
    boost::shared_ptr<World> world = World::get();
    if (!world || !world->isLoaded()) {
        return;
    }
    boost::shared_ptr<Entity> local = localEntity();
    boost::shared_ptr<Realm> realm = local ? local->realm() : boost::shared_ptr<Realm>();
    if (NetworkManager::isHost()) {
        // A dedicated host has no player of its own: it simulates the world's current realm.
        if (!local) {
            realm = world->realm;
        }
        if (realm && realm->getPhysics()) {
            realm->getPhysics()->update(TIMESTEP_TIME);
        }
        return;
    }
    // A client without its own entity in a realm still follows the host, without physics.
    boost::shared_ptr<PhysicsHandler> physics = realm ? realm->getPhysics() : boost::shared_ptr<PhysicsHandler>();
    if (physics) {
        EntitySet own;
        own.insert(local);
        physics->timestep(own, TIMESTEP_TIME);
    }
    if (local) {
        m_replay.settle(*local);
    }
    m_ranStep = true;
    applyDueStates(local);
    m_ranStep = false;
    if (!m_received.empty()) {
        m_extrapolating = false;
        interpolate(local);
        return;
    }
    if (!m_extrapolating) {
        VD_DEBUG("Extrapolating!");
        m_extrapolating = true;
    }
    if (physics) {
        physics->updateAround(local, TIMESTEP_TIME);
    }
}

void StateManager::applyDueStates(const boost::shared_ptr<Entity>& local)
{
    while (!m_received.empty() && m_received.front().step <= getCurrent()) {
        applyFront(local);
    }
}

void StateManager::applyFront(const boost::shared_ptr<Entity>& local)
{
    // Out of the queue before it is read: a state that fails to read must not stay at the
    // front to be read again with every later one.
    m_lastApplied = std::move(m_received.front());
    m_received.pop_front();
    m_lastApplied.stream.rewind();
    readState(m_lastApplied);
    // The host's entities stand where the state has them: one that stopped is told only
    // by this state, and without it would be extrapolated on at its old speed.
    place(m_lastApplied, m_lastApplied, 1.0f, local);
}

void StateManager::interpolate(const boost::shared_ptr<Entity>& local)
{
    const ReceivedState& next = m_received.front();
    const ReceivedState& last = m_lastApplied;
    const float t = 1.0f - static_cast<float>(next.step - getCurrent()) / static_cast<float>(next.step - last.step);
    place(last, next, t, local);
}

void StateManager::place(const ReceivedState& last, const ReceivedState& next, float t,
                         const boost::shared_ptr<Entity>& local)
{
    for (const auto& [id, from] : last.predictions) {
        if (local && id == local->getId()) {
            continue;
        }
        auto to = next.predictions.find(id);
        if (to == next.predictions.end()) {
            continue;
        }
        boost::shared_ptr<Entity> entity = m_entities->get(id);
        if (!entity) {
            continue;
        }
        boost::shared_ptr<RenderComponent> render = entity->getRender();
        if (!render) {
            continue;
        }
        const PredictionData& target = to->second;
        entity->setPosition(Vector(t * target.position.x + (1.0f - t) * from.position.x,
                                   t * target.position.y + (1.0f - t) * from.position.y));
        render->flipX(target.flipped);
        if (boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>()) {
            physics->setVelocity(target.velocity);
        }
    }
}

void StateManager::handleInput(const boost::shared_ptr<GameManager>& game, const NetworkId& id, std::uint32_t step)
{
    const bp::object state = inputAt(id, step);
    bp::object input = inputSystem(*game);
    if (input.is_none()) {
        return;
    }
    try {
        input.attr("handle")(step, id, state, TIMESTEP_TIME);
    } catch (const bp::error_already_set&) {
        logPythonError("Error while updating player input");
    }
}

bp::object StateManager::inputAt(const NetworkId& id, std::uint32_t step) const
{
    auto inputs = m_inputs.find(id);
    if (inputs == m_inputs.end() || inputs->second.empty() || step < inputs->second.oldestStep()) {
        return bp::object();
    }
    return inputs->second.get(step);
}

void StateManager::setInputState(const NetworkId& id, std::uint32_t step, const bp::object& state)
{
    const bool remote = NetworkManager::isHost() && id != m_network->getId();
    if (remote && !hasPlayer(id)) {
        return;
    }
    m_inputs[id].add(step, state);
    if (remote) {
        learnDrive(id, state);
        m_touched.push_back(id);
    }
    // However late it comes, an input is handed over: a guest far behind would otherwise
    // lose its stop and walk on here for ever. A later step waits for its own.
    if (remote && step <= getCurrent()) {
        handleInput(GameManager::get(), id, getCurrent());
    }
}

boost::shared_ptr<Entity> StateManager::localEntity() const
{
    boost::shared_ptr<World> world = World::get();
    boost::shared_ptr<Player> player = world ? world->getPlayer() : boost::shared_ptr<Player>();
    return player ? player->entity : boost::shared_ptr<Entity>();
}

bool StateManager::isPresent(const NetworkId& id)
{
    // Not World::getPlayer, whose exception would end the caller's frame.
    boost::shared_ptr<World> world = World::get();
    return world && world->findPlayer(id);
}

bool StateManager::hasPlayer(const NetworkId& id) const
{
    if (isPresent(id)) {
        return true;
    }
    VD_WARN("Player does not exist: " << id.toString());
    return false;
}

void StateManager::readState(ReceivedState& state)
{
    boost::shared_ptr<World> world = World::get();
    boost::shared_ptr<StateCommunication> replication = world ? world->getStateCommunication() : nullptr;
    if (!replication) {
        return;
    }
    try {
        replication->readStates(state.step, state.stream);
        return;
    } catch (const bp::error_already_set&) {
        logPythonError("Error while applying the state of step " + std::to_string(state.step));
    } catch (const std::exception& error) {
        VD_ERROR("Error while applying the state of step " << state.step << ": " << printable(error.what()));
    }
    replication->requestFullState();
}

void StateManager::discardStates()
{
    m_received.clear();
}

void StateManager::reset(const boost::shared_ptr<GameManager>& game)
{
    m_lastMilliseconds = 0;
    m_lastMicroseconds = 0;
    m_accumulator = 0;
    GameManager::setStep(0);
    m_clockStart = now();
    m_inputs.clear();
    // States of an earlier session would make the new session's first segments look old.
    m_received.clear();
    m_lastApplied = ReceivedState();
    m_extrapolating = false;
    m_positions.reset();
    m_replay.reset();
    m_waiting.clear();
    m_touched.clear();
    m_drives.reset();
    m_pace = Pace();
    m_inbox.clear();
    // Nothing learnt in the last session carries over: a new one judges as the first did.
    m_groundSeen.clear();
    m_meets.clear();
    m_waitingServed = NetworkId();
    m_judgingSince = 0;
    m_outOfTime = false;

    bp::object input = inputSystem(*game);
    if (!input.is_none() && hasattr(input, "reset")) {
        try {
            input.attr("reset")();
        } catch (const bp::error_already_set&) {
            logPythonError("Error while reseting input system");
        }
    }
}

void StateManager::removePlayer(const NetworkId& id)
{
    m_inputs.erase(id);
    m_waiting.erase(id);
    m_inbox.forget(id);
    m_drives.forget(id);
    m_touched.erase(std::remove(m_touched.begin(), m_touched.end(), id), m_touched.end());
    m_positions.forget(id);
}

void StateManager::reportPosition(const NetworkId& id, std::uint32_t step, const Vector& position)
{
    if (!NetworkManager::isHost() || id == m_network->getId()) {
        return;
    }
    // The keys came with the position, recorded just before it.
    PositionReconciler::Report report{step, position, bp::object()};
    auto inputs = m_inputs.find(id);
    if (inputs != m_inputs.end() && !inputs->second.empty() && inputs->second.newestStep() == step) {
        report.keys = inputs->second.get(step);
    }
    // Behind a report that waits for a step's work, in its order.
    auto waiting = m_waiting.find(id);
    if (waiting != m_waiting.end()) {
        waiting->second.push_back(report);
        if (waiting->second.size() > INPUT_HISTORY) {
            waiting->second.pop_front();
        }
        return;
    }
    if (judgeReport(id, report) == PositionReconciler::Verdict::Waiting) {
        m_waiting[id].push_back(report);
    }
}

PositionReconciler::Verdict StateManager::judgeReport(const NetworkId& id, const PositionReconciler::Report& report)
{
    boost::shared_ptr<World> world = World::get();
    boost::shared_ptr<Player> player = world ? world->findPlayer(id) : boost::shared_ptr<Player>();
    boost::shared_ptr<GameManager> game = GameManager::get();
    if (!player || !player->entity || !game) {
        return PositionReconciler::Verdict::Ignored;
    }
    const PositionReconciler::Arrival arrival{getCurrent(), owedSteps()};
    BodyState correction;
    // The judging stops where the judging time runs out (the reconciler's stop), and the
    // report waits for the next step's.
    const PositionReconciler::Verdict verdict =
        m_positions.judge(id, *player->entity, report, arrival, steeringOf(*game, id), correction);
    if (verdict != PositionReconciler::Verdict::Corrected) {
        return verdict;
    }
    // The step of the state answered: a claim beyond the clock's window was judged only as
    // far as the clock let it run.
    const std::optional<PositionReconciler::Judged> judged = m_positions.judged(id);
    const std::uint32_t answered = judged ? judged->step : report.step;
    VD_INFO("Corrected the position of player " << id.toString() << " at step " << answered);
    if (std::shared_ptr<Server> server = m_network->getServer()) {
        // The whole state, so that the guest runs its keys on from where the host has it.
        DataStream packet(PLAYER_POSITION);
        packet.writeUint32(answered);
        packet.writeVector(correction.position);
        packet.writeVector(correction.velocity);
        packet.writeUint8(static_cast<std::uint8_t>(correction.touching & collision::ALL));
        server->send(id, packet, 2, RELIABLE_ORDERED, MEDIUM_PRIORITY);
    }
    return verdict;
}

void StateManager::judgeWaiting()
{
    if (m_waiting.empty()) {
        return;
    }
    // Each guest in turn. The next pass starts with the first guest this one left waiting,
    // by the time or by the pool: a judging the time cut, or one only the pool's rest pays,
    // goes first when the rest comes, in this step's second pass or the next step's.
    std::vector<NetworkId> order;
    inTurn(m_waiting, &m_waitingServed, [](const auto&) { return true; }, order);
    std::optional<std::size_t> left;
    for (std::size_t i = 0; i < order.size() && !outOfTime(); ++i) {
        const NetworkId& id = order[i];
        std::deque<PositionReconciler::Report>& reports = m_waiting[id];
        while (!reports.empty() && !outOfTime() &&
               judgeReport(id, reports.front()) != PositionReconciler::Verdict::Waiting) {
            reports.pop_front();
        }
        if (reports.empty()) {
            m_waiting.erase(id);
        } else if (!left) {
            left = i;
        }
    }
    if (!left && outOfTime()) {
        // Cut between two guests: the next one in turn goes first.
        const auto next = std::find_if(order.begin(), order.end(), [&](const NetworkId& id) { return m_waiting.count(id) != 0; });
        left = next == order.end() ? std::optional<std::size_t>() : static_cast<std::size_t>(next - order.begin());
    }
    if (left) {
        // The pass starts after the guest served before it.
        auto first = m_waiting.find(order[*left]);
        m_waitingServed = first == m_waiting.begin() ? std::prev(m_waiting.end())->first : std::prev(first)->first;
    }
}

std::int64_t StateManager::owedTime() const
{
    if (!m_ticking) {
        return 0;
    }
    const std::int64_t since = now() - m_clockStart - m_lastMicroseconds;
    return std::max<std::int64_t>(static_cast<std::int64_t>(m_accumulator) - m_pace.owed + std::max<std::int64_t>(since, 0),
                                  0);
}

std::uint32_t StateManager::owedSteps() const
{
    // A stall not yet counted by an update is dropped as the update will drop it.
    return static_cast<std::uint32_t>(std::min<std::int64_t>(owedTime() / STEP_MICROSECONDS, MAX_OWED_STEPS));
}

std::uint32_t StateManager::clockStep() const
{
    const std::int64_t since = m_ticking ? std::max<std::int64_t>(now() - m_clockStart - m_lastMicroseconds, 0) : 0;
    const std::int64_t time = static_cast<std::int64_t>(m_accumulator) + since - static_cast<std::int64_t>(m_pace.owed);
    // Owed back beyond what the clock has gathered: steps it stands behind the steps run.
    const std::int64_t step = STEP_MICROSECONDS;
    const std::int64_t owed = time >= 0 ? time / step : -((-time + step - 1) / step);
    return getCurrent() + static_cast<std::uint32_t>(owed + m_pace.ahead);
}

void StateManager::refreshDrives(const GameManager& game)
{
    m_drives.refresh(inputSystem(game), getCurrent());
}

const PositionReconciler::Steering& StateManager::steeringOf(const GameManager& game, const NetworkId& id)
{
    refreshDrives(game);
    return m_drives.steeringOf(id);
}

void StateManager::learnDrive(const NetworkId& id, const PositionReconciler::Keys& keys)
{
    // PLAYER_INPUT: its id, the step (u32), the keys as the input system wrote them, the
    // position (two floats).
    constexpr std::uint32_t BEFORE = 1 + 4;
    constexpr std::uint32_t AFTER = 2 * 4;
    boost::shared_ptr<GameManager> game = GameManager::get();
    if (!m_handing || m_handing->size() < BEFORE + AFTER || !game) {
        return;
    }
    refreshDrives(*game);
    m_drives.learn(id, keys, std::string_view(m_handing->data() + BEFORE, m_handing->size() - BEFORE - AFTER));
}

void StateManager::correctPosition(std::uint32_t step, const Vector& position)
{
    if (boost::shared_ptr<Entity> local = localEntity()) {
        m_replay.correct(*local, step, position);
    }
}

void StateManager::correctState(std::uint32_t step, const BodyState& state)
{
    boost::shared_ptr<Entity> local = localEntity();
    boost::shared_ptr<GameManager> game = GameManager::get();
    if (!local || !game) {
        return;
    }
    m_replay.correct(*local, step, state, getCurrent(), steeringOf(*game, m_network->getId()).steer);
}

void StateManager::tilesChanged(std::uint32_t step, std::optional<std::uint32_t> named,
                                const std::vector<TileVector>& tiles)
{
    boost::shared_ptr<Entity> local = localEntity();
    boost::shared_ptr<GameManager> game = GameManager::get();
    if (NetworkManager::isHost() || !local || !game) {
        return;
    }
    // Within a step the body has run it already: its keys run to the next.
    const std::uint32_t now = getCurrent() + (m_ranStep ? 1 : 0);
    // A step the host's copy stood on long, older than the guest keeps: the guest's body
    // felt the change no earlier than the change's own step.
    const std::uint32_t start = named && m_replay.keeps(*named, now) ? *named : step;
    const std::optional<std::uint32_t> from =
        m_replay.retrace(*local, start, tiles, now, steeringOf(*game, m_network->getId()).steer);
    // For a host looking into why a player was corrected after a tile changed.
    if (from) {
        VD_DEBUG("Ran the steps from " << *from << " to " << now << " again for tiles changed at step " << step);
    } else {
        VD_DEBUG("Tiles changed at step " << step << " did not meet the steps from " << start << " to " << now);
    }
}

void StateManager::standLocal()
{
    boost::shared_ptr<Entity> local = localEntity();
    if (!local || !local->hasRealm()) {
        return;
    }
    // A tile that arrived where the body already was: the body stands on it, as the host's
    // run of it does, rather than falling through.
    const BodyState now = body::stateOf(*local);
    const BodyState standing = body::stood(*local, now);
    if (standing != now) {
        local->setPosition(standing.position);
        body::place(*local, standing);
    }
}

void StateManager::keepPace(std::uint32_t step)
{
    if (getCurrent() == 0) {
        return;
    }
    // Measured against the clock, not the steps run: a guest behind on its steps is not slow.
    const std::uint32_t clock = clockStep();
    const std::int64_t lead = static_cast<std::int32_t>(step - clock) + m_pace.nudged;
    Pace::Spread& window = m_pace.window;
    window.most = std::max(window.most, lead);
    window.least = std::min(window.least, lead);
    if (!m_pace.started) {
        m_pace.started = true;
        m_pace.since = clock;
    }
    if (stepsSince(m_pace.since, clock) < PACE_WINDOW) {
        return;
    }
    std::deque<Pace::Spread>& windows = m_pace.windows;
    windows.push_back(window);
    if (windows.size() > PACE_WINDOWS) {
        windows.pop_front();
    }
    window = Pace::Spread();
    // A window's quickest state later than the lead kept: a slower host's or a slower link's.
    // A step back only makes the guest's reports older, which the host's window takes.
    const std::int64_t latest = windows.back().most - m_pace.nudged;
    if (latest < PACE_LEAD - PACE_SLACK) {
        movePace(latest - PACE_LEAD);
        // The quicker states of the windows before tell of a link or a host that is no more.
        windows.erase(windows.begin(), windows.end() - 1);
        m_pace.since = clockStep();
        return;
    }
    // The quickest of the last windows' states, and the spread of the steadiest window: a
    // stall or a link's burst widens only its own.
    std::int64_t quickest = std::numeric_limits<std::int64_t>::min();
    std::int64_t jitter = std::numeric_limits<std::int64_t>::max();
    for (const Pace::Spread& w : windows) {
        quickest = std::max(quickest, w.most);
        jitter = std::min(jitter, w.most - w.least);
    }
    const std::int64_t behind = quickest - m_pace.nudged - PACE_LEAD - std::max<std::int64_t>(jitter, PACE_SLACK);
    if (behind > 0) {
        movePace(behind);
    }
    // The next window starts where the clock stands once moved.
    m_pace.since = clockStep();
}

void StateManager::movePace(std::int64_t steps)
{
    // Further than the lag: the host sees its reports leave its window.
    if (std::abs(steps) > ClockWindow::LAG_STEPS) {
        VD_INFO("Moving the clock " << std::abs(steps) << " steps " << (steps > 0 ? "forward" : "back")
                                    << " to keep to the host's states");
    }
    m_pace.nudged += steps;
    if (steps > 0) {
        m_pace.ahead += static_cast<std::uint32_t>(steps);
        return;
    }
    // Back: first what it was yet to move forward, the rest taken from the time the clock
    // gathers next.
    const auto back = static_cast<std::uint32_t>(-steps);
    const std::uint32_t undone = std::min(back, m_pace.ahead);
    m_pace.ahead -= undone;
    m_pace.owed += (back - undone) * STEP_MICROSECONDS;
}

bool StateManager::standsStill(const GameManager& game)
{
    boost::shared_ptr<Entity> local = localEntity();
    if (!local || !local->hasRealm()) {
        return true;
    }
    // As the host's copy skips steps standing: on the ground a body at rest still presses down
    // at its fall's speed. Keys the script steers may move it any way.
    const PhysicsComponent* physics = body::physicsOf(*local);
    if (!physics || physics->getVelocity().x != 0.0f || (physics->getTouching() & collision::BOTTOM) == 0) {
        return false;
    }
    const NetworkId own = m_network->getId();
    const PositionReconciler::Steering& steering = steeringOf(game, own);
    if (!steering.drive) {
        return false;
    }
    const std::optional<body::Drive> drive = steering.drive(inputAt(own, getCurrent()));
    return drive && drive->walk == 0.0f && drive->jump == 0.0f;
}

void StateManager::handleGuests()
{
    // What waited for this step's work first, then what arrived since: each guest its share
    // of the step's pool in a first round, then what is left in a second. Both within the
    // judging time, which the pool's body steps cannot promise on a loaded machine.
    m_judgingSince = judgingNow();
    m_outOfTime = false;
    takeInput();
    for (const bool shareFirst : {true, false}) {
        m_positions.shareFirst(shareFirst);
        judgeWaiting();
        handInput();
    }
    standGuests();
}

NetworkId StateManager::ownId() const
{
    return m_network ? m_network->getId() : NetworkId();
}

void StateManager::meetGroundChanges()
{
    boost::shared_ptr<World> world = World::get();
    boost::shared_ptr<GameManager> game = GameManager::get();
    if (!NetworkManager::isHost() || !world || !game) {
        return;
    }
    // Each realm's changes not met yet, as the columns and rows the guests' replays take.
    std::map<std::uint32_t, std::vector<TileVector>> fresh;
    const auto freshIn = [&](Realm& realm) -> const std::vector<TileVector>& {
        auto found = fresh.find(realm.uid);
        if (found != fresh.end()) {
            return found->second;
        }
        std::vector<TileVector>& tiles = fresh[realm.uid];
        boost::shared_ptr<LayerManager> layers = realm.getLayers();
        boost::shared_ptr<TileLayer> ground = layers ? layers->getTileLayer(LayerType::Ground) : nullptr;
        if (!ground) {
            return tiles;
        }
        std::size_t& seen = m_groundSeen[realm.uid];
        for (std::size_t i = std::min(seen, ground->changes.size()); i < ground->changes.size(); ++i) {
            tiles.push_back(ground->changes[i].getWorld());
        }
        seen = ground->changes.size();
        return tiles;
    };
    const NetworkId own = m_network->getId();
    std::vector<Player*> guests;
    for (const boost::shared_ptr<Player>& player : world->players) {
        if (player && player->entity && player->networkId != own && player->entity->realm()) {
            guests.push_back(player.get());
        }
    }
    // Those whose changes waited go first: what one step's time leaves, the next meets.
    std::stable_partition(guests.begin(), guests.end(),
                          [&](const Player* guest) { return m_positions.groundLeft(guest->networkId); });
    const std::uint32_t hostStep = getCurrent();
    for (Player* player : guests) {
        Realm& realm = *player->entity->realm();
        const std::vector<TileVector>& tiles = freshIn(realm);
        if (tiles.empty() && !m_positions.groundLeft(player->networkId)) {
            continue;
        }
        // Re-runs are judging like any other: within the step's time and pool, the rest waits.
        if (outOfTime() || m_positions.poolLeft(hostStep) == 0) {
            m_positions.leaveGround(player->networkId, tiles);
            continue;
        }
        const PositionReconciler::GroundMet met = m_positions.groundChanged(
            player->networkId, *player->entity, tiles, steeringOf(*game, player->networkId), hostStep);
        if (!met.from) {
            continue;
        }
        // Met twice before the change went out: the guest runs from the earlier step. Met after
        // it went out, the next change of the realm carries it.
        std::vector<std::pair<NetworkId, std::uint32_t>>& meets = m_meets[realm.uid];
        auto found = std::find_if(meets.begin(), meets.end(), [&](const auto& m) { return m.first == player->networkId; });
        if (found == meets.end()) {
            meets.emplace_back(player->networkId, *met.from);
        } else if (stepsSince(*met.from, found->second) > 0) {
            found->second = *met.from;
        }
    }
}

std::vector<std::pair<NetworkId, std::uint32_t>> StateManager::takeMeets(std::uint32_t realmUid)
{
    // The list goes out and is emptied with them: a change made later in the same step starts
    // the next one, however long it grows.
    m_groundSeen.erase(realmUid);
    auto found = m_meets.find(realmUid);
    if (found == m_meets.end()) {
        return {};
    }
    std::vector<std::pair<NetworkId, std::uint32_t>> out = std::move(found->second);
    m_meets.erase(found);
    return out;
}

void StateManager::standGuests()
{
    boost::shared_ptr<World> world = World::get();
    boost::shared_ptr<GameManager> game = GameManager::get();
    if (!world || !game) {
        return;
    }
    // Before the copies stand: one the ground changed under runs on it from a judged step.
    meetGroundChanges();
    const NetworkId own = m_network->getId();
    std::sort(m_touched.begin(), m_touched.end());
    for (const boost::shared_ptr<Player>& player : world->players) {
        if (player && player->entity && player->networkId != own) {
            m_positions.stand(player->networkId, *player->entity, getCurrent(), steeringOf(*game, player->networkId),
                              std::binary_search(m_touched.begin(), m_touched.end(), player->networkId));
        }
    }
    m_touched.clear();
}

void StateManager::takeInput()
{
    std::shared_ptr<Server> server = m_network->getServer();
    if (!server) {
        return;
    }
    // Again each step: a server made since, or an earlier manager's leaving, took it away.
    m_holding = server;
    server->setHold(PLAYER_INPUT, [this](const NetworkId& sender, DataStream& stream) {
        if (!NetworkManager::isHost() || sender == m_network->getId()) {
            return false;
        }
        // A peer with no player has nothing to steer: its input gets nothing of the host's,
        // not even a place to wait, since any peer may name itself anew.
        if (!isPresent(sender)) {
            m_inbox.refuse(sender, getCurrent());
            return true;
        }
        // Taken: the server is done with the stream once the hold keeps it.
        m_inbox.hold(sender, getCurrent(), std::move(stream));
        return true;
    });
}

void StateManager::handInput()
{
    std::shared_ptr<Server> server = m_network->getServer();
    if (!server) {
        return;
    }
    // The inbox hands on only the input of guests with a player (isPresent).
    m_inbox.drain(getCurrent(), [&](const NetworkId& guest, std::uint32_t arrivedAt, DataStream& stream) {
        m_arrivedAt = arrivedAt;
        m_handing = &stream;
        try {
            server->dispatch(guest, PLAYER_INPUT, stream);
        } catch (const std::exception& error) {
            VD_ERROR("Error while handling the input of " << guest.toString() << ": " << printable(error.what()));
        }
        m_handing = nullptr;
        m_arrivedAt.reset();
    }, [this] { return outOfTime(); });
}

bool StateManager::hasState(std::uint32_t step) const
{
    return !m_received.empty() && step <= m_received.back().step;
}

void StateManager::addState(std::uint32_t step, const DataStream& stream,
                            const util::Map<std::uint32_t, PredictionData>& predictions)
{
    ENGINE_ASSERT(!hasState(step), "!hasState(state)");
    keepPace(step);
    m_received.push_back(ReceivedState{step, stream, predictions});
    // A client far behind the host takes its oldest state early rather than drop it: the host
    // counts it delivered and never sends it again, so an entity it created would stay missing.
    while (m_received.size() > MAX_RECEIVED_STATES) {
        applyFront(localEntity());
    }
}

// ---- script interface ----

namespace {

void scriptReset(StateManager& state, const boost::shared_ptr<GameManager>& game)
{
    if (!game) {
        PyErr_SetString(PyExc_TypeError, "reset needs the game manager");
        bp::throw_error_already_set();
    }
    state.reset(game);
}

double judgingTime(const StateManager& state)
{
    return static_cast<double>(state.getJudgingTime()) / 1000.0;
}

void setJudgingTime(StateManager& state, const bp::object& value)
{
    bp::extract<double> number(value);
    if (PyBool_Check(value.ptr()) || !number.check()) {
        PyErr_SetString(PyExc_TypeError, "judgingTime must be a number of milliseconds");
        bp::throw_error_already_set();
    }
    const double milliseconds = number();
    // Checked before rounding: NaN and what rounds into range from outside it are refused.
    const double most = static_cast<double>(StateManager::MAX_JUDGING_MICROSECONDS) / 1000.0;
    if (!(milliseconds > 0.0 && milliseconds <= most) ||
        !state.setJudgingTime(std::max<std::int64_t>(std::llround(milliseconds * 1000.0), 1))) {
        PyErr_SetString(PyExc_ValueError,
                        ("judgingTime must be more than 0 and at most " +
                         std::to_string(StateManager::MAX_JUDGING_MICROSECONDS / 1000) + " milliseconds")
                            .c_str());
        bp::throw_error_already_set();
    }
}

}  // namespace

void exportStateManager()
{
    // The engine's one instance is the game object's state property.
    bp::class_<StateManager, boost::shared_ptr<StateManager>, boost::noncopyable>("StateManager", bp::no_init)
        .def("reset", &scriptReset, (bp::arg("self"), bp::arg("game")))
        .def("getCurrent", &StateManager::getCurrent)
        .staticmethod("getCurrent")
        .def("setInputState", &StateManager::setInputState, (bp::arg("id"), bp::arg("step"), bp::arg("state")))
        .def("reportPosition", &StateManager::reportPosition, (bp::arg("id"), bp::arg("step"), bp::arg("position")),
             "Host: takes a guest's reported position when its body could have reached it, else tells the guest "
             "where the host has it.")
        .add_property("judgingTime", &judgingTime, &setJudgingTime,
                      "Host: milliseconds a step may spend on its guests' input and judging; the rest waits "
                      "for the next step.")
        .def("__setattr__", &strictSetattr)
        .setattr("TIMESTEP_TIME", StateManager::TIMESTEP_TIME);
}

}  // namespace vd

