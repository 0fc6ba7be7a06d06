#pragma once

#include <string>

#include <boost/python/object_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include "util/AddressLess.h"
#include "util/Map.h"
#include "vd/core/Subsystem.h"

namespace vd {

class BodyComponent;

// Makes body components from their definitions and keeps them by entity. Bodies live on
// content entities, which all have id 0: entities are told apart by identity.
class BodySystem : public Subsystem {
public:
    using BodyComponentMap = util::Map<boost::shared_ptr<Entity>, boost::shared_ptr<BodyComponent>, util::AddressLess>;

    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition) override;
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    void clear() override { m_bodies.clear(); }

    const BodyComponentMap& getBodies() const { return m_bodies; }

private:
    BodyComponentMap m_bodies;
};

template <>
struct SubsystemKey<BodySystem> {
    static constexpr const char* value = "body";
};

// Registers BodyComponentMap and BodySystem into the current scope.
void exportBodySystem();

}  // namespace vd
