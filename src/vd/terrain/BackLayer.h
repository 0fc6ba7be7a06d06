#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <SFML/Graphics/Color.hpp>

#include "vd/terrain/Layer.h"

namespace vd {

class BackLayerDetails;
class RenderSystem;

// A scrolling background layer of a realm. It changes its images by a crossfade: the
// details showing the newest images fade in over the others. Its two details draw; the
// layer itself draws nothing and stores nothing.
class BackLayer : public Layer {
public:
    // renderSystem may be empty (no game): the details are then never registered.
    BackLayer(LayerType type, const RealmSize& realmSize, boost::shared_ptr<RenderSystem> renderSystem);
    ~BackLayer() override;

    void render(boost::shared_ptr<sf::RenderTarget> target) override;
    // Moves both details' views, each by its own scroll factors.
    void updateView(const Vector& offset, float zoom) override;
    // Advances the crossfade by the elapsed milliseconds.
    void update(std::uint32_t elapsed) override;

    // Crossfades to the images over time milliseconds (0, or above 2^31, switches at the
    // next update). The strip's top is offset, its parallax scroll; its view is centred on
    // center and then moved by move. A first path naming no file raises FileNotFound,
    // after the images have been taken.
    void transition(std::uint32_t time, const std::vector<std::string>& paths, float offset, const Vector& scroll,
                    const Vector& center, const Vector& move);
    // Tints both details; the crossfade's alphas stay.
    void setColor(const sf::Color& color);

    // The details showing the older images at priority - 1, the newest at priority.
    void addToRenderSystem(std::uint32_t priority);
    void removeFromRenderSystem();

    const boost::shared_ptr<BackLayerDetails>& getCurrent() const { return m_current; }
    const boost::shared_ptr<BackLayerDetails>& getPrevious() const { return m_previous; }
    std::int32_t getDuration() const { return m_duration; }
    std::int32_t getRemaining() const { return m_remaining; }

private:
    boost::shared_ptr<RenderSystem> m_renderSystem;
    std::int32_t m_duration = 0;
    std::int32_t m_remaining = 0;
    boost::shared_ptr<BackLayerDetails> m_current;
    boost::shared_ptr<BackLayerDetails> m_previous;
};

// Registers BackLayer into the current scope.
void exportBackLayer();

}  // namespace vd
