// The host's resident memory after 5,000 departures against its anchor, the same host after
// 100, in the same run: a guest joins the core sample's world with a new character (given its
// first things), is admitted and leaves, while another player stays, with one frame of the
// host's main loop after each departure. A host that keeps what departed players leave grows
// with every departure; one that keeps nothing stays near 1.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "SampleHost.h"
#include "vd/entity/EntityManager.h"
#include "vd/world/World.h"

namespace {

double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE))) / (1024.0 * 1024.0);
}

// The sample's host with one player who stays.
struct Host : vd::bench::SampleHost {
    Host() : SampleHost(vd::TileVector(512, 256), false) { arrive("Ann"); }

    void comeAndGo()
    {
        const vd::NetworkId id = arrive("Guest");
        deliver(id, vd::DataStream(static_cast<std::uint8_t>(vd::ID_DISCONNECTION_NOTIFICATION)));
        frame();
    }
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
