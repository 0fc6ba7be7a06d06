#include "vd/terrain/Layer.h"

namespace vd {

Layer::Layer(LayerType type, const RealmSize& realmSize)
    : m_type(type)
    , m_realmSize(realmSize)
{
}

Layer::~Layer() = default;

void Layer::update(std::uint32_t) {}

void Layer::save(DataStream&, std::uint32_t, const SegmentList&) {}

void Layer::saveAndRelease(DataStream& stream, std::uint32_t region, const SegmentList& segments)
{
    save(stream, region, segments);
}

}  // namespace vd
