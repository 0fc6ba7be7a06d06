#include "vd/world/PositionReconciler.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "vd/entity/Entity.h"
#include "vd/foundation/Log.h"
#include "vd/world/StateManager.h"

namespace vd {

// The body model's helpers are this file's vocabulary.
using namespace body;

PositionReconciler::Verdict PositionReconciler::judge(const NetworkId& guest, Entity& body, const Report& report,
                                                      const Arrival& arrival, const Steering& steering,
                                                      BodyState& correction)
{
    auto found = m_accounts.find(guest);
    if (found != m_accounts.end()) {
        Account& account = found->second;
        // Another frame of the step judged last: its keys, not the earlier frame's, ran the
        // step. It costs nothing more.
        if (report.step == account.step) {
            account.keys = report.keys;
            account.framesPerStep = true;
            return Verdict::Ignored;
        }
        if (ClockWindow::before(report.step, account.step)) {
            return Verdict::Ignored;
        }
    }
    Account& account = found != m_accounts.end() ? found->second : open(guest, body, report, arrival);
    const std::uint32_t hostStep = arrival.hostStep;
    const std::uint32_t elapsed = StateManager::stepsSince(account.hostStep, hostStep);
    account.hostStep = hostStep;
    EffortBudget::Wallet& wallet = m_budget.walletOf(guest, hostStep);
    if (!follow(account, guest, body, report, arrival)) {
        return Verdict::Ignored;
    }
    if (ClockWindow::before(report.step, account.step)) {
        return Verdict::Ignored;
    }
    const float width = realmWidth(body);
    // Nothing is measured of a position far out of the realm: its tiles are never read.
    const bool near = isNearRealm(body, report.position);
    const BodyState present = stateOf(body);
    BodyTrials trials(body, steering);
    trials.stop = m_stop;
    trials.tally = &m_ran;
    // Ahead of the window: the steps beyond are not run, however many claimed, and the
    // account takes only what was run, the host's own steps since.
    const std::uint32_t claimed = report.step - account.step;
    const std::uint32_t allowed = StateManager::stepsSince(account.step, account.window.latest(hostStep, arrival.owed));
    const bool earned = claimed <= allowed;
    const std::uint32_t steps = earned ? claimed : std::min(allowed, elapsed);
    const BodyState from = account.state;
    const Choice heard = trials.choiceOf(account.keys);
    const Choice told = trials.choiceOf(report.keys);
    const std::size_t unit = trials.unit();
    // Frames the host never heard held the keys heard last: the run the host keeps, made once
    // however often the report waits.
    const bool madeBefore = account.held && account.held->from == account.step &&
                            account.held->report == report.step && account.held->steps == steps;
    // Within the shares, and for a report that waited so, the run is made only when paid for;
    // a report handed on beyond them has its run made.
    if (!madeBefore && (m_budget.sharesFirst() || account.deferred == report.step) &&
        m_budget.available(wallet, hostStep) < steps * unit && steps * unit <= m_budget.stepPays()) {
        account.deferred = report.step;
        return Verdict::Waiting;
    }
    const Reached held = madeBefore ? account.held->reached : trials.run(from, steps, heard, heard);
    BodyTrials::Turning turning = madeBefore ? std::move(account.held->turning) : BodyTrials::Turning();
    if (trials.stopped) {
        // Stopped within the run: nothing of it is kept but what it cost, to this step's pool.
        m_budget.poolLeft(hostStep);
        place(body, present);
        account.held.reset();
        account.deferred = report.step;
        return wait(account, wallet, trials, unit, 0);
    }
    account.held.reset();
    account.deferred.reset();
    Reached best = held;
    const auto worse = [&](const Reached& r) { return distance(r.state, report.position, width) > SLACK; };
    // What trying a change at each step still costs: a trial the time stopped goes on.
    const std::size_t turns = BodyTrials::turningLeft(turning, steps);
    // What the guest's share would pay and this step's pool cannot waits for a later step,
    // the body as it stood.
    const auto waiting = [&](std::uint64_t charged) {
        place(body, present);
        account.held = Account::Held{account.step, report.step, steps, held, std::move(turning)};
        return wait(account, wallet, trials, unit, charged);
    };
    if (near && earned && worse(best) && steps > 1 && wallet.effort >= turns * unit &&
        turns * unit <= m_budget.stepPays() && m_budget.available(wallet, hostStep) < turns * unit) {
        return waiting(0);
    }
    if (near && earned && worse(best) && steps > 1 && m_budget.affordable(wallet, hostStep) >= turns * unit) {
        // Or the report's keys came in a frame that was lost, at any step.
        const Reached switched = trials.turnedOnce(from, steps, heard, told, report.position, turning);
        if (trials.stopped) {
            return waiting(0);
        }
        if (distance(switched.state, report.position, width) < distance(best.state, report.position, width)) {
            best = switched;
        }
    }
    std::uint64_t charged = 0;
    if (near && earned && worse(best)) {
        // What it can afford, after what the runs so far cost.
        charged = trials.used.bodySteps;
        m_budget.spend(wallet, static_cast<std::size_t>(charged) * unit);
        const std::size_t wanted = std::min({wallet.effort / unit, SEARCH_EFFORT, m_budget.stepPays() / unit});
        if (m_budget.available(wallet, hostStep) / unit < wanted) {
            return waiting(charged);
        }
        const std::size_t effort = std::min(m_budget.affordable(wallet, hostStep) / unit, SEARCH_EFFORT);
        if (const std::optional<Reached> searched =
                trials.search(from, steps, heard, account.framesPerStep, report.position, effort)) {
            if (distance(searched->state, report.position, width) < distance(best.state, report.position, width)) {
                best = *searched;
            }
        }
        if (trials.stopped) {
            return waiting(charged);
        }
    }
    // What is judged is laid whatever the time: the copy's run to its step is the lag's at most.
    trials.stop = nullptr;
    const bool taken = near && earned && !worse(best);
    if (!taken) {
        // How far the nearest run came, for a host looking into why a player was corrected.
        VD_DEBUG("Refused the report of step " << report.step << " at (" << report.position.x << ", "
                 << report.position.y << "): the nearest of " << steps << " steps ends at ("
                 << best.state.position.x << ", " << best.state.position.y << ")");
    }
    // The body takes the run's own state, not the report's: a report within the slack of it,
    // into a slope's face say, would sink the host's next step.
    const Reached& judged = taken ? best : held;
    account.step += steps;
    account.keys = report.keys;
    account.state = judged.state;
    account.copy.hear(static_cast<std::int32_t>(report.step - hostStep), hostStep);
    account.copy.lay(body, present, judged, told, account.step, hostStep, steering, trials);
    trials.charge(m_budget, wallet, unit, account.used, charged);
    if (taken) {
        account.disagreeing = false;
        account.settling = false;
        return Verdict::Taken;
    }
    return refuse(account, arrival, correction);
}

bool PositionReconciler::follow(Account& account, const NetworkId& guest, Entity& body, const Report& report,
                                const Arrival& arrival)
{
    const std::uint32_t hostStep = arrival.hostStep;
    const double stood = account.window.offset();
    const ClockWindow::Place where = account.window.place(report.step, hostStep, arrival.owed);
    if (where == ClockWindow::Place::Restarted) {
        // The leads heard measured the old stand: the copy's comes from the reports to come.
        account.copy.forgetLeads();
        VD_INFO("The clock of player " << guest.toString() << " stood " << account.window.offset() - stood
                << " steps from where the host had it; its window starts again there");
        // Steps the old window never let a report reach are not run now: the copy, as it
        // stands, is where the guest's steps go on from, just behind the report. A window
        // started again ahead moves the copy's step only as its ledger allows (see
        // BodyCopy::stand).
        if (ClockWindow::before(report.step, account.step) ||
            report.step - account.step > static_cast<std::uint32_t>(BEHIND_STEPS)) {
            account.copy.standBehind(static_cast<std::int32_t>(report.step - hostStep));
            adopt(account, body, hostStep);
        }
    }
    // Too old to move the body: the realm's copy has run on under the keys it heard. The
    // account stays, for the newer reports a held link lets go of with it.
    if (where == ClockWindow::Place::TooOld) {
        return false;
    }
    // Silent for longer than the host replays: the realm's copy is where the run starts,
    // at the step it stands at; a report of a step it has passed cannot move it.
    if (ClockWindow::before(account.step, account.window.earliest(hostStep) - static_cast<std::uint32_t>(LAG_STEPS))) {
        adopt(account, body, hostStep);
    }
    // A tile placed on the last run's end gives ground only where it lies under the realm's
    // copy, as the realm's physics would: a buried state gives way to the copy.
    if (isInside(body, account.state.position)) {
        adopt(account, body, hostStep);
    }
    return true;
}

PositionReconciler::Account& PositionReconciler::open(const NetworkId& guest, const Entity& body,
                                                      const Report& report, const Arrival& arrival)
{
    // Its copy of the body came from the host's state: judged from it like any other report,
    // claiming no step. A guest still behind in its spawn fall is refused until both have
    // landed, which the patience waits for.
    Account& account = m_accounts[guest];
    account.step = report.step;
    account.state = stateOf(body);
    account.keys = report.keys;
    account.hostStep = arrival.hostStep;
    account.window.start(report.step, arrival.hostStep, arrival.owed);
    account.copy.open(account.step, static_cast<std::int32_t>(report.step - arrival.hostStep), account.state,
                      report.keys);
    return account;
}

void PositionReconciler::adopt(Account& account, const Entity& body, std::uint32_t hostStep)
{
    account.copy.adopt(body, hostStep, account.keys, account.step, account.state);
}

void PositionReconciler::stand(const NetworkId& guest, Entity& body, std::uint32_t hostStep, const Steering& steering,
                               bool touched)
{
    auto found = m_accounts.find(guest);
    if (found == m_accounts.end()) {
        return;
    }
    Account& account = found->second;
    const Usage before = account.used;
    const bool renumbered =
        account.copy.stand(body, hostStep, steering, touched, account.window, m_budget, guest, account.used);
    ranSince(before, account.used);
    if (renumbered) {
        // Renumbered past what the copy paused: the guest's steps go on from where it stands,
        // so a state judged at the steps it skipped buys no ground.
        adopt(account, body, hostStep);
        account.held.reset();
    }
}

PositionReconciler::GroundMet PositionReconciler::groundChanged(const NetworkId& guest, Entity& body,
                                                               const std::vector<TileVector>& tiles,
                                                               const Steering& steering, std::uint32_t hostStep)
{
    auto found = m_accounts.find(guest);
    if (found == m_accounts.end()) {
        return {};
    }
    Account& account = found->second;
    const Usage before = account.used;
    const GroundMet met = account.copy.groundChanged(body, tiles, steering, account.step, account.state, hostStep,
                                                     m_budget, guest, account.used);
    ranSince(before, account.used);
    if (met.from) {
        // A run made for a waiting report was made on the old ground.
        account.held.reset();
    }
    return met;
}

void PositionReconciler::leaveGround(const NetworkId& guest, const std::vector<TileVector>& tiles)
{
    if (auto found = m_accounts.find(guest); found != m_accounts.end()) {
        found->second.copy.leaveGround(tiles);
    }
}

bool PositionReconciler::groundLeft(const NetworkId& guest) const
{
    auto found = m_accounts.find(guest);
    return found != m_accounts.end() && found->second.copy.groundLeft();
}

std::optional<PositionReconciler::Judged> PositionReconciler::judged(const NetworkId& guest) const
{
    auto found = m_accounts.find(guest);
    if (found == m_accounts.end()) {
        return std::nullopt;
    }
    return Judged{found->second.step, found->second.state};
}

std::optional<std::uint32_t> PositionReconciler::bodyStep(const NetworkId& guest, std::uint32_t hostStep) const
{
    auto found = m_accounts.find(guest);
    if (found == m_accounts.end()) {
        return std::nullopt;
    }
    return found->second.copy.step(hostStep);
}

PositionReconciler::Verdict PositionReconciler::wait(Account& account, EffortBudget::Wallet& wallet,
                                                     const BodyTrials& trials, std::size_t unit, std::uint64_t charged)
{
    // The runs made so far are paid; the report is judged again from the same account.
    trials.charge(m_budget, wallet, unit, account.used, charged);
    return Verdict::Waiting;
}

PositionReconciler::Usage PositionReconciler::usage(const NetworkId& guest) const
{
    auto found = m_accounts.find(guest);
    return found == m_accounts.end() ? Usage() : found->second.used;
}

PositionReconciler::Verdict PositionReconciler::refuse(Account& account, const Arrival& arrival,
                                                       BodyState& correction)
{
    if (!account.disagreeing) {
        account.disagreeing = true;
        account.disagreeingSince = arrival.hostStep;
    }
    // Sent before the guest had the correction, a report measures from its old path.
    if (account.settling && arrival.hostStep - account.correctedAt < GRACE_STEPS) {
        return Verdict::Ignored;
    }
    // A tile the guest has not had yet may part them for a round trip: it comes round.
    if (arrival.hostStep - account.disagreeingSince < PATIENCE_STEPS) {
        return Verdict::Ignored;
    }
    correction = account.state;
    account.disagreeing = false;
    account.settling = true;
    account.correctedAt = arrival.hostStep;
    return Verdict::Corrected;
}

void PositionReconciler::forget(const NetworkId& guest)
{
    m_accounts.erase(guest);
    m_budget.forget(guest);
}

void PositionReconciler::ranSince(const Usage& before, const Usage& after)
{
    m_ran.bodySteps += after.bodySteps - before.bodySteps;
    m_ran.scriptCalls += after.scriptCalls - before.scriptCalls;
}

void PositionReconciler::reset()
{
    m_accounts.clear();
    m_budget.reset();
    m_ran = Usage();
}

}  // namespace vd
