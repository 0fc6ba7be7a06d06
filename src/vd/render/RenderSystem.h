#pragma once

#include <cstdint>
#include <set>

#include <boost/shared_ptr.hpp>

#include "vd/core/Subsystem.h"
#include "vd/foundation/Event.h"
#include "vd/render/Renderable.h"

namespace sf {
class RenderWindow;
}

namespace vd {

// The window and the drawing of every renderable. Without a window (standalone) it
// draws nothing and its window accessor answers an empty pointer.
class RenderSystem : public Subsystem {
public:
    explicit RenderSystem(bool withWindow);
    ~RenderSystem() override;

    boost::shared_ptr<sf::RenderWindow> getWindow() const { return m_window; }

    // Adapts to the window's new size (kept even) and raises onResize with it.
    void handleWindowResize();
    // A priority holds at most one renderable: a later one replaces the earlier.
    void addRenderable(boost::shared_ptr<Renderable> renderable, std::uint32_t priority);
    // Removes whatever is registered at the renderable's priority.
    void removeRenderable(const boost::shared_ptr<Renderable>& renderable);
    void clearRenderables();

    struct PriorityOrder {
        bool operator()(const boost::shared_ptr<Renderable>& a, const boost::shared_ptr<Renderable>& b) const
        {
            return a->priority < b->priority;
        }
    };
    using Renderables = std::multiset<boost::shared_ptr<Renderable>, PriorityOrder>;
    const Renderables& getRenderables() const { return m_renderables; }
    void renderFrame();

    // Raised with the new width and height.
    Event& getOnResize() { return m_onResize; }


private:
    boost::shared_ptr<sf::RenderWindow> m_window;
    Event m_onResize;
    Renderables m_renderables;
};

template <>
struct SubsystemKey<RenderSystem> {
    static constexpr const char* value = "render";
};

// Registers RenderSystem into the current scope.
void exportRenderSystem();

}  // namespace vd
