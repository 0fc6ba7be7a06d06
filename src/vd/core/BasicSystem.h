#pragma once

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "util/AddressLess.h"
#include "util/Map.h"
#include "vd/core/Component.h"
#include "vd/core/Subsystem.h"

namespace vd {

// The generic component system: serves every component kind registered with a plain
// factory instead of a dedicated system, and updates the components it made.
class BasicSystem : public Subsystem {
public:
    using ComponentList = std::vector<boost::shared_ptr<Component>>;

    BasicSystem() = default;

    // Replaces an earlier factory of the key.
    void registerComponent(const std::string& key, const ComponentFactory& factory);
    bool hasFactory(const std::string& key) const;
    // Drops the first record of that very component; nothing when it is not recorded.
    void removeComponent(const boost::shared_ptr<Entity>& entity, const boost::shared_ptr<Component>& component);

    // A key without a factory raises the function library's empty-call error and leaves
    // an empty factory entry behind.
    void create(boost::shared_ptr<Entity> entity, const std::string& key,
                boost::python::object definition) override;
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    void update(std::uint32_t frameTime) override;
    // Forgets every entity; the factories stay.
    void clear() override;

    // One entry per entity, however many pointers to it scripts hand in.
    using ComponentMap = util::Map<boost::shared_ptr<Entity>, ComponentList, util::AddressLess>;

    const ComponentMap& getComponents() const { return m_components; }

private:
    util::Map<std::string, ComponentFactory> m_factories;
    ComponentMap m_components;
};

template <>
struct SubsystemKey<BasicSystem> {
    static constexpr const char* value = "basic";
};

}  // namespace vd
