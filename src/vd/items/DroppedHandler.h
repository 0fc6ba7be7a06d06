#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/AddressLess.h"
#include "util/Map.h"
#include "vd/foundation/Vec2.h"

namespace vd {

class DroppedComponent;
class DroppedRealm;
class Entity;
class GameManager;
class InventoryComponent;
class Item;
class ItemUser;

// The dropped items of one realm: makes them, and on the host flies each ready one to the
// nearest player within 88 pixels whose inventory can take it, and collects it there.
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
    // A player that can take items, with its body's centre as it is for this update.
    struct Candidate {
        boost::shared_ptr<ItemUser> player;
        Vector center;
        InventoryComponent* inventory;
    };

    boost::shared_ptr<Entity> chooseEntity(const Item& item, bool unique);
    // Asks for the lines the update will read of the ready items some places ahead.
    void prefetchAhead(std::size_t index, std::uint64_t now) const;
    // getClosestPlayer over players looked up once per update.
    boost::shared_ptr<ItemUser> getClosestCandidate(const std::vector<Candidate>& candidates,
                                                  const boost::shared_ptr<Entity>& item, const Vector& position,
                                                  float width) const;

    // One dropped item in the order of dropping, with what its delay test reads, so that a
    // waiting item costs that test alone. Whether it flies to a player is kept here too:
    // only this handler sets a target, and a free item then costs no read of its component.
    struct Entry {
        boost::shared_ptr<Entity> entity;
        boost::shared_ptr<DroppedComponent> component;
        // Where its render component kept its position (with the sprite's origin beside
        // it) and its frame when it was dropped: hints for asking for those lines ahead,
        // never read, so that one gone stale does no harm.
        const void* position;
        const void* frame;
        std::uint64_t start;
        std::uint32_t delay;
        bool leaving;
        bool targeted;
    };

    boost::shared_ptr<GameManager> m_game;
    boost::weak_ptr<DroppedRealm> m_realm;
    DroppedMap m_dropped;
    std::vector<Entry> m_entries;
    std::vector<Candidate> m_candidates;
};

// Registers DroppedHandler into the current scope.
void exportDroppedHandler();

}  // namespace vd
