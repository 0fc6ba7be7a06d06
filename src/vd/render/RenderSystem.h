#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <SFML/Graphics/Rect.hpp>
#include <SFML/Graphics/View.hpp>
#include <SFML/System/Vector2.hpp>

#include "util/Map.h"
#include "vd/core/Subsystem.h"
#include "vd/foundation/Event.h"
#include "vd/foundation/Vec2.h"
#include "vd/render/Renderable.h"

namespace sf {
class RenderTexture;
class RenderWindow;
class Shader;
class VideoMode;
}  // namespace sf

namespace vd {

class Entity;
class RenderComponent;

// The window and its frame. Renderables are drawn by priority in three passes: up to
// 300 the background, composed through the background shader; then up to 3999 the world;
// from 4000 on straight onto the window. Without a window (standalone) no window, render
// texture or shader exists: nothing is drawn and getShader answers an empty pointer.
class RenderSystem : public Subsystem {
public:
    static constexpr std::uint32_t BACKGROUND_LAST = 300;
    static constexpr std::uint32_t OVERLAY_FIRST = 4000;

    explicit RenderSystem(bool withWindow);
    ~RenderSystem() override;

    // 1280 x 800, smaller when the driver's textures are: 1024 x 800 from 1024, 800 x 600
    // from 800; 1024 x 600 on a desktop at most 800 high.
    static sf::Vector2u chooseWindowSize(unsigned maxTextureSize, unsigned desktopHeight);

    // (Re)creates the window, unless it is open with that size and style already.
    void setMode(const sf::VideoMode& mode, bool fullscreen);
    boost::shared_ptr<sf::RenderWindow> getWindow() const { return m_window; }
    PixelVector getWindowSize() const;
    // The game camera, given out to the gameplay scene.
    boost::shared_ptr<sf::View> getView() const { return m_gameView; }
    boost::shared_ptr<sf::RenderTexture> getBackgroundTexture() const { return m_backgroundTexture; }
    boost::shared_ptr<sf::RenderTexture> getModularTexture() const { return m_modularTexture; }
    boost::shared_ptr<sf::Shader> getHsvShader() const { return m_hsvShader; }

    // Called on each resize report. Odd sides grow by one and wait for the next report;
    // even ones resize the views and textures and raise onResize.
    void handleWindowResize();
    // A priority holds at most one renderable: a later one replaces the earlier.
    void addRenderable(boost::shared_ptr<Renderable> renderable, std::uint32_t priority);
    // Removes the renderable itself; another one at its priority stays.
    void removeRenderable(const boost::shared_ptr<Renderable>& renderable);
    void clearRenderables();

    // Compiled once per path string, read from the working folder. One that does not
    // compile is logged and kept; it draws as if there were no shader.
    boost::shared_ptr<sf::Shader> getShader(const std::string& path, bool setCurrentTextureParam = true);
    // The size of an image of the texture cache, by path from the working folder.
    static PixelVector getImageSize(const std::string& path);

    struct PriorityOrder {
        bool operator()(const boost::shared_ptr<Renderable>& a, const boost::shared_ptr<Renderable>& b) const
        {
            return a->priority < b->priority;
        }
    };
    using Renderables = std::multiset<boost::shared_ptr<Renderable>, PriorityOrder>;
    const Renderables& getRenderables() const { return m_renderables; }
    // Passes with nothing to draw are left out, an unchanged background is not drawn
    // again, and what an opaque world covers is not drawn under it; the pixels are those
    // of the full frame.
    void renderFrame();

    // On by default: frames, the lighting and the like skip work whose result is already
    // on screen. Off, every frame draws everything anew (tests compare the two).
    static void setFrameSavings(bool on);
    static bool hasFrameSavings();
    // To be called on each change that drawing reads but no renderable can tell of: a
    // script sets a shader's parameter or program, or the image behind a path changes.
    // Nothing drawn before such a change is kept.
    static void inputsChanged();
    // Grows each time the background texture is drawn or cleared anew: what reads it knows
    // by this whether it changed.
    std::uint64_t getBackgroundVersion() const { return m_backgroundVersion; }

    // Raised with the new width and height.
    Event& getOnResize() { return m_onResize; }

    // ---- the subsystem of the "render" and "modularRender" components ----
    using ComponentMap = util::Map<boost::shared_ptr<Entity>, boost::shared_ptr<RenderComponent>>;

    // Builds the entity's render component from a Render definition for the key "render"
    // (any letter case), else a modular one from a ModularRender definition; a content
    // entity's is not added. A definition of another class raises TypeError.
    void create(boost::shared_ptr<Entity> entity, const std::string& key,
                boost::python::object definition) override;
    void add(boost::shared_ptr<Entity> entity) override;
    void remove(boost::shared_ptr<Entity> entity) override;
    // Updates every added component.
    void update(std::uint32_t elapsed) override;
    // Forgets the components and the onResize listeners; renderables, shaders and
    // textures stay.
    void clear() override;
    const ComponentMap& getComponents() const { return m_components; }

private:
    void createTextures(unsigned width, unsigned height);
    // The overlay pass, from the first overlay renderable on, then the window is shown.
    void drawOverlay(Renderables::const_iterator first);
    // Whether the background renderables, their views and priorities are those the kept
    // background was drawn from, each would draw as before, and no input changed since.
    bool backgroundAsKept(Renderables::const_iterator end);
    void keepBackground(Renderables::const_iterator end);

    struct KeptBackground {
        boost::weak_ptr<Renderable> renderable;
        std::uint32_t priority = 0;
        sf::Vector2f center;
        sf::Vector2f size;
        float rotation = 0.0f;
        sf::FloatRect viewport;
    };

    Event m_onResize;
    boost::shared_ptr<sf::RenderWindow> m_window;
    boost::shared_ptr<sf::View> m_gameView;
    sf::View m_baseView;
    std::uint32_t m_style = 0;
    Renderables m_renderables;
    util::Map<std::string, boost::shared_ptr<sf::Shader>> m_shaders;
    boost::shared_ptr<sf::RenderTexture> m_worldTexture;
    boost::shared_ptr<sf::RenderTexture> m_backgroundTexture;
    boost::shared_ptr<sf::RenderTexture> m_modularTexture;
    boost::shared_ptr<sf::Shader> m_hsvShader;
    boost::shared_ptr<sf::Shader> m_bgShader;
    // Nothing was drawn into the background texture since it was last cleared.
    bool m_backgroundBlank = false;
    ComponentMap m_components;
    // Reused by update, which must survive components leaving meanwhile.
    std::vector<boost::shared_ptr<RenderComponent>> m_updating;
    std::uint64_t m_backgroundVersion = 0;
    // The background as it went through the background shader, and what it was drawn
    // from; empty when nothing is kept.
    boost::shared_ptr<sf::RenderTexture> m_composedTexture;
    std::vector<KeptBackground> m_keptBackground;
    std::uint64_t m_keptInputs = 0;
    bool m_hasKeptBackground = false;
};

template <>
struct SubsystemKey<RenderSystem> {
    static constexpr const char* value = "render";
};

// Registers RenderSystem into the current scope.
void exportRenderSystem();

}  // namespace vd
