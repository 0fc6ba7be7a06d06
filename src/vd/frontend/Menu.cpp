/*
 * Runs the main menu as a scene joining the game's packages, the GUI and a Python menu object.
 * create() has to come first: it finds the packages, runs registration and only then builds the
 * script object that update() and hide() call. Frame updates reach both GUI and script, while
 * window events go to the GUI alone. Python errors are caught around the script calls and logged,
 * so they do not leave the scene.
 */
#include "vd/frontend/Menu.h"

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/core/Registration.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/EventComponent.h"
#include "vd/entity/Package.h"
#include "vd/entity/PackageList.h"
#include "vd/foundation/Locale.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/frontend/GuiManager.h"
#include "vd/render/RenderSystem.h"

namespace bp = boost::python;

namespace vd {

// By the time m_gui is set, `game` has been moved into Scene and is empty, so the GUI manager is
// fetched through getGame().
Menu::Menu(const std::string& name, boost::shared_ptr<GameManager> game)
    : Scene(name, std::move(game)), m_gui(getGame()->getGuiManager())
{
}

void Menu::create()
{
    const boost::shared_ptr<GameManager> game = getGame();
    game->getEvents()->reset();
    boost::shared_ptr<ContentStash> content = game->getContentStash();
    content->discover("mods");
    registration(game);

    // The language is loaded from the package folders, so this has to follow discover().
    std::vector<boost::filesystem::path> folders;
    for (const auto& package : content->getPackages()->getOrdered(CorePackageLoading::First)) {
        folders.push_back(package->getPath());
    }
    Locale::setLocale("en", folders);

    // Adding it again on a later entry replaces the earlier entry.
    if (m_gui && game->getRenderSystem()) {
        game->getRenderSystem()->addRenderable(m_gui, GUI_PRIORITY);
    }

    try {
        // Cleared first, so a failed import or constructor leaves None here and not the menu of an
        // earlier entry.
        m_script = bp::object();
        m_script = bp::import("core.ui.menu").attr("MainMenu")();
        m_script.attr("register")();
    } catch (const bp::error_already_set&) {
        std::string error = getPythonError();
        VD_WARN("Failed to create menu: " << error);
    }
}

void Menu::update(std::uint32_t frameTime)
{
    if (m_gui) {
        m_gui->update(static_cast<std::int32_t>(frameTime));
    }
    // If create() left None, the attribute lookup raises AttributeError, which is logged like an
    // error from the script itself.
    try {
        m_script.attr("update")(frameTime);
    } catch (const bp::error_already_set&) {
        std::string error = getPythonError();
        VD_WARN("Failed to update menu: " << error);
    }
}

void Menu::handleEvent(const sf::Event& event)
{
    if (m_gui) {
        m_gui->handleEvent(event);
    }
}

void Menu::hide()
{
    try {
        m_script.attr("hide")();
    } catch (const bp::error_already_set&) {
        std::string error = getPythonError();
        VD_WARN("Failed to hide menu: " << error);
    }
}

boost::shared_ptr<Scene> createMenuScene(const std::string& name, boost::shared_ptr<GameManager> game)
{
    return boost::make_shared<Menu>(name, std::move(game));
}

}  // namespace vd
