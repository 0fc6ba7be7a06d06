#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/AddressLess.h"
#include "util/Map.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"

namespace vd {

class DroppedComponent;
class DroppedRealm;
class Entity;
class EntityManager;
class GameManager;
class InventoryComponent;
class Item;
class ItemUser;
class RenderComponent;

// The dropped items of one realm: makes them, and on the host flies each ready one to the
// nearest player within 88 pixels whose inventory can take it, and collects it there.
// Items are filed in a grid by their render centres, so an update visits only those near
// a player and those flying: one far from every player costs nothing.
class DroppedHandler {
public:
    // By address: scripts hand in the same entity under other owners.
    using DroppedMap = util::Map<boost::shared_ptr<Entity>, boost::shared_ptr<DroppedComponent>, util::AddressLess>;
    using PlayerList = std::vector<boost::shared_ptr<ItemUser>>;
    // Plays a sound file locally at a volume in percent.
    using SoundPlayer = std::function<void(const std::string& path, std::uint32_t volume)>;

    static constexpr float REACH = 88.f;
    static constexpr float COLLECT_DISTANCE = 5.f;
    // The side of the grid's cells.
    static constexpr float CELL = 256.f;
    // A frame, origin or flip changes an item's centre without a move and leaves its filing
    // stale. Looking this much beyond reach covers such a change of a world icon at once;
    // the update refiles a few items from their pictures each time for the rest.
    static constexpr float SLACK = 32.f;
    static constexpr std::size_t REFILED_PER_UPDATE = 16;
    static constexpr const char* COLLECT_SOUND = "mods/core/audio/sfx/ui/collect.ogg";

    DroppedHandler(boost::shared_ptr<GameManager> game, boost::weak_ptr<DroppedRealm> realm);
    ~DroppedHandler();

    // The sound of collecting goes through the player given here; the audio lies on a
    // higher floor. Without one nothing plays. Returns the one it replaces.
    static SoundPlayer setSoundPlayer(SoundPlayer player);

    // A dropped entity standing for the item at the position, thrown with the velocity,
    // which players can pick up after the delay (milliseconds). A unique item keeps its own
    // entity; a unique prototype of equipment becomes a new instance of quality 50 to 100.
    // Throws BasicException when the chosen entity is no item.
    boost::shared_ptr<Entity> create(const Item& item, const Vector& position, const Vector& velocity,
                                     std::uint32_t delay);
    // Host only: one step of pick-up for every dropped item.
    void update(std::uint32_t frameTime);

    // The nearest player that can take the item, the earlier in the list on a tie.
    boost::shared_ptr<ItemUser> getClosestPlayer(const PlayerList& players, const boost::shared_ptr<Entity>& item,
                                               const Vector& position) const;
    // The distance from the position to the player's body, or -1 when the player cannot take
    // the item: farther than 88 pixels, without a body or an inventory, or without room.
    float getCollectDistance(const boost::shared_ptr<Entity>& player, const boost::shared_ptr<Entity>& item,
                             const Vector& position) const;
    // Moves what fits into the player's inventory; true when everything went in.
    bool collect(const boost::shared_ptr<Entity>& player, const boost::shared_ptr<Entity>& item,
                 const boost::shared_ptr<DroppedComponent>& component);
    // Drops the target and gives the body back to physics.
    void release(const boost::shared_ptr<Entity>& item, const boost::shared_ptr<DroppedComponent>& component);

    const DroppedMap& getDropped() const { return m_dropped; }

private:
    // A player that can take items, with its body's centre as it is for this update.
    struct Candidate {
        boost::shared_ptr<ItemUser> player;
        Vector center;
        InventoryComponent* inventory;
    };

    boost::shared_ptr<Entity> chooseEntity(const Item& item, bool unique);
    // getClosestPlayer over players looked up once per update.
    boost::shared_ptr<ItemUser> getClosestCandidate(const std::vector<Candidate>& candidates,
                                                  const boost::shared_ptr<Entity>& item, const Vector& position,
                                                  float width) const;

    // One dropped item's filing in the grid; its address stays while the item is listed.
    struct Watch;

    // One dropped item in the order of dropping, with what its delay test reads. Whether it
    // flies to a player is kept here too: only this handler sets a target, and a free item
    // then costs no read of its component.
    struct Entry {
        boost::shared_ptr<Entity> entity;
        boost::shared_ptr<DroppedComponent> component;
        std::unique_ptr<Watch> watch;
        // The render component followed: never read through here, only compared, and its
        // lines asked for ahead.
        const RenderComponent* render;
        std::uint64_t start;
        std::uint32_t delay;
        bool leaving;
        bool targeted;
    };

    // One step of pick-up for the listed item.
    void updateItem(std::size_t index, const std::vector<Candidate>& candidates, EntityManager& entities, float width,
                    float step, std::uint64_t now);
    // Follows the entity's render component, when it has one, and files the item by its centre.
    void follow(Entry& entry);
    // Asks for the lines the update will read of the ready item some places further in m_near.
    void prefetchAhead(std::size_t at, std::uint64_t now) const;
    void file(Watch& watch, const Vector& center);
    void unfile(Watch& watch);
    // The index of the cells' row, or of their column in a realm without width.
    static std::int64_t indexOf(float at);
    // Wrapped into the realm when it has a width.
    std::int64_t columnOf(float x) const;
    std::int64_t columns() const;
    static std::int64_t cellOf(std::int64_t row, std::int64_t column);
    // Marks the listed items of the cells within reach of the point, and of SLACK more.
    void gatherNear(const Vector& point);
    void markNear(std::size_t index) { m_nearBits[index / 64] |= std::uint64_t{1} << (index % 64); }
    static void handleMove(void* context, RenderComponent& render, const Rect& before, const Rect& after);
    static void handleDestroyed(void* context, const boost::shared_ptr<Entity>& entity, bool unload);

    boost::shared_ptr<GameManager> m_game;
    boost::weak_ptr<DroppedRealm> m_realm;
    DroppedMap m_dropped;
    float m_width = 0.f;
    // Square cells of CELL pixels by the items' render centres, the column taken after x
    // is wrapped into the realm.
    std::unordered_map<std::int64_t, std::vector<Watch*>> m_cells;
    std::vector<Entry> m_entries;
    // Whether an entry was marked leaving since the list was last compacted.
    bool m_leaving = false;
    // The flying items, visited every update wherever their player went.
    std::vector<Watch*> m_flying;
    // Where the next update goes on refiling from the items' render components.
    std::size_t m_sweep = 0;
    std::vector<Candidate> m_candidates;
    // One bit per listed item, set for those this update visits, and the same as a list.
    std::vector<std::uint64_t> m_nearBits;
    std::vector<std::size_t> m_near;
};

// Registers DroppedHandler into the current scope.
void exportDroppedHandler();

}  // namespace vd
