#pragma once
// A host of the core sample in process, its guests linked to its server directly: the
// benchmarks that measure the host through the sample's own scripts start from it.

#include <cstdint>
#include <cstdio>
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
#include "vd/physics/PhysicsHandler.h"
#include "vd/world/Realm.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"

extern "C" PyObject* PyInit_vardo();

namespace vd::bench {

struct SampleHost {
    // A new world of the size, as the menu hosts one. With `physics`, each frame also steps
    // the realm's bodies, as the host's clock does.
    SampleHost(const TileVector& size, bool physics)
        : folder(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("vorn-bench-%%%%-%%%%"))
        , stepsPhysics(physics)
    {
        namespace bp = boost::python;
        boost::filesystem::create_directories(folder);
        boost::filesystem::current_path(folder);
        startInterpreter(&PyInit_vardo);
        core.emplace(folder);
        bp::import("vardo");
        game = GameManager::get();
        game->getNetworkManager()->setupPassthrough();
        server = game->getNetworkManager()->getServer();
        // What the guests get is dropped; only their characters' coming back and the host's
        // corrections of their positions are counted.
        server->setLocalLink([this](const NetworkId&, std::uint8_t id, DataStream&) {
            created += id == CHARACTER_CREATE ? 1 : 0;
            corrected += id == PLAYER_POSITION ? 1 : 0;
        });
        bp::object host = bp::import("core.host");
        host.attr("begin_session")("Meadow");
        host.attr("expect_new_world")("Meadow");
        world = World::create(game, "Meadow", size);
        host.attr("forget_new_world")("Meadow");
        world->setLoaded(true);
    }

    ~SampleHost()
    {
        boost::system::error_code ignored;
        boost::filesystem::current_path(boost::filesystem::temp_directory_path(), ignored);
        boost::filesystem::remove_all(folder, ignored);
    }

    SampleHost(const SampleHost&) = delete;
    SampleHost& operator=(const SampleHost&) = delete;

    void deliver(const NetworkId& from, DataStream message)
    {
        message.rewind();
        const std::uint8_t id = message.readUint8();
        try {
            server->handlePacket(from, id, message);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
        }
    }

    // As the main loop runs a frame of one host step: the world, then the entity manager.
    void frame()
    {
        GameManager::setStep(++step);
        game->getFileManager()->update();
        if (stepsPhysics && world->realm && world->realm->getPhysics()) {
            world->realm->getPhysics()->update(StateManager::TIMESTEP_TIME);
        }
        world->update(16);
        game->getEntityManager()->update(16);
    }

    // A guest joins with a new character; its id once the host made its character.
    NetworkId arrive(const std::string& name)
    {
        const NetworkId id(1000 + ++peers);
        deliver(id, DataStream(static_cast<std::uint8_t>(ID_NEW_INCOMING_CONNECTION)));
        const std::uint32_t before = created;
        deliver(id, test::newCoreCharacter(name));
        for (int waited = 0; created == before && waited < 10000; ++waited) {
            frame();
        }
        return id;
    }

    boost::filesystem::path folder;
    bool stepsPhysics = false;
    std::optional<test::CorePackage> core;
    boost::shared_ptr<GameManager> game;
    std::shared_ptr<Server> server;
    boost::shared_ptr<World> world;
    std::uint32_t created = 0;
    std::uint64_t corrected = 0;
    std::uint64_t peers = 0;
    std::uint32_t step = 100;
};

}  // namespace vd::bench
