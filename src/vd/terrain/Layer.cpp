#include "vd/terrain/Layer.h"

namespace vd {

Layer::Layer(LayerType type, const RealmSize& realmSize)
    : m_type(type)
    , m_realmSize(realmSize)
{
}

Layer::~Layer() = default;

void Layer::update(std::uint32_t frameTime) {}

}  // namespace vd
