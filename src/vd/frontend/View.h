#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "util/Map.h"
#include "vd/foundation/Event.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/frontend/HtmlEngine.h"
#include "vd/frontend/JSArray.h"
#include "vd/frontend/JSValue.h"

namespace sf {
class Event;
class RenderTarget;
class Texture;
}  // namespace sf

namespace vd {

class JSObject;
class View;

// Routes a page's calls of the bound methods of its global objects to the view.
class MethodDispatcher : public HtmlMethodHandler {
public:
    using Callback = void (View::*)(HtmlView&, const JSArray&);
    using ReturnCallback = JSValue (View::*)(HtmlView&, const JSArray&);

    // Makes `name` a method of the (remote) object whose calls reach `callback`; a local
    // object binds nothing.
    void bind(JSObject& object, const std::string& name, View* view, Callback callback);
    void bindWithReturn(JSObject& object, const std::string& name, View* view, ReturnCallback callback);

    // Nothing escapes into the HTML engine: failures are logged.
    void onMethodCall(HtmlView& caller, unsigned remoteObjectId, const std::string& name,
                      const JSArray& arguments) override;
    JSValue onMethodCallWithReturnValue(HtmlView& caller, unsigned remoteObjectId, const std::string& name,
                                        const JSArray& arguments) override;

private:
    using Key = std::pair<unsigned, std::string>;

    std::map<Key, std::pair<View*, Callback>> m_methods;
    std::map<Key, std::pair<View*, ReturnCallback>> m_returnMethods;
};

// Load notices of a view's page.
class LoadDialogListener : public HtmlLoadListener {
public:
    explicit LoadDialogListener(View* view) : m_view(view) {}

    void onFinishLoadingFrame(HtmlView& caller, std::int64_t frameId, bool isMainFrame,
                              const std::string& url) override;
    void onDocumentReady(HtmlView& caller, const std::string& url) override;

private:
    View* m_view;
};

// A page's dialog requests; the file chooser is the script object "FileChooserUi()".
class ViewDialogListener : public HtmlDialogListener {
public:
    ViewDialogListener();
    ~ViewDialogListener() override;

    void onShowFileChooser(HtmlView& caller, bool multiple, const std::string& title) override;
    void onShowLoginDialog(HtmlView&) override {}
    // Drives the chooser's update, if one was made.
    void update(std::uint32_t elapsed);

    // Weak: a view kept by its own listener would never be freed.
    void setView(const boost::shared_ptr<View>& view) { m_view = view; }
    const boost::python::object& getChooser() const { return m_chooser; }

private:
    boost::weak_ptr<View> m_view;
    boost::python::object m_chooser;
};

// One HTML page of the user interface, rendered off screen by the HTML engine and drawn
// into the window at its position.
class View : public boost::enable_shared_from_this<View> {
public:
    using Callback = MethodDispatcher::Callback;
    using ReturnCallback = MethodDispatcher::ReturnCallback;

    // A hidden, unfocused view of the area's size at its position.
    View(const std::string& name, HtmlEngine& engine, HtmlSession& session, const PixelRect& area);
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Ends the web view; the object stays usable, its calls reach nothing.
    void destroy();
    bool isDestroyed() const { return m_destroyed; }

    // Whether the view consumed the window event.
    virtual bool handleEvent(const sf::Event& event);
    // Carries on a move or resize the page started.
    virtual void update(std::int32_t elapsed);
    virtual void render(boost::shared_ptr<sf::RenderTarget> target);
    virtual bool hasFocus() const { return m_focused; }
    // Whether a text field or editable content of the page has the caret.
    virtual bool hasInputFocus() const;
    virtual void show();
    virtual void hide();
    virtual bool isVisible() const { return m_visible; }
    virtual void toggleVisibility();
    // The view is not drawn again until the page repaints.
    virtual void waitForRefresh();
    virtual void setModal(bool modal) { m_modal = modal; }
    virtual bool isModal() const { return m_modal; }
    virtual Vector getPosition() const;
    // Negative coordinates are raised to 0.
    virtual void setPosition(const Vector& position);
    virtual PixelVector getSize() const { return m_size; }
    // Sides are clamped to 0 .. getMaximumSide(), with a warning.
    virtual void resize(int width, int height);
    virtual void reload(bool ignoreCache);
    // Runs the strings in order; with debugging each is echoed to the page console first.
    virtual void execute(const std::vector<std::string>& commands, const std::string& xpathFrame);
    virtual void execute(const std::string& script, const std::string& xpathFrame);
    virtual JSValue executeResult(const std::string& script, const std::string& xpathFrame);
    virtual void bindMethod(const std::string& name, Callback callback);
    virtual void bindMethodWithReturn(const std::string& name, ReturnCallback callback);
    // The script callable the page's invoke (or invokeReturn, with hasReturn) reaches by name.
    virtual void registerMethod(const std::string& methodName, boost::python::object callback, bool hasReturn);
    virtual void focus();
    virtual void unfocus();

    // Whether the window point lies in the view and, with ignoreTransparent, over a pixel
    // whose alpha is not 0. Visibility plays no part.
    bool contains(int x, int y, bool ignoreTransparent) const;
    // A page under "asset://vorn"; other paths are package paths resolved like assets.
    void load(const std::string& path);
    // Answers the page's file chooser.
    void chooseFiles(const std::vector<std::string>& files, bool writeFiles);
    // Sets up the page object "Vorn" once; tried again until it succeeds.
    void bindGlobalObject();

    const std::string& getName() const { return m_name; }
    bool isLoaded() const { return m_loaded; }
    bool isMainFrameLoaded() const { return m_mainFrameLoaded; }
    void setMainFrameLoaded(bool loaded) { m_mainFrameLoaded = loaded; }
    bool isGlobalObjectBound() const { return m_globalObjectBound; }
    bool isDragging() const { return m_dragging; }
    bool isResizing() const { return m_resizing; }
    Event& getOnShow() { return m_onShow; }
    Event& getOnHide() { return m_onHide; }
    ViewDialogListener& getDialogListener() { return m_dialogListener; }
    // The last copy of the page: red, green, blue, alpha; rows top down.
    const std::vector<std::uint8_t>& getPixels() const { return m_pixels; }
    HtmlView& getWebView() { return *m_webView; }

    // The largest side a view takes: a page or script asking more gets this much.
    static int getMaximumSide();

    bool debugging = false;

private:
    // The page object's methods.
    void startDrag(HtmlView& caller, const JSArray& arguments);
    void startResize(HtmlView& caller, const JSArray& arguments);
    void resizeFromPage(HtmlView& caller, const JSArray& arguments);
    void close(HtmlView& caller, const JSArray& arguments);
    void invoke(HtmlView& caller, const JSArray& arguments);
    JSValue invokeReturn(HtmlView& caller, const JSArray& arguments);

    void injectKey(const sf::Event& event, HtmlKeyboardEvent::Type type);
    // Copies a repaint of the page into the pixels and the texture.
    void copySurface();

    std::string m_name;
    bool m_mainFrameLoaded = false;
    bool m_loaded = false;
    std::unique_ptr<HtmlView> m_webView;
    bool m_globalObjectBound = false;
    MethodDispatcher m_dispatcher;
    PixelVector m_size;
    bool m_focused = false;
    bool m_visible = false;
    bool m_modal = false;
    bool m_dragging = false;
    bool m_resizing = false;
    bool m_destroyed = false;
    PixelVector m_lastCursor;
    util::Map<std::string, boost::python::object> m_methods;
    util::Map<std::string, boost::python::object> m_returnMethods;
    std::vector<std::uint8_t> m_pixels;
    // Made on first draw, as only a process with a window draws.
    std::unique_ptr<sf::Texture> m_texture;
    bool m_textureStale = true;
    Vector m_position;
    Event m_onHide;
    Event m_onShow;
    ViewDialogListener m_dialogListener;
    LoadDialogListener m_loadListener;
    // Every pixel of the last copy of the page has full alpha.
    bool m_opaque = false;
};

// The Windows virtual-key code pages expect for an SFML key; 0 for keys without one.
int virtualKeyCode(int sfmlKey);

// Registers View into the current scope.
void exportView();

}  // namespace vd
