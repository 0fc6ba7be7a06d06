#pragma once

#include <string>

#include <boost/function.hpp>

#include "util/Map.h"
#include "vd/core/Subsystem.h"

namespace vd {

class Component;

// Makes a component of a kind from its definition and attaches it to the entity.
using ComponentFactory = boost::function<boost::shared_ptr<Component>(
    boost::shared_ptr<Entity>, const std::string&, boost::python::object)>;

// The generic component system: serves every component kind registered with a plain
// factory instead of a dedicated system.
class BasicSystem : public Subsystem {
public:
    BasicSystem() = default;

    void registerComponent(const std::string& key, const ComponentFactory& factory);
    bool hasFactory(const std::string& key) const;

    void create(boost::shared_ptr<Entity> entity, const std::string& key,
                boost::python::object definition) override;
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    void update(std::uint32_t frameTime) override;
    void clear() override;

private:
    util::Map<std::string, ComponentFactory> m_factories;
};

}  // namespace vd
