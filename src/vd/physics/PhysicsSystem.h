#pragma once

#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "util/AddressLess.h"
#include "util/Map.h"
#include "vd/core/Subsystem.h"

namespace vd {

class Entity;
class PhysicsComponent;
class PhysicsHandler;

// Makes the physics components of entities and files their entities with the physics
// handler of their realm. The handlers step the bodies; its own update does nothing.
class PhysicsSystem : public Subsystem {
public:
    using Components =
        util::Map<boost::shared_ptr<Entity>, boost::shared_ptr<PhysicsComponent>, util::AddressLess>;
    // The physics handler of an entity's realm, or none; realms lie on a higher floor.
    using HandlerOf = std::function<boost::shared_ptr<PhysicsHandler>(const Entity&)>;

    explicit PhysicsSystem(HandlerOf handlerOf = HandlerOf());

    // A definition that is not a "Physics" raises TypeError; an entity without a render
    // component logs a warning and throws vd::ComponentOrderError, attaching nothing.
    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition) override;
    // Content entities and entities without a physics component are left out.
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    void clear() override { m_components.clear(); }

    const Components& getComponents() const { return m_components; }

private:
    boost::shared_ptr<PhysicsHandler> handlerOf(const Entity& entity) const;

    HandlerOf m_handlerOf;
    Components m_components;
};

template <>
struct SubsystemKey<PhysicsSystem> {
    static constexpr const char* value = "physics";
};

// Registers PhysicsSystem into the current scope.
void exportPhysicsSystem();

}  // namespace vd
