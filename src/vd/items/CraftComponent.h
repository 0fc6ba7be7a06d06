#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/python/object.hpp>

#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Event.h"
#include "vd/items/Item.h"

namespace vd {

// One possible outcome of a recipe.
struct CraftResult {
    CraftResult() = default;
    explicit CraftResult(std::uint8_t quality) : quality(quality) {}

    bool operator==(const CraftResult& other) const { return quality == other.quality && items == other.items; }

    std::uint8_t quality = 0;
    std::vector<Item> items;
};

using CraftResultList = std::vector<CraftResult>;

// A recipe as a content file declares it. The engine only keeps it: scripts craft and
// research with it.
class CraftDefinition : public ComponentDefinition {
public:
    CraftDefinition() = default;
    CraftDefinition(const std::string& category, const std::string& subcategory, std::uint32_t level,
                    std::uint32_t experience, const std::string& serviceRequired);

    std::string getType() const override { return "craft"; }

    // A path of no known content keeps an item without content, after the stash's INFO.
    void material(const std::string& itemPath, std::uint32_t quantity);
    void insertMaterial(const std::string& itemPath, std::uint32_t quantity);
    // An item without content stands for the crafted content itself.
    void result(std::uint32_t quantity, std::uint8_t quality);
    void result(const std::string& itemPath, std::uint32_t quantity, std::uint8_t quality);
    // Each element maps "item" (a content path, "" for the crafted content) and "quantity".
    void result(const boost::python::object& items, std::uint8_t quality);

    std::string category;
    std::string subcategory;
    std::string serviceRequired;
    std::uint32_t level = 1;
    std::uint32_t experience = 0;
    std::vector<Item> materials;
    CraftResultList results;
    bool isResearchable = true;
    boost::python::object onCraft;
};

// The recipe of a content, shared by every entity of that content (the craft system
// keeps one per content). Rebuilt from content on every peer: never saved nor sent.
class CraftComponent : public Component {
public:
    static constexpr std::uint16_t CID = 11;

    // Materials get their content's prototype entity; one without content keeps none.
    explicit CraftComponent(const CraftDefinition& definition);

    std::string getType() const override { return "craft"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    std::string category;
    std::string subcategory;
    std::string serviceRequired;
    std::uint32_t level = 1;
    std::uint32_t experience = 0;
    std::vector<Item> materials;
    CraftResultList results;
    bool isResearchable = true;
    Event onCraft;
};

// Registers CraftResult, CraftResultList, Craft and CraftComponent into the current scope.
void exportCraftComponent();

}  // namespace vd
