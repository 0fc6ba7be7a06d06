/*
 * Keeps the fixed table that ties each built-in component kind's id and key to a definition name
 * and a system, and answers from it. Lookups return a pointer into the table, or null when nothing
 * matches. The system list is derived partly from the table and partly written out by hand.
 * Registration passes every row to the entity manager together with the definition found under its
 * name.
 */
#include "vd/core/ComponentKinds.h"

#include <algorithm>

#include <boost/python.hpp>

#include "vd/entity/EntityManager.h"

namespace bp = boost::python;

namespace vd {

const std::array<ComponentKind, 32>& builtinComponentKinds()
{
    // The size is part of the type, here and in the return type, and has to match the number of
    // rows: a shorter list would leave blank kinds at the end. Being static, the table keeps the
    // pointers handed out by the lookups valid.
    static const std::array<ComponentKind, 32> kinds{{
        {1, "animation", "Animation", "animation"},
        {2, "event", "Event", "basic"},
        {3, "organic", "Organic", "organic"},
        {4, "physics", "Physics", "physics"},
        {5, "render", "Render", "render"},
        {6, "modularRender", "ModularRender", "render"},
        {7, "trigger", "Trigger", "basic"},
        {8, "bag", "Bag", "basic"},
        {9, "body", "Body", "body"},
        {10, "combat", "Combat", ""},
        {11, "craft", "Craft", "craft"},
        {12, "customization", "Customization", "customization"},
        {13, "dropped", "Dropped", "dropped"},
        {14, "effects", "Effects", "effects"},
        {15, "equipment", "Equipment", "equipment"},
        {16, "gear", "Gear", "basic"},
        {17, "hull", "Hull", "light"},
        {18, "inventory", "Inventory", "basic"},
        {19, "item", "Item", "basic"},
        {20, "light", "Light", "light"},
        {21, "monster", "Monster", "monster"},
        {22, "placement", "Placement", "placement"},
        {23, "playerState", "PlayerState", "basic"},
        {25, "stats", "Stats", "basic"},
        {26, "surface", "Surface", "basic"},
        {27, "talents", "Talents", "basic"},
        {28, "tile", "Tile", "tile"},
        {29, "toolbar", "Toolbar", "basic"},
        {30, "tool", "Tool", "basic"},
        {31, "weapon", "Weapon", "basic"},
        {32, "npc", "Npc", "npc"},
        {33, "reserves", "Reserves", "basic"},
    }};
    return kinds;
}

const ComponentKind* findComponentKind(std::uint16_t cid)
{
    const auto& kinds = builtinComponentKinds();
    // Ids have a gap at 24, so an id is not a position: 25 sits at index 23, and 24 yields null.
    auto found = std::find_if(kinds.begin(), kinds.end(), [cid](const ComponentKind& kind) { return kind.cid == cid; });
    return found == kinds.end() ? nullptr : &*found;
}

const ComponentKind* findComponentKind(const std::string& key)
{
    const auto& kinds = builtinComponentKinds();
    auto found = std::find_if(kinds.begin(), kinds.end(), [&key](const ComponentKind& kind) { return key == kind.key; });
    return found == kinds.end() ? nullptr : &*found;
}

const std::vector<SystemName>& builtinSystemNames()
{
    // Built once, on the first call.
    static const std::vector<SystemName> names = [] {
        std::vector<SystemName> result;
        std::vector<std::string> generic;
        for (const ComponentKind& kind : builtinComponentKinds()) {
            // Only the generic system's keys come from the table. A new kind with another system
            // must also be entered in the lists below.
            if (std::string(kind.system) == "basic") {
                generic.emplace_back(kind.key);
            }
        }
        result.push_back({"basic", generic});
        // These two systems serve no component kind, so their key lists are empty.
        result.push_back({"timer", {}});
        result.push_back({"damage", {}});
        result.push_back({"render", {"render", "modularRender"}});
        result.push_back({"animation", {"animation"}});
        // Each of these systems serves exactly one kind, whose key equals the system's name.
        for (const char* name : {"body", "craft", "customization", "dropped", "effects", "equipment", "monster", "npc",
                                 "organic", "physics", "placement", "tile"}) {
            result.push_back({name, {name}});
        }
        result.push_back({"light", {"hull", "light"}});
        return result;
    }();
    return names;
}

void registerBuiltinComponentTypes(EntityManager& entities, const bp::object& definitions)
{
    for (const ComponentKind& kind : builtinComponentKinds()) {
        // Starts as None. If definitions has no Talents attribute, for example, id 27 is still
        // registered as talents, with None as its definition.
        bp::object definition;
        if (PyObject_HasAttrString(definitions.ptr(), kind.definition)) {
            definition = definitions.attr(kind.definition);
        }
        entities.registerComponentType(kind.cid, kind.key, definition);
    }
}

}  // namespace vd
