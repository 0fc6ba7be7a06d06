#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/python/list.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/render/SubstitutionDefinition.h"

namespace vd {

class Entity;

// One slot of a body in which the player may choose a customization of its group.
struct BodyCustomization {
    BodyCustomization() = default;
    BodyCustomization(const std::string& group, const std::string& mapping, bool supportsColor = true,
                      bool isOptional = false);

    bool operator==(const BodyCustomization& other) const;

    std::string group;
    // The modular part the slot controls; hidden when the group's choice is empty.
    std::string mapping;
    // Both flags are for scripts only.
    bool supportsColor = true;
    bool isOptional = false;
};

using Customizations = std::vector<BodyCustomization>;

// One kind of player character: its look, its customization slots and the component
// definitions every character of the body receives.
class BodyDefinition : public SubstitutionDefinition {
public:
    explicit BodyDefinition(const std::string& identifier = std::string());

    std::string getType() const override { return "body"; }

    void addComponent(const boost::python::object& component) { components.append(component); }
    void addCustom(const BodyCustomization& custom) { customizations.push_back(custom); }

    std::string identifier;
    Customizations customizations;
    // Copies of the definition share this list; scripts call it "animation".
    boost::python::list components;
};

// Data only, built alike on every peer from the content: it is never written or sent.
// The component list is the definition's own list object; the rest is copied.
class BodyComponent : public Component {
public:
    static constexpr std::uint16_t CID = 9;

    explicit BodyComponent(const BodyDefinition& definition);

    std::string getType() const override { return "body"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    std::string identifier;
    boost::python::list components;
    Customizations customizations;
    SubstitutionMap substitutions;
};

// Registers BodyCustomization, Customizations, Body and BodyComponent into the current scope.
void exportBodyComponent();

}  // namespace vd
