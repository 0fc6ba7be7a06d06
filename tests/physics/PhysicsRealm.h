#pragma once
// A realm of 8192 by 2048 pixels whose ground layer knows one solid tile kind, with
// helpers to lay tiles from a picture and to drop bodies into it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "terrain/TileKinds.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/network/NetworkManager.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/render/RenderComponent.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/Realm.h"

namespace vd::test {

class PhysicsRealm : public testing::Test {
protected:
    static constexpr std::uint32_t DIRT = 7;
    static constexpr int WIDTH = 8192;
    static constexpr int HEIGHT = 2048;

    void SetUp() override
    {
        game = GameManager::get();
        game->registerCoreSubsystems();
        network.setupPassthrough();
        kinds.add(DIRT, TileKinds::plain(), "dirt");
        // The realm's layers take the tile kinds from the game's tile system.
        game->registerSubsystem(kinds.system, "tile", "tile");
        realm = Realm::create(game, 3, "Physics", RealmSize(PixelVector(WIDTH, HEIGHT)), nullptr, 100);
        ground = realm->getLayers()->getTileLayer(LayerType::Ground);
        physics = realm->getPhysics();
    }

    // Writes the tile straight into its segment, loading the segment, as generation does.
    void put(int x, int y, std::uint32_t id = DIRT)
    {
        TilePosition position(x, y, realm->getRealmSize());
        TileRef tile = ground->tiles[position.segment][position.x][position.y];
        tile.id = id;
    }

    // Lays a picture whose top-left character is the tile (x, y): '#' solid, anything
    // else empty.
    void lay(int x, int y, const std::vector<std::string>& rows)
    {
        for (std::size_t row = 0; row < rows.size(); ++row) {
            for (std::size_t column = 0; column < rows[row].size(); ++column) {
                put(x + static_cast<int>(column), y + static_cast<int>(row), rows[row][column] == '#' ? DIRT : 0);
            }
        }
    }

    // A row of ground tiles from column first to column last.
    void floor(int first, int last, int y)
    {
        for (int x = first; x <= last; ++x) {
            put(x, y);
        }
    }

    static PhysicsDefinition box(float size = 16.0f)
    {
        PhysicsDefinition definition;
        definition.body = Rect(0.0f, 0.0f, size, size);
        return definition;
    }

    // An entity of the realm with a picture at the position and a body of the definition.
    boost::shared_ptr<Entity> body(Vector position, const PhysicsDefinition& definition = box())
    {
        auto made = boost::make_shared<Entity>("body", ++nextId, nullptr);
        made->addRender(boost::make_shared<RenderComponent>());
        made->add(boost::make_shared<PhysicsComponent>(definition, made->getRender()));
        made->setInitialPosition(position);
        realm->add(made);
        return made;
    }

    static boost::shared_ptr<PhysicsComponent> of(const boost::shared_ptr<Entity>& entity)
    {
        return entity->getComponent<PhysicsComponent>();
    }

    void step(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            physics->update(15);
        }
    }

    TilePosition at(int x, int y) const { return TilePosition(x, y, realm->getRealmSize()); }

    boost::shared_ptr<GameManager> game;
    NetworkManager network;
    TileKinds kinds;
    boost::shared_ptr<Realm> realm;
    boost::shared_ptr<TileLayer> ground;
    boost::shared_ptr<PhysicsHandler> physics;
    static inline std::uint32_t nextId = 5000;
};

}  // namespace vd::test
