#include "vd/terrain/BackLayer.h"

#include "vd/render/RenderSystem.h"

namespace vd {

BackLayer::BackLayer(LayerType type, const RealmSize& realmSize)
    : Layer(type, realmSize)
{
}

void BackLayer::render(boost::shared_ptr<sf::RenderTarget>) {}

void BackLayer::addToRenderSystem(const boost::shared_ptr<RenderSystem>& render, std::uint32_t priority)
{
    render->addRenderable(shared_from_this(), priority);
}

void BackLayer::removeFromRenderSystem(const boost::shared_ptr<RenderSystem>& render)
{
    render->removeRenderable(shared_from_this());
}

}  // namespace vd
