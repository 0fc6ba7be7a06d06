// The host's resident memory after 5,000 departures against its anchor, the same host after
// 100, in the same run: a guest joins the core sample's world with a new character (given its
// first things), is admitted and leaves, while another player stays, with one frame of the
// host's main loop after each departure. A host that keeps what departed players leave grows
// with every departure; one that keeps nothing stays near 1.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/python.hpp>

#include "support/CorePackage.h"
#include "vd/characters/CharacterInfo.h"
#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/FileManager.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/network/Transport.h"
#include "vd/world/World.h"

extern "C" PyObject* PyInit_vardo();

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace {

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE))) / (1024.0 * 1024.0);
}

// A host of the core sample in process, its guests linked to its server directly.
struct Host {
    Host() : folder(fs::temp_directory_path() / fs::unique_path("vorn-bench-%%%%-%%%%"))
    {
        fs::create_directories(folder);
        fs::current_path(folder);
        vd::startInterpreter(&PyInit_vardo);
        core.emplace(folder);
        bp::import("vardo");
        game = vd::GameManager::get();
        game->getNetworkManager()->setupPassthrough();
        server = game->getNetworkManager()->getServer();
        // What the guests get is dropped; only their characters' coming back is counted.
        server->setLocalLink([this](const vd::NetworkId&, std::uint8_t id, vd::DataStream&) {
            created += id == vd::CHARACTER_CREATE ? 1 : 0;
        });
        bp::object host = bp::import("core.host");
        host.attr("begin_session")("Meadow");
        host.attr("expect_new_world")("Meadow");
        world = vd::World::create(game, "Meadow", vd::TileVector(512, 256));
        host.attr("forget_new_world")("Meadow");
        world->setLoaded(true);
        arrive("Ann");
    }

    ~Host()
    {
        boost::system::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(folder, ignored);
    }

    void deliver(const vd::NetworkId& from, vd::DataStream message)
    {
        message.rewind();
        const std::uint8_t id = message.readUint8();
        try {
            server->handlePacket(from, id, message);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
    }

    // As the main loop runs a frame: the world, then the entity manager.
    void frame()
    {
        vd::GameManager::setStep(++step);
        game->getFileManager()->update();
        world->update(16);
        game->getEntityManager()->update(16);
    }

    vd::NetworkId arrive(const std::string& name)
    {
        const vd::NetworkId id(1000 + ++peers);
        deliver(id, vd::DataStream(static_cast<std::uint8_t>(vd::ID_NEW_INCOMING_CONNECTION)));
        const std::uint32_t before = created;
        deliver(id, vd::test::newCoreCharacter(name));
        for (int waited = 0; created == before && waited < 10000; ++waited) {
            frame();
        }
        return id;
    }

    void comeAndGo()
    {
        const vd::NetworkId id = arrive("Guest");
        deliver(id, vd::DataStream(static_cast<std::uint8_t>(vd::ID_DISCONNECTION_NOTIFICATION)));
        frame();
    }

    fs::path folder;
    std::optional<vd::test::CorePackage> core;
    boost::shared_ptr<vd::GameManager> game;
    std::shared_ptr<vd::Server> server;
    boost::shared_ptr<vd::World> world;
    std::uint32_t created = 0;
    std::uint64_t peers = 0;
    std::uint32_t step = 100;
};

void BM_HostMemoryAfterDepartures(benchmark::State& state)
{
    static Host host;
    for (auto _ : state) {
        for (int departure = 0; departure < 100; ++departure) {
            host.comeAndGo();
        }
        const double anchor = residentMegabytes();
        for (int departure = 100; departure < 5000; ++departure) {
            host.comeAndGo();
        }
        const double after = residentMegabytes();
        state.counters["rss_100_MB"] = anchor;
        state.counters["rss_5000_MB"] = after;
        state.counters["ratio"] = after / anchor;
        state.counters["entities"] = static_cast<double>(host.game->getEntityManager()->getEntities().size());
        state.counters["records"] = static_cast<double>(host.world->getPlayerData().size());
    }
}
BENCHMARK(BM_HostMemoryAfterDepartures)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
