#pragma once

#include <cstdint>

#include <boost/python/list.hpp>
#include <boost/shared_ptr.hpp>

#include "util/Map.h"

namespace vd {

class DataStream;
class GameManager;
class World;

// Components added to entities, with their script definitions: the state record of type 2,
// also carried on its own in the world's player messages.
class ComponentAddedState {
public:
    // Entity id to the entity's list of script component definitions.
    util::Map<std::uint32_t, boost::python::list> definitions;

    void write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world,
               DataStream& stream) const;
    // Makes each definition from its kind's script class and adds the component to the
    // entity, which then reads the host's state of it.
    void read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>& world, DataStream& stream);
};

}  // namespace vd
