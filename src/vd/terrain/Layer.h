#pragma once

#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "vd/foundation/RealmSize.h"
#include "vd/foundation/SegmentList.h"
#include "vd/render/Renderable.h"
#include "vd/terrain/LayerType.h"

namespace vd {

class DataStream;

// Base of every layer of a realm: a renderable that knows its type and the realm's size.
class Layer : public Renderable {
public:
    Layer(LayerType type, const RealmSize& realmSize);
    ~Layer() override;

    virtual void update(std::uint32_t frameTime);
    // Forgets the changes recorded for replication; the base records none.
    virtual void clearChanges();
    // Whether the layer leaves the pixel rectangle free; the base holds nothing there.
    virtual bool isSpaceAvailable(const Rect& area);

    // The layer's share of one region in its region file; each layer's load reads exactly
    // what its save wrote. A layer that stores nothing writes nothing.
    virtual void save(DataStream& stream, std::uint32_t region, const SegmentList& segments);
    // save, then the region's data leaves memory.
    virtual void saveAndRelease(DataStream& stream, std::uint32_t region, const SegmentList& segments);

    LayerType getType() const { return m_type; }
    const RealmSize& getRealmSize() const { return m_realmSize; }

protected:
    LayerType m_type;
    RealmSize m_realmSize;
};

// Registers LayerBase and Layers into the current scope.
void exportLayer();

}  // namespace vd
