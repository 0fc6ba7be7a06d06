#pragma once

#include <cstdint>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/terrain/LayerType.h"

namespace vd {

class BackLayer;
class EntityLayer;
class GameManager;
class Layer;
class PhysicsHandler;
class TileLayer;
struct RealmSize;

// The ten layers of one realm, found by type and updated every frame.
class LayerManager : public boost::enable_shared_from_this<LayerManager> {
public:
    using Layers = std::vector<boost::shared_ptr<Layer>>;

    // realmSize must outlive the manager: the realm owns both.
    LayerManager(boost::shared_ptr<GameManager> game, const RealmSize& realmSize, std::uint32_t groundLevel);
    ~LayerManager();

    // A missing layer logs a warning and throws vd::BasicException.
    boost::shared_ptr<BackLayer> getBackLayer(LayerType type) const;
    boost::shared_ptr<EntityLayer> getEntityLayer(LayerType type) const;
    boost::shared_ptr<TileLayer> getTileLayer(LayerType type) const;
    // In drawing order.
    const Layers& getOrdered() const { return m_ordered; }
    const RealmSize* getRealmSize() const { return m_realmSize; }
    std::uint32_t getGroundLevel() const { return m_groundLevel; }

    void setPhysicsHandler(boost::shared_ptr<PhysicsHandler> physics) { m_physics = std::move(physics); }
    boost::shared_ptr<PhysicsHandler> getPhysicsHandler() const { return m_physics; }

    void update(std::uint32_t frameTime);

private:
    void addLayer(const boost::shared_ptr<Layer>& layer);
    boost::shared_ptr<Layer> find(LayerType type, const char* what, const char* function) const;

    boost::shared_ptr<GameManager> m_game;
    boost::shared_ptr<PhysicsHandler> m_physics;
    const RealmSize* m_realmSize;
    std::uint32_t m_groundLevel;
    Layers m_ordered;
    util::Map<int, boost::shared_ptr<Layer>> m_layers;
};

// Registers LayerManager into the current scope.
void exportLayerManager();

}  // namespace vd
