#pragma once

#include <boost/enable_shared_from_this.hpp>

#include "vd/world/RealmSize.h"

namespace vd {

// One realm of the world. Entities in it wrap horizontally at its width.
class Realm : public boost::enable_shared_from_this<Realm> {
public:
    explicit Realm(const RealmSize& size) : m_size(size) {}
    Realm(const Realm&) = delete;
    Realm& operator=(const Realm&) = delete;

    const RealmSize& getSize() const { return m_size; }

private:
    RealmSize m_size;
};

}  // namespace vd
