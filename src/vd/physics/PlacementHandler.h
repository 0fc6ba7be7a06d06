#pragma once

#include <set>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/AddressLess.h"

namespace vd {

class Entity;
class GameManager;
class Realm;

// Placed entities of one realm and where new ones fit.
class PlacementHandler : public boost::enable_shared_from_this<PlacementHandler> {
public:
    PlacementHandler(boost::shared_ptr<GameManager> game, const boost::shared_ptr<Realm>& realm);
    ~PlacementHandler();

    void add(const boost::shared_ptr<Entity>& entity);
    void remove(const boost::shared_ptr<Entity>& entity);
    bool has(const boost::shared_ptr<Entity>& entity) const { return m_entities.count(entity) > 0; }

private:
    boost::shared_ptr<GameManager> m_game;
    boost::weak_ptr<Realm> m_realm;
    std::set<boost::shared_ptr<Entity>, util::AddressLess> m_entities;
};

// Registers PlacementHandler into the current scope.
void exportPlacementHandler();

}  // namespace vd
