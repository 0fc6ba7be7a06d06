#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vd/frontend/HtmlEngine.h"
#include "vd/frontend/JSArray.h"
#include "vd/frontend/JSObject.h"
#include "vd/frontend/JSValue.h"

namespace vd::test {

class FakeHtmlEngine;

// A web view that records what it is told as text lines ("move 3 4", "down 0", "key 0 65",
// "char 97", "reload 1", ...) and lets the test play the page: its surface, load notices,
// calls of global-object methods, the focused element and answers to scripts.
class FakeHtmlView : public HtmlView, public HtmlSurface {
public:
    FakeHtmlView(FakeHtmlEngine& engine, int width, int height);
    ~FakeHtmlView() override;

    // ---- what the test plays ----
    // A repaint: every pixel of the surface gets the colour (red, green, blue, alpha).
    void paint(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha);
    // Sets one pixel of the surface (no repaint notice).
    void setPixel(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha);
    // A repaint at a size other than the view's, as a page may paint right after a resize.
    void paintAt(int width, int height);
    void finishLoading(bool isMainFrame = true);
    void documentReady();
    // The page calls a method of the global object `object`; the returning kind answers.
    void call(const std::string& object, const std::string& method, const JSArray& arguments);
    JSValue callReturn(const std::string& object, const std::string& method, const JSArray& arguments);
    void requestFile();
    void setFocusedElement(HtmlFocusedElement kind) { m_focused = kind; }
    // Whether createGlobalJavascriptObject makes an object (a page that is not ready: no).
    bool globalObjectsAvailable = true;
    JSValue scriptAnswer;

    // ---- what the view was told ----
    std::vector<std::string> events;
    // The methods set on global objects: "Vorn.invoke", "Vorn.invokeReturn()" (returning).
    std::vector<std::string> customMethods;
    std::vector<std::string> scripts;
    std::vector<std::string> chosenFiles;
    std::string url;
    int width() const override { return m_surfaceWidth; }
    int height() const override { return m_surfaceHeight; }
    int viewWidth() const { return m_width; }
    int viewHeight() const { return m_height; }
    bool isDestroyed() const { return m_destroyed; }
    bool isTransparent() const { return m_transparent; }
    // How many copies of the surface were made.
    int copies = 0;

    // ---- HtmlView ----
    void setTransparent(bool transparent) override { m_transparent = transparent; }
    void setLoadListener(HtmlLoadListener* listener) override { m_load = listener; }
    void setDialogListener(HtmlDialogListener* listener) override { m_dialog = listener; }
    void setMethodHandler(HtmlMethodHandler* handler) override { m_handler = handler; }
    void loadUrl(const std::string& address) override;
    void reload(bool ignoreCache) override;
    void resize(int width, int height) override;
    void pauseRendering() override;
    void resumeRendering() override;
    void focus() override;
    void unfocus() override;
    HtmlFocusedElement focusedElementType() const override { return m_focused; }
    void injectMouseMove(int x, int y) override;
    void injectMouseDown(HtmlMouseButton button) override;
    void injectMouseUp(HtmlMouseButton button) override;
    void injectMouseWheel(int vertical, int horizontal) override;
    void injectKeyboardEvent(const HtmlKeyboardEvent& event) override;
    HtmlSurface* surface() override { return m_hasSurface && !m_destroyed ? this : nullptr; }
    JSValue createGlobalJavascriptObject(const std::string& name) override;
    void executeJavascript(const std::string& script, const std::string& frameXpath) override;
    JSValue executeJavascriptWithResult(const std::string& script, const std::string& frameXpath) override;
    void didChooseFiles(const std::vector<std::string>& files, bool writeFiles) override;
    void destroy() override;

    // ---- HtmlSurface ----
    bool isDirty() const override { return m_dirty; }
    void setDirty(bool dirty) override { m_dirty = dirty; }
    void copyTo(std::uint8_t* destination, int rowSpan, int depth, bool convertToRgba, bool flipY) override;

private:
    class Remote;
    unsigned objectId(const std::string& name) const;

    friend class FakeHtmlEngine;
    // Null once the engine is gone.
    FakeHtmlEngine* m_engine;
    std::shared_ptr<Remote> m_remote;
    std::vector<std::string> m_objects;
    HtmlLoadListener* m_load = nullptr;
    HtmlDialogListener* m_dialog = nullptr;
    HtmlMethodHandler* m_handler = nullptr;
    HtmlFocusedElement m_focused = HtmlFocusedElement::None;
    // Blue, green, red, alpha, as the real backend's surface.
    std::vector<std::uint8_t> m_surface;
    int m_width;
    int m_height;
    int m_surfaceWidth = 0;
    int m_surfaceHeight = 0;
    bool m_hasSurface = false;
    bool m_dirty = false;
    bool m_transparent = false;
    bool m_destroyed = false;
};

// The backend of the fake views; install() makes HtmlEngine::makeDefault answer a new one.
class FakeHtmlEngine : public HtmlEngine {
public:
    ~FakeHtmlEngine() override;

    // Until the returned guard goes, makeDefault makes fake engines; last() is the newest.
    static std::shared_ptr<void> install();
    static FakeHtmlEngine* last();

    void initialize(const Config&) override { ++initializations; }
    std::shared_ptr<HtmlSession> createSession(const std::string& dataPath, const Preferences& preferences) override;
    std::unique_ptr<HtmlView> createWebView(int width, int height, HtmlSession& session) override;
    void update() override { ++updates; }
    void shutdown() override { ++shutdowns; }

    // Whether the views made from now on take global objects at once.
    bool globalObjectsAvailable = true;
    // Live views, oldest first.
    std::vector<FakeHtmlView*> views;
    std::vector<std::string> dataSourceHosts;
    std::shared_ptr<HtmlDataSource> dataSource;
    int initializations = 0;
    int updates = 0;
    int shutdowns = 0;
    int sessionsReleased = 0;
};

}  // namespace vd::test
