#pragma once

#include "vd/terrain/Layer.h"

namespace vd {

// A layer of tiles: the wall behind everything solid, or the ground.
class TileLayer : public Layer {
public:
    TileLayer(LayerType type, const RealmSize& realmSize);

    void render(boost::shared_ptr<sf::RenderTarget> target) override;
};

}  // namespace vd
