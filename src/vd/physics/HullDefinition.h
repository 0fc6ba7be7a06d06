#pragma once

#include <cstdint>
#include <string>

#include "vd/core/ComponentDefinition.h"

namespace vd {

// What blocks light around an entity (script class "Hull"). It has no stream form.
class HullDefinition : public ComponentDefinition {
public:
    HullDefinition() = default;
    HullDefinition(const HullDefinition&) = default;
    HullDefinition& operator=(const HullDefinition&) = default;

    std::string getType() const override { return "hull"; }

    bool enabled = true;
    std::uint32_t opacity = 0;
};

// Registers Hull into the current scope.
void exportHullDefinition();

}  // namespace vd
