#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <SFML/System/Vector2.hpp>

#include "util/Map.h"
#include "vd/foundation/Rectangle.h"
#include "vd/frontend/HtmlEngine.h"
#include "vd/frontend/View.h"
#include "vd/render/Renderable.h"

namespace sf {
class Event;
class Sprite;
}  // namespace sf

namespace vd {

class Texture;
class VornDataSource;

// The HTML user interface: owns the HTML engine and every view, routes window events to
// the views, reloads them when a served page, style sheet or script changes on disk, and
// draws them, the tooltip and the cursor as one renderable.
class GuiManager : public Renderable, public boost::enable_shared_from_this<GuiManager> {
public:
    GuiManager();
    ~GuiManager() override;

    // Starts the HTML engine; only a process with a window calls it, on a manager held
    // by a shared pointer.
    void initialize();
    // Destroys every view and ends the HTML engine.
    void shutdown();
    bool isInitialized() const { return m_engine != nullptr; }

    // Reloads the views when a watched file changed, steps the views and the engine.
    void update(std::int32_t elapsed);
    void render(boost::shared_ptr<sf::RenderTarget> target) override;
    // Offers a window event to the visible views, top down; whether one consumed it.
    bool handleEvent(const sf::Event& event);
    // Records the file's last-write time once; later changes reload every view.
    void watchFile(const std::string& path);

    // Destroys every view and starts again with a new tooltip.
    void reset();
    void handleResize(unsigned width, unsigned heigth);
    sf::Vector2f getViewCenter() const;

    // A view on top of the stacking order, without focus. A view of the same name
    // stays in the order but leaves the map.
    boost::shared_ptr<View> createView(const std::string& name, const PixelRect& area);
    // The view of that name, or an empty pointer.
    boost::shared_ptr<View> getView(const std::string& name) const;
    // The topmost visible view of the stacking order, or an empty pointer.
    boost::shared_ptr<View> getFocused() const;
    void destroyView(const std::string& name);
    void focusView(const std::string& name);
    // Moves the view to the top and focuses it, unless a modal view is on top. A view
    // outside the stacking order (the tooltip) is left as it is.
    void focusView(const boost::shared_ptr<View>& view);
    // Moves the view to the bottom and focuses the new top, unless a modal view is on top.
    void unfocusView(const boost::shared_ptr<View>& view);

    // Bottom first.
    const std::vector<boost::shared_ptr<View>>& getOrderedViews() const { return m_orderedViews; }
    const util::Map<std::string, std::int64_t>& getWatchedFiles() const { return m_watchedFiles; }

private:
    void createTooltip();
    void destroyViews();
    // Whether any watched file changed on disk since it was last seen.
    bool checkWatchedFiles();
    void drawCursor(sf::RenderTarget& target);

    std::unique_ptr<HtmlEngine> m_engine;
    std::shared_ptr<HtmlSession> m_session;
    std::shared_ptr<VornDataSource> m_dataSource;
    util::Map<std::string, boost::shared_ptr<View>> m_views;
    std::vector<boost::shared_ptr<View>> m_orderedViews;
    boost::shared_ptr<Texture> m_cursorTexture;
    util::Map<std::string, std::int64_t> m_watchedFiles;
    // Reused each frame: views may be made or destroyed while they are stepped.
    std::vector<boost::shared_ptr<View>> m_stepping;
};

// Registers GuiManager into the current scope.
void exportGuiManager();

}  // namespace vd
