#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/foundation/Exception.h"
#include "vd/foundation/RealmSize.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/items/DroppedRealm.h"

namespace vd {

class AutomataManager;
class BiomeTracker;
class DataStream;
class DroppedHandler;
class Entity;
class GameManager;
class LayerManager;
class LightHandler;
class PhysicsHandler;
class PlacementHandler;
class Player;
class RealmLoader;
class WorldTime;

// A realm that cannot be made as asked: a size its regions cannot cover, or a name that
// is not a plain folder name. The realm's name rides along as boost::errinfo_file_name.
struct InvalidRealm : BasicException {
    explicit InvalidRealm(std::string reason = std::string()) : m_reason(std::move(reason)) {}
    const char* what() const noexcept override { return m_reason.c_str(); }

private:
    std::string m_reason;
};

// One map of the world: a rectangle that wraps horizontally, with the handlers that
// simulate and show its contents and the players standing in it.
class Realm : public boost::enable_shared_from_this<Realm>, public DroppedRealm {
public:
    // Use create or load: the handlers need the realm as a shared object.
    Realm(boost::shared_ptr<GameManager> game, std::uint32_t uid, const std::string& name, const RealmSize& size);
    ~Realm();

    // A new, empty realm. Throws InvalidRealm for a width that is not a whole, positive
    // number of regions (its regions would never all be saved) or an unusable name.
    static boost::shared_ptr<Realm> create(boost::shared_ptr<GameManager> game, std::uint32_t uid,
                                           const std::string& name, const RealmSize& realmSize,
                                           boost::shared_ptr<WorldTime> time, std::uint32_t groundLevel);
    // A realm read from its header; the folder comes from the name, not from path.
    static boost::shared_ptr<Realm> load(boost::shared_ptr<GameManager> game, const boost::filesystem::path& path,
                                         boost::shared_ptr<WorldTime> time, DataStream& stream);

    // Creates the handlers, in the order in which they read each other from the realm.
    void setup(boost::shared_ptr<WorldTime> time);
    // Takes back the listeners the realm's handlers added to the render system.
    void withdrawListeners();
    // The realm header of the world file.
    void save(DataStream& stream) const;
    void update(std::uint32_t frameTime);

    void add(const boost::shared_ptr<Entity>& entity) override;
    void remove(const boost::shared_ptr<Entity>& entity);
    // The player's entity joins too; a player added twice is listed twice.
    void add(const boost::shared_ptr<Player>& player);
    // Erases the first entry with the player's network id.
    void remove(const boost::shared_ptr<Player>& player);
    // What dropped items need of their realm.
    std::vector<boost::shared_ptr<ItemUser>> getPlayers() const override;
    void removeDropped(const boost::shared_ptr<Entity>& entity) override;
    const EntitySpatial* getDroppedIndex() const override;

    // The nearest player, the horizontal distance taken the short way round.
    std::pair<boost::shared_ptr<Player>, float> getClosestPlayer(const Vector& position) const;
    // The front-most interactive entity whose sprite covers the position, when the
    // position is within the player's reach.
    boost::shared_ptr<Entity> getInteracted(const boost::shared_ptr<Player>& player, const Vector& position) const;

    // Registers the realm's renderables and centres the camera on the entity.
    void show(const boost::shared_ptr<Entity>& entity);
    void hide();
    void moveCamera(const Vector& offset, float zoom);
    void centerCamera(const Vector& center);

    const boost::filesystem::path& getPath() const { return path; }
    const RealmSize& getRealmSize() const override { return size; }
    std::uint32_t getGroundLevel() const { return groundLevel; }
    // Also moves the layer manager's copy, which the lighting's open-air test reads.
    void setGroundLevel(std::uint32_t level);
    const Rect& getStartArea() const { return startArea; }
    boost::shared_ptr<GameManager> getGame() const { return m_game; }
    boost::shared_ptr<AutomataManager> getAutomata() const { return m_automata; }
    boost::shared_ptr<DroppedHandler> getDropped() const { return m_dropped; }
    boost::shared_ptr<LayerManager> getLayers() const { return m_layers; }
    boost::shared_ptr<BiomeTracker> getBiomeTracker() const { return m_biomeTracker; }
    boost::shared_ptr<LightHandler> getLighting() const { return m_lighting; }
    boost::shared_ptr<PlacementHandler> getPlacement() const { return m_placement; }
    boost::shared_ptr<PhysicsHandler> getPhysics() const { return m_physics; }
    boost::shared_ptr<RealmLoader> getLoader() const { return m_loader; }

    std::uint32_t uid;
    std::string name;
    // "worlds" joined with the name: the folder of the realm's region files.
    boost::filesystem::path path;
    const RealmSize size;
    // Tile rows from the top.
    std::uint32_t groundLevel = 0;
    std::uint32_t surfaceLevel = 0;
    Rect startArea;

private:
    boost::shared_ptr<GameManager> m_game;
    boost::shared_ptr<AutomataManager> m_automata;
    boost::shared_ptr<DroppedHandler> m_dropped;
    boost::shared_ptr<LayerManager> m_layers;
    boost::shared_ptr<BiomeTracker> m_biomeTracker;
    boost::shared_ptr<LightHandler> m_lighting;
    boost::shared_ptr<PlacementHandler> m_placement;
    boost::shared_ptr<PhysicsHandler> m_physics;
    boost::shared_ptr<RealmLoader> m_loader;
    boost::python::object m_resizeListener;

public:
    std::vector<boost::shared_ptr<Player>> players;
};

// Registers Realm into the current scope.
void exportRealm();

}  // namespace vd
