#include "vd/characters/Player.h"

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

Player::Player() = default;

Player::~Player() = default;

void exportPlayer()
{
    bp::class_<Player, boost::shared_ptr<Player>, boost::noncopyable>("Player", bp::init<>())
        .def_readwrite("entity", &Player::entity, "(Entity) The Entity instance for the Player.")
        .def_readwrite("uid", &Player::uid, "(int) Unique id for the given world the Player is in.")
        .def_readwrite("networkId", &Player::networkId)
        .def("__setattr__", &strictSetattr);
}

void exportPlayerList()
{
    bp::class_<PlayerList>("PlayerList").def(bp::vector_indexing_suite<PlayerList, true>());
}

}  // namespace vd
