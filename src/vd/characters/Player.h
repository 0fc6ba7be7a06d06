#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "util/Timer.h"
#include "vd/characters/CharacterInfo.h"
#include "vd/foundation/Event.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/foundation/Vec3.h"
#include "vd/items/GrabbedItem.h"
#include "vd/items/ItemUser.h"
#include "vd/network/NetworkId.h"

namespace vd {

class ContentStash;
class DataStream;
class Entity;
class EntityManager;
class Item;
class ToolComponent;
struct Substitution;

enum PlayMode : std::int32_t {
    Easy = 0,
    Normal = 1,
    Hardcore = 2,
    Creative = 3,
};

// One person playing: the local player, the host's own, or one who joined.
class Player : public ItemUser, public boost::enable_shared_from_this<Player> {
public:
    using WorldUidMap = util::Map<std::uint32_t, std::uint32_t>;
    using Writers = util::Map<std::string, boost::python::object>;

    static constexpr std::uint32_t NO_UID = 0xFFFFFFFF;
    // Worlds a character may carry a record of; a peer that claims more is refused.
    static constexpr std::uint32_t MAX_WORLD_RECORDS = 1024;
    // What one character from a peer may cost the host: the bytes of its character message
    // and the entities reading it builds (its own and those of its items). A character over
    // either is refused, and nothing it built stays.
    static constexpr std::size_t MAX_CHARACTER_BYTES = 1u << 20;
    static constexpr std::uint32_t MAX_CHARACTER_ENTITIES = 1024;

    Player();
    ~Player();

    // "characters"/<name>".cpf"; empty when the name is no plain file name.
    boost::filesystem::path getPath() const;

    // Makes the player's entity from the "player" content and the body's components
    // (entity id 0: a new player id), or adds those components to the entity it has.
    // Throws BasicException when the body or the "player" content is unknown.
    void setup(const boost::shared_ptr<ContentStash>& contentStash,
               const boost::shared_ptr<EntityManager>& entityManager, std::uint32_t entityId);
    // The character file's body up to its script blocks: the record, the play mode, the
    // world uids and the entity. Throws FileReadError, telling why in its content info and
    // logging nothing, for counts or names over their caps or that the stream cannot hold,
    // or a character building more than MAX_CHARACTER_ENTITIES; what it built is destroyed
    // then. The stats stay the body's own, with what the gear and talents read give them;
    // the toolbar refers only to items the character holds or to their contents.
    void read(DataStream& stream, const boost::shared_ptr<ContentStash>& contentStash,
              const boost::shared_ptr<EntityManager>& entityManager);
    // Writes the character file with one block per writer. A name that would leave the
    // characters folder writes nothing and logs why.
    void save(std::uint32_t worldUid, const boost::shared_ptr<ContentStash>& contentStash, const Writers& writers);
    // The same file with the given entity save form in place of the entity's own: a guest
    // saves what its host last saved of it.
    void save(const Writers& writers, const DataStream& entityForm);
    // The entity's save form as the character file holds it (skills inactive, no light),
    // content by name; nothing without an entity.
    void writeEntity(DataStream& stream);
    // Customizations a record may hold in this game: bounded by the customization kinds the
    // contents register.
    static std::uint32_t customizationLimit(ContentStash& contentStash);
    // Drops, with one WARN, the customizations whose content is no customization kind or whose
    // group no kind or slot of the body has.
    void keepKnownCustomizations(ContentStash& contentStash);
    // Reads only the character record of the file, then makes the entity.
    void loadInfo(const boost::shared_ptr<ContentStash>& contentStash,
                  const boost::shared_ptr<EntityManager>& entityManager, const boost::filesystem::path& playerPath);

    // The tool's power, or what a listener of the entity's "tool_power" event makes of it
    // (not below 0).
    std::int32_t getToolPower(const boost::shared_ptr<ToolComponent>& tool) const;
    // The stat "reach" (0 without one) plus the tool's reach, truncated, or what a listener
    // of the entity's "tool_reach" event makes of it (not below 0).
    std::int32_t getToolReach(const boost::shared_ptr<ToolComponent>& tool) const override;

    // True for an empty item; otherwise the gear must take it into that slot and the
    // equipment's category must be the slot's name. False without a gear.
    bool canEquip(const std::string& slot, const Item& item);
    // When canEquip: equips a non-empty item through the gear, which chooses the slot, or
    // unequips the slot for an empty one; item becomes what comes back.
    bool equip(const std::string& slot, Item& item);

    // The look from the body's substitutions and the chosen customizations, on the
    // entity's modular render component; nothing without one or without a body.
    void applyCustomizations(const boost::shared_ptr<ContentStash>& contentStash,
                             const boost::shared_ptr<EntityManager>& entityManager) override;
    // Each substitution in key order, preferring an image named for the player's body in
    // the folders and then beside the replacement, with the colour shift on its part.
    void applySubstitutions(const util::Map<std::string, Substitution>& substitutions, const Vector3& hsv,
                            const std::vector<std::string>& paths) override;

    // "<stem>_<body><ext>" in the first of the folders, then beside the replacement, that has
    // it; the replacement itself when none has.
    static std::string bodyImage(const std::string& replacement, const std::string& body,
                                 const std::vector<std::string>& paths);

    // ---- what items see of the player ----
    const boost::shared_ptr<Entity>& getEntity() const override { return entity; }
    GrabbedItem& getGrabbed() override { return grabbed; }
    Event& getGrabbedChange() override { return onGrabbedChange; }
    std::uint32_t getCombatLevel() const override;
    boost::shared_ptr<ToolbarTalent> findTalent(const std::string& name) const override;

    // The entities of the items the player holds, and of those they hold in turn: its bags
    // and their slots, its reserves, its gear and the cursor. Not the toolbar's references.
    std::vector<boost::shared_ptr<Entity>> heldEntities() const;
    // Destroys the player's entity and every entity it holds; for a player that leaves.
    void destroyEntities();

    // The part of the realm the player sees, centred on its entity.
    PixelRect getViewport() const;

private:
    void write(const Writers& writers, const DataStream* entityForm);

public:
    // The peer that owns this player.
    NetworkId networkId;
    boost::shared_ptr<Entity> entity;
    CharacterInfo info;
    GrabbedItem grabbed;
    // The player's slot in the world it is in; none until it has spawned.
    std::uint32_t uid = NO_UID;
    // World uid to the player's uid in that world.
    WorldUidMap worldUids;
    util::Timer useTimer;
    PlayMode playMode = Normal;
    bool flipPlacedItems = false;
    PixelVector viewportSize;
    // (player, previous grabbed item, current grabbed item)
    Event onGrabbedChange;
};

typedef std::vector<boost::shared_ptr<Player>> PlayerList;

// Registers GrabbedItem, GrabbedItemLocation, PlayMode, CustomizationInfo,
// CharacterInfo, CustomizationInfoList and Player into the current scope.
void exportPlayer();
// Registers PlayerList into the current scope.
void exportPlayerList();

}  // namespace vd
