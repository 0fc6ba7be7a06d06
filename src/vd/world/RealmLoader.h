#pragma once

#include <cstdint>

#include <boost/filesystem/path.hpp>
#include <boost/python/list.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <SFML/System/Clock.hpp>

#include "util/Map.h"

namespace vd {

class AutomataManager;
class GameManager;
class LayerManager;
class Realm;
struct RealmSize;

// Streams a realm's regions in and out around the players; exists on the host only.
class RealmLoader {
public:
    RealmLoader(boost::shared_ptr<GameManager> game, const boost::shared_ptr<Realm>& realm);
    ~RealmLoader();

    // The host's periodic step.
    void update(std::int32_t elapsed);

    // The loaded region numbers, ascending.
    boost::python::list getLoadedRegions() const;

    // A region is loaded exactly when it is a key here; the clock restarts while a
    // player is near it.
    util::Map<std::uint32_t, sf::Clock> loadedRegions;
    // When each region was last unloaded.
    util::Map<std::uint32_t, sf::Clock> unloadedSince;

private:
    boost::shared_ptr<GameManager> m_game;
    boost::filesystem::path m_path;
    boost::weak_ptr<Realm> m_realm;
    const RealmSize* m_size;
    boost::shared_ptr<LayerManager> m_layers;
    boost::shared_ptr<AutomataManager> m_automata;
};

// Registers RealmLoader into the current scope.
void exportRealmLoader();

}  // namespace vd
