#pragma once

#include <cstdint>
#include <string>

#include <boost/python/list.hpp>

#include "vd/core/Component.h"
#include "vd/render/SubstitutionDefinition.h"

namespace vd {

// A look a player may choose for a character: its group, the bodies it suits and the
// substitutions it applies.
class CustomizationDefinition : public SubstitutionDefinition {
public:
    explicit CustomizationDefinition(const std::string& group = std::string(), bool supportsColor = true);

    std::string getType() const override { return "customization"; }

    std::string group;
    bool supportsColor = true;
    // Copies of the definition share this list.
    boost::python::list bodies;
};

// Data only, built alike on every peer from the content: it is never written or sent.
// The body list is the definition's own list object; the rest is copied.
class CustomizationComponent : public Component {
public:
    static constexpr std::uint16_t CID = 12;

    explicit CustomizationComponent(const CustomizationDefinition& definition);

    std::string getType() const override { return "customization"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    std::string group;
    SubstitutionMap substitutions;
    bool supportsColor = true;
    boost::python::list bodies;
};

// Registers Customization and CustomizationComponent into the current scope.
void exportCustomizationComponent();

}  // namespace vd
