#pragma once

#include <memory>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <SFML/System/Vector2.hpp>

#include "vd/frontend/HtmlEngine.h"
#include "vd/frontend/View.h"

namespace sf {
class Event;
}

namespace vd {

// The HTML user interface: owns the HTML engine and every view.
class GuiManager : public boost::enable_shared_from_this<GuiManager> {
public:
    GuiManager();
    ~GuiManager();

    // Starts the HTML engine; only a process with a window calls it.
    void initialize();
    void shutdown();
    bool isInitialized() const { return m_engine != nullptr; }

    // Offers a window event to the views; whether one took it.
    bool handleEvent(const sf::Event& event);
    // The topmost visible view, or an empty pointer.
    boost::shared_ptr<View> getFocused() const;

    void handleResize(unsigned width, unsigned heigth);
    sf::Vector2f getViewCenter() const { return m_viewCenter; }

private:
    std::unique_ptr<HtmlEngine> m_engine;
    std::shared_ptr<HtmlSession> m_session;
    std::vector<boost::shared_ptr<View>> m_orderedViews;
    sf::Vector2f m_viewCenter;
};

// Registers GuiManager into the current scope.
void exportGuiManager();

}  // namespace vd
