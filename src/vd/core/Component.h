#pragma once

#include <cstdint>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/python/object_fwd.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace vd {

class DataStream;
class Entity;

// A piece of an entity's state. Always owned through shared pointers. A new component
// is dirty until its first clean, so the next replication sends it.
class Component : public boost::enable_shared_from_this<Component> {
public:
    Component() = default;
    // Engine components copy their parent and dirty flag with the rest of their state.
    Component(const Component& other);
    Component& operator=(const Component&) = delete;
    virtual ~Component();

    virtual std::string getType() const = 0;
    virtual std::uint16_t getCid() const = 0;
    virtual std::uint16_t getVersion() const = 0;
    virtual void update(std::uint32_t frameTime);
    virtual void destroy();
    // On the host only, once per change: saves the previous step's state and tells the
    // entity, which replication reads.
    virtual void dirty();
    virtual bool isDirty();
    virtual void fullDirty();
    virtual void clean();
    virtual void pack(DataStream& stream);
    virtual void unpack(DataStream& stream);
    virtual void write(DataStream& stream);
    virtual void read(DataStream& stream, std::uint16_t version);
    virtual void save(std::uint32_t step);
    virtual void restore(std::uint32_t step);
    virtual bool validate();
    // self is this component's script object, the one the assignment is made on.
    virtual void __setattr__(const boost::python::object& self, const std::string& name,
                             const boost::python::object& value);

    // Empty when the component is attached to nothing or its entity is gone.
    boost::shared_ptr<Entity> getParent() const;
    // The parent without a reference of its own, null once it is gone: taking one is an
    // atomic count change, which keeps the processor from overlapping the reads around it.
    Entity* getParentPointer() const { return m_parent.expired() ? nullptr : m_parentObject; }
    // The entity keeps only a weak reference here, so the pair forms no cycle.
    void setParent(const boost::weak_ptr<Entity>& parent)
    {
        m_parent = parent;
        m_parentObject = parent.lock().get();
    }

    // The state flag alone, for the engine's own kinds and their tests.
    bool getDirtyFlag() const { return m_dirty; }
    // While frozen, dirty does nothing: a restore's own changes are no news to peers.
    bool isFrozen() const { return m_frozen; }

protected:
    void setDirtyFlag(bool dirty) { m_dirty = dirty; }
    void setFrozen(bool frozen) { m_frozen = frozen; }

private:
    boost::weak_ptr<Entity> m_parent;
    Entity* m_parentObject = nullptr;
    bool m_dirty = true;
    bool m_frozen = false;
};

// Makes a component of a kind from its definition object, attaches it to the entity
// and returns it; empty when nothing was made.
using ComponentFactory = boost::function<boost::shared_ptr<Component>(
    boost::shared_ptr<Entity>, const std::string&, boost::python::object)>;

// Component, ComponentMap, ComponentFactory and the conversions of component pointers;
// ComponentDefinition is registered first (exportComponentDefinition).
void exportComponent();

}  // namespace vd
