#pragma once

#include <string>

#include <boost/python/object_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include "util/AddressLess.h"
#include "util/Map.h"
#include "vd/core/Subsystem.h"

namespace vd {

class CustomizationComponent;

// Makes customization components from their definitions and keeps them by entity. They
// live on content entities, which all have id 0: entities are told apart by identity.
class CustomizationSystem : public Subsystem {
public:
    using CustomizationComponentMap =
        util::Map<boost::shared_ptr<Entity>, boost::shared_ptr<CustomizationComponent>, util::AddressLess>;

    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition) override;
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    void clear() override { m_customizations.clear(); }

    const CustomizationComponentMap& getCustomizations() const { return m_customizations; }

private:
    CustomizationComponentMap m_customizations;
};

template <>
struct SubsystemKey<CustomizationSystem> {
    static constexpr const char* value = "customization";
};

// Registers CustomizationComponentMap and CustomizationSystem into the current scope.
void exportCustomizationSystem();

}  // namespace vd
