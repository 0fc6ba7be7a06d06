#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <boost/shared_ptr.hpp>

#include "vd/foundation/Vec2.h"
#include "vd/network/NetworkId.h"
#include "vd/terrain/LayerType.h"
#include "vd/world/RefusalLimiter.h"
#include "vd/world/UseRateLimiter.h"

namespace vd {

class DataStream;
class Entity;
class GameManager;
class Item;
class LayerManager;
class Realm;
class NetworkManager;
class Player;
class Server;
class ToolItem;
class InventoryComponent;
class ToolbarComponent;
class CombatComponent;
struct Tool;

// The host's side of every item request a player sends: the cursor's exchanges with
// containers, equipping, interaction, skills and item use. Registered on the server
// connection while it lives, when the process hosts. Main thread only.
class ItemCommunication {
public:
    explicit ItemCommunication(boost::shared_ptr<GameManager> game);
    ~ItemCommunication();
    ItemCommunication(const ItemCommunication&) = delete;
    ItemCommunication& operator=(const ItemCommunication&) = delete;

    // Puts the grabbed item back where it came from; what has no place left stays on the
    // cursor or, from a reserve, drops at the player.
    void returnGrabbedItem(const boost::shared_ptr<Player>& player);
    // Whether one unit of the slot item may join what the cursor holds.
    bool canSplitOnto(const boost::shared_ptr<Player>& player, const Item& slotItem) const;
    // One unit less on the cursor, announced.
    void decrementGrabbed(const boost::shared_ptr<Player>& player);

    // The use's time and looks: the weapon hook, the use timer, the arm's swing. The same
    // on host and client; it touches no texture without a window.
    void useWeapon(const boost::shared_ptr<Player>& player, const boost::shared_ptr<Entity>& itemEntity,
                   const Vector& target, std::uint16_t index, std::int32_t side, const ToolItem& item);
    // Uses the skill of the tool item; true when it was used.
    bool useItem(const boost::shared_ptr<Player>& player, const Vector& target, const ToolItem& item,
                 std::uint16_t index, std::int32_t side, const Tool& entry);

    // Whether the tile item may become a tile at the target; changes nothing.
    bool placeItem(const boost::shared_ptr<Player>& player, const boost::shared_ptr<Entity>& itemEntity,
                   const boost::shared_ptr<LayerManager>& layers, LayerType layer, const Vector& target);

    void handleUse(const NetworkId& sender, DataStream& stream);
    void handleDropGrab(const NetworkId& sender, DataStream& stream);
    void handleInteract(const NetworkId& sender, DataStream& stream);
    void handleReturnGrab(const NetworkId& sender, DataStream& stream);
    void handleSwapWithGrab(const NetworkId& sender, DataStream& stream);
    void handleSplit(const NetworkId& sender, DataStream& stream);
    void handleInventoryEquip(const NetworkId& sender, DataStream& stream);
    void handleUnequip(const NetworkId& sender, DataStream& stream);
    void handleInventoryClose(const NetworkId& sender, DataStream& stream);
    void handlePurchaseSkill(const NetworkId& sender, DataStream& stream);

    // The peer's connection ended: the account of its refused requests goes with it.
    void forget(const NetworkId& peer) { m_refusals.forget(peer); }
    // Whether the peer was cut off for its refused requests.
    bool isCutOff(const NetworkId& peer) const { return m_refusals.isCutOff(peer); }
    // The one way the host refuses a peer's requests, the replication's too.
    RefusalLimiter& refusals() const { return m_refusals; }

private:
    // The player of the peer; empty, and counted as a refusal, for a peer without one, and
    // empty for a peer cut off.
    boost::shared_ptr<Player> sender(const NetworkId& id);
    // "Item request of <name> refused: " and the parts, refused through the limiter; the
    // string parts are the peer's own and enter escaped and cut.
    template <class... Parts> void refused(const Player& player, const Parts&... parts) const;
    // The same for a request an honest client sends: it never counts toward the cut-off.
    template <class... Parts> void declined(const Player& player, const Parts&... parts) const;
    void disconnect(const NetworkId& peer) const;
    // An ITEM_USE once read and checked: who uses which entry, on what.
    struct Use {
        boost::shared_ptr<Player> player;
        boost::shared_ptr<Realm> realm;
        boost::shared_ptr<InventoryComponent> inventory;
        boost::shared_ptr<ToolbarComponent> toolbar;
        boost::shared_ptr<CombatComponent> combat;
        std::uint16_t index = 0;
        Vector target;
        // 0 and 1 the toolbar entry's two slots, 2 the cursor.
        std::uint8_t side = 0;
        bool wall = false;
        bool flip = false;
        // The host's own player.
        bool local = false;
    };
    // The item the use takes; none while the player may not use one (paced, empty,
    // dead, casting, cooling down).
    std::optional<ToolItem> usedItem(const Use& use);
    // What the item does: a skill, or the weapon's swing, harvest, a tile, a placement and
    // the item's script "use" event; then its cooldown.
    void applyUse(const Use& use, const ToolItem& item);
    // The item's "use" event with what its script may ask back (pieces to take, cancel);
    // true when the script cancelled the use.
    bool raiseUse(const Use& use, const ToolItem& item);
    // The entity a request names when the sender may act on it: its own, or a container
    // of its realm within its reach (anywhere in its realm when reach is not needed).
    // Empty, with a WARN naming the player and the field, otherwise.
    boost::shared_ptr<Entity> allowedEntity(const boost::shared_ptr<Player>& player, std::uint32_t id,
                                            const char* field, bool needReach) const;
    void swapBag(const boost::shared_ptr<Player>& player, DataStream& stream);
    void swapBagSlot(const boost::shared_ptr<Player>& player, DataStream& stream);
    void swapGear(const boost::shared_ptr<Player>& player, DataStream& stream);
    void swapSkill(const boost::shared_ptr<Player>& player, DataStream& stream);
    void swapToolbar(const boost::shared_ptr<Player>& player, DataStream& stream);
    // False when the reserve named by the stream is invalid (logged with the line given).
    bool swapReserve(const boost::shared_ptr<Player>& player, DataStream& stream);
    void splitBag(const boost::shared_ptr<Player>& player, DataStream& stream);
    void splitGear(const boost::shared_ptr<Player>& player, DataStream& stream);
    bool splitReserve(const boost::shared_ptr<Player>& player, DataStream& stream);
    // What a tool does at the target: hit a placed entity, harvest one, or damage a tile.
    void harvest(const boost::shared_ptr<Player>& player, const boost::shared_ptr<Realm>& realm,
                 const boost::shared_ptr<Entity>& itemEntity, const ToolItem& item, const Vector& target,
                 LayerType layer);
    // Drops the item at the player's centre.
    void dropAt(const boost::shared_ptr<Player>& player, const Item& item, float upward) const;

    boost::shared_ptr<GameManager> m_game;
    std::shared_ptr<NetworkManager> m_network;
    std::weak_ptr<Server> m_server;
    bool m_registered = false;
    // Players whose uses are being held back for coming too fast: logged once per stretch.
    std::set<const Player*> m_throttled;
    UseRateLimiter m_useRate;
    // Every refused request of a peer goes through here, so that its records are bounded and
    // a peer that keeps being refused is cut off.
    mutable RefusalLimiter m_refusals;
};

}  // namespace vd
