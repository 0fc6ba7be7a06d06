/*
 * Gives world tests a running host, one kind of saveable entity and tools to compare regions
 * before and after a save. A test makes or loads a world, calls registerSpots because that
 * registration drops the spot system, places rocks or fills tiles, saves, settles and then looks
 * for a mismatch. Script content, subsystem and component meet in the key "spot": the package's
 * definition names it, SpotSystem is registered under it and SpotComponent carries the state. The
 * callbacks installed in SetUp point back into the fixture, so TearDown has to take them away.
 */
#pragma once
// A hosting game in a fresh working folder with a fixture package, a clock the region
// loaders read, and helpers to fill and inspect regions.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "entity/ModsTree.h"
#include "vd/core/Component.h"
#include "vd/core/GameManager.h"
#include "vd/core/Subsystem.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/File.h"
#include "vd/foundation/FileManager.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/Realm.h"
#include "vd/world/RealmLoader.h"
#include "vd/world/World.h"

namespace vd::test {

// Where a rock lies and one number of its own: the state a region file must keep.
class SpotComponent : public Component {
public:
    static constexpr std::uint16_t CID = 40;

    std::string getType() const override { return "spot"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    // read must take the fields in this order, the number first and the parent's place second;
    // changing one side alone shifts every byte that follows.
    void write(DataStream& stream) override
    {
        stream.writeInt32(value);
        stream.writeVector(getParent()->getPosition());
    }
    void read(DataStream& stream, std::uint16_t) override
    {
        value = stream.readInt32();
        getParent()->setPosition(stream.readVector());
    }

    std::int32_t value = 0;
};

// Gives every entity of the "spot" key a render component (its position) and a spot.
class SpotSystem : public Subsystem {
public:
    // The render component is what gives the rock its position, which SpotComponent saves and
    // restores.
    void create(boost::shared_ptr<Entity> entity, const std::string&, boost::python::object) override
    {
        // A picture of one tile: entity layers file nothing without a rectangle.
        auto render = boost::make_shared<RenderComponent>();
        render->getSprite().setTextureRect(sf::IntRect(0, 0, 16, 16));
        entity->addRender(render);
        entity->add(boost::make_shared<SpotComponent>());
    }
};

class WorldFixture : public testing::Test {
protected:
    void SetUp() override
    {
        game = GameManager::get();
        network = game->getNetworkManager();
        network->setupPassthrough();
        // The lambda reads the member at each call, so a test moves the loaders' time by assigning
        // clock. It captures the fixture, which is why TearDown installs a default Clock again.
        RealmLoader::setClock([this] { return clock; });
        mods.package("stones", 1);
        mods.write("mods/stones/things/rock.ce",
                   "import vardo\n"
                   "from vardo.component import ComponentDefinition\n"
                   "class Spot(ComponentDefinition):\n"
                   "    def getType(self):\n"
                   "        return 'spot'\n"
                   "class _Content:\n"
                   "    name = 'rock'\n"
                   "    components = [Spot()]\n"
                   "    _onCreate = None\n"
                   "    _onDestroy = None\n"
                   "vardo.game.entity.associate(_Content())\n");
        // The WORLD_SAVED notices that reach the host's own client.
        network->getClient()->registerHandler(WORLD_SAVED, [this](const NetworkId&, DataStream&) { ++notices; });
        (*game->getEvents())["world_saved"].listen(boost::python::make_function(
            [this](boost::python::object, bool asynchronous) { saves.push_back(asynchronous); },
            boost::python::default_call_policies(),
            boost::mpl::vector<void, boost::python::object, bool>()));
    }

    // The world goes first, so that file work its end may still start is flushed and its callbacks
    // run while the fixture they could refer to exists; the event listeners, the network and the
    // clock are cleared after that.
    void TearDown() override
    {
        if (World::get()) {
            World::reset();
        }
        files().flush();
        files().update();
        (*game->getEvents())["world_saved"].clear();
        network->reset();
        RealmLoader::setClock(RealmLoader::Clock());
    }

    FileManager& files() { return *game->getFileManager(); }

    // Finished reads and writes reach their callbacks.
    void settle()
    {
        // Flush comes before update: callbacks of work that only finishes during the flush would
        // otherwise wait for a later update.
        files().flush();
        files().update();
    }

    // After every World::make: the registration dropped the fixture's system.
    void registerSpots() { game->registerSubsystem(boost::make_shared<SpotSystem>(), "spot", "spot"); }

    boost::shared_ptr<Entity> rock(const boost::shared_ptr<Realm>& realm, Vector position, std::int32_t value)
    {
        boost::shared_ptr<Content> content = game->getContentStash()->get("rock");
        boost::shared_ptr<Entity> made = game->getEntityManager()->createEntity(content);
        made->setLayer(static_cast<int>(LayerType::Back));
        made->setPosition(position);
        // Needs registerSpots to have run since the last world was made; without SpotSystem the
        // rock has no SpotComponent to hold the value.
        made->getComponent<SpotComponent>()->value = value;
        realm->add(made);
        return made;
    }

    // Every tile of the region's segments in both tile layers, id by id.
    static void fill(const boost::shared_ptr<Realm>& realm, std::uint32_t region,
                     const std::function<std::uint32_t(std::int32_t segment, int x, int y, LayerType layer)>& id)
    {
        for (LayerType type : {LayerType::Wall, LayerType::Ground}) {
            boost::shared_ptr<TileLayer> layer = realm->getLayers()->getTileLayer(type);
            for (std::int32_t segment : realm->getLoader()->getSegments(region)) {
                TileSegment& tiles = layer->tiles[static_cast<std::uint32_t>(segment)];
                // Starts from an empty segment, so nothing of earlier tiles is left in it.
                tiles = TileSegment();
                for (int x = 0; x < 16; ++x) {
                    for (int y = 0; y < 16; ++y) {
                        tiles[x][y].id = id(segment, x, y, type);
                    }
                }
            }
            // Ids were written straight into the segments, past setTile, so the region has to be
            // marked changed by hand.
            layer->markRegionDirty(region);
        }
    }

    // The first tile id that differs from the expected one, as text; empty when all match.
    static std::string mismatch(const boost::shared_ptr<Realm>& realm, std::uint32_t region,
                                const std::function<std::uint32_t(std::int32_t, int, int, LayerType)>& id)
    {
        for (LayerType type : {LayerType::Wall, LayerType::Ground}) {
            boost::shared_ptr<TileLayer> layer = realm->getLayers()->getTileLayer(type);
            for (std::int32_t segment : realm->getLoader()->getSegments(region)) {
                // find is used because indexing would create the missing segment and hide the very
                // loss this looks for.
                const TileSegment* found = layer->tiles.find(static_cast<std::uint32_t>(segment));
                if (found == nullptr) {
                    return "segment " + std::to_string(segment) + " is missing";
                }
                for (int x = 0; x < 16; ++x) {
                    for (int y = 0; y < 16; ++y) {
                        if ((*found)[x][y].id != id(segment, x, y, type)) {
                            return "tile " + std::to_string(x) + "," + std::to_string(y) + " of segment " +
                                   std::to_string(segment) + " is " + std::to_string((*found)[x][y].id);
                        }
                    }
                }
            }
        }
        return std::string();
    }

    // The "info" and "content" files that scripts write beside "data".
    void writeInfo(const boost::shared_ptr<World>& world)
    {
        // World::load needs these beside the saved data, so a test that reloads its world calls
        // this before the load. The info is the name and then the uid.
        DataStream info;
        info.writeString(world->name);
        info.writeUint32(world->uid);
        File::save(world->path / "info", info);
        DataStream content;
        game->getContentStash()->write(content);
        File::save(world->path / "content", content);
    }

    ModsTree mods;
    boost::shared_ptr<GameManager> game;
    std::shared_ptr<NetworkManager> network;
    std::uint64_t clock = 1000000;
    int notices = 0;
    // One entry per world_saved event: the flag saying whether that save was asynchronous.
    std::vector<bool> saves;
};

}  // namespace vd::test
