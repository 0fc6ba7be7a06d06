#pragma once
// A realm of 8192 by 4096 pixels (32 columns of 16 segments) with its light handler,
// tile kinds of every light opacity, and helpers to lay tiles and read light records.

#include <gtest/gtest.h>

#include <cstdint>

#include <boost/make_shared.hpp>

#include "terrain/TileKinds.h"
#include "vd/core/GameManager.h"
#include "vd/network/NetworkManager.h"
#include "vd/physics/LightHandler.h"
#include "vd/physics/LightSource.h"
#include "vd/physics/LightTileSegment.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/Realm.h"

namespace vd::test {

class LightRealm : public testing::Test {
protected:
    // Ground opacity 12 (the default), 0 and 255.
    static constexpr std::uint32_t DIRT = 7;
    static constexpr std::uint32_t GLASS = 8;
    static constexpr std::uint32_t ROCK = 9;
    static constexpr int WIDTH = 8192;
    static constexpr int HEIGHT = 4096;
    static constexpr std::uint32_t ROWS = 16;
    static constexpr std::uint32_t COUNT = 512;

    // Rows above this tile row are open air; 0 makes the whole realm underground.
    virtual std::uint32_t groundLevel() const { return 0; }
    // Runs after the core subsystems are registered, before the realm is made.
    virtual void beforeRealm() {}

    void SetUp() override
    {
        game = GameManager::get();
        game->registerCoreSubsystems();
        network.setupPassthrough();
        kinds.add(DIRT, TileKinds::plain(), "dirt");
        kinds.add(GLASS, withOpacity(0), "glass");
        kinds.add(ROCK, withOpacity(255), "rock");
        game->registerSubsystem(kinds.system, "tile", "tile");
        beforeRealm();
        realm = Realm::create(game, 3, "Light", RealmSize(PixelVector(WIDTH, HEIGHT)), nullptr, groundLevel());
        ground = realm->getLayers()->getTileLayer(LayerType::Ground);
        wall = realm->getLayers()->getTileLayer(LayerType::Wall);
        light = realm->getLighting();
        LightTileSegment::setClock([this] { return now; });
    }

    void TearDown() override { LightTileSegment::setClock({}); }

    static TileDefinition withOpacity(std::uint8_t opacity)
    {
        TileDefinition definition = TileKinds::plain();
        definition.opacity = opacity;
        return definition;
    }

    static std::uint32_t segment(std::uint32_t column, std::uint32_t row) { return column * ROWS + row; }

    // Writes the tile straight into its segment, loading the segment, as generation does.
    void put(const boost::shared_ptr<TileLayer>& layer, int x, int y, std::uint32_t id)
    {
        TilePosition position(x, y, realm->getRealmSize());
        TileRef tile = layer->tiles[position.segment][position.x][position.y];
        tile.id = id;
    }

    // Loads the segment with every tile of the ground layer set to the id.
    void fill(std::uint32_t index, std::uint32_t id = 0)
    {
        ground->tiles[index].fillIds(id);
    }

    // The level of subtile (sx, sy), 0 to 31, of a record.
    static int level(const LightTileSegment& record, int sx, int sy)
    {
        return record.getTile(sx / 2, sy / 2).getLevel(sx % 2, sy % 2);
    }

    void view(float centerX, float centerY, float width = 1280, float height = 800)
    {
        light->getView().setSize(width, height);
        light->getView().setCenter(centerX, centerY);
    }

    boost::shared_ptr<LightSource> source(Vector position, std::uint8_t intensity, std::uint32_t size = 1)
    {
        auto made = boost::make_shared<LightSource>();
        made->setPosition(position);
        made->setIntensity(intensity);
        made->setSize(size);
        return made;
    }

    boost::shared_ptr<GameManager> game;
    NetworkManager network;
    TileKinds kinds;
    boost::shared_ptr<Realm> realm;
    boost::shared_ptr<TileLayer> ground;
    boost::shared_ptr<TileLayer> wall;
    boost::shared_ptr<LightHandler> light;
    std::uint64_t now = 1000;
};

}  // namespace vd::test
