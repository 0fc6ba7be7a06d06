#include "vd/terrain/TileLayer.h"

namespace vd {

TileLayer::TileLayer(LayerType type, const RealmSize& realmSize)
    : Layer(type, realmSize)
{
    pixelSnap = true;
}

void TileLayer::render(boost::shared_ptr<sf::RenderTarget>) {}

}  // namespace vd
