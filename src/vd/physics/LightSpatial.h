#pragma once

#include <boost/shared_ptr.hpp>

#include "util/Map.h"
#include "util/Set.h"
#include "vd/foundation/Rectangle.h"
#include "vd/terrain/EntitySpatial.h"

namespace vd {

class LightSource;
struct RealmSize;

// The light sources of a realm filed under the 1024-pixel cells of the entity index, by
// their bounds. It follows no moves: the light handler refiles a source it recomputed.
class LightSpatial {
public:
    using Lights = util::Set<boost::shared_ptr<LightSource>>;
    using Cells = util::Map<int, Lights>;

    // realmSize must outlive the buckets: the realm owns both.
    explicit LightSpatial(const RealmSize* realmSize);

    // Files the source under the cells of its bounds; one with zero width is kept but
    // filed under no cell.
    void add(const boost::shared_ptr<LightSource>& source);
    // Unfiles the source from every cell, whatever its bounds are now.
    void remove(const boost::shared_ptr<LightSource>& source);
    // Every source of every existing cell the rectangle covers, in the set's order.
    Lights getInRect(const Rect& area) const;
    const Lights& getLights() const { return m_lights; }
    const Cells& getCells() const { return m_cells; }

private:
    Lights m_lights;
    Cells m_cells;
    // Computes the cell keys only, so both indexes agree on them; holds no entity.
    EntitySpatial m_keys;
};

}  // namespace vd
