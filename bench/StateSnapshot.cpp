// The host's snapshots of a realm of 20,000 entities: a change snapshot after 1,000 of them
// changed and moved, and a full snapshot of all of them, each against its raw form: the
// same pack forms (id, the components' network form, the position record) written into
// one plain stream. Each reports the allocations one snapshot makes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "AllocationCount.h"
#include "StateComponent.h"
#include "vd/core/Component.h"
#include "vd/core/GameManager.h"
#include "vd/core/Interpreter.h"
#include "vd/entity/Content.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/LayerType.h"
#include "vd/world/GameStateData.h"
#include "vd/world/Realm.h"
#include "vd/world/StateCommunication.h"
#include "vd/world/World.h"

extern "C" PyObject* PyInit_vardo();

namespace fs = boost::filesystem;

namespace {

// Allocations per iteration of the state's loop, from the first iteration on.
class AllocationCount {
public:
    // The count so far is the baseline, so declare this after the scene and any stream: what they
    // allocate while being built then stays out of the result.
    explicit AllocationCount(benchmark::State& state) : m_state(state), m_before(bench::g_allocations.load()) {}
    ~AllocationCount()
    {
        // Runs when the benchmark function returns, after its loop. kAvgIterations divides by the
        // iteration count: 5,000 allocations over 10 iterations report 500.
        m_state.counters["allocations"] = benchmark::Counter(static_cast<double>(bench::g_allocations.load() - m_before),
                                                             benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& m_state;
    std::uint64_t m_before;
};

constexpr std::uint32_t ENTITIES = 20000;
// ENTITIES / CHANGED is the stride of the loops below: 20000 / 1000 = 20. It must divide evenly to
// give exactly CHANGED entities, and a CHANGED above ENTITIES would make it 0, a loop without end.
constexpr std::uint32_t CHANGED = 1000;

using vd::bench::StateComponent;
using vd::bench::STATE_CID;

struct Scene {
    Scene() : folder(fs::temp_directory_path() / fs::unique_path("vorn-bench-%%%%-%%%%"))
    {
        // The folder has to exist before it can become the working directory.
        fs::create_directories(folder);
        fs::current_path(folder);
        // Must come before the entities are built, as each buildEntity call below is given a
        // Python list, which needs a running interpreter.
        vd::startInterpreter(&PyInit_vardo);
        boost::python::import("vardo");
        game = vd::GameManager::get();
        game->getNetworkManager()->setupPassthrough();
        world = vd::World::create(game, "bench", vd::TileVector(2048, 1024));
        realm = world->realm;
        replication = world->getStateCommunication();
        entities = game->getEntityManager();
        auto content = boost::make_shared<vd::Content>(1, "bench", "mods/bench/thing.ce");
        entities->getContentData()[content->getId()].name = "thing";
        for (std::uint32_t index = 0; index < ENTITIES; ++index) {
            boost::shared_ptr<vd::Entity> entity =
                entities->buildEntity(vd::EntityManager::FIRST_ENTITY_ID + index, content, boost::python::list());
            // Entity layers file nothing without a rectangle.
            auto render = boost::make_shared<vd::RenderComponent>();
            render->getSprite().setTextureRect(sf::IntRect(0, 0, 16, 16));
            entity->addRender(render);
            entity->add(boost::make_shared<StateComponent>());
            entity->setLayer(static_cast<int>(vd::LayerType::Active));
            realm->add(entity);
            // Rows of 2,000, 16 units apart, by integer division: index 4321 is column 321 of row
            // 2, at (5136, 32).
            entity->setPosition(vd::Vector(float(index % 2000) * 16.0f, float(index / 2000) * 16.0f));
            all.push_back(entity);
        }
        // One collection at step 1 with its history dropped, outside the timed loops;
        // ChangeSnapshot counts its own steps from 2.
        replication->collectChanges(world, realm, 1);
        replication->history.clear();
    }

    // Leaves the folder before removing it. The error_code overloads report failures without
    // throwing, which a destructor must not do.
    ~Scene()
    {
        boost::system::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(folder, ignored);
    }

    // Every twentieth entity changes its state and moves.
    void change(std::uint32_t round)
    {
        for (std::uint32_t index = 0; index < ENTITIES; index += ENTITIES / CHANGED) {
            const boost::shared_ptr<vd::Entity>& entity = all[index];
            entity->markDirty(STATE_CID);
            // Within a run x differs from the round before, also at the wrap: round 63 gives 63,
            // round 64 gives 0. So each call is a real move.
            entity->setPosition(vd::Vector(float(round % 64), float(index)));
        }
    }

    fs::path folder;
    boost::shared_ptr<vd::GameManager> game;
    boost::shared_ptr<vd::World> world;
    boost::shared_ptr<vd::Realm> realm;
    boost::shared_ptr<vd::StateCommunication> replication;
    boost::shared_ptr<vd::EntityManager> entities;
    // In index order, which the strides of change() and ChangeSnapshotRaw rely on to pick the same
    // entities.
    std::vector<boost::shared_ptr<vd::Entity>> all;
};

Scene& scene()
{
    // Built on the first call and shared by all four benchmarks, also when the library runs one
    // several times. Each calls this before its loop, so the building is not timed.
    static Scene made;
    return made;
}

void ChangeSnapshot(benchmark::State& state)
{
    Scene& s = scene();
    std::uint32_t step = 2;
    AllocationCount allocations(state);
    for (auto _ : state) {
        // Timed together with the collecting; ChangeSnapshotRaw has the same call in its loop, so
        // both sides carry its cost.
        s.change(step);
        s.replication->collectChanges(s.world, s.realm, step++);
        // back() needs the entry that collectChanges has just added for this realm; reading its
        // size keeps the result in use.
        benchmark::DoNotOptimize(s.replication->history[s.realm->uid].back().data.size());
        // Keeps the history from growing with the iterations. Freeing the snapshot is part of the
        // measured time.
        s.replication->history.clear();
    }
}
BENCHMARK(ChangeSnapshot)->Unit(benchmark::kMicrosecond);

// The anchor: the changed entities' pack forms and position records, in one stream.
void ChangeSnapshotRaw(benchmark::State& state)
{
    Scene& s = scene();
    std::uint32_t round = 2;
    vd::DataStream stream;
    AllocationCount allocations(state);
    for (auto _ : state) {
        s.change(round++);
        stream.clear();
        // Goes straight to the entities change() touched, by the same stride, so no time goes into
        // looking for them.
        for (std::uint32_t index = 0; index < ENTITIES; index += ENTITIES / CHANGED) {
            const boost::shared_ptr<vd::Entity>& entity = s.all[index];
            vd::GameStateData::writePosition(entity, stream);
            entity->getRender()->clearChanged();
            stream.writeUint32(entity->getId());
            // Packs what the dirty set names, so clean() has to come after it. This loop collects
            // nothing through the replication and so resets both the render's change mark and the
            // dirty set itself.
            entity->packComponents(entity->getDirty(), stream);
            entity->clean();
        }
        benchmark::DoNotOptimize(stream.size());
    }
}
BENCHMARK(ChangeSnapshotRaw)->Unit(benchmark::kMicrosecond);

void FullSnapshot(benchmark::State& state)
{
    Scene& s = scene();
    AllocationCount allocations(state);
    for (auto _ : state) {
        // Nothing is changed between iterations: each one collects the same 20,000 entities.
        s.replication->collectFullState(s.world, s.realm);
        benchmark::DoNotOptimize(s.replication->fullStates[s.realm->uid].data.size());
    }
}
BENCHMARK(FullSnapshot)->Unit(benchmark::kMillisecond);

// The anchor: every entity's id, content and full pack form, in one stream, and the
// state its components save at the snapshot, as the snapshot's entries clean them.
void FullSnapshotRaw(benchmark::State& state)
{
    Scene& s = scene();
    vd::DataStream stream;
    // Names both components that Scene gives an entity, so that packComponents writes them whether
    // dirty or not. A component added there has to be added here too, or the anchor is no longer a
    // full form.
    vd::Entity::DirtySet cids{STATE_CID, vd::RenderComponent::CID};
    AllocationCount allocations(state);
    for (auto _ : state) {
        stream.clear();
        for (const boost::shared_ptr<vd::Entity>& entity : s.all) {
            stream.writeUint32(entity->getId());
            stream.writeUint32(entity->getContent()->getId());
            entity->packComponents(cids, stream);
            for (const auto& [cid, component] : entity->getComponentsById()) {
                component->clean();
            }
            // The id is written a second time to head a separate layer record. The layer is the
            // constant Scene sets on each entity, not read back, so the two must stay alike.
            stream.writeUint32(entity->getId());
            stream.writeUint8(static_cast<std::uint8_t>(vd::LayerType::Active));
        }
        benchmark::DoNotOptimize(stream.size());
    }
}
BENCHMARK(FullSnapshotRaw)->Unit(benchmark::kMillisecond);

}  // namespace
