// The host's replication to 16, 32, 128 and 255 clients on loopback in one process: a realm of
// 8448 x 2400 tiles, 1,000 entities of which 200 move every step and 50 component changes a
// second, a step standing for 15 ms. Per client count: the host's time (median, mean, 90th and 99th
// percentile, worst), the host's time per client (and over that of 32 clients), and the bytes
// each client got per simulated second against the raw size of what changed (the changed
// components' pack bytes and a 21-byte position record per move), whose packing once is the
// anchor (ReplicationRaw, run first). Each client's bytes are counted too: the clients that got
// nothing in the timed steps, and the least-served client's bytes over the median client's;
// and the longest any client waited for a change segment, in steps, as the host sent them.
// The clients' own receiving is not timed. Last, 16 clients of which 8 ask for a full state in
// every step, against the same clients not asking.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "StateComponent.h"
#include "vd/characters/Player.h"
#include "vd/core/Component.h"
#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/network/Transport.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/LayerType.h"
#include "vd/world/GameStateData.h"
#include "vd/world/Realm.h"
#include "vd/world/StateCommunication.h"
#include "vd/world/World.h"

extern "C" PyObject* PyInit_vardo();

namespace fs = boost::filesystem;

namespace {

// One address may hold at most 16 connections to a host (Transport): the clients come
// from 127.0.0.2, 127.0.0.3 ..., all loopback on Linux.
constexpr std::uint32_t CLIENTS_PER_ADDRESS = 16;
const vd::TileVector REALM_TILES(8448, 2400);
// Steps timed per run: enough for a 99th percentile of 4 steps.
constexpr int STEPS = 400;
constexpr std::uint32_t MOVING = 200;
constexpr std::uint32_t ENTITIES = 1000;
// 50 changes a second at 15 ms a step.
constexpr double CHANGES_PER_STEP = 50.0 * 0.015;
constexpr double STEP_SECONDS = 0.015;

using vd::bench::StateComponent;
using vd::bench::STATE_CID;

void startPython()
{
    static const bool started = [] {
        vd::startInterpreter(&PyInit_vardo);
        boost::python::import("vardo");
        return true;
    }();
    (void)started;
}

struct Scene {
    explicit Scene(std::uint32_t count)
        : clientCount(count), folder(fs::temp_directory_path() / fs::unique_path("vorn-bench-%%%%-%%%%"))
    {
        fs::create_directories(folder);
        fs::current_path(folder);
        startPython();
        game = vd::GameManager::get();
        vd::Transport::setListenAddress("127.0.0.1");
        game->getNetworkManager()->setupServer(0, "bench");
        server = game->getNetworkManager()->getServer();
        world = vd::World::create(game, "bench", REALM_TILES);
        realm = world->realm;
        replication = world->getStateCommunication();
        entities = game->getEntityManager();
        auto content = boost::make_shared<vd::Content>(1, "bench", "mods/bench/thing.ce");
        entities->getContentData()[content->getId()].name = "thing";
        for (std::uint32_t index = 0; index < ENTITIES; ++index) {
            boost::shared_ptr<vd::Entity> entity =
                entities->buildEntity(vd::EntityManager::FIRST_ENTITY_ID + index, content, boost::python::list());
            auto render = boost::make_shared<vd::RenderComponent>();
            render->getSprite().setTextureRect(sf::IntRect(0, 0, 16, 16));
            entity->addRender(render);
            entity->add(boost::make_shared<StateComponent>());
            entity->setLayer(static_cast<int>(vd::LayerType::Active));
            realm->add(entity);
            entity->setPosition(vd::Vector(float(index % 100) * 32.0f, float(index / 100) * 32.0f));
            all.push_back(entity);
        }
        for (std::uint32_t index = 0; index < clientCount; ++index) {
            vd::Transport::setListenAddress("127.0.0." + std::to_string(2 + index / CLIENTS_PER_ADDRESS));
            auto client = std::make_shared<vd::Client>("127.0.0.1", server->getPort(), "bench", false);
            client->registerHandler(vd::GAME_STATE, [this, index](const vd::NetworkId&, vd::DataStream& stream) {
                received += stream.size() + 1;
                perClient[index] += stream.size() + 1;
            });
            clients.push_back(client);
        }
        perClient.assign(clientCount, 0);
        vd::Transport::setListenAddress("127.0.0.1");
        for (int round = 0; round < 4000; ++round) {
            pump();
            bool connected = true;
            for (auto& client : clients) {
                connected = connected && client->isConnected();
            }
            if (connected) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        vd::GameManager::setStep(10);
        for (std::uint32_t index = 0; index < clientCount; ++index) {
            auto player = boost::make_shared<vd::Player>();
            player->networkId = clients[index]->getId();
            player->entity = entities->buildEntity(index + 1, content, boost::python::list());
            player->entity->setPosition(vd::Vector(1000.0f, 1000.0f));
            realm->add(player);
            world->players.push_back(player);
            replication->sendFullState(world, player);
        }
        step = 11;
        // Until the full states are confirmed and the change segments flow, and past the
        // full states sent again to players whose first changes stayed unconfirmed for
        // FULL_STATE_AGE steps: the probe is of a host whose players have settled.
        for (std::uint32_t warm = 0; warm < 2 * vd::StateCommunication::FULL_STATE_AGE + 100; ++warm) {
            advance();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        received = 0;
    }

    ~Scene()
    {
        clients.clear();
        all.clear();
        replication.reset();
        realm.reset();
        world.reset();
        vd::World::reset();
        entities->reset();
        game->getNetworkManager()->reset();
        server.reset();
        boost::system::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(folder, ignored);
    }

    void pump()
    {
        game->getNetworkManager()->update(15);
        receive();
    }

    void receive()
    {
        for (auto& client : clients) {
            client->receive();
        }
    }

    // One step of change: every moving entity moves; components change at their rate.
    void change()
    {
        for (std::uint32_t index = 0; index < MOVING; ++index) {
            all[index]->setPosition(vd::Vector(float(step % 64) + float(index) * 8.0f, 500.0f));
        }
        owed += CHANGES_PER_STEP;
        while (owed >= 1.0) {
            owed -= 1.0;
            all[MOVING + (changed++ % (ENTITIES - MOVING))]->markDirty(STATE_CID);
        }
    }

    void advance()
    {
        host();
        receive();
    }

    // The host's part of a step: the changes, the replication and the sending.
    void host()
    {
        vd::GameManager::setStep(step++);
        change();
        replication->sendStates(0, world);
        game->getNetworkManager()->update(15);
    }

    std::uint32_t clientCount;
    fs::path folder;
    boost::shared_ptr<vd::GameManager> game;
    std::shared_ptr<vd::Server> server;
    boost::shared_ptr<vd::World> world;
    boost::shared_ptr<vd::Realm> realm;
    boost::shared_ptr<vd::StateCommunication> replication;
    boost::shared_ptr<vd::EntityManager> entities;
    std::vector<boost::shared_ptr<vd::Entity>> all;
    std::vector<std::shared_ptr<vd::Client>> clients;
    std::uint32_t step = 0;
    double owed = 0.0;
    std::uint32_t changed = 0;
    std::uint64_t received = 0;
    std::vector<std::uint64_t> perClient;
};

// What the anchor measured, for the ratio; 0 until it ran.
double rawBytesPerSecond = 0.0;
// The host's time per client with 32 clients, for the ratio of the others.
double perClientAt32 = 0.0;

// One scene at a time: the one of the client count asked for, or with 0 any.
Scene& scene(std::uint32_t clients)
{
    // The last one is left to the process's end: torn down after the engine's own statics
    // it would free their memory twice.
    static Scene* made = nullptr;
    if (!made || (clients != 0 && made->clientCount != clients)) {
        clients = clients == 0 ? 16 : clients;
        delete made;
        made = new Scene(clients);
    }
    return *made;
}

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double percentile(const std::vector<double>& sorted, double share)
{
    const std::size_t at = static_cast<std::size_t>(share * double(sorted.size() - 1) + 0.5);
    return sorted[std::min(at, sorted.size() - 1)];
}

// The anchor: the changed state of one step packed once into one plain stream.
void ReplicationRaw(benchmark::State& state)
{
    Scene& s = scene(0);
    vd::DataStream stream;
    std::uint64_t bytes = 0;
    std::uint64_t steps = 0;
    for (auto _ : state) {
        s.change();
        stream.clear();
        for (const boost::shared_ptr<vd::Entity>& entity : s.all) {
            if (entity->getRender()->hasChanged()) {
                vd::GameStateData::writePosition(entity, stream);
                entity->getRender()->clearChanged();
            }
            if (!entity->getDirty().empty()) {
                stream.writeUint32(entity->getId());
                entity->packComponents(entity->getDirty(), stream);
                entity->clean();
            }
        }
        bytes += stream.size();
        ++steps;
        benchmark::DoNotOptimize(stream.size());
    }
    rawBytesPerSecond = double(bytes) / (double(steps) * STEP_SECONDS);
    state.counters["raw_bytes_per_second"] = rawBytesPerSecond;
}
BENCHMARK(ReplicationRaw)->Unit(benchmark::kMicrosecond);

// The host's part of one step for all clients, steps back to back (a step stands for 15 ms
// of play); the clients receive in between, untimed. Step times in milliseconds, the host's time per client in
// microseconds.
void Replication(benchmark::State& state)
{
    const auto clients = static_cast<std::uint32_t>(state.range(0));
    Scene& s = scene(clients);
    s.received = 0;
    std::fill(s.perClient.begin(), s.perClient.end(), 0);
    std::vector<double> times;
    times.reserve(STEPS);
    // Bytes the clients got after each step: the step's sending, apart from the machine's noise.
    std::vector<double> stepBytes;
    stepBytes.reserve(STEPS);
    using Clock = std::chrono::steady_clock;
    const std::uint32_t firstStep = s.step;
    // The thread's own time too: on a loaded machine the wall time's tail is the scheduler's.
    std::vector<double> cpuTimes;
    cpuTimes.reserve(STEPS);
    // The step of each client's last change segment, and the longest wait between two.
    std::vector<std::uint32_t> lastServed(clients, firstStep - 1);
    std::uint32_t longestWait = 0;
    for (auto _ : state) {
        const double cpuStart = threadSeconds();
        const Clock::time_point start = Clock::now();
        s.host();
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        cpuTimes.push_back((threadSeconds() - cpuStart) * 1000.0);
        state.SetIterationTime(took);
        times.push_back(took * 1000.0);
        const std::uint64_t before = s.received;
        s.receive();
        stepBytes.push_back(double(s.received - before));
        const std::uint32_t ran = s.step - 1;
        for (std::uint32_t index = 0; index < clients; ++index) {
            auto found = s.replication->players.find(s.clients[index]->getId());
            if (found != s.replication->players.end() && found->second.lastSentStep == ran) {
                longestWait = std::max(longestWait, ran - lastServed[index]);
                lastServed[index] = ran;
            }
        }
    }
    for (std::uint32_t served : lastServed) {
        longestWait = std::max(longestWait, s.step - 1 - served);
    }
    if (times.empty()) {
        return;
    }
    std::sort(times.begin(), times.end());
    const double mean = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
    const double median = percentile(times, 0.5);
    const double seconds = double(times.size()) * STEP_SECONDS;
    state.counters["clients"] = clients;
    state.counters["step_median_ms"] = median;
    state.counters["step_mean_ms"] = mean;
    state.counters["step_p90_ms"] = percentile(times, 0.9);
    state.counters["step_p99_ms"] = percentile(times, 0.99);
    state.counters["step_worst_ms"] = times.back();
    state.counters["p99_to_median"] = percentile(times, 0.99) / median;
    std::sort(cpuTimes.begin(), cpuTimes.end());
    state.counters["step_cpu_median_ms"] = percentile(cpuTimes, 0.5);
    state.counters["cpu_p99_to_median"] = percentile(cpuTimes, 0.99) / percentile(cpuTimes, 0.5);
    state.counters["host_per_client_us"] = mean * 1000.0 / clients;
    state.counters["bytes_per_client_second"] = double(s.received) / clients / seconds;
    if (rawBytesPerSecond > 0.0) {
        state.counters["bytes_to_raw"] = double(s.received) / clients / seconds / rawBytesPerSecond;
    }
    if (clients == 32) {
        perClientAt32 = mean / clients;
    }
    if (perClientAt32 > 0.0) {
        state.counters["per_client_to_32"] = mean / clients / perClientAt32;
    }
    std::vector<std::uint64_t> served(s.perClient);
    std::sort(served.begin(), served.end());
    state.counters["clients_with_nothing"] = double(std::count(served.begin(), served.end(), 0u));
    const double medianClient = double(served[served.size() / 2]);
    state.counters["least_to_median"] = medianClient > 0.0 ? double(served.front()) / medianClient : 0.0;
    std::sort(stepBytes.begin(), stepBytes.end());
    state.counters["step_bytes_p99_to_median"] = percentile(stepBytes, 0.99) / std::max(percentile(stepBytes, 0.5), 1.0);
    // Players sent a full state again during the timed steps: the waves behind the tails.
    std::uint32_t resent = 0;
    for (const auto& [id, data] : s.replication->players) {
        resent += data.lastFullStateStep >= firstStep ? 1 : 0;
    }
    state.counters["full_states_resent"] = resent;
    state.counters["longest_wait_steps"] = longestWait;
}
BENCHMARK(Replication)->Arg(16)->Arg(32)->Arg(128)->Arg(255)->Iterations(STEPS)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The host's part of a step for 16 clients, of which 8 ask for a full state in every step
// (1) or none do (0, run first: the anchor). The requests go out untimed between the steps;
// the host's handling of them is timed with its step. asking_to_quiet is the mean step of the
// asking run over the quiet one's; all_asking_to_quiet the same over the steps before the
// first asker was cut off for its refused requests.
constexpr std::uint32_t ASKING_CLIENTS = 16;
constexpr std::uint32_t ASKERS = 8;
double quietStepMean = 0.0;

void ReplicationAsking(benchmark::State& state)
{
    const bool asking = state.range(0) != 0;
    Scene& s = scene(ASKING_CLIENTS);
    std::vector<double> times;
    times.reserve(STEPS);
    std::uint64_t fullStates = 0;
    // Steps while every asker was still there: refused often enough, a flooder is cut off.
    double whileAllAsked = 0.0;
    std::uint32_t stepsAllAsked = 0;
    for (auto _ : state) {
        if (asking) {
            for (std::uint32_t index = 0; index < ASKERS; ++index) {
                vd::DataStream request(static_cast<std::uint8_t>(vd::FULL_STATE_REQUEST));
                s.clients[index]->send(request, 1, vd::RELIABLE, vd::MEDIUM_PRIORITY);
            }
        }
        const auto start = std::chrono::steady_clock::now();
        s.host();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(took);
        times.push_back(took * 1000.0);
        s.receive();
        std::uint32_t present = 0;
        for (std::uint32_t index = 0; index < ASKERS; ++index) {
            auto found = s.replication->players.find(s.clients[index]->getId());
            present += found != s.replication->players.end() ? 1 : 0;
            fullStates += found != s.replication->players.end() && found->second.lastFullStateStep == s.step - 1 ? 1 : 0;
        }
        if (present == ASKERS) {
            whileAllAsked += took * 1000.0;
            ++stepsAllAsked;
        }
    }
    if (times.empty()) {
        return;
    }
    const double mean = std::accumulate(times.begin(), times.end(), 0.0) / double(times.size());
    std::sort(times.begin(), times.end());
    state.counters["step_mean_ms"] = mean;
    state.counters["step_median_ms"] = percentile(times, 0.5);
    state.counters["step_worst_ms"] = times.back();
    state.counters["full_states_to_askers"] = double(fullStates);
    state.counters["steps_all_asking"] = stepsAllAsked;
    if (!asking) {
        quietStepMean = mean;
    } else if (quietStepMean > 0.0) {
        state.counters["asking_to_quiet"] = mean / quietStepMean;
        if (stepsAllAsked > 0) {
            state.counters["all_asking_to_quiet"] = whileAllAsked / stepsAllAsked / quietStepMean;
        }
    }
}
BENCHMARK(ReplicationAsking)->Arg(0)->Arg(1)->Iterations(STEPS)->UseManualTime()->Unit(benchmark::kMicrosecond);


}  // namespace
