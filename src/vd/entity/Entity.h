#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/python/list.hpp>
#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/Map.h"
#include "util/UnorderedSet.h"
#include "vd/foundation/CallbackList.h"
#include "vd/foundation/Event.h"
#include "vd/foundation/Vec2.h"

namespace vd {

class ChangedEntities;
class Component;
class Content;
class DataStream;
class Entity;
class PositionHolder;
// Both lie on higher floors: named here, never included.
class Realm;
class RenderComponent;

// Two entities are the same entity when their ids are equal.
struct EntityCompare {
    bool operator()(const boost::shared_ptr<Entity>& a, const boost::shared_ptr<Entity>& b) const;
};

// Hashes by id, so that entities equal by EntityCompare share a bucket.
struct EntityHash {
    std::size_t operator()(const boost::shared_ptr<Entity>& entity) const;
};

// Orders entities by id.
struct EntityIdLess {
    bool operator()(const boost::shared_ptr<Entity>& a, const boost::shared_ptr<Entity>& b) const;
};

using EntitySet = util::UnorderedSet<boost::shared_ptr<Entity>, EntityCompare, EntityHash>;

// One thing of the game world, made of components kept by key and by type id. It holds
// no game state of its own beyond its name, id and content. Always held through shared
// pointers; the entity manager owns the entities of the game.
class Entity : public boost::enable_shared_from_this<Entity> {
public:
    using ComponentMap = util::Map<std::string, boost::shared_ptr<Component>>;
    using ComponentIdMap = util::Map<std::uint16_t, boost::shared_ptr<Component>>;
    using DirtySet = util::UnorderedSet<std::uint16_t>;
    // Told (entity, unload) when the entity is destroyed. Told once: no room inside.
    using DestroyListeners = InlineCallbackList<0, const boost::shared_ptr<Entity>&, bool>;

    // The save form stores the count of components in one byte.
    static constexpr std::size_t MAX_COMPONENTS = 255;

    Entity(const std::string& name, std::uint32_t id, boost::shared_ptr<Content> content);
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;
    // Calls destroy on every component, in key order.
    ~Entity();

    std::uint32_t getId() const { return m_id; }
    bool isContentEntity() const { return m_id == 0; }
    const std::string& getName() const { return m_name; }
    void setName(const std::string& name) { m_name = name; }
    const boost::shared_ptr<Content>& getContent() const { return m_content; }

    bool has(const std::string& key) const { return m_components.count(key) > 0; }
    bool has(std::uint16_t cid) const { return m_componentsById.count(cid) > 0; }
    // A missing key or type id raises util::KeyError carrying it.
    boost::shared_ptr<Component> get(const std::string& key) const { return m_components.get(key); }
    boost::shared_ptr<Component> get(std::uint16_t cid) const { return m_componentsById.get(cid); }

    // The component of T's type id (T::CID) when it is a T; otherwise empty.
    template <class T>
    boost::shared_ptr<T> getComponent() const
    {
        auto found = m_componentsById.find(T::CID);
        if (found == m_componentsById.end()) {
            return boost::shared_ptr<T>();
        }
        return boost::dynamic_pointer_cast<T>(found->second);
    }

    // Stores the component under its key and its type id, replacing what was there, and
    // marks its type id dirty. Refused, with an ERROR record, when it would be the
    // entity's 256th component.
    void add(const boost::shared_ptr<Component>& component);
    // add, then remembers the component as the entity's render component. A template, so
    // that the render component's header stays where its floor is.
    template <class Render>
    void addRender(const boost::shared_ptr<Render>& render)
    {
        // Held: the maps may hold the last reference to the one it replaces.
        const boost::shared_ptr<RenderComponent> previous = m_render;
        add(render);
        if (render && has(render->getType()) && get(render->getType()) == render) {
            m_render = render;
            m_position = render.get();
            // It may have changed before it was ours.
            if (render->hasChanged()) {
                noteChange();
            }
            // Whoever follows the entity's picture (indexes, handlers) learns of the new one.
            if (previous && previous.get() != render.get()) {
                Render::tellReplaced(*previous, *render);
            }
        }
    }
    // Nothing happens for a key the entity lacks.
    void remove(const std::string& key);
    void remove(const boost::shared_ptr<Component>& component);
    // By reference: a copy's two atomic count changes were a large part of moving a body.
    const boost::shared_ptr<RenderComponent>& getRender() const { return m_render; }

    // The render component's position; (0, 0) without one.
    const Vector& getPosition() const;
    // Moves the render component, x wrapped by the realm's width; nothing without one.
    void setPosition(const Vector& position);
    // setPosition, and the physics component's previous position too.
    void setInitialPosition(const Vector& position);

    boost::shared_ptr<Realm> realm() const { return m_realm.lock(); }
    bool hasRealm() const { return !m_realm.expired(); }
    // realm() == realm for a live realm, without taking a reference: walks over every
    // entity ask it of each.
    bool isIn(const boost::shared_ptr<Realm>& realm) const
    {
        return !m_realm.owner_before(realm) && !realm.owner_before(m_realm);
    }
    // A realm's size never changes: its width is taken here, where the realm's class is
    // known, so that this floor needs no header of the world's.
    template <class R>
    void setRealm(const boost::shared_ptr<R>& realm)
    {
        m_realm = realm;
        m_loopWidth = realm ? static_cast<std::uint32_t>(realm->getRealmSize().width) : 0;
    }
    // The realm's width in pixels; 0 without a realm.
    std::uint32_t loopWidth() const;
    int layer() const { return m_layer; }
    void setLayer(int layer) { m_layer = layer; }

    // Once only: sets the flag and tells the native listeners, then onDestroyed.
    void destroy(bool unload = false);
    bool isDestroyed() const { return m_destroyed; }
    // Destroyed for an unload: the entity lives on in its region's file under its id.
    bool isUnloaded() const { return m_unloaded; }
    DestroyListeners& getDestroyListeners() { return m_destroyListeners; }
    Event& getOnDestroyed() { return m_onDestroyed; }

    // Definitions of components added after the entity was built.
    boost::python::list& getDefinitions() { return m_definitions; }
    void addDefinition(const boost::python::object& definition) { m_definitions.append(definition); }
    // Drops every definition of the key (letter case ignored), then the component.
    void removeDefinition(const std::string& key);

    ComponentMap& getComponents() { return m_components; }
    const ComponentMap& getComponents() const { return m_components; }
    const ComponentIdMap& getComponentsById() const { return m_componentsById; }

    // ---- dirty tracking and the stream forms ----
    void markDirty(std::uint16_t cid)
    {
        m_dirty.insert(cid);
        noteChange();
    }
    const DirtySet& getDirty() const { return m_dirty; }
    // Lists the entity with its manager's changed entities, if it is not listed yet.
    void noteChange()
    {
        if (m_changes && m_changeSlot == NOT_LISTED) {
            listChange();
        }
    }
    // Empties the dirty set, then cleans every component in key order.
    void clean();
    // Save form: name, count, then per component (key order) a partition of key, version
    // and state.
    void write(DataStream& stream);
    // Reads a save form into the components the entity has; never adds or removes one.
    // Records of the keys passed over are skipped: those components keep their state.
    void read(DataStream& stream, const std::vector<std::string>& passedOver = {});
    // Full network form: count, then per component (type id order) a partition of type id
    // and state; marks every component fullDirty.
    void pack(DataStream& stream);
    // Change form of the given type ids; ids the entity lacks are left out with an ERROR.
    void packComponents(const DirtySet& cids, DataStream& stream);
    // Takes one component's network form from the stream.
    using UnpackComponent = void (*)(Component& component, DataStream& stream);
    // Reads either network form into the components the entity has, each through `read`
    // (by default its own unpack). A component whose unpack raises a script error costs
    // only itself: it is logged, its partition stepped over, and its type id returned among
    // the failed ones. One that closes the partition read for it leaves nothing after it
    // to be found: StreamOutOfStep is raised.
    std::vector<std::uint16_t> unpack(DataStream& stream, UnpackComponent read = nullptr);

    // <Class(id=300, contentId=12, name='tree')>, with the given script class name.
    std::string repr(const std::string& className = "Entity") const;

private:
    friend class ChangedEntities;
    static constexpr std::uint32_t NOT_LISTED = 0xFFFFFFFF;

    void listChange();

    DestroyListeners m_destroyListeners;
    Event m_onDestroyed;
    std::string m_name;
    std::uint32_t m_id;
    boost::shared_ptr<Content> m_content;
    ComponentMap m_components;
    ComponentIdMap m_componentsById;
    // On the render component's line: updates over many entities ask both.
    bool m_destroyed = false;
    bool m_unloaded = false;
    boost::shared_ptr<RenderComponent> m_render;
    // The render component, as the holder of the position.
    PositionHolder* m_position = nullptr;
    // Beside the position: a body's step reads the realm's width with it.
    boost::weak_ptr<Realm> m_realm;
    std::uint32_t m_loopWidth = 0;
    DirtySet m_dirty;
    // The list of the manager it is filed with, and its entry there.
    ChangedEntities* m_changes = nullptr;
    std::uint32_t m_changeSlot = NOT_LISTED;
    boost::python::list m_definitions;
    int m_layer = 0;
};

// Entity and EntitySet.
void exportEntity();

}  // namespace vd
