/*
 * Keeps a set of HTML views over one engine session, feeds them events and time, and draws them
 * with the tooltip and mouse cursor on top. Views live in a map by name and in a stack ordered
 * bottom to top, and the stack order decides drawing, event and focus order. The engine pointer
 * doubles as the started flag: initialize() sets it, shutdown() clears it, and the frame methods
 * do nothing without it. Files reported by the data source are watched, and a newer write time
 * reloads the views. Scripts reach the manager through wrappers at the end, where the acting calls
 * first check that the engine exists.
 */
#include "vd/frontend/GuiManager.h"

#include <algorithm>
#include <filesystem>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/RenderTarget.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/Window/Event.hpp>

#include "vd/core/GameManager.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/frontend/DataSource.h"
#include "vd/render/Texture.h"
#include "vd/render/TextureCache.h"

namespace bp = boost::python;

namespace vd {

namespace {

const char* const CURSOR_IMAGE = "mods/core/ui/images/cursor.png";
// Shares the map with script-made views, so a script can look up or destroy the tooltip by this
// name.
const char* const TOOLTIP = "tooltip";
const char* const ASSET_HOST = "vorn";
const PixelRect TOOLTIP_AREA(0, 0, 300, 200);

// The last-write time of an existing file; false when it cannot be read.
bool lastWriteTime(const std::string& path, std::int64_t& time)
{
    // The error_code overload reports a missing file without throwing. On failure the caller's
    // time stays untouched, and the count is only meaningful when compared with other counts from
    // here.
    std::error_code error;
    auto written = std::filesystem::last_write_time(path, error);
    if (error) {
        return false;
    }
    time = static_cast<std::int64_t>(written.time_since_epoch().count());
    return true;
}

}  // namespace

GuiManager::GuiManager() = default;

GuiManager::~GuiManager()
{
    shutdown();
}

// Needs the manager to be owned by a shared pointer already, since weak_from_this() would
// otherwise be empty and file watching would do nothing. A second call returns early; after
// shutdown() the whole setup can run again.
void GuiManager::initialize()
{
    if (m_engine) {
        return;
    }
    std::error_code missing;
    if (std::filesystem::exists(CURSOR_IMAGE, missing)) {
        try {
            // A missing or unreadable cursor image is not fatal: the texture stays empty and
            // drawCursor() then skips drawing.
            m_cursorTexture = TextureCache::getAbsolute(CURSOR_IMAGE);
        } catch (const std::exception& error) {
            VD_WARN("The cursor image " << CURSOR_IMAGE << " cannot be read: " << error.what());
        }
    } else {
        VD_WARN("The user interface has no cursor image " << CURSOR_IMAGE);
    }
    // Weak: the session keeps the source, and the source must not keep the manager.
    boost::weak_ptr<GuiManager> self = weak_from_this();
    m_dataSource = std::make_shared<VornDataSource>([self](const std::string& path) {
        if (boost::shared_ptr<GuiManager> gui = self.lock()) {
            gui->watchFile(path);
        }
    });
    m_engine = HtmlEngine::makeDefault();
    m_engine->initialize(HtmlEngine::Config());
    HtmlEngine::Preferences preferences;
    // Pages come from the packages only: no plugins, no reading of local files.
    preferences.enablePlugins = false;
    preferences.enableWebSecurity = true;
    preferences.allowFileAccessFromFileUrl = false;
    m_session = m_engine->createSession("", preferences);
    m_session->clearCookies();
    m_session->addDataSource(ASSET_HOST, m_dataSource);
    // Comes last because creating a view dereferences both the engine and the session.
    createTooltip();
}

void GuiManager::createTooltip()
{
    createView(TOOLTIP, TOOLTIP_AREA);
    // Taking the tooltip off the stack keeps it from receiving events or focus and lets render()
    // draw it above every stacked view. Clearing the whole stack is right only because nothing
    // else is on it at this point.
    m_orderedViews.clear();
}

void GuiManager::shutdown()
{
    if (!m_engine) {
        return;
    }
    // Teardown runs from the dependent to the owner: views first, then the session they were made
    // with, then the engine. Resetting the engine pointer makes a repeated call, such as the
    // destructor's, do nothing.
    destroyViews();
    if (m_session) {
        m_session->release();
        m_session.reset();
    }
    m_engine->shutdown();
    m_engine.reset();
    m_dataSource.reset();
}

// A view that is in both containers gets destroy() twice here, so that call has to tolerate
// repetition.
void GuiManager::destroyViews()
{
    for (auto& [name, view] : m_views) {
        view->destroy();
    }
    // A view displaced from the map by a second of its name is only here.
    for (const boost::shared_ptr<View>& view : m_orderedViews) {
        view->destroy();
    }
    m_views.clear();
    m_orderedViews.clear();
    m_watchedFiles.clear();
}

void GuiManager::reset()
{
    if (!m_engine) {
        return;
    }
    // The engine and session live on; only views and watched files go. The tooltip must be made
    // after the stack has been emptied, as createTooltip() clears it.
    destroyViews();
    createTooltip();
}

void GuiManager::watchFile(const std::string& path)
{
    // A path already watched keeps its recorded time. Recording it anew would hide a change made
    // since the last check.
    if (path.empty() || m_watchedFiles.count(path)) {
        return;
    }
    std::int64_t time = 0;
    lastWriteTime(path, time);
    m_watchedFiles[path] = time;
}

bool GuiManager::checkWatchedFiles()
{
    bool changed = false;
    for (auto& [path, recorded] : m_watchedFiles) {
        std::int64_t time = 0;
        // A file that cannot be read right now is skipped and keeps its old time. The loop does
        // not stop at the first change, so several files saved together cause one reload, not one
        // per frame.
        if (!path.empty() && lastWriteTime(path, time) && time > recorded) {
            recorded = time;
            changed = true;
        }
    }
    return changed;
}

void GuiManager::update(std::int32_t elapsed)
{
    if (!m_engine) {
        return;
    }
    if (checkWatchedFiles()) {
        for (auto& [name, view] : m_views) {
            view->reload(true);
        }
    }
    // Steps a copy, top view first, so a view that changes the stack during its update does not
    // break the loop. Clearing the copy afterwards drops the references that would keep destroyed
    // views alive.
    m_stepping.assign(m_orderedViews.rbegin(), m_orderedViews.rend());
    for (const boost::shared_ptr<View>& view : m_stepping) {
        view->update(elapsed);
    }
    m_stepping.clear();
    m_engine->update();
}

void GuiManager::render(boost::shared_ptr<sf::RenderTarget> target)
{
    if (!m_engine || !target) {
        return;
    }
    for (const boost::shared_ptr<View>& view : m_orderedViews) {
        if (view->isVisible()) {
            view->render(target);
        }
    }
    // A script may have destroyed the tooltip: then there is none to draw.
    auto tooltip = m_views.find(TOOLTIP);
    if (tooltip != m_views.end() && tooltip->second && tooltip->second->isVisible()) {
        tooltip->second->render(target);
    }
    drawCursor(*target);
}

void GuiManager::drawCursor(sf::RenderTarget& target)
{
    if (!m_cursorTexture || m_cursorTexture->width() == 0) {
        return;
    }
    boost::shared_ptr<GameManager> game = GameManager::get();
    // Without a game the cursor is drawn at the origin. The mouse position is used directly as
    // drawing coordinates, with the image's top left corner on it.
    PixelVector position = game ? game->getMousePosition() : PixelVector();
    sf::Sprite cursor(m_cursorTexture->get());
    cursor.setPosition(static_cast<float>(position.x), static_cast<float>(position.y));
    target.draw(cursor);
}

bool GuiManager::handleEvent(const sf::Event& event)
{
    if (!m_engine) {
        return false;
    }
    // A copy: a view's handling may reach scripts that stack or destroy views.
    std::vector<boost::shared_ptr<View>> topDown(m_orderedViews.rbegin(), m_orderedViews.rend());
    if (event.type == sf::Event::MouseButtonPressed) {
        // Only the topmost view under the pointer is considered for focus. Delivery below still
        // follows the order from before the click: with A under B, a click on A alone raises A,
        // yet B is offered the event first.
        for (const boost::shared_ptr<View>& view : topDown) {
            if (view->contains(event.mouseButton.x, event.mouseButton.y, true)) {
                if (!view->hasFocus()) {
                    focusView(view);
                }
                break;
            }
        }
    }
    bool consumed = false;
    for (const boost::shared_ptr<View>& view : topDown) {
        if (view->isVisible() && view->handleEvent(event)) {
            consumed = true;
            break;
        }
    }
    return consumed;
}

void GuiManager::handleResize(unsigned width, unsigned heigth)
{
    // A window of 1280 by 720 gives the centre (640, 360).
    setViewCenter(Vector(width * 0.5f, heigth * 0.5f));
}

sf::Vector2f GuiManager::getViewCenter() const
{
    return m_view.getCenter();
}

// The engine and session must exist; nothing is checked here. A second view of the same name
// replaces the first in the map, while the first stays on the stack, still drawn and still
// receiving events.
boost::shared_ptr<View> GuiManager::createView(const std::string& name, const PixelRect& area)
{
    auto view = boost::make_shared<View>(name, *m_engine, *m_session, area);
    m_views[name] = view;
    m_orderedViews.push_back(view);
    return view;
}

boost::shared_ptr<View> GuiManager::getView(const std::string& name) const
{
    auto found = m_views.find(name);
    return found == m_views.end() ? boost::shared_ptr<View>() : found->second;
}

// Goes by stack order and visibility and never asks hasFocus(), so the result can differ from the
// view that holds the focus.
boost::shared_ptr<View> GuiManager::getFocused() const
{
    for (auto view = m_orderedViews.rbegin(); view != m_orderedViews.rend(); ++view) {
        if ((*view)->isVisible()) {
            return *view;
        }
    }
    return {};
}

void GuiManager::destroyView(const std::string& name)
{
    auto found = m_views.find(name);
    if (found == m_views.end()) {
        return;
    }
    // Holds the view until the end, after both containers have let go of it. Removal from the
    // stack compares pointers, so another view of the same name stays there.
    boost::shared_ptr<View> view = found->second;
    m_orderedViews.erase(std::remove(m_orderedViews.begin(), m_orderedViews.end(), view), m_orderedViews.end());
    if (view->hasFocus()) {
        view->unfocus();
        if (!m_orderedViews.empty()) {
            m_orderedViews.back()->focus();
        }
    }
    view->destroy();
    m_views.erase(name);
}

void GuiManager::focusView(const std::string& name)
{
    if (boost::shared_ptr<View> view = getView(name)) {
        focusView(view);
    }
}

void GuiManager::focusView(const boost::shared_ptr<View>& view)
{
    if (!view) {
        return;
    }
    // The top view is focused again even when it is modal; the modal check below only stops other
    // views from rising above it.
    if (!m_orderedViews.empty() && m_orderedViews.back() == view) {
        view->focus();
        return;
    }
    if (view->hasFocus()) {
        return;
    }
    if (!m_orderedViews.empty() && m_orderedViews.back()->isModal()) {
        return;
    }
    auto place = std::find(m_orderedViews.begin(), m_orderedViews.end(), view);
    // A view off the stack, such as the tooltip or one already destroyed, cannot be raised.
    if (place == m_orderedViews.end()) {
        return;
    }
    for (const boost::shared_ptr<View>& other : m_orderedViews) {
        if (other != view && other->hasFocus()) {
            other->unfocus();
        }
    }
    // Moves this view to the end and keeps the order of the rest: focusing A in [A, B, C] gives
    // [B, C, A].
    std::rotate(place, place + 1, m_orderedViews.end());
    view->focus();
}

void GuiManager::unfocusView(const boost::shared_ptr<View>& view)
{
    if (!view) {
        return;
    }
    // A modal view on top blocks this for itself too; destroyView() has no such check and can
    // remove it.
    if (!m_orderedViews.empty() && m_orderedViews.back()->isModal()) {
        return;
    }
    auto place = std::find(m_orderedViews.begin(), m_orderedViews.end(), view);
    if (place != m_orderedViews.end()) {
        // Moves this view to the front and shifts those beneath it up: C in [A, B, C] gives [C, A,
        // B], and B is focused next.
        std::rotate(m_orderedViews.begin(), place, place + 1);
    }
    if (!m_orderedViews.empty()) {
        m_orderedViews.back()->focus();
    }
    // Comes after focusing the new top, so a view that is alone on the stack still ends up
    // unfocused.
    view->unfocus();
}

namespace {

// The members that act need the HTML engine, which only a process with a window has.
GuiManager& started(GuiManager& gui)
{
    if (!gui.isInitialized()) {
        raiseScriptError(PyExc_RuntimeError, "The user interface needs a window; this process has none");
    }
    return gui;
}

void scriptReset(GuiManager& gui) { started(gui).reset(); }

boost::shared_ptr<View> createWithArea(GuiManager& gui, const std::string& name, const PixelRect& area)
{
    return started(gui).createView(name, area);
}

boost::shared_ptr<View> createWithoutArea(GuiManager& gui, const std::string& name)
{
    return started(gui).createView(name, PixelRect(0, 0, 0, 0));
}

// The lookups answer None without a window, so scripts shared with a headless host run.
bp::object scriptGetView(GuiManager& gui, const std::string& name)
{
    boost::shared_ptr<View> view = gui.getView(name);
    return view ? bp::object(view) : bp::object();
}

bp::object scriptGetFocused(GuiManager& gui)
{
    boost::shared_ptr<View> view = gui.getFocused();
    return view ? bp::object(view) : bp::object();
}

void scriptDestroyView(GuiManager& gui, const std::string& name) { started(gui).destroyView(name); }

void focusByName(GuiManager& gui, const std::string& name) { started(gui).focusView(name); }

void focusByView(GuiManager& gui, const boost::shared_ptr<View>& view) { started(gui).focusView(view); }

void scriptUnfocusView(GuiManager& gui, const boost::shared_ptr<View>& view) { started(gui).unfocusView(view); }

}  // namespace

void exportGuiManager()
{
    using bp::arg;
    // Scripts cannot construct or copy the manager, only receive it from C++. Argument names,
    // "heigth" included, are part of the script interface, and renaming one breaks calls that pass
    // it by keyword.
    bp::class_<GuiManager, boost::shared_ptr<GuiManager>, bp::bases<Renderable>, boost::noncopyable>(
        "GuiManager", "The HTML user interface: its views, stacked bottom to top. Needs a window.", bp::no_init)
        .def("reset", &scriptReset, "Destroys every view; a new tooltip view is made.")
        .def("handleResize", &GuiManager::handleResize, (arg("self"), arg("width"), arg("heigth")),
             "Centres the interface's view on the window of that size.")
        .def("createView", &createWithArea, (arg("self"), arg("name"), arg("area")),
             "A new hidden view on top of the others, at the area (a PixelRect).")
        .def("createView", &createWithoutArea, (arg("self"), arg("name")), "A new hidden view of size 0 x 0.")
        .def("getView", &scriptGetView, (arg("self"), arg("name")), "The view of that name, or None.")
        .def("getFocused", &scriptGetFocused, "The topmost visible view, or None.")
        .def("destroyView", &scriptDestroyView, (arg("self"), arg("name")),
             "Destroys the view of that name; the view beneath takes the focus it had.")
        .def("focusView", &focusByName, (arg("self"), arg("name")))
        .def("focusView", &focusByView, (arg("self"), arg("view")),
             "Moves the view to the top and focuses it, unless a modal view is on top.")
        .def("unfocusView", &scriptUnfocusView, (arg("self"), arg("view")),
             "Moves the view to the bottom and focuses the new top, unless a modal view is on top.");
}

}  // namespace vd
