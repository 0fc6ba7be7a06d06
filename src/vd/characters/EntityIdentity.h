#pragma once

#include <functional>

#include <boost/shared_ptr.hpp>

namespace vd {

class Entity;

// Orders entities by the object itself. Content entities all have id 0, and a pointer a
// script hands in has its own owner block, so neither ids nor owner order tell them apart.
struct EntityIdentityLess {
    bool operator()(const boost::shared_ptr<Entity>& a, const boost::shared_ptr<Entity>& b) const
    {
        return std::less<const Entity*>()(a.get(), b.get());
    }
};

}  // namespace vd
