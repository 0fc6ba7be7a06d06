#pragma once

#include <cstdint>
#include <string>

#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>

#include "vd/core/Scene.h"

namespace vd {

class GuiManager;

// The main menu, the scene entered after start-up. Creating it prepares the game for
// play: packages, registration, language, and the menu's script object.
class Menu : public Scene {
public:
    // Drawn above the world and the gameplay scene.
    static constexpr std::uint32_t GUI_PRIORITY = 10000;

    Menu(const std::string& name, boost::shared_ptr<GameManager> game);

    void create() override;
    // The GUI first, so the script sees this frame's page state.
    void update(std::uint32_t frameTime) override;
    void handleEvent(const sf::Event& event) override;
    void hide() override;

    // The instance of MainMenu of "core.ui.menu"; None until created.
    const boost::python::object& getScriptObject() const { return m_script; }

private:
    boost::shared_ptr<GuiManager> m_gui;
    boost::python::object m_script;
};

// The scene factory registered under "Menu".
boost::shared_ptr<Scene> createMenuScene(const std::string& name, boost::shared_ptr<GameManager> game);

}  // namespace vd
