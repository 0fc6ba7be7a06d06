#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/AddressLess.h"
#include "util/Map.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/Vec2.h"
#include "vd/render/RenderComponent.h"

namespace vd {

class DroppedComponent;
class DroppedRealm;
class EntityManager;
class GameManager;
class InventoryComponent;
class Item;
class ItemUser;

// The dropped items of one realm: makes them, and on the host flies each ready one to the
// nearest player within 88 pixels whose inventory can take it, and collects it there.
// The items near a player are found through the realm's index of its dropped layer, and
// each is tested on the centre kept from its moves: an update reads further only those
// within reach and the flying ones.
class DroppedHandler {
public:
    // By address: scripts hand in the same entity under other owners.
    using DroppedMap = util::Map<boost::shared_ptr<Entity>, boost::shared_ptr<DroppedComponent>, util::AddressLess>;
    using PlayerList = std::vector<boost::shared_ptr<ItemUser>>;
    // Plays a sound file locally at a volume in percent.
    using SoundPlayer = std::function<void(const std::string& path, std::uint32_t volume)>;

    static constexpr float REACH = 88.f;
    static constexpr float COLLECT_DISTANCE = 5.f;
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
    // A player that can take items, with its body's centre as it is for this search.
    struct Candidate {
        boost::shared_ptr<ItemUser> player;
        Vector center;
        InventoryComponent* inventory;
    };

    // Each listed entity's place in m_entries and its centre as its moves keep it, in an open
    // table by address: an update looks up every item of the index's cells near a player,
    // and one line read per item tells whether it is within reach.
    class Places {
    public:
        struct Slot {
            const Entity* entity;
            std::size_t place;
            Vector center;
        };
        // The entity's slot, null when it is not listed; valid until the next set or clear.
        Slot* find(const Entity* entity);
        const Slot* find(const Entity* entity) const;
        // Adds the entity or moves it to the place.
        void set(const Entity* entity, std::size_t place, const Vector& center);
        // Forgets every entity; the storage stays.
        void clear();

    private:
        std::size_t slotOf(const Entity* entity) const;
        // A power of two, at most half used; a null entity marks a free slot.
        std::vector<Slot> m_slots;
        std::size_t m_used = 0;
    };

    // One dropped item in the order of dropping, with what its delay test reads. Whether it
    // flies to a player is kept here too: only this handler sets a target, and a free item
    // then costs no read of its component.
    struct Entry {
        boost::shared_ptr<Entity> entity;
        boost::shared_ptr<DroppedComponent> component;
        Entity::DestroyListeners::Handle destroyed;
        // The render component when dropped, whose moves keep the centre.
        const RenderComponent* render;
        RenderComponent::MoveListeners::Handle moved;
        std::uint64_t start;
        std::uint32_t delay;
        bool leaving;
        bool targeted;
    };

    boost::shared_ptr<Entity> chooseEntity(const Item& item, bool unique);
    // The players with a body and an inventory, their bodies looked up once.
    static void gatherCandidates(const PlayerList& players, std::vector<Candidate>& candidates);
    boost::shared_ptr<ItemUser> getClosestCandidate(const std::vector<Candidate>& candidates,
                                                  const boost::shared_ptr<Entity>& item, const Vector& position,
                                                  float width) const;
    // One step of pick-up for the listed item.
    void updateItem(std::size_t index, const std::vector<Candidate>& candidates, EntityManager& entities, float width,
                    float step, std::uint64_t now);
    // Marks the listed items within reach of a candidate, found in the realm's index.
    void markNearby(const DroppedRealm& realm, float width);
    void markListed(const Entity* entity);
    // Takes the entries marked leaving out of the list, and what they leave behind.
    void compact(DroppedRealm& realm, EntityManager& entities);
    static void handleDestroyed(void* context, const boost::shared_ptr<Entity>& entity, bool unload);
    static void handleMoved(void* context, RenderComponent& render, const Rect& before, const Rect& after);

    boost::shared_ptr<GameManager> m_game;
    boost::weak_ptr<DroppedRealm> m_realm;
    DroppedMap m_dropped;
    std::vector<Entry> m_entries;
    // Each listed entity's place in m_entries.
    Places m_places;
    // Whether an entry was marked leaving since the list was last compacted.
    bool m_leaving = false;
    // The items flying at the end of the last update, visited wherever their player went.
    std::vector<const Entity*> m_flying;
    std::vector<Candidate> m_candidates;
    // One bit per listed item, set for those this update visits, and the same as a list.
    std::vector<std::uint64_t> m_nearBits;
    std::vector<std::size_t> m_near;
    // Each cell within reach of a candidate, with the candidate's place in m_candidates.
    std::vector<std::pair<int, std::size_t>> m_reaching;
};

// Registers DroppedHandler into the current scope.
void exportDroppedHandler();

}  // namespace vd
