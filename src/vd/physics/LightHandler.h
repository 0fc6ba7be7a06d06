#pragma once

#include <set>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/AddressLess.h"
#include "vd/render/Renderable.h"

namespace vd {

class Entity;
class LayerManager;
class Realm;
class RenderSystem;

// The lighting of one realm, drawn over its layers.
class LightHandler : public Renderable {
public:
    LightHandler(const boost::shared_ptr<Realm>& realm, boost::shared_ptr<RenderSystem> render,
                 boost::shared_ptr<LayerManager> layers);
    ~LightHandler() override;

    void render(boost::shared_ptr<sf::RenderTarget> target) override;

    // Takes up or drops the light or hull component of the entity.
    void add(const boost::shared_ptr<Entity>& entity);
    void remove(const boost::shared_ptr<Entity>& entity);
    bool has(const boost::shared_ptr<Entity>& entity) const { return m_entities.count(entity) > 0; }

    // Listens to the render system's resize.
    void handleResize(int width, int height);

private:
    boost::weak_ptr<Realm> m_realm;
    boost::shared_ptr<RenderSystem> m_render;
    boost::shared_ptr<LayerManager> m_layers;
    std::set<boost::shared_ptr<Entity>, util::AddressLess> m_entities;
};

// Registers LightHandler into the current scope.
void exportLightHandler();

}  // namespace vd
