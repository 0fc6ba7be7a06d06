#pragma once

#include "vd/core/Subsystem.h"

namespace vd {

// Tracks the damage dealt to entities.
class DamageSystem : public Subsystem {
public:
    DamageSystem() = default;

    void create(boost::shared_ptr<Entity> entity, const std::string& key,
                boost::python::object definition) override;
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    void update(std::uint32_t frameTime) override;
    void clear() override;
};

// Registers Damage into the current scope.
void exportDamageSystem();

}  // namespace vd
