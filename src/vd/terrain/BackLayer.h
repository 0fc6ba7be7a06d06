#pragma once

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/terrain/Layer.h"

namespace vd {

class RenderSystem;

// A scrolling background layer of a realm.
class BackLayer : public Layer, public boost::enable_shared_from_this<BackLayer> {
public:
    BackLayer(LayerType type, const RealmSize& realmSize);

    void render(boost::shared_ptr<sf::RenderTarget> target) override;

    void addToRenderSystem(const boost::shared_ptr<RenderSystem>& render, std::uint32_t priority);
    void removeFromRenderSystem(const boost::shared_ptr<RenderSystem>& render);
};

}  // namespace vd
