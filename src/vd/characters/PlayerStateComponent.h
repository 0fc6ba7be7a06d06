#pragma once

#include <cstdint>
#include <string>

#include <boost/python/object_fwd.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/foundation/Property.h"
#include "vd/items/Item.h"

namespace vd {

class Entity;

// The player-state kind has nothing to describe; content names it to get the component.
class PlayerStateDefinition : public ComponentDefinition {
public:
    std::string getType() const override { return "playerState"; }
};

// Small pieces of a player's state for scripts: currency (saved and sent), whether the
// player may move (sent) and the active tool item (local to each process).
class PlayerStateComponent : public Component {
public:
    static constexpr std::uint16_t CID = 23;

    // The factory of the key "playerState": the definition object must be a PlayerState.
    static boost::shared_ptr<Component> create(boost::shared_ptr<Entity> entity, const std::string& key,
                                               boost::python::object definition);

    std::string getType() const override { return "playerState"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    // Currency, then the move flag.
    void pack(DataStream& stream) override;
    void unpack(DataStream& stream) override;
    // Currency only.
    void write(DataStream& stream) override;
    void read(DataStream& stream, std::uint16_t version) override;

    PropertyInt currency{0};
    ToolItem activeItem;
    PropertyBool canMove{true};
};

// Registers PlayerState and PlayerStateComponent into the current scope.
void exportPlayerStateComponent();

}  // namespace vd
