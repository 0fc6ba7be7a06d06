#pragma once

#include <cstdint>
#include <string>

#include <boost/python/list.hpp>
#include <boost/python/object_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Vec2.h"
#include "vd/terrain/LayerType.h"
#include "vd/terrain/TilePosition.h"

namespace vd {

class Entity;
class LayerManager;
class ItemUser;

// What a tool works on: its power, the pixels it adds to the reach and the names of
// what it is compatible with ("harvest", "item", tile names and tile groups).
class ToolDefinition : public ComponentDefinition {
public:
    ToolDefinition() = default;
    ToolDefinition(std::int32_t power, std::int32_t reach, const boost::python::list& compatible)
        : power(power), reach(reach), compatible(compatible)
    {
    }

    std::string getType() const override { return "tool"; }

    std::int32_t power = 0;
    std::int32_t reach = 0;
    // Each definition has a list of its own unless a script hands it one to share.
    boost::python::list compatible;
};

// The one thing a tool would hit at a point; `tile` and `layer` tell the last tile
// layer looked at, and describe the target only when found without an entity.
struct HarvestResult {
    bool found = false;
    bool harvestCompatible = false;
    bool itemCompatible = false;
    TilePosition tile;
    boost::shared_ptr<Entity> entity;
    std::int32_t layer = static_cast<std::int32_t>(LayerType::None);
};

// A tool item's own part, rebuilt from content on every peer: never saved nor sent.
// Its components share their definition's compatibility list.
class ToolComponent : public Component {
public:
    static constexpr std::uint16_t CID = 30;

    explicit ToolComponent(const ToolDefinition& definition)
        : power(definition.power), reach(definition.reach), compatible(definition.compatible)
    {
    }

    // The factory of the key "tool".
    static boost::shared_ptr<Component> create(boost::shared_ptr<Entity> entity, const std::string& key,
                                               boost::python::object definition);

    std::string getType() const override { return "tool"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }

    // The target at the position when aiming at layer (Ground or Wall): layers front to
    // back, entities through a one-pixel probe only when aiming at Ground, tiles of the
    // aimed layer within the player's reach (a wall tile behind a ground tile is covered)
    // and compatible. Reads only; a compatibility entry that is no string raises
    // TypeError as a script error. The component must be held by a shared pointer.
    HarvestResult harvest(const boost::shared_ptr<LayerManager>& layers, const boost::shared_ptr<ItemUser>& player,
                          const Vector& position, LayerType layer);

    std::int32_t power = 0;
    std::int32_t reach = 0;
    boost::python::list compatible;
};

// Registers Tool and ToolComponent into the current scope.
void exportToolComponent();

}  // namespace vd
