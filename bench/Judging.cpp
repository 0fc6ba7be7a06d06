// The host's judging of its guests through the core sample's own scripts: each guest's
// PLAYER_INPUT goes to the sample's handler (`handle_player_input`), which hands the keys to
// the state manager (the input system's `handle`, the sample's walk) and the position to
// `reportPosition` (the judge, with the sample's speeds for its trials). Its anchor, in the
// same run, is the rawest form of the same work: one step of each guest's body through the
// same physics. A host step is 15 ms; judging and input for 254 honest guests (as many as a host takes) must take at
// most 3 ms of it, and one lying guest beside them at most 0.5 ms of each step on average.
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
#include "vd/world/PositionReconciler.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"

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

    std::vector<vd::NetworkId> guests;
};

Host& host()
{
    static Host made;
    return made;
}

// Every guest reports its standing body at the host's step: the judging and the input of one
// host step, as the network's update hands them over, without the realm's own step.
void honestStep(Host& h)
{
    const std::uint32_t now = vd::GameManager::getStep();
    for (const vd::NetworkId& guest : h.guests) {
        h.input(guest, now, 0, h.positionOf(guest));
    }
}

// The anchor: one step of each guest's body through the same physics, from where it stands.
void BM_254BodyStepsAnchor(benchmark::State& state)
{
    Host& h = host();
    std::vector<vd::Entity*> bodies;
    std::vector<BodyState> from;
    for (const vd::NetworkId& guest : h.guests) {
        bodies.push_back(h.world->findPlayer(guest)->entity.get());
        from.push_back(PositionReconciler::stateOf(*bodies.back()));
    }
    for (auto _ : state) {
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            PositionReconciler::place(*bodies[i], from[i]);
            PositionReconciler::advance(*bodies[i], {}, bp::object());
        }
    }
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        PositionReconciler::place(*bodies[i], from[i]);
    }
    state.counters["ms_per_host_step"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_254BodyStepsAnchor)->Unit(benchmark::kMillisecond);

// 254 honest guests reporting every step through the sample's handler: one iteration is a
// host step's judging and input.
void BM_254HonestGuestsThroughTheSample(benchmark::State& state)
{
    Host& h = host();
    for (auto _ : state) {
        honestStep(h);
        state.PauseTiming();
        h.frame();
        state.ResumeTiming();
    }
    std::size_t corrected = 0;
    std::size_t judged = 0;
    for (const vd::NetworkId& guest : h.guests) {
        judged += h.game->getStateManager()->getPositions().usage(guest).bodySteps > 0 ? 1 : 0;
    }
    state.counters["guests_judged"] = static_cast<double>(judged);
    state.counters["corrected"] = static_cast<double>(corrected);
}
BENCHMARK(BM_254HonestGuestsThroughTheSample)->Unit(benchmark::kMillisecond);

// One lying guest beside 254 honest ones: its reports, built by `make` from the host step,
// over `seconds` host seconds. Counted: its host time a second, and the longest host step it
// took; the honest guests' own judging is left out.
template <typename Make>
void lyingGuest(benchmark::State& state, std::uint32_t seconds, Make make)
{
    Host& h = host();
    const vd::NetworkId liar = h.guests.front();
    double longest = 0.0;
    double total = 0.0;
    std::uint64_t stepsRun = 0;
    for (auto _ : state) {
        const std::uint32_t from = vd::GameManager::getStep();
        const Vector at = h.positionOf(liar);
        for (std::uint32_t i = 0; i < seconds * 67; ++i) {
            const std::uint32_t now = vd::GameManager::getStep();
            const auto begun = std::chrono::steady_clock::now();
            make(h, liar, from, now - from, at);
            const double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
            longest = std::max(longest, took);
            total += took;
            state.PauseTiming();
            honestStep(h);
            h.frame();
            state.ResumeTiming();
            ++stepsRun;
        }
    }
    state.counters["liar_ms_per_host_step"] = total / static_cast<double>(stepsRun);
    state.counters["longest_step_ms"] = longest;
    state.counters["liar_body_steps"] =
        static_cast<double>(h.game->getStateManager()->getPositions().usage(liar).bodySteps);
}

// Reports every `gap` steps claiming the gap, 0.75 px beyond any place the keys reach.
void BM_LiarOutOfReachEvery(benchmark::State& state)
{
    const auto gap = static_cast<std::uint32_t>(state.range(0));
    lyingGuest(state, 2, [gap](Host& h, const vd::NetworkId& liar, std::uint32_t from, std::uint32_t elapsed,
                              const Vector& at) {
        if (elapsed % gap == 0) {
            h.input(liar, from + elapsed, RIGHT, at + Vector(2.0f * static_cast<float>(elapsed) + 0.75f, 0.0f));
        }
    });
}
BENCHMARK(BM_LiarOutOfReachEvery)->Arg(2)->Arg(10)->Arg(67)->Unit(benchmark::kMillisecond)->Iterations(3);

// A quiet second, then the second's steps claimed at once, again and again.
void BM_LiarSpendsTheLagAtOnce(benchmark::State& state)
{
    lyingGuest(state, 4, [](Host& h, const vd::NetworkId& liar, std::uint32_t from, std::uint32_t elapsed,
                           const Vector& at) {
        if (elapsed % 67 == 66) {
            h.input(liar, from + elapsed, RIGHT, at + Vector(2.0f * static_cast<float>(elapsed) + 0.75f, 0.0f));
        }
    });
}
BENCHMARK(BM_LiarSpendsTheLagAtOnce)->Unit(benchmark::kMillisecond)->Iterations(3);

// Ten minutes' silence, then one report claiming all of it.
void BM_LiarAfterTenMinutesSilence(benchmark::State& state)
{
    Host& h = host();
    const vd::NetworkId liar = h.guests[1];
    double longest = 0.0;
    for (auto _ : state) {
        const std::uint32_t from = vd::GameManager::getStep();
        const Vector at = h.positionOf(liar);
        state.PauseTiming();
        vd::GameManager::setStep(from + 40000);
        state.ResumeTiming();
        const auto begun = std::chrono::steady_clock::now();
        h.input(liar, from + 40000, RIGHT, at + Vector(80000.75f, 0.0f));
        longest = std::max(longest,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count());
    }
    state.counters["longest_step_ms"] = longest;
}
BENCHMARK(BM_LiarAfterTenMinutesSilence)->Unit(benchmark::kMillisecond)->Iterations(5);

// A hundred reports each host step claiming no new step.
void BM_LiarFloodsTheSameStep(benchmark::State& state)
{
    lyingGuest(state, 1, [](Host& h, const vd::NetworkId& liar, std::uint32_t from, std::uint32_t elapsed,
                           const Vector& at) {
        for (int again = 0; again < 100; ++again) {
            h.input(liar, from, RIGHT, at + Vector(0.0f, -static_cast<float>(again)));
        }
    });
}
BENCHMARK(BM_LiarFloodsTheSameStep)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
