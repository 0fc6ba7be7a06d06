#pragma once

#include <cstdint>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

namespace vd {

class Entity;

// An engine system that owns kinds of components. Always held through shared pointers.
class Subsystem : public boost::enable_shared_from_this<Subsystem> {
public:
    virtual ~Subsystem() = default;

    virtual void create(boost::shared_ptr<Entity> entity, const std::string& key,
                        boost::python::object definition) = 0;
    virtual void add(boost::shared_ptr<Entity> entity) = 0;
    virtual void remove(boost::shared_ptr<Entity> entity) = 0;
    virtual void update(std::uint32_t frameTime) = 0;
    virtual void clear() = 0;
};

// Registers Subsystem into the current scope.
void exportSubsystem();

}  // namespace vd
