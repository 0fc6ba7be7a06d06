// The host's judging of its guests through the core sample's own scripts: each guest's
// PLAYER_INPUT is held as it arrives and handed, at the host's step and as the guests' shares
// pay, to the sample's handler (`handle_player_input`), which hands the keys to the state
// manager (the input system's `handle`, the sample's walk) and the position to
// `reportPosition` (the judge, with the sample's speeds for its trials). A host step's cost is
// the messages' arrival and `handleGuests`, which a host step runs before its world. The
// anchor, in the same run, is the rawest form of the same work: one step of each guest's body
// through the same physics. A host step is 15 ms: 254 honest guests must take at most 3 ms of
// it; one lying guest, whatever it sends, at most 0.5 ms on average and no step past 5 ms; 253
// lying guests at once no step past 10 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/python.hpp>

#include "SampleHost.h"
#include "vd/characters/Player.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/Message.h"
#include "vd/world/InputInbox.h"
#include "vd/world/PositionReconciler.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"
#include "vd/core/GameManager.h"

namespace bp = boost::python;
using vd::BodyState;
using vd::PositionReconciler;
using vd::Vector;

namespace {

// As many as a host takes: player ids run from 1 to 254.
constexpr std::size_t GUESTS = 254;
constexpr std::uint8_t RIGHT = 2;

// A host of the core sample in process with its guests joined, each body standing on the
// ground in a column of its own.
struct Host : vd::bench::SampleHost {
    Host() : SampleHost(vd::TileVector(2048, 256), true)
    {
        for (std::size_t i = 0; i < GUESTS; ++i) {
            guests.push_back(arrive("Guest" + std::to_string(i)));
        }
        // Each in a column of its own, 48 px apart, falling onto the ground there.
        for (std::size_t i = 0; i < GUESTS; ++i) {
            boost::shared_ptr<vd::Player> player = world->findPlayer(guests[i]);
            const Vector spawn = player->entity->getPosition();
            player->entity->setInitialPosition(Vector(spawn.x + 48.0f * static_cast<float>(i + 1), spawn.y - 200.0f));
        }
        for (int i = 0; i < 600; ++i) {
            frame();
        }
        // The sample's own handler, each message's lateness noted first: the host steps from
        // its arrival to its handing.
        bp::object handler = bp::import("core.input").attr("handle_player_input");
        server->registerHandler(vd::PLAYER_INPUT, [this, handler](const vd::NetworkId& from, vd::DataStream& stream) {
            const std::uint32_t now = vd::GameManager::getStep();
            const std::uint32_t late = now - game->getStateManager()->getArrivedAt().value_or(now);
            ++handed;
            lateSteps += late;
            mostLate = std::max(mostLate, late);
            handler(from, bp::ptr(&stream));
        });
    }

    // A guest's PLAYER_INPUT: its step, its keys and where its body is.
    void input(const vd::NetworkId& from, std::uint32_t guestStep, std::uint8_t keys, const Vector& at)
    {
        vd::DataStream message(static_cast<std::uint8_t>(vd::PLAYER_INPUT));
        message.writeUint32(guestStep);
        message.writeUint8(keys);
        message.writeVector(at);
        deliver(from, std::move(message));
    }

    Vector positionOf(const vd::NetworkId& guest) const { return world->findPlayer(guest)->entity->getPosition(); }

    // The judging and input of one host step, timed in milliseconds: the messages `send`
    // delivers, and what the host step hands on and judges of them. Then the step's world.
    template <typename Send>
    double hostStep(Send send)
    {
        const auto begun = std::chrono::steady_clock::now();
        send();
        game->getStateManager()->handleGuests();
        const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
        frame();
        return took;
    }

    std::vector<vd::NetworkId> guests;
    // The messages the handler took, the host steps they waited in all and at most.
    std::uint64_t handed = 0;
    std::uint64_t lateSteps = 0;
    std::uint32_t mostLate = 0;
};

// What a row's host steps did with the guests' messages: handed a host step, dropped and given
// way to newer ones in all, and how many host steps late they were handed, on average and at most.
struct MessageCounts {
    explicit MessageCounts(Host& h) : host(h), before(h.game->getStateManager()->getInbox().totals())
    {
        h.handed = h.lateSteps = 0;
        h.mostLate = 0;
    }
    void report(benchmark::State& state, std::uint64_t hostSteps) const
    {
        const vd::InputInbox::Counts now = host.game->getStateManager()->getInbox().totals();
        state.counters["handed_per_step"] =
            static_cast<double>(host.handed) / static_cast<double>(std::max<std::uint64_t>(hostSteps, 1));
        state.counters["dropped"] = static_cast<double>(now.dropped - before.dropped);
        state.counters["overtaken"] = static_cast<double>(now.overtaken - before.overtaken);
        state.counters["late_mean_steps"] =
            static_cast<double>(host.lateSteps) / static_cast<double>(std::max<std::uint64_t>(host.handed, 1));
        state.counters["late_most_steps"] = static_cast<double>(host.mostLate);
    }

    Host& host;
    vd::InputInbox::Counts before;
};

Host& host()
{
    static Host made;
    // The first host step takes hold of the guests' input.
    made.game->getStateManager()->handleGuests();
    return made;
}

// The sample's input system, or one that tells no speeds: every trial a call of its `handle`.
void steerByScript(bool script)
{
    static bp::object sample;
    bp::object game = bp::import("vardo").attr("game");
    if (sample.is_none()) {
        sample = game.attr("getSystem")("input");
    }
    if (!script) {
        game.attr("registerSystem")("input", sample);
        return;
    }
    bp::dict scope;
    bp::exec("class NoDrive:\n"
             "    def __init__(self, inner): self.inner = inner\n"
             "    def updateReal(self, t): self.inner.updateReal(t)\n"
             "    def getState(self): return self.inner.getState()\n"
             "    def handle(self, *a): self.inner.handle(*a)\n"
             "    def getChoices(self): return self.inner.getChoices()\n",
             scope);
    game.attr("registerSystem")("input", scope["NoDrive"](sample));
}

// Every guest but the first `liars` reports its standing body at the host's step.
void honestReports(Host& h, std::size_t liars = 0)
{
    const std::uint32_t now = vd::GameManager::getStep();
    for (std::size_t i = liars; i < h.guests.size(); ++i) {
        h.input(h.guests[i], now, 0, h.positionOf(h.guests[i]));
    }
}

// The host steps' times, in milliseconds: their average, the 99th percentile and the longest.
struct StepTimes {
    std::vector<double> took;

    void add(double ms) { took.push_back(ms); }
    void report(benchmark::State& state)
    {
        std::vector<double> sorted = took;
        std::sort(sorted.begin(), sorted.end());
        double total = 0.0;
        for (const double ms : sorted) {
            total += ms;
        }
        const std::size_t count = std::max<std::size_t>(sorted.size(), 1);
        state.counters["ms_per_host_step"] = total / static_cast<double>(count);
        state.counters["p99_step_ms"] = sorted.empty() ? 0.0 : sorted[(sorted.size() - 1) * 99 / 100];
        state.counters["longest_step_ms"] = sorted.empty() ? 0.0 : sorted.back();
    }
};

// The anchor: one step of each guest's body through the same physics, from where it stands.
void BM_254BodyStepsAnchor(benchmark::State& state)
{
    Host& h = host();
    std::vector<vd::Entity*> bodies;
    std::vector<BodyState> from;
    for (const vd::NetworkId& guest : h.guests) {
        bodies.push_back(h.world->findPlayer(guest)->entity.get());
        from.push_back(vd::body::stateOf(*bodies.back()));
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            vd::body::place(*bodies[i], from[i]);
            vd::body::advance(*bodies[i], {}, bp::object());
        }
    }
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        vd::body::place(*bodies[i], from[i]);
    }
    state.counters["ms_per_host_step"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_254BodyStepsAnchor)->Unit(benchmark::kMillisecond);

// Times each iteration's host step, the guests' work done in it by `work`.
template <typename Work>
void timeHostSteps(benchmark::State& state, Host& h, Work work)
{
    StepTimes times;
    const MessageCounts messages(h);
    for (auto _ : state) {
        const double took = h.hostStep(work);
        state.SetIterationTime(took / 1000.0);
        times.add(took);
    }
    times.report(state);
    messages.report(state, times.took.size());
}

// 254 honest guests standing, each reporting every step through the sample's handler: one
// iteration is a host step's judging and input.
void BM_254HonestGuestsStanding(benchmark::State& state)
{
    Host& h = host();
    timeHostSteps(state, h, [&] { honestReports(h); });
}
BENCHMARK(BM_254HonestGuestsStanding)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same, the first guest at 240 frames a second: four frames of each step, the newest of
// a step taking the place of the one waiting, so it costs what a guest at 67 frames does.
void BM_254HonestGuestsStandingOneAt240Frames(benchmark::State& state)
{
    Host& h = host();
    timeHostSteps(state, h, [&] {
        const vd::NetworkId& fast = h.guests.front();
        for (int frame = 0; frame < 3; ++frame) {
            h.input(fast, vd::GameManager::getStep(), 0, h.positionOf(fast));
        }
        honestReports(h);
    });
}
BENCHMARK(BM_254HonestGuestsStandingOneAt240Frames)->UseManualTime()->Unit(benchmark::kMillisecond);

// 254 honest guests walking right, each reporting every step where its own run of the
// sample's walk has its body then, as a guest's client does. Each guest's run is made before
// the host step's timing starts: it is the guests' work, not the host's. `corrected` and
// `dropped` count what the host did to them: an honest crowd draws neither.
void BM_254HonestGuestsWalking(benchmark::State& state)
{
    Host& h = host();
    const vd::InputInbox& inbox = h.game->getStateManager()->getInbox();
    const bp::object handle = bp::import("vardo").attr("game").attr("getSystem")("input").attr("handle");
    const bp::object choices = bp::import("core.input").attr("CHOICES");
    std::vector<vd::Entity*> bodies;
    std::vector<BodyState> walked;
    for (const vd::NetworkId& guest : h.guests) {
        bodies.push_back(h.world->findPlayer(guest)->entity.get());
        walked.push_back(vd::body::stateOf(*bodies.back()));
    }
    // One step of every guest: each reports where its own body stands at the step's start,
    // then steps it under the keys, through the realm's body placed there for the while.
    const auto guestsStep = [&](std::uint8_t keys) {
        const std::uint32_t now = vd::GameManager::getStep();
        std::vector<Vector> reported;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            reported.push_back(walked[i].position);
            const BodyState copy = vd::body::stateOf(*bodies[i]);
            vd::body::place(*bodies[i], walked[i]);
            const vd::NetworkId& guest = h.guests[i];
            vd::body::advance(*bodies[i], [&](const bp::object& held) {
                handle(now, guest, held, vd::StateManager::TIMESTEP_TIME);
            }, choices[keys == RIGHT ? 2 : 0]);
            walked[i] = vd::body::stateOf(*bodies[i]);
            vd::body::place(*bodies[i], copy);
        }
        return h.hostStep([&] {
            for (std::size_t i = 0; i < bodies.size(); ++i) {
                h.input(h.guests[i], now, keys, reported[i]);
            }
        });
    };
    const std::uint64_t correctedBefore = h.corrected;
    const std::uint64_t droppedBefore = inbox.totals().dropped;
    StepTimes times;
    const MessageCounts messages(h);
    for (auto _ : state) {
        const double took = guestsStep(RIGHT);
        state.SetIterationTime(took / 1000.0);
        times.add(took);
    }
    times.report(state);
    messages.report(state, times.took.size());
    // Untimed, the guests stop and stand two seconds, so that their copies stand where they
    // do for the rows after this one.
    for (int still = 0; still < 2 * 67; ++still) {
        guestsStep(0);
    }
    state.counters["corrected"] = static_cast<double>(h.corrected - correctedBefore);
    state.counters["dropped"] = static_cast<double>(inbox.totals().dropped - droppedBefore);
}
BENCHMARK(BM_254HonestGuestsWalking)->UseManualTime()->Unit(benchmark::kMillisecond);

// One message's cost at a full host, in body steps: each iteration times one step of every
// guest's body (the anchor) and then a host step of 254 honest reports through the sample's
// handler and `handle`, arrival included. `body_steps_per_message` is the host step's time a
// message over the anchor's time a body step; `charged_runs_per_message` what judging and
// standing charge of it as runs; the rest, `unpriced_body_steps`, is what InputInbox's
// MESSAGE_COST must price. `body_steps_per_script_step` is one call of the input system's
// `handle`, what SCRIPT_STEP_COST prices.
void BM_OneMessageAtAFullHost(benchmark::State& state)
{
    Host& h = host();
    const vd::PositionReconciler& positions = h.game->getStateManager()->getPositions();
    const vd::InputInbox& inbox = h.game->getStateManager()->getInbox();
    std::vector<vd::Entity*> bodies;
    for (const vd::NetworkId& guest : h.guests) {
        bodies.push_back(h.world->findPlayer(guest)->entity.get());
    }
    const auto charged = [&] {
        std::uint64_t runs = 0;
        for (const vd::NetworkId& guest : h.guests) {
            const PositionReconciler::Usage used = positions.usage(guest);
            runs += used.bodySteps + used.scriptCalls * vd::EffortBudget::SCRIPT_STEP_COST;
        }
        return runs;
    };
    const bp::object handle = bp::import("vardo").attr("game").attr("getSystem")("input").attr("handle");
    const bp::object standing = bp::import("core.input").attr("CHOICES")[0];
    double anchorMs = 0.0;
    double scriptMs = 0.0;
    double messagesMs = 0.0;
    std::uint64_t bodySteps = 0;
    const std::uint64_t handedBefore = inbox.totals().handed;
    const std::uint64_t chargedBefore = charged();
    std::vector<BodyState> from(bodies.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            from[i] = vd::body::stateOf(*bodies[i]);
        }
        // The anchor row's loop, twice, the second timed: warm, as that row's is.
        for (int pass = 0; pass < 2; ++pass) {
            const auto begun = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < bodies.size(); ++i) {
                vd::body::place(*bodies[i], from[i]);
                vd::body::advance(*bodies[i], {}, bp::object());
            }
            if (pass == 1) {
                anchorMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
                bodySteps += bodies.size();
            }
        }
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            vd::body::place(*bodies[i], from[i]);
        }
        // A step steered by the script: the input system's `handle` as a trial calls it.
        const auto steered = std::chrono::steady_clock::now();
        for (const vd::NetworkId& guest : h.guests) {
            handle(vd::GameManager::getStep(), guest, standing, vd::StateManager::TIMESTEP_TIME);
        }
        scriptMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - steered).count();
        messagesMs += h.hostStep([&] { honestReports(h); });
    }
    const auto messages = static_cast<double>(std::max<std::uint64_t>(inbox.totals().handed - handedBefore, 1));
    const double bodyStepMs = anchorMs / static_cast<double>(std::max<std::uint64_t>(bodySteps, 1));
    const double perMessage = messagesMs / messages / bodyStepMs;
    const double runs = static_cast<double>(charged() - chargedBefore) / messages;
    state.counters["us_per_message"] = messagesMs * 1000.0 / messages;
    state.counters["us_per_body_step"] = bodyStepMs * 1000.0;
    state.counters["body_steps_per_message"] = perMessage;
    state.counters["charged_runs_per_message"] = runs;
    state.counters["unpriced_body_steps"] = perMessage - runs;
    state.counters["message_cost"] = static_cast<double>(vd::InputInbox::MESSAGE_COST);
    state.counters["body_steps_per_script_step"] =
        scriptMs / static_cast<double>(state.iterations() * h.guests.size()) / bodyStepMs;
    state.counters["script_step_cost"] = static_cast<double>(vd::EffortBudget::SCRIPT_STEP_COST);
}
BENCHMARK(BM_OneMessageAtAFullHost)->Unit(benchmark::kMillisecond);

// What lying guests send at one host step: `elapsed` host steps after they began, from the
// guest step `from` and the place `at` where each stood then.
using Lies = void (*)(Host& h, const vd::NetworkId& liar, std::uint32_t from, std::uint32_t elapsed, const Vector& at);

// The first `liars` guests send the lies over `seconds` host seconds, the rest silent: each
// host step's judging and input is theirs alone.
void lyingGuests(benchmark::State& state, std::size_t liars, std::uint32_t seconds, Lies lies, bool script = false)
{
    Host& h = host();
    steerByScript(script);
    StepTimes times;
    const MessageCounts messages(h);
    for (auto _ : state) {
        const std::uint32_t from = vd::GameManager::getStep();
        std::vector<Vector> at;
        for (std::size_t i = 0; i < liars; ++i) {
            at.push_back(h.positionOf(h.guests[i]));
        }
        for (std::uint32_t i = 0; i < seconds * 67; ++i) {
            const std::uint32_t elapsed = vd::GameManager::getStep() - from;
            const double took = h.hostStep([&] {
                for (std::size_t n = 0; n < liars; ++n) {
                    lies(h, h.guests[n], from, elapsed, at[n]);
                }
            });
            times.add(took);
        }
    }
    steerByScript(false);
    times.report(state);
    messages.report(state, times.took.size());
    state.counters["liar_body_steps"] =
        static_cast<double>(h.game->getStateManager()->getPositions().usage(h.guests.front()).bodySteps);
}

// 0.75 px beyond any place the keys reach in the steps claimed.
Vector beyond(const Vector& at, std::uint32_t steps) { return at + Vector(2.0f * static_cast<float>(steps) + 0.75f, 0.0f); }

template <std::uint32_t Gap>
void outOfReachEvery(Host& h, const vd::NetworkId& liar, std::uint32_t from, std::uint32_t elapsed, const Vector& at)
{
    if (elapsed % Gap == 0) {
        h.input(liar, from + elapsed, RIGHT, beyond(at, elapsed));
    }
}

// A quiet second, then the second's steps claimed at once, again and again.
void lagAtOnce(Host& h, const vd::NetworkId& liar, std::uint32_t from, std::uint32_t elapsed, const Vector& at)
{
    if (elapsed % 67 == 66) {
        h.input(liar, from + elapsed, RIGHT, beyond(at, elapsed));
    }
}

// Reports of the host step's own step, as a client's frames are, not repeats of an old one;
// each a pixel higher than the last.
template <int Reports>
void flood(Host& h, const vd::NetworkId& liar, std::uint32_t from, std::uint32_t elapsed, const Vector& at)
{
    for (int again = 0; again < Reports; ++again) {
        h.input(liar, from + elapsed, RIGHT, at + Vector(0.0f, -static_cast<float>(again)));
    }
}

// A claim of 2,000 steps every second.
void longClaims(Host& h, const vd::NetworkId& liar, std::uint32_t from, std::uint32_t elapsed, const Vector& at)
{
    if (elapsed % 67 == 0) {
        h.input(liar, from + elapsed + 2000, RIGHT, beyond(at, elapsed + 2000));
    }
}

void BM_OneLiarOutOfReachEvery2(benchmark::State& state) { lyingGuests(state, 1, 2, outOfReachEvery<2>); }
void BM_OneLiarOutOfReachEvery10(benchmark::State& state) { lyingGuests(state, 1, 2, outOfReachEvery<10>); }
void BM_OneLiarOutOfReachEvery67(benchmark::State& state) { lyingGuests(state, 1, 4, outOfReachEvery<67>); }
void BM_OneLiarSpendsTheLagAtOnce(benchmark::State& state) { lyingGuests(state, 1, 4, lagAtOnce); }
void BM_OneLiarClaims2000Steps(benchmark::State& state) { lyingGuests(state, 1, 4, longClaims); }
void BM_OneLiarFloods100AStep(benchmark::State& state) { lyingGuests(state, 1, 2, flood<100>); }
void BM_OneLiarFloods1000AStep(benchmark::State& state) { lyingGuests(state, 1, 2, flood<1000>); }
BENCHMARK(BM_OneLiarOutOfReachEvery2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneLiarOutOfReachEvery10)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneLiarOutOfReachEvery67)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneLiarSpendsTheLagAtOnce)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneLiarClaims2000Steps)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneLiarFloods100AStep)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneLiarFloods1000AStep)->Unit(benchmark::kMillisecond)->Iterations(3);

// Ten minutes' silence, then one report claiming all of it.
void BM_OneLiarAfterTenMinutesSilence(benchmark::State& state)
{
    Host& h = host();
    const vd::NetworkId liar = h.guests[1];
    StepTimes times;
    for (auto _ : state) {
        const std::uint32_t from = vd::GameManager::getStep();
        const Vector at = h.positionOf(liar);
        h.step += 40000;
        vd::GameManager::setStep(h.step);
        const double took = h.hostStep([&] { h.input(liar, from + 40000, RIGHT, beyond(at, 40000)); });
        times.add(took);
    }
    times.report(state);
}
BENCHMARK(BM_OneLiarAfterTenMinutesSilence)->Unit(benchmark::kMillisecond)->Iterations(5);

// Many lying guests at once: every second the lag's steps claimed out of reach at the same
// host step, or a flood of a hundred reports a step each; by the sample's speeds, or by its
// script alone.
template <std::size_t Liars, bool Script>
void BM_LiarsSpendTheLagAtOnce(benchmark::State& state)
{
    lyingGuests(state, Liars, 3, lagAtOnce, Script);
}
template <std::size_t Liars, bool Script>
void BM_LiarsFlood100AStep(benchmark::State& state)
{
    lyingGuests(state, Liars, 1, flood<100>, Script);
}
BENCHMARK_TEMPLATE(BM_LiarsSpendTheLagAtOnce, 8, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_LiarsSpendTheLagAtOnce, 64, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_LiarsSpendTheLagAtOnce, 253, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_LiarsSpendTheLagAtOnce, 253, true)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_LiarsFlood100AStep, 8, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_LiarsFlood100AStep, 64, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_LiarsFlood100AStep, 253, false)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_TEMPLATE(BM_LiarsFlood100AStep, 253, true)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
