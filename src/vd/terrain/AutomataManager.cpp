#include "vd/terrain/AutomataManager.h"

#include <boost/python.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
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

void AutomataManager::save(DataStream& stream, std::uint32_t)
{
    // No liquid is simulated yet: every region's list is empty.
    stream.writeUint32(0);
}

std::uint32_t AutomataManager::load(DataStream& stream)
{
    DataStream::Reader reader(stream);
    const std::uint32_t count = reader.readUint32();
    // Read through so that the stream ends where the list ends; the cells are dropped
    // until liquid is simulated.
    for (std::uint32_t node = 0; node < count && reader.good(); ++node) {
        reader.readUint32();
        reader.readUint32();
        if (!reader.readBool()) {
            continue;
        }
        for (int row = 0; row < 16 && reader.good(); ++row) {
            if (!reader.readBool()) {
                continue;
            }
            for (int slot = 0; slot < 16; ++slot) {
                std::uint8_t kind = reader.readUint8();
                if (kind == 1 || kind == 2) {
                    reader.readUint8();
                }
            }
        }
    }
    if (!reader.good()) {
        VD_REFUSE(FileReadError(), "Automata data ends before its " + std::to_string(count) + " nodes");
    }
    return count;
}

void AutomataManager::release(std::uint32_t) {}

void exportAutomataManager()
{
    bp::class_<AutomataManager, boost::shared_ptr<AutomataManager>, boost::noncopyable>("AutomataManager",
                                                                                         bp::no_init);
}

}  // namespace vd
