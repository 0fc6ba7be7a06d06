#pragma once

#include <string>

#include <boost/filesystem/path.hpp>

#include "vd/core/ComponentDefinition.h"
#include "vd/render/Substitution.h"

namespace vd {

// Base of the definitions that carry substitutions by part name (equipment, bodies,
// customizations); those answer their own keys.
class SubstitutionDefinition : public ComponentDefinition {
public:
    // Not meant to be reached: std::runtime_error.
    std::string getType() const override;

    // Replaces any substitution of the same base. The replacement is resolved against the
    // calling script's folder; "mods/..." and "" stay as they are.
    void addSub(const std::string& base, const boost::filesystem::path& replacement, const Vector& origin = Vector());
    // A substitution that hides the base part.
    void hide(const std::string& base);

    SubstitutionMap substitutions;
};

// Registers SubstitutionDefinition into the current scope.
void exportSubstitutionDefinition();

}  // namespace vd
