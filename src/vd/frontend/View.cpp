/*
 * Runs one HTML page as a movable rectangle in the game window. Window events are translated and
 * injected into the page; its painted surface is copied to a pixel buffer, from there to a
 * texture, and drawn as a sprite. Calls from the page arrive at the dispatcher, which maps them to
 * methods of the view, and invoke and invokeReturn pass them on to registered Python callables.
 * The loaded and stale flags decide in each render what is copied and drawn. After destroy the
 * events, updates and drawing do nothing.
 */
#include "vd/frontend/View.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/RenderTarget.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/Window/Event.hpp>
#include <SFML/Window/Keyboard.hpp>
#include <SFML/Window/Mouse.hpp>

#include "vd/foundation/AssetCache.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/ScriptPath.h"
#include "vd/frontend/InputDevices.h"
#include "vd/frontend/JSObject.h"
#include "vd/frontend/JSValueJson.h"
#include "vd/render/RenderSystem.h"

namespace bp = boost::python;

namespace vd {

namespace {

const char* const ASSET_ROOT = "asset://vorn";
// The name of the page's JavaScript object on which the native methods are bound.
const char* const GLOBAL_OBJECT = "Vorn";
// A wheel notch scrolls a page this many pixels.
constexpr int WHEEL_PIXELS = 30;
// 8192 x 8192 is 256 MB of pixels; a page or script asking for more gets this much.
constexpr int MAXIMUM_SIDE = 8192;

// Keeps buffer and texture sizes in range: -5 becomes 0 and 9000 becomes 8192.
int clampSide(int side)
{
    return std::clamp(side, 0, MAXIMUM_SIDE);
}

// Cuts toward zero: 2.9 gives 2 and -0.5 gives 0. Mouse positions sent to the page and the hit
// test both use it, so the two agree on the pixel.
int truncated(float value)
{
    return static_cast<int>(std::trunc(value));
}

// Reads the keys as they are now, not from the event, since text and mouse events carry no
// modifiers. Left and right keys set the same bit.
int modifierBits()
{
    const DeviceState& devices = DeviceState::get();
    int bits = 0;
    if (devices.isKeyPressed(sf::Keyboard::LShift) || devices.isKeyPressed(sf::Keyboard::RShift)) {
        bits |= HtmlKeyboardEvent::Shift;
    }
    if (devices.isKeyPressed(sf::Keyboard::LControl) || devices.isKeyPressed(sf::Keyboard::RControl)) {
        bits |= HtmlKeyboardEvent::Control;
    }
    if (devices.isKeyPressed(sf::Keyboard::LAlt) || devices.isKeyPressed(sf::Keyboard::RAlt)) {
        bits |= HtmlKeyboardEvent::Alt;
    }
    return bits;
}

// Used for dragging and resizing, where only the difference between two readings counts.
PixelVector desktopCursor()
{
    sf::Vector2i position = DeviceState::get().getMousePosition();
    return PixelVector(position.x, position.y);
}

bool isLeftButtonDown()
{
    return DeviceState::get().isMouseButtonPressed(sf::Mouse::Left);
}

// Page-side errors of a native callback never reach the HTML engine.
template <class Call>
void guarded(const char* what, Call call)
{
    // A Boost.Python error does not derive from std::exception, so it needs its own handler, which
    // also logs the Python error. The last handler stops whatever else may be thrown.
    try {
        call();
    } catch (const bp::error_already_set&) {
        logPythonError(what);
    } catch (const std::exception& error) {
        VD_ERROR(what << ": " << error.what());
    } catch (...) {
        VD_ERROR(what);
    }
}

}  // namespace

// Translates an SFML key to the Windows virtual key code that pages expect. The ranges rely on
// SFML numbering letters, digits and function keys in sequence: C gives 65 + 2 = 67, and F5 gives
// 112 + 4 = 116. A key without an entry gives 0.
int virtualKeyCode(int key)
{
    using K = sf::Keyboard;
    if (key >= K::A && key <= K::Z) {
        return 65 + (key - K::A);
    }
    if (key >= K::Num0 && key <= K::Num9) {
        return 48 + (key - K::Num0);
    }
    // The number pad types the digit row's codes.
    if (key >= K::Numpad0 && key <= K::Numpad9) {
        return 48 + (key - K::Numpad0);
    }
    if (key >= K::F1 && key <= K::F15) {
        return 112 + (key - K::F1);
    }
    switch (key) {
    case K::Escape: return 27;
    case K::LControl: return 162;
    case K::LShift: return 160;
    case K::RShift: return 161;
    case K::Menu: return 164;
    case K::LBracket: return 219;
    case K::RBracket: return 221;
    case K::Semicolon: return 186;
    case K::Comma: return 188;
    case K::Period: return 190;
    case K::Slash: return 191;
    case K::Backslash: return 220;
    case K::Space: return 32;
    case K::Enter: return 13;
    case K::Backspace: return 8;
    case K::Tab: return 9;
    case K::PageUp: return 33;
    case K::PageDown: return 34;
    case K::End: return 35;
    case K::Home: return 36;
    case K::Insert: return 45;
    case K::Delete: return 46;
    case K::Add: return 187;
    case K::Subtract: return 189;
    case K::Multiply: return 106;
    case K::Divide: return 111;
    case K::Left: return 37;
    case K::Right: return 39;
    case K::Up: return 38;
    case K::Down: return 40;
    case K::Pause: return 19;
    default: return 0;
    }
}

// ---- method dispatcher ----

void MethodDispatcher::bind(JSObject& object, const std::string& name, View* view, Callback callback)
{
    // Page calls are looked up by the object's remote id, so a local object is passed over without
    // an error.
    if (object.type() == JSObjectType::Local) {
        return;
    }
    // The flag tells the page side whether calls to this method wait for a value; it has to match
    // the table the callback goes into.
    object.setCustomMethod(name, false);
    // Binding the same name on the same object again replaces the earlier callback.
    m_methods[Key(object.remoteId(), name)] = {view, callback};
}

// Uses a table of its own, searched only by onMethodCallWithReturnValue, so it does not collide
// with a name given to bind.
void MethodDispatcher::bindWithReturn(JSObject& object, const std::string& name, View* view, ReturnCallback callback)
{
    if (object.type() == JSObjectType::Local) {
        return;
    }
    object.setCustomMethod(name, true);
    m_returnMethods[Key(object.remoteId(), name)] = {view, callback};
}

// A call to an unknown object or name is ignored silently.
void MethodDispatcher::onMethodCall(HtmlView& caller, unsigned remoteObjectId, const std::string& name,
                                    const JSArray& arguments)
{
    auto found = m_methods.find(Key(remoteObjectId, name));
    if (found == m_methods.end()) {
        return;
    }
    // The entry is copied out of the map, so a callback that binds further methods cannot change
    // what is being called.
    auto [view, callback] = found->second;
    guarded("Error during a page call", [&] { (view->*callback)(caller, arguments); });
}

JSValue MethodDispatcher::onMethodCallWithReturnValue(HtmlView& caller, unsigned remoteObjectId,
                                                      const std::string& name, const JSArray& arguments)
{
    auto found = m_returnMethods.find(Key(remoteObjectId, name));
    if (found == m_returnMethods.end()) {
        return JSValue();
    }
    auto [view, callback] = found->second;
    // Stays an empty JSValue if the callback throws, so the page gets an answer in any case.
    JSValue result;
    guarded("Error during a page call", [&] { result = (view->*callback)(caller, arguments); });
    return result;
}

// ---- listeners ----

void LoadDialogListener::onFinishLoadingFrame(HtmlView&, std::int64_t, bool isMainFrame, const std::string&)
{
    m_view->setMainFrameLoaded(isMainFrame);
}

// Another chance for the binding, as the page may have had no global object when the view was
// constructed. It does nothing once the binding has succeeded.
void LoadDialogListener::onDocumentReady(HtmlView&, const std::string&)
{
    m_view->bindGlobalObject();
}

ViewDialogListener::ViewDialogListener() = default;

ViewDialogListener::~ViewDialogListener() = default;

// Asks the script side for a chooser: the FileChooserUi class is looked up in the __main__ module
// at the time of the request. The object is kept in m_chooser and driven by update; its choice
// goes back to the page through View.chooseFiles.
void ViewDialogListener::onShowFileChooser(HtmlView&, bool, const std::string&)
{
    try {
        bp::object names = bp::import("__main__").attr("__dict__");
        m_chooser = bp::eval("FileChooserUi()", names, names);
        // The listener holds the view weakly, so it does not keep it alive. If the view is gone or
        // was never set, the chooser is initialised with None.
        boost::shared_ptr<View> view = m_view.lock();
        m_chooser.attr("initialize")(view ? bp::object(view) : bp::object());
    } catch (const bp::error_already_set&) {
        std::string error = getPythonError();
        VD_WARN("Failed to create file chooser: " << error);
    }
}

// Called from View::update. A Python error is logged as a warning and the chooser stays, so it is
// updated again next time.
void ViewDialogListener::update(std::uint32_t elapsed)
{
    if (m_chooser.is_none()) {
        return;
    }
    try {
        // The chooser may replace itself from its update.
        bp::object chooser = m_chooser;
        chooser.attr("update")(elapsed);
    } catch (const bp::error_already_set&) {
        std::string error = getPythonError();
        VD_WARN("Failed to update file chooser: " << error);
    }
}

// ---- view ----

View::View(const std::string& name, HtmlEngine& engine, HtmlSession& session, const PixelRect& area)
    : m_name(name)
    , m_size(clampSide(area.width), clampSide(area.height))
    , m_position(static_cast<float>(area.left), static_cast<float>(area.top))
    , m_loadListener(this)
{
    // None as the default answer lets invoke and invokeReturn recognise a name nobody registered.
    m_methods.setDefault(bp::object());
    m_returnMethods.setDefault(bp::object());
    m_webView = engine.createWebView(m_size.x, m_size.y, session);
    m_webView->setTransparent(true);
    // Four bytes per pixel, all clear: 800 x 600 takes 1,920,000 bytes. The multiplication is done
    // in std::size_t so that large sides do not overflow an int.
    m_pixels.assign(static_cast<std::size_t>(m_size.x) * static_cast<std::size_t>(m_size.y) * 4, 0);
    m_webView->setDialogListener(&m_dialogListener);
    m_webView->setLoadListener(&m_loadListener);
    // May fail quietly when the page has no object to offer yet; update and onDocumentReady try
    // again.
    bindGlobalObject();
    m_webView->setMethodHandler(&m_dispatcher);
}

View::~View()
{
    destroy();
}

// May be called more than once, and the destructor calls it too, so the flag makes every call
// after the first return at once.
void View::destroy()
{
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    // The listeners and the dispatcher are members of this view. They are detached before the page
    // is destroyed, so the page holds no pointer to them afterwards.
    m_webView->setLoadListener(nullptr);
    m_webView->setDialogListener(nullptr);
    m_webView->setMethodHandler(nullptr);
    m_webView->destroy();
    m_dragging = false;
    m_resizing = false;
    // A view a script still holds keeps nothing big.
    m_loaded = false;
    m_mainFrameLoaded = false;
    // Swapping with an empty vector gives the memory back, whereas clear() would keep the
    // capacity. The hit test copes with the empty buffer.
    std::vector<std::uint8_t>().swap(m_pixels);
    m_texture.reset();
}

// The result says whether the view has claimed the event. Several kinds are injected into the page
// and still return false, so that others can handle them as well.
bool View::handleEvent(const sf::Event& event)
{
    if (m_destroyed) {
        return false;
    }
    switch (event.type) {
    case sf::Event::TextEntered: {
        HtmlKeyboardEvent key;
        key.type = HtmlKeyboardEvent::Type::Char;
        std::uint32_t code = event.text.unicode;
        // The page takes UTF-16, so a character beyond 0xFFFF is split into two units. U+1F600
        // leaves 0xF600 after the subtraction, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 =
        // 0xDE00. A code above 0x10FFFF sets no text.
        if (code >= 0x10000 && code <= 0x10FFFF) {
            key.text[0] = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            key.text[1] = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else if (code < 0x10000) {
            key.text[0] = static_cast<char16_t>(code);
        }
        std::copy(std::begin(key.text), std::end(key.text), std::begin(key.unmodifiedText));
        // Limits the unsigned code to the largest int, so that the conversion cannot turn
        // negative.
        key.nativeKeyCode = static_cast<int>(std::min<std::uint32_t>(code, std::numeric_limits<int>::max()));
        key.modifiers = modifierBits();
        m_webView->injectKeyboardEvent(key);
        return false;
    }
    case sf::Event::KeyPressed: {
        // F1 is taken by the view itself and does not reach the page as a key press.
        if (event.key.code == sf::Keyboard::F1) {
            reload(true);
            return true;
        }
        if (event.key.code == sf::Keyboard::Backspace) {
            HtmlFocusedElement kind = m_webView->focusedElementType();
            // Without a caret in the page BackSpace belongs to the game.
            if (kind == HtmlFocusedElement::None || kind == HtmlFocusedElement::Link ||
                kind == HtmlFocusedElement::Plugin || kind == HtmlFocusedElement::Other) {
                return false;
            }
        }
        injectKey(event, HtmlKeyboardEvent::Type::KeyDown);
        // Every other key press goes to the page, but it is claimed only while a text field or
        // editable content has the caret; otherwise the game may use the key as well.
        return hasInputFocus();
    }
    case sf::Event::KeyReleased:
        injectKey(event, HtmlKeyboardEvent::Type::KeyUp);
        return hasInputFocus();
    case sf::Event::MouseWheelMoved:
        // SFML 2.5 reports each notch once more as MouseWheelScrolled; that one is left alone.
        m_webView->injectMouseWheel(event.mouseWheel.delta * WHEEL_PIXELS, 0);
        return false;
    case sf::Event::MouseButtonPressed:
    case sf::Event::MouseButtonReleased: {
        // Press and release share the button translation and part ways after it.
        const bool pressed = event.type == sf::Event::MouseButtonPressed;
        HtmlMouseButton button;
        switch (event.mouseButton.button) {
        case sf::Mouse::Left: button = HtmlMouseButton::Left; break;
        case sf::Mouse::Right: button = HtmlMouseButton::Right; break;
        case sf::Mouse::Middle: button = HtmlMouseButton::Middle; break;
        // The page knows three buttons. A press of another one is not injected, yet it is claimed
        // over a visible pixel so that it does not go through the page.
        default: return pressed && contains(event.mouseButton.x, event.mouseButton.y, true);
        }
        if (pressed) {
            // Injected wherever the cursor is, also outside the view; the position decides only
            // whether the press is claimed.
            m_webView->injectMouseDown(button);
            return contains(event.mouseButton.x, event.mouseButton.y, true);
        }
        // A release is never claimed, so whoever saw the button go down elsewhere also sees it
        // come up.
        m_webView->injectMouseUp(button);
        return false;
    }
    case sf::Event::MouseMoved:
        // Window coordinates become page coordinates: with the view at (100, 50), a cursor at
        // (130, 70) is (30, 20) in the page. Moves outside the view are injected too and give
        // negative or too large values.
        m_webView->injectMouseMove(truncated(static_cast<float>(event.mouseMove.x) - m_position.x),
                                   truncated(static_cast<float>(event.mouseMove.y) - m_position.y));
        return contains(event.mouseMove.x, event.mouseMove.y, true);
    default:
        return false;
    }
}

// For key down and key up only. It carries no text, because typed characters arrive separately as
// TextEntered events.
void View::injectKey(const sf::Event& event, HtmlKeyboardEvent::Type type)
{
    HtmlKeyboardEvent key;
    key.type = type;
    key.virtualKeyCode = virtualKeyCode(event.key.code);
    key.keyIdentifier = htmlKeyIdentifier(key.virtualKeyCode);
    key.modifiers = modifierBits();
    key.nativeKeyCode = 0;
    m_webView->injectKeyboardEvent(key);
}

// Retries the binding, drives the file chooser and then moves or resizes the view by the distance
// the cursor went since the last update.
void View::update(std::int32_t elapsed)
{
    if (m_destroyed) {
        return;
    }
    if (!m_globalObjectBound) {
        bindGlobalObject();
    }
    // A negative time becomes 0; cast directly, -1 would turn into 4294967295.
    m_dialogListener.update(static_cast<std::uint32_t>(std::max(elapsed, 0)));
    if (!m_dragging && !m_resizing) {
        return;
    }
    // The button state is polled here, so a drag ends even if its release event never came to this
    // view.
    if (!isLeftButtonDown()) {
        m_dragging = false;
        m_resizing = false;
        return;
    }
    PixelVector cursor = desktopCursor();
    // Dragging takes precedence if the page has started both.
    if (m_dragging) {
        setPosition(Vector(m_position.x + static_cast<float>(cursor.x - m_lastCursor.x),
                           m_position.y + static_cast<float>(cursor.y - m_lastCursor.y)));
    } else {
        // The size grows by the cursor's movement: 400 x 300 with the cursor going from (10, 10)
        // to (15, 8) becomes 405 x 298.
        resize(m_size.x + cursor.x - m_lastCursor.x, m_size.y + cursor.y - m_lastCursor.y);
    }
    // Updated even if the position or size was clamped. A view pushed against the left edge
    // therefore follows again as soon as the cursor turns back.
    m_lastCursor = cursor;
}

// Brings the page's last paint into m_pixels. It leaves the flags alone when there is nothing to
// copy, so the previous picture stays in use.
void View::copySurface()
{
    HtmlSurface* surface = m_webView->surface();
    // Without the frame savings the page is copied every frame, repainted or not.
    if (!surface || (!surface->isDirty() && RenderSystem::hasFrameSavings())) {
        return;
    }
    // Right after a resize the page may still paint at its old size: that frame is
    // left for the repaint at the new one.
    if (surface->width() != m_size.x || surface->height() != m_size.y || m_pixels.empty()) {
        return;
    }
    surface->copyToBuffer(m_pixels.data(), m_pixels.size(), m_size.x * 4, 4, true, false);
    m_opaque = true;
    // Looks at the fourth byte of each pixel and stops at the first that is not 255. One
    // translucent pixel is enough to make the whole page count as not opaque.
    for (std::size_t alpha = 3; alpha < m_pixels.size() && m_opaque; alpha += 4) {
        m_opaque = m_pixels[alpha] == 255;
    }
    // Copied once per repaint, not once per frame.
    surface->setDirty(false);
    // The texture is filled later, in render, which may first have to create it.
    m_textureStale = true;
    m_loaded = true;
}

// Nothing is drawn until a paint has been copied since the last load, resize or waitForRefresh,
// because each of these clears m_loaded. The texture is made here on first use and again when the
// size has changed.
void View::render(boost::shared_ptr<sf::RenderTarget> target)
{
    if (m_destroyed) {
        return;
    }
    if (m_mainFrameLoaded) {
        copySurface();
    }
    if (!m_loaded || !target || m_size.x == 0 || m_size.y == 0) {
        return;
    }
    const sf::Vector2u size(static_cast<unsigned>(m_size.x), static_cast<unsigned>(m_size.y));
    if (!m_texture || m_texture->getSize() != size) {
        m_texture = std::make_unique<sf::Texture>();
        if (!m_texture->create(size.x, size.y)) {
            VD_ERROR("View " << m_name << " cannot be drawn at " << size.x << " x " << size.y);
            m_texture.reset();
            // Stops the attempts, and the error messages with them, until another paint is copied.
            m_loaded = false;
            return;
        }
        // A new texture has no defined content, so it must be filled even if the page has not
        // repainted.
        m_textureStale = true;
    }
    if (m_textureStale || !RenderSystem::hasFrameSavings()) {
        m_texture->update(m_pixels.data());
        m_textureStale = false;
    }
    sf::Sprite sprite(*m_texture);
    sprite.setPosition(m_position.x, m_position.y);
    // The page's pixels come with their alpha premultiplied. Over an opaque page blending
    // would leave the page's own pixels: the renderer is spared reading what lies under.
    const bool opaque = m_opaque && RenderSystem::hasFrameSavings();
    // Premultiplied colours are added as they are, and only what lies under is scaled. White at
    // half alpha is stored as 128; over a value of 100 it gives about 128 + 50 = 178. Ordinary
    // alpha blending would apply the alpha twice and darken translucent parts.
    target->draw(sprite, sf::RenderStates(opaque ? sf::BlendNone
                                                 : sf::BlendMode(sf::BlendMode::One, sf::BlendMode::OneMinusSrcAlpha)));
}

bool View::hasInputFocus() const
{
    HtmlFocusedElement kind = m_webView->focusedElementType();
    return kind == HtmlFocusedElement::TextInput || kind == HtmlFocusedElement::EditableContent;
}

// The flag is set before onShow is raised, so a handler sees the view as visible, and calling show
// again from it does nothing. The view does not take the focus.
void View::show()
{
    if (m_visible) {
        return;
    }
    m_visible = true;
    m_webView->resumeRendering();
    m_onShow.invoke();
}

// The page stops painting and loses the focus before onHide is raised, so handlers find the view
// in its final state.
void View::hide()
{
    if (!m_visible) {
        return;
    }
    m_visible = false;
    m_webView->pauseRendering();
    unfocus();
    m_onHide.invoke();
}

void View::toggleVisibility()
{
    if (m_visible) {
        hide();
    } else {
        show();
    }
}

// Hides the old picture without changing the visibility. Marking the surface clean makes
// copySurface, with frame savings on, wait for a new paint rather than take the old one again.
void View::waitForRefresh()
{
    m_loaded = false;
    if (HtmlSurface* surface = m_webView->surface()) {
        surface->setDirty(false);
    }
}

Vector View::getPosition() const
{
    return m_position;
}

// There is no upper limit, so the view may lie partly or wholly beyond the right or bottom edge.
void View::setPosition(const Vector& position)
{
    m_position = Vector(std::max(position.x, 0.0f), std::max(position.y, 0.0f));
}

int View::getMaximumSide()
{
    return MAXIMUM_SIDE;
}

// Reached from scripts, from the page and from a resize by mouse, so the limits are applied here
// for all of them. The new size takes effect for the hit test at once, while drawing waits for the
// repaint.
void View::resize(int width, int height)
{
    const int w = clampSide(width);
    const int h = clampSide(height);
    if (w != width || h != height) {
        VD_WARN("View " << m_name << " cannot be " << width << " x " << height << "; it is made " << w << " x " << h);
    }
    m_webView->resize(w, h);
    m_size = PixelVector(w, h);
    // A destroyed view has given its buffer up and must not allocate one again.
    if (!m_destroyed) {
        m_pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
    }
    // The pixels are the old page's, cut or padded with clear ones, until the repaint.
    m_opaque = false;
    m_textureStale = true;
    waitForRefresh();
}

void View::reload(bool ignoreCache)
{
    m_webView->reload(ignoreCache);
}

// Joins the commands into one script, so they run in order and share one scope. A syntax error in
// one of them keeps the whole script from running.
void View::execute(const std::vector<std::string>& commands, const std::string& xpathFrame)
{
    std::string text;
    for (const std::string& command : commands) {
        if (debugging) {
            // Quoted: a quote or line break in the command must not break the whole text.
            text += "console.log(" + jsonQuote(m_name + ": " + command) + ");\n";
        }
        text += command;
        // The line break ends each command, so a trailing // comment cannot swallow the next one.
        text += '\n';
    }
    m_webView->executeJavascript(text, xpathFrame);
}

void View::execute(const std::string& script, const std::string& xpathFrame)
{
    m_webView->executeJavascript(script, xpathFrame);
}

JSValue View::executeResult(const std::string& script, const std::string& xpathFrame)
{
    return m_webView->executeJavascriptWithResult(script, xpathFrame);
}

// Safe to call repeatedly: it returns at once after a success and leaves everything unbound after
// a failure, for a later attempt. The names bound here are what a page can call directly on the
// object.
void View::bindGlobalObject()
{
    if (m_globalObjectBound || m_destroyed) {
        return;
    }
    JSValue global = m_webView->createGlobalJavascriptObject(GLOBAL_OBJECT);
    if (!global.isObject()) {
        return;
    }
    // This refers into the local value above, so it must not be kept beyond this function.
    JSObject& object = global.toObject();
    m_dispatcher.bind(object, "startDrag", this, &View::startDrag);
    m_dispatcher.bind(object, "startResize", this, &View::startResize);
    m_dispatcher.bind(object, "resize", this, &View::resizeFromPage);
    m_dispatcher.bind(object, "close", this, &View::close);
    m_dispatcher.bind(object, "invoke", this, &View::invoke);
    m_dispatcher.bindWithReturn(object, "invokeReturn", this, &View::invokeReturn);
    // Set last, so that an attempt without a global object does not count as done.
    m_globalObjectBound = true;
}

// Adds a C++ method of this view directly to the page's object. Python callables go through
// registerMethod instead and are reached by name through invoke.
void View::bindMethod(const std::string& name, Callback callback)
{
    JSValue global = m_webView->createGlobalJavascriptObject(GLOBAL_OBJECT);
    if (global.isObject()) {
        m_dispatcher.bind(global.toObject(), name, this, callback);
    }
    m_webView->setMethodHandler(&m_dispatcher);
}

void View::bindMethodWithReturn(const std::string& name, ReturnCallback callback)
{
    JSValue global = m_webView->createGlobalJavascriptObject(GLOBAL_OBJECT);
    if (global.isObject()) {
        m_dispatcher.bindWithReturn(global.toObject(), name, this, callback);
    }
    m_webView->setMethodHandler(&m_dispatcher);
}

// Calls with and without a result have separate tables, so one name can have an entry in each.
// Registering None amounts to removing the name, because invoke treats None as not registered.
void View::registerMethod(const std::string& methodName, bp::object callback, bool hasReturn)
{
    (hasReturn ? m_returnMethods : m_methods)[methodName] = std::move(callback);
}

void View::focus()
{
    m_webView->focus();
    m_focused = true;
}

void View::unfocus()
{
    m_webView->unfocus();
    m_focused = false;
}

// Tells whether a window point hits the view and, with ignoreTransparent, a pixel that is not
// fully clear. The pixels are those of the last copied paint.
bool View::contains(int x, int y, bool ignoreTransparent) const
{
    // Calculated in long long, because the difference of two ints may not fit an int.
    const long long localX = static_cast<long long>(x) - truncated(m_position.x);
    const long long localY = static_cast<long long>(y) - truncated(m_position.y);
    // The right and bottom edges lie outside: a width of 200 covers 0 to 199.
    if (localX < 0 || localY < 0 || localX >= m_size.x || localY >= m_size.y) {
        return false;
    }
    if (!ignoreTransparent) {
        return true;
    }
    // Index of the pixel's alpha byte. In a view 100 wide, the point (5, 2) gives (2 * 100 + 5) *
    // 4 + 3 = 823.
    const std::size_t alpha = (static_cast<std::size_t>(localY) * static_cast<std::size_t>(m_size.x) +
                               static_cast<std::size_t>(localX)) * 4 + 3;
    // The bounds check covers a buffer that is empty after destroy.
    return alpha < m_pixels.size() && m_pixels[alpha] != 0;
}

void View::load(const std::string& path)
{
    std::string url = path;
    // The comparison ignores case. Any other path is resolved as an asset first and then put under
    // the root.
    if (!boost::algorithm::istarts_with(url, ASSET_ROOT)) {
        boost::filesystem::path full = AssetCache::getFullPath(path, boost::filesystem::path());
        url = (boost::filesystem::path(ASSET_ROOT) / full).string();
    }
    // Both flags go down so that the old page is no longer drawn: the new one has to finish its
    // main frame and paint first.
    m_mainFrameLoaded = false;
    m_loaded = false;
    // Done here and not in the constructor, because no shared pointer owns the view yet while it
    // is being constructed.
    m_dialogListener.setView(weak_from_this().lock());
    m_webView->loadUrl(url);
}

void View::chooseFiles(const std::vector<std::string>& files, bool writeFiles)
{
    m_webView->didChooseFiles(files, writeFiles);
}

void View::startDrag(HtmlView&, const JSArray&)
{
    // The page's call may come after the button was released; then no drag starts. The starting
    // cursor is noted so that the first update moves the view only by what came after.
    if (isLeftButtonDown()) {
        m_dragging = true;
        m_lastCursor = desktopCursor();
    }
}

void View::startResize(HtmlView&, const JSArray&)
{
    if (isLeftButtonDown()) {
        m_resizing = true;
        m_lastCursor = desktopCursor();
    }
}

void View::resizeFromPage(HtmlView&, const JSArray& arguments)
{
    // Anything but exactly two integers is refused with a warning, and the size stays as it is.
    if (arguments.size() != 2 || !arguments.at(0).isInteger() || !arguments.at(1).isInteger()) {
        VD_WARN("Bad arguments for resizing");
        return;
    }
    resize(arguments.at(0).toInteger(), arguments.at(1).toInteger());
}

// Only hides the view: the page stays loaded, and show brings it back.
void View::close(HtmlView&, const JSArray&)
{
    hide();
}

// The page passes the registered name as its first argument. The callable gets the view and the
// complete argument list, so the name is still at index 0 and the page's own values start at 1.
void View::invoke(HtmlView&, const JSArray& arguments)
{
    if (arguments.size() == 0 || !arguments.at(0).isString()) {
        return;
    }
    // A copy: the callable may register another under its own name.
    bp::object callable = m_methods.get(arguments.at(0).toString());
    if (callable.is_none()) {
        return;
    }
    try {
        // shared_from_this needs the view to be owned by a boost::shared_ptr, which is also how
        // Python holds it. The same view is passed, not a copy.
        callable(bp::object(shared_from_this()), bp::object(arguments));
    } catch (const bp::error_already_set&) {
        logPythonError("Error during view invoke");
    }
}

// The page gets an empty JSValue when the name is missing or unknown, or when the callable raises
// or returns another type.
JSValue View::invokeReturn(HtmlView&, const JSArray& arguments)
{
    if (arguments.size() == 0 || !arguments.at(0).isString()) {
        return JSValue();
    }
    bp::object callable = m_returnMethods.get(arguments.at(0).toString());
    if (callable.is_none()) {
        return JSValue();
    }
    try {
        bp::object result = callable(bp::object(shared_from_this()), bp::object(arguments));
        // Anything but a JSValue fails here with the script's TypeError.
        return bp::extract<JSValue>(result)();
    } catch (const bp::error_already_set&) {
        logPythonError("Error during view invoke");
    }
    return JSValue();
}

namespace {

void loadFromScript(View& view, const bp::object& path)
{
    view.load(pathFromScript(path).string());
}

// Only the elements that are strings are run.
void executeCommands(View& view, const bp::list& commands, const std::string& xpathFrame)
{
    std::vector<std::string> texts;
    const bp::ssize_t count = bp::len(commands);
    for (bp::ssize_t i = 0; i < count; ++i) {
        bp::extract<std::string> text(commands[i]);
        if (text.check()) {
            texts.push_back(text());
        }
    }
    view.execute(texts, xpathFrame);
}

// Gives the single-string overload of View::execute a name of its own, so it can be registered
// without a cast.
void executeScript(View& view, const std::string& script, const std::string& xpathFrame)
{
    view.execute(script, xpathFrame);
}

void chooseFromScript(View& view, const bp::list& files, bool writeFiles)
{
    std::vector<std::string> names;
    const bp::ssize_t count = bp::len(files);
    for (bp::ssize_t i = 0; i < count; ++i) {
        // Unlike executeCommands, an element that is not a string raises an error here, before any
        // file has been passed to the page.
        names.push_back(bp::extract<std::string>(files[i]));
    }
    view.chooseFiles(names, writeFiles);
}

void registerFromScript(View& view, const std::string& methodName, bp::object callback, bool hasReturn)
{
    // Checked at registration, so a mistake shows up in the script that made it and not at a later
    // call from the page. None is let through, to clear a name.
    if (!callback.is_none() && !PyCallable_Check(callback.ptr())) {
        raiseScriptError(PyExc_TypeError, "View.register needs a callable");
    }
    view.registerMethod(methodName, std::move(callback), hasReturn);
}

// These free functions give Boost plain signatures for the properties. The events are returned by
// reference, so a handler added by a script is added to the view's own event.
Event& onShowOf(View& view) { return view.getOnShow(); }
Event& onHideOf(View& view) { return view.getOnHide(); }
bool debuggingOf(const View& view) { return view.debugging; }
void setDebugging(View& view, bool on) { view.debugging = on; }

}  // namespace

// The class is held by boost::shared_ptr, the pointer invoke hands to callables, and has no
// constructor for scripts. Both forms of execute share one name: Boost chooses by argument type,
// so a string runs as one script and a list goes to executeCommands. References to onShow and
// onHide keep their view alive.
void exportView()
{
    using bp::arg;
    bp::class_<View, boost::shared_ptr<View>, boost::noncopyable>(
        "View", "One HTML page of the user interface; made by GuiManager.createView.", bp::no_init)
        .def("load", &loadFromScript, (arg("self"), arg("path")),
             "Loads a page: a path under 'asset://vorn', or a package path resolved like an asset.")
        .def("hasFocus", &View::hasFocus)
        .def("hasInputFocus", &View::hasInputFocus, "Whether a text field or editable content has the caret.")
        .def("isModal", &View::isModal)
        .def("setModal", &View::setModal, (arg("self"), arg("isModal")))
        .def("show", &View::show, "Shows the view and raises onShow; nothing when shown.")
        .def("hide", &View::hide, "Hides and unfocuses the view and raises onHide; nothing when hidden.")
        .def("isVisible", &View::isVisible)
        .def("toggleVisibility", &View::toggleVisibility)
        .def("waitForRefresh", &View::waitForRefresh, "Draws the view again only after the page repaints.")
        .def("reload", &View::reload, (arg("self"), arg("ignoreCache")))
        .def("resize", &View::resize, (arg("self"), arg("width"), arg("height")),
             "Resizes the page; sides are clamped to 0 .. 8192.")
        .def("execute", &executeCommands, (arg("self"), arg("commands"), arg("xpathFrame") = ""),
             "Runs the list's strings in order as one script.")
        .def("execute", &executeScript, (arg("self"), arg("script"), arg("xpathFrame") = ""),
             "Runs JavaScript in the page.")
        .def("executeResult", &View::executeResult, (arg("self"), arg("script"), arg("xpathFrame") = ""),
             "Runs JavaScript in the page and answers its value as a JSValue.")
        .def("setPosition", &View::setPosition, (arg("self"), arg("position")),
             "Moves the view; negative coordinates become 0.")
        .def("getPosition", &View::getPosition)
        .def("getSize", &View::getSize)
        .def("contains", &View::contains, (arg("self"), arg("x"), arg("y"), arg("ignoreTransparent") = true),
             "Whether the window point is in the view (and over an opaque pixel, with ignoreTransparent).")
        .def("register", &registerFromScript,
             (arg("self"), arg("methodName"), arg("callback"), arg("hasReturn") = false),
             "The callable the page's Vorn.invoke (or invokeReturn, with hasReturn) calls by name with the "
             "view and the page's arguments.")
        .def("chooseFiles", &chooseFromScript, (arg("self"), arg("files"), arg("writeFiles")),
             "Answers the page's file chooser.")
        .add_property("name", bp::make_function(&View::getName, bp::return_value_policy<bp::copy_const_reference>()))
        .add_property("isLoaded", &View::isLoaded)
        .add_property("debugging", &debuggingOf, &setDebugging)
        .add_property("onShow", bp::make_function(&onShowOf, bp::return_internal_reference<>()))
        .add_property("onHide", bp::make_function(&onHideOf, bp::return_internal_reference<>()));
}

}  // namespace vd
