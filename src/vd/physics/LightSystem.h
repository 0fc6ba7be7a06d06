#pragma once

#include <functional>
#include <string>

#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/core/Subsystem.h"
#include "vd/entity/Entity.h"

namespace vd {

class HullComponent;
class LightComponent;
class LightHandler;

// Makes the light and hull components of entities and files their entities with the
// light handler of their realm. Serves both keys; its own update does nothing.
class LightSystem : public Subsystem {
public:
    using Hulls = util::Map<boost::shared_ptr<Entity>, boost::shared_ptr<HullComponent>, EntityIdLess>;
    using Lights = util::Map<boost::shared_ptr<Entity>, boost::shared_ptr<LightComponent>, EntityIdLess>;
    // The light handler of an entity's realm, or none; realms lie on a higher floor.
    using HandlerOf = std::function<boost::shared_ptr<LightHandler>(const Entity&)>;

    explicit LightSystem(HandlerOf handlerOf = HandlerOf());

    // The key, "light" or "hull" in any letter case, picks the definition class: another
    // class raises TypeError. An entity without a render component logs a warning and
    // throws vd::ComponentOrderError, attaching nothing.
    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition) override;
    // Content entities are left out.
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    void clear() override;

    const Hulls& getHulls() const { return m_hulls; }
    const Lights& getLights() const { return m_lights; }

private:
    boost::shared_ptr<LightHandler> handlerOf(const Entity& entity) const;

    HandlerOf m_handlerOf;
    Hulls m_hulls;
    Lights m_lights;
};

template <>
struct SubsystemKey<LightSystem> {
    static constexpr const char* value = "light";
};

// Registers LightSystem into the current scope.
void exportLightSystem();

}  // namespace vd
