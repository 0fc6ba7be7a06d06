#pragma once

#include <string>

#include "util/Map.h"
#include "vd/foundation/Vec2.h"

namespace vd {

// One part of a modular picture and the image that replaces it; an empty replacement
// hides the part. A plain value.
struct Substitution {
    Substitution() = default;
    Substitution(std::string base, std::string replacement, Vector origin = Vector())
        : base(std::move(base)), replacement(std::move(replacement)), origin(origin)
    {
    }
    virtual ~Substitution() = default;
    Substitution(const Substitution&) = default;
    Substitution& operator=(const Substitution&) = default;

    // Set when it names a part.
    virtual explicit operator bool() const { return !base.empty(); }
    bool isHidden() const { return replacement.empty(); }

    // A part name of the component, or a sheet name of its definition.
    std::string base;
    // The path of the replacing image; empty hides the part.
    std::string replacement;
    // Given to the replacing image when base is not a sheet.
    Vector origin;
};

using SubstitutionMap = util::Map<std::string, Substitution>;

// Registers Substitution and SubstitutionMap into the current scope.
void exportSubstitution();

}  // namespace vd
