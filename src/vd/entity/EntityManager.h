#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/bimap.hpp>
#include <boost/python/list.hpp>
#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/Map.h"
#include "util/UnorderedSet.h"
#include "vd/entity/ChangedEntities.h"

namespace vd {

class Component;
class Content;
class ContentStash;
class DataStream;
class Entity;
class NetworkManager;
class Realm;
class Subsystem;

// What a content file declares: its name, its component definitions and two hooks.
struct ContentData {
    ContentData();

    std::string name;
    boost::python::list components;
    boost::python::object onCreate;
    boost::python::object onDestroy;
    // The line of its content file that declared it; 0 when unknown.
    int line = 0;
};

// The single owner of every entity of the running game: hands out ids, builds entities
// from content, creates and removes components through the system of each component key,
// removes flagged entities, keeps unloaded entities' ids reserved, and keeps the journal
// the host replicates from. Main thread only.
class EntityManager {
public:
    using EntityMap = util::Map<std::uint32_t, boost::shared_ptr<Entity>>;
    using IdSet = util::UnorderedSet<std::uint32_t>;
    using CidSet = util::UnorderedSet<std::uint16_t>;
    using ComponentTypes = boost::bimap<std::uint16_t, std::string>;

    static constexpr std::uint32_t FIRST_ENTITY_ID = 255;
    static constexpr std::uint32_t FIRST_PLAYER_ID = 1;
    // The state code tells players by an id below FIRST_ENTITY_ID.
    static constexpr std::uint32_t LAST_PLAYER_ID = FIRST_ENTITY_ID - 1;
    static constexpr std::uint16_t LAST_BUILTIN_CID = 1000;
    static constexpr std::uint32_t NO_ID = 0xFFFFFFFFu;

    EntityManager(boost::shared_ptr<ContentStash> contentStash, std::shared_ptr<NetworkManager> network);
    ~EntityManager();
    EntityManager(const EntityManager&) = delete;
    EntityManager& operator=(const EntityManager&) = delete;

    // Until then the per-frame update does nothing. A world's start calls it, so a host
    // purges what the game destroys whether or not a script did.
    void initialize() { m_initialized = true; }
    bool isInitialized() const { return m_initialized; }

    // ---- entities ----
    // Host only: a script's call on a client is refused with an ERROR and a BasicException.
    boost::shared_ptr<Entity> createEntity(const boost::shared_ptr<Content>& content);
    // Host only (the caller's duty): an entity of the "player" content with the next player
    // id not in use, the extra definitions first. Player ids wrap inside 1..LAST_PLAYER_ID;
    // with all of them in use it is refused with an ERROR and a BasicException.
    boost::shared_ptr<Entity> createPlayer(const boost::shared_ptr<Content>& player,
                                           const boost::python::list& definitions);
    // Empty for an id that is not a key or only reserved.
    boost::shared_ptr<Entity> get(std::uint32_t id) const;
    void destroy(const boost::shared_ptr<Entity>& entity);
    // The entity leaves its components' systems at once, with no content hook; the next
    // update on the host drops it but keeps its id reserved, unless an entity loaded again
    // under the id has taken its place by then.
    void unload(std::uint32_t id);
    // Host only: runs the destroy of each entity flagged destroyed; one flagged for an
    // unload is unloaded instead.
    void update(std::uint32_t frameTime = 0);
    void reset();
    void writeIds(DataStream& stream) const;
    void readIds(DataStream& stream);

    // ---- a bound on what reading outside input builds ----
    // While a budget is open, every entity the manager builds (content prototypes aside) is
    // kept in it; building one more than its limit raises FileReadError instead, so that
    // the reader of that input refuses it. Budgets nest; the innermost counts.
    class Budget {
    public:
        Budget(EntityManager& manager, std::uint32_t limit);
        ~Budget();
        Budget(const Budget&) = delete;
        Budget& operator=(const Budget&) = delete;

        // The entities built while it was open, oldest first.
        const std::vector<boost::weak_ptr<Entity>>& made() const { return m_made; }
        // Whether a build was refused for the limit.
        bool exceeded() const { return m_exceeded; }

    private:
        friend class EntityManager;
        EntityManager& m_manager;
        Budget* m_outer;
        std::uint32_t m_limit;
        bool m_exceeded = false;
        std::vector<boost::weak_ptr<Entity>> m_made;
    };

    // ---- building from content ----
    // Runs the content's file and stores what it declares. A file that fails or declares
    // nothing is refused with an ERROR and a BasicException.
    void loadContentComponents(const boost::shared_ptr<Content>& content);
    boost::shared_ptr<Content> associate(const boost::python::object& contentObject);
    boost::shared_ptr<Entity> buildEntity(std::uint32_t id, const boost::shared_ptr<Content>& content,
                                          const boost::python::list& definitions);
    void createComponents(const boost::shared_ptr<Entity>& entity, const boost::python::list& definitions);
    boost::shared_ptr<Entity> getContentEntity(const boost::shared_ptr<Content>& content);
    // The content found by the stash under the name, plain or "package:name".
    boost::shared_ptr<Entity> getContentEntity(const std::string& contentName);
    util::Map<std::uint32_t, ContentData>& getContentData() { return m_contentData; }

    // ---- components of live entities ----
    void addComponent(const boost::shared_ptr<Entity>& entity, const boost::python::object& definition);
    void removeComponent(const boost::shared_ptr<Entity>& entity, const boost::shared_ptr<Component>& component);
    void reloadContentEntities(const boost::shared_ptr<Content>& content);

    // ---- component kinds ----
    void registerComponentSystem(const std::string& key, boost::shared_ptr<Subsystem> system);
    void unregisterComponentSystem(const boost::shared_ptr<Subsystem>& system);
    // The subsystem of a component key, or empty; never adds an entry.
    boost::shared_ptr<Subsystem> getComponentSystem(const std::string& key) const;
    void registerComponentType(std::uint16_t cid, const std::string& key, const boost::python::object& definition);
    std::uint16_t requestCid(const std::string& key, const boost::python::object& definition);
    bool hasDefinition(std::uint16_t cid) const;
    bool hasDefinition(const std::string& key) const;
    boost::python::object getDefinition(std::uint16_t cid) const;
    boost::python::object getDefinition(const std::string& key) const;
    // std::out_of_range for a key or id without a pair.
    std::uint16_t getComponentId(const std::string& key) const;
    std::string getComponentType(std::uint16_t cid) const;

    // ---- the replication journal (host), read and emptied by the state sender ----
    IdSet& getCreated() { return m_created; }
    IdSet& getDestroyed() { return m_destroyed; }
    // The realm each destroyed entity was in, so that its destruction reaches that realm's
    // players; the replication drops an entry with its id.
    util::Map<std::uint32_t, boost::weak_ptr<Realm>>& getDestroyedRealms() { return m_destroyedRealms; }
    util::Map<std::uint32_t, boost::python::list>& getAddedDefinitions() { return m_addedDefinitions; }
    util::Map<std::uint32_t, CidSet>& getRemovedComponents() { return m_removedComponents; }
    // The entities that may have been marked dirty or moved since the replication last let
    // them go; on a client they stay listed.
    ChangedEntities& getChanged() { return m_changed; }

    const EntityMap& getEntities() const { return m_entities; }
    const EntityMap& getContentEntities() const { return m_contentEntities; }

    // The id counters, shared by the process.
    static std::uint32_t getNextEntityId() { return s_nextEntityId; }
    static std::uint32_t getNextPlayerId() { return s_nextPlayerId; }

protected:
    // The first id of first..last from the counter on that is not a key of the entities,
    // wrapping at last, and the counter moved past it; NO_ID when every one is a key.
    std::uint32_t takeId(std::uint32_t& counter, std::uint32_t first, std::uint32_t last) const;

    static std::uint32_t s_nextEntityId;
    static std::uint32_t s_nextPlayerId;

private:
    // Rebuilds the content's components of one entity, keeping the state of old kinds.
    void rebuildEntity(const boost::shared_ptr<Entity>& entity, const std::vector<std::uint16_t>& oldKinds);
    bool isHost() const;
    // Tells the system of each of the entity's components that the entity is gone.
    void leaveSystems(const boost::shared_ptr<Entity>& entity);
    // Empties the entity's slot, which is filed with the changed list.
    void unfile(std::uint32_t id);
    // "The content brick of package brick (mods/brick/tiles/brick.ce, line 2)", as a modder
    // finds it.
    std::string contentPlace(const boost::shared_ptr<Entity>& entity) const;
    // One ERROR per file the entity's content could not open, each told once (VD_MISTAKE).
    void reportMissingFiles(const boost::shared_ptr<Entity>& entity, const std::vector<std::string>& files,
                            const std::string& consequence) const;

    bool m_initialized = false;
    Budget* m_budget = nullptr;
    boost::python::object m_mainNamespace;
    boost::shared_ptr<ContentStash> m_contentStash;
    std::shared_ptr<NetworkManager> m_network;
    util::Map<std::string, boost::shared_ptr<Subsystem>> m_componentSystems;
    EntityMap m_entities;
    EntityMap m_contentEntities;
    std::vector<boost::shared_ptr<Content>> m_loadingContent;
    // What each loading content file declared, with the line of the file that declared it.
    std::vector<std::pair<boost::python::object, int>> m_contentObjects;
    util::Map<std::uint32_t, ContentData> m_contentData;
    util::Map<std::uint32_t, boost::weak_ptr<Entity>> m_unloaded;
    IdSet m_created;
    IdSet m_destroyed;
    util::Map<std::uint32_t, boost::weak_ptr<Realm>> m_destroyedRealms;
    util::Map<std::uint32_t, boost::python::list> m_addedDefinitions;
    util::Map<std::uint32_t, CidSet> m_removedComponents;
    ChangedEntities m_changed;
    std::uint16_t m_nextCid = LAST_BUILTIN_CID;
    ComponentTypes m_componentTypes;
    util::Map<std::string, boost::python::object> m_definitionsByType;
    util::Map<std::uint16_t, boost::python::object> m_definitionsByCid;
};

// EntityManager, ContentData and ContentDataMap.
void exportEntityManager();

}  // namespace vd
