#pragma once

#include <cstdint>
#include <vector>

#include <boost/python/list.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "vd/world/GameStateData.h"

namespace vd {

class DataStream;
class GameManager;
class World;

// Components added to entities, with their script definitions: the state record of type 2,
// also carried on its own in the world's player messages.
class ComponentAddedState : public GameStateData {
public:
    using Definitions = util::Map<std::uint32_t, boost::python::list>;

    explicit ComponentAddedState(const Definitions& definitions = Definitions());

    // Entity id to the entity's list of script component definitions.
    Definitions definitions;

    void write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
               DataStream& stream) const override;
    // More than 255 definitions of an entity, or more than 65535 entities, go into further
    // records in order.
    std::vector<Ptr> split() const override;
    // Makes each definition from its kind's script class and adds the component to the
    // entity, which then reads the host's state of it.
    static void read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
                     DataStream& stream);
};

}  // namespace vd
