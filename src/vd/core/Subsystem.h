#pragma once

#include <cstdint>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/python/object_fwd.hpp>
#include <boost/shared_ptr.hpp>

namespace vd {

class Entity;

// An engine system that owns kinds of components: it makes them from definitions, learns
// of entities that join or leave, updates its components and forgets everything on clear.
// Always held through shared pointers.
class Subsystem : public boost::enable_shared_from_this<Subsystem> {
public:
    Subsystem() = default;
    Subsystem(const Subsystem&) = delete;
    Subsystem& operator=(const Subsystem&) = delete;
    virtual ~Subsystem() = default;

    // Each does nothing unless a subclass gives it a body.
    // Makes the component of the key from the definition and sees it attached.
    virtual void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition)
    {
    }
    virtual void add(boost::shared_ptr<Entity> entity) {}
    virtual void remove(boost::shared_ptr<Entity> entity) {}
    virtual void update(std::uint32_t frameTime) {}
    virtual void clear() {}
    // self is this subsystem's script object, the one the assignment is made on.
    virtual void __setattr__(const boost::python::object& self, const std::string& name,
                             const boost::python::object& value);
};

// The registry key of a subsystem class that is looked up by class; each such class
// gives its key beside itself.
template <class T>
struct SubsystemKey;

// Registers Subsystem into the current scope.
void exportSubsystem();

}  // namespace vd
