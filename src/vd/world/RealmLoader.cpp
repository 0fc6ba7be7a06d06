#include "vd/world/RealmLoader.h"

#include <boost/python.hpp>

#include "vd/world/Realm.h"

namespace bp = boost::python;

namespace vd {

RealmLoader::RealmLoader(boost::shared_ptr<GameManager> game, const boost::shared_ptr<Realm>& realm)
    : m_game(std::move(game))
    , m_path(realm->getPath())
    , m_realm(realm)
    , m_size(&realm->getRealmSize())
    , m_layers(realm->getLayers())
    , m_automata(realm->getAutomata())
{
    for (int region = 0; region < m_size->regionWidth; ++region) {
        unloadedSince[static_cast<std::uint32_t>(region)] = sf::Clock();
    }
}

RealmLoader::~RealmLoader() = default;

void RealmLoader::update(std::int32_t) {}

bp::list RealmLoader::getLoadedRegions() const
{
    bp::list regions;
    for (const auto& entry : loadedRegions) {
        regions.append(entry.first);
    }
    return regions;
}

void exportRealmLoader()
{
    bp::class_<RealmLoader, boost::shared_ptr<RealmLoader>, boost::noncopyable>("RealmLoader", bp::no_init)
        .def("getLoadedRegions", &RealmLoader::getLoadedRegions);
}

}  // namespace vd
