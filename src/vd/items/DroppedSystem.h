#pragma once

#include <string>

#include <boost/python/object_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/Subsystem.h"

namespace vd {

// Makes dropped components from their definitions; keeps no list of them.
class DroppedSystem : public Subsystem {
public:
    void create(boost::shared_ptr<Entity> entity, const std::string& key, boost::python::object definition) override;
};

template <>
struct SubsystemKey<DroppedSystem> {
    static constexpr const char* value = "dropped";
};

// Registers DroppedSystem into the current scope.
void exportDroppedSystem();

}  // namespace vd
