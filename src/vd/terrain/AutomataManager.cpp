#include "vd/terrain/AutomataManager.h"

#include <boost/python.hpp>

#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/Realm.h"

namespace bp = boost::python;

namespace vd {

AutomataManager::AutomataManager(const boost::shared_ptr<Realm>& realm)
    : m_ground(realm->getLayers()->getTileLayer(LayerType::Ground))
    , m_realmSize(&realm->getRealmSize())
    , m_realm(realm)
{
    pixelSnap = true;
}

AutomataManager::~AutomataManager() = default;

void AutomataManager::render(boost::shared_ptr<sf::RenderTarget>) {}

void AutomataManager::update(std::uint32_t) {}

void exportAutomataManager()
{
    bp::class_<AutomataManager, boost::shared_ptr<AutomataManager>, boost::noncopyable>("AutomataManager",
                                                                                         bp::no_init);
}

}  // namespace vd
