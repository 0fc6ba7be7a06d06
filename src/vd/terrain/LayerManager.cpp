#include "vd/terrain/LayerManager.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/foundation/Exception.h"
#include "vd/core/GameManager.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/physics/TileSystem.h"
#include "vd/terrain/BackLayer.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/TileLayer.h"

namespace bp = boost::python;

namespace vd {

LayerManager::LayerManager(boost::shared_ptr<GameManager> game, const RealmSize& realmSize, std::uint32_t groundLevel)
    : m_game(std::move(game))
    , m_realmSize(&realmSize)
    , m_groundLevel(groundLevel)
{
    // The tile layers find each id's kind in the tile system of the scene.
    boost::shared_ptr<TileSystem> tileSystem;
    if (m_game) {
        tileSystem = boost::dynamic_pointer_cast<TileSystem>(m_game->getSubsystem(SubsystemKey<TileSystem>::value));
    }
    addLayer(boost::make_shared<BackLayer>(LayerType::BG1, realmSize));
    addLayer(boost::make_shared<BackLayer>(LayerType::BG2, realmSize));
    addLayer(boost::make_shared<BackLayer>(LayerType::BG3, realmSize));
    addLayer(boost::make_shared<TileLayer>(LayerType::Wall, realmSize, tileSystem));
    addLayer(boost::make_shared<EntityLayer>(LayerType::Back, realmSize, m_game));
    addLayer(boost::make_shared<EntityLayer>(LayerType::Item, realmSize, m_game));
    addLayer(boost::make_shared<EntityLayer>(LayerType::Active, realmSize, m_game));
    addLayer(boost::make_shared<TileLayer>(LayerType::Ground, realmSize, tileSystem));
    addLayer(boost::make_shared<EntityLayer>(LayerType::Fore, realmSize, m_game));
    addLayer(boost::make_shared<EntityLayer>(LayerType::Dropped, realmSize, m_game));
}

LayerManager::~LayerManager() = default;

void LayerManager::addLayer(const boost::shared_ptr<Layer>& layer)
{
    m_ordered.push_back(layer);
    m_layers[static_cast<int>(layer->getType())] = layer;
}

boost::shared_ptr<Layer> LayerManager::find(LayerType type, const char* what, const char* function) const
{
    auto found = m_layers.find(static_cast<int>(type));
    if (found == m_layers.end() || !found->second) {
        VD_WARN("Cannot get " << what << " layer because it does not exist");
        BOOST_THROW_EXCEPTION(BasicException() << boost::errinfo_api_function(function));
    }
    return found->second;
}

boost::shared_ptr<BackLayer> LayerManager::getBackLayer(LayerType type) const
{
    return boost::dynamic_pointer_cast<BackLayer>(find(type, "back", "LayerManager::getBackLayer"));
}

boost::shared_ptr<EntityLayer> LayerManager::getEntityLayer(LayerType type) const
{
    return boost::dynamic_pointer_cast<EntityLayer>(find(type, "entity", "LayerManager::getEntityLayer"));
}

boost::shared_ptr<TileLayer> LayerManager::getTileLayer(LayerType type) const
{
    return boost::dynamic_pointer_cast<TileLayer>(find(type, "tile", "LayerManager::getTileLayer"));
}

void LayerManager::update(std::uint32_t frameTime)
{
    for (const boost::shared_ptr<Layer>& layer : m_ordered) {
        layer->update(frameTime);
    }
}

namespace {

boost::shared_ptr<Layer> layerOfType(const LayerManager& manager, LayerType type)
{
    for (const boost::shared_ptr<Layer>& layer : manager.getOrdered()) {
        if (layer->getType() == type) {
            return layer;
        }
    }
    raiseScriptError(PyExc_KeyError, bp::object(type));
}

LayerManager::Layers orderedCopy(const LayerManager& manager)
{
    return manager.getOrdered();
}

}  // namespace

void exportLayerManager()
{
    bp::class_<LayerManager, boost::shared_ptr<LayerManager>, boost::noncopyable>("LayerManager", bp::no_init)
        .def("__getitem__", &layerOfType, "The realm's layer of a type.")
        .def("getOrdered", &orderedCopy, "The realm's layers in drawing order.");
}

}  // namespace vd
