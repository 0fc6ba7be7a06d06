// The readers of a realm's region files: tiles of the ground and the wall, liquid cells,
// entities. The first byte chooses the reader; the rest is the file's payload.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "FuzzSupport.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/network/NetworkManager.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/Realm.h"
#include "vd/world/World.h"

using namespace vd;

namespace {

// One realm serves every input, so what a load leaves in it is still there for the next. fuzzSetUp
// must run before fuzzSeeds and the test function, since both dereference it.
boost::shared_ptr<Realm> s_realm;
const std::shared_ptr<SpareSegments> s_spare = std::make_shared<SpareSegments>();

// READERS is the count, not a reader: the first byte is taken modulo it, so 7 % 5 = 2 chooses
// LIQUIDS.
enum Reader : std::uint8_t { GROUND, WALL, LIQUIDS, ENTITIES, DECODE, READERS };

}  // namespace

void fuzzSetUp()
{
    NetworkManager::setStandalone(true);
    boost::shared_ptr<GameManager> game = GameManager::get();
    boost::shared_ptr<World> world = World::make(game, 1, "Regions");
    s_realm = Realm::create(game, 1, "First", RealmSize(PixelVector(4096, 1024)), world->time, 100);
    world->addRealm(s_realm);
}

std::vector<std::string> fuzzSeeds()
{
    const SegmentList segments = {0, 1, 16, 17};
    boost::shared_ptr<TileLayer> ground = s_realm->getLayers()->getTileLayer(LayerType::Ground);
    std::uint32_t id = 1;
    for (std::uint32_t segment : segments) {
        // The four segments get ids 1 to 4 here and 300 in a second cell, a value too large for
        // one byte.
        ground->tiles[segment][1][2].id = id++;
        ground->tiles[segment][7][3].id = 300;
    }
    std::vector<std::string> seeds;
    // Puts the reader's number in front of the payload, the layout the test function takes apart
    // again.
    auto seed = [&seeds](Reader reader, const DataStream& stream) {
        seeds.push_back(std::string(1, static_cast<char>(reader)) + fuzz::bytesOf(stream));
    };
    DataStream tiles;
    ground->save(tiles, 0, segments);
    seed(GROUND, tiles);
    // Wall and ground are both loaded by a TileLayer, and decode takes tiles too, so the same
    // bytes seed all three readers.
    seed(WALL, tiles);
    seed(DECODE, tiles);
    DataStream liquids;
    s_realm->getAutomata()->save(liquids, 0);
    seed(LIQUIDS, liquids);
    DataStream entities;
    s_realm->getLayers()->getEntityLayer(LayerType::Back)->save(entities, 0, segments);
    seed(ENTITIES, entities);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    // An input of one byte is valid: its reader gets an empty stream.
    DataStream stream = fuzz::streamOf(data + 1, size - 1);
    // Only exceptions derived from std::exception count as a refusal; one of another type escapes
    // and ends the run.
    try {
        switch (data[0] % READERS) {
        case GROUND:
            s_realm->getLayers()->getTileLayer(LayerType::Ground)->load(stream);
            break;
        case WALL:
            s_realm->getLayers()->getTileLayer(LayerType::Wall)->load(stream);
            break;
        case LIQUIDS:
            s_realm->getAutomata()->load(stream);
            break;
        case ENTITIES: {
            for (const boost::shared_ptr<Entity>& entity : s_realm->getLayers()->getEntityLayer(LayerType::Back)->load(
                     stream, [](const boost::shared_ptr<Entity>&) {})) {
                // The realm outlives this input, so the entities just loaded are destroyed rather
                // than left to gather from run to run.
                entity->destroy();
            }
            break;
        }
        // The remainder is 0 to 4 and the other four have cases, so only DECODE arrives here. It
        // calls a static function and needs no layer of the realm.
        default:
            TileLayer::decode(stream, 64, s_spare);
            break;
        }
    } catch (const std::exception&) {
        // Refused with a record, as the loader's own callers take it.
    }
    return 0;
}
