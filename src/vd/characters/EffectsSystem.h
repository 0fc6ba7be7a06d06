#pragma once

#include <cstdint>
#include <string>

#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "util/AddressLess.h"
#include "util/Map.h"
#include "vd/core/Subsystem.h"

namespace vd {

class EffectsComponent;

// The registry of status effects by name, which content fills, and the keeper of every
// entity's effects component.
class EffectsSystem : public Subsystem {
public:
    using EffectMap = util::Map<std::string, boost::python::object>;
    // By address: a script's remove hands in the same entity under another owner.
    using ComponentMap = util::Map<boost::shared_ptr<Entity>, boost::shared_ptr<EffectsComponent>, util::AddressLess>;

    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition) override;
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    void update(std::uint32_t frameTime) override;
    // Forgets the components and the registry.
    void clear() override;

    // Replaces an earlier effect of the name.
    void registerEffect(const std::string& name, const boost::python::object& effect);
    // Raises a script KeyError with the name when none is registered.
    boost::python::object get(const std::string& name) const;
    EffectMap& getAll() { return m_effects; }

private:
    EffectMap m_effects;
    ComponentMap m_components;
};

template <>
struct SubsystemKey<EffectsSystem> {
    static constexpr const char* value = "effects";
};

// Registers EffectsSystem into the current scope.
void exportEffectsSystem();

}  // namespace vd
