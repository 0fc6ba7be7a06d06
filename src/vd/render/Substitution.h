#pragma once

#include <string>

namespace vd {

// A sprite part swapped for another image: the base part's name and the replacement's path.
// An empty base names no part.
struct Substitution {
    Substitution() = default;
    Substitution(const std::string& base, const std::string& replacement) : base(base), replacement(replacement) {}

    bool operator==(const Substitution& other) const
    {
        return base == other.base && replacement == other.replacement;
    }

    std::string base;
    std::string replacement;
};

// Registers Substitution into the current scope.
void exportSubstitution();

}  // namespace vd
