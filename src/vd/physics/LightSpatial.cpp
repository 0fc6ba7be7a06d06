#include "vd/physics/LightSpatial.h"

#include "vd/physics/LightSource.h"

namespace vd {

LightSpatial::LightSpatial(const RealmSize* realmSize) : m_keys(realmSize) {}

void LightSpatial::add(const boost::shared_ptr<LightSource>& source)
{
    const Rect& bounds = source->getBounds();
    // Only the width is tested: a flat field of one row is still filed under that row.
    if (bounds.width != 0) {
        for (int key : m_keys.getCellKeys(bounds)) {
            m_cells[key].insert(source);
        }
    }
    m_lights.insert(source);
}

void LightSpatial::remove(const boost::shared_ptr<LightSource>& source)
{
    for (auto& [key, lights] : m_cells) {
        lights.erase(source);
    }
    m_lights.erase(source);
}

LightSpatial::Lights LightSpatial::getInRect(const Rect& area) const
{
    Lights found;
    for (int key : m_keys.getCellKeys(area)) {
        auto cell = m_cells.find(key);
        if (cell != m_cells.end()) {
            found.insert(cell->second.begin(), cell->second.end());
        }
    }
    return found;
}

}  // namespace vd
