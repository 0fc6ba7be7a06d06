/*
 * Replaces the browser engine in tests: no page is loaded and no script is run. Once install has
 * set the factory, a new engine can be reached through last, and its views through the engine's
 * list. Calls made on a view are written down as short strings or kept values, while the test
 * plays the page's part by painting the surface and firing the load, method and dialog handlers.
 * Engine and views point at each other without owning, and each clears the other's link when it is
 * destroyed, so either may go first.
 */
#include "support/FakeHtmlEngine.h"

#include <algorithm>
#include <cstring>

namespace vd::test {

namespace {

class FakeSession : public HtmlSession {
public:
    // Keeps a plain reference, so the engine must outlive any call on the session.
    explicit FakeSession(FakeHtmlEngine& engine) : m_engine(engine) {}
    void clearCookies() override {}
    void addDataSource(const std::string& host, std::shared_ptr<HtmlDataSource> source) override
    {
        m_engine.dataSourceHosts.push_back(host);
        // Only the latest source is kept, while the list of hosts grows with each call.
        m_engine.dataSource = std::move(source);
    }
    void release() override { ++m_engine.sessionsReleased; }

private:
    FakeHtmlEngine& m_engine;
};

// Returns a reference to the one pointer of the process, so that the factory and the engine's
// destructor can assign through it.
FakeHtmlEngine*& newest()
{
    static FakeHtmlEngine* engine = nullptr;
    return engine;
}

const char* buttonName(HtmlMouseButton button)
{
    return button == HtmlMouseButton::Left ? "0" : button == HtmlMouseButton::Middle ? "1" : "2";
}

}  // namespace

// The page objects of the view: records the methods set on them.
class FakeHtmlView::Remote : public JSRemoteHost {
public:
    explicit Remote(FakeHtmlView* view) : m_view(view) {}
    // Script objects share ownership of this host and may outlive the view. After this,
    // setCustomMethod answers WebViewGone and does not follow the dead pointer.
    void detach() { m_view = nullptr; }

    JSError setCustomMethod(unsigned remoteId, const std::string& name, bool hasReturnValue) override
    {
        // Ids start at 1, in the order the objects were created; 0 stands for no object.
        if (!m_view || remoteId == 0 || remoteId > m_view->m_objects.size()) {
            return JSError::WebViewGone;
        }
        // Method "quit" on object "app" is recorded as "app.quit", or as "app.quit()" if it
        // returns a value.
        m_view->customMethods.push_back(m_view->m_objects[remoteId - 1] + "." + name + (hasReturnValue ? "()" : ""));
        return JSError::None;
    }
    // Calls and properties of page objects are not imitated: these four answer with an error and
    // leave their output arguments as they were.
    JSError invoke(unsigned, const std::string&, const JSArray&, JSValue&) override { return JSError::Generic; }
    JSError getProperty(unsigned, const std::string&, JSValue&) override { return JSError::Generic; }
    JSError setProperty(unsigned, const std::string&, const JSValue&) override { return JSError::Generic; }
    JSError getPropertyNames(unsigned, JSArray&) override { return JSError::Generic; }

private:
    FakeHtmlView* m_view;
};

// Copies the engine's globalObjectsAvailable, so changing it on the engine later affects only
// views made after that.
FakeHtmlView::FakeHtmlView(FakeHtmlEngine& engine, int width, int height)
    : globalObjectsAvailable(engine.globalObjectsAvailable)
    , m_engine(&engine)
    , m_remote(std::make_shared<Remote>(this))
    , m_width(width)
    , m_height(height)
{
    engine.views.push_back(this);
}

FakeHtmlView::~FakeHtmlView()
{
    m_remote->detach();
    // Null if the engine was destroyed first; its list is then gone too.
    if (m_engine) {
        auto& views = m_engine->views;
        views.erase(std::remove(views.begin(), views.end(), this), views.end());
    }
}

// Makes a new surface of the view's current size and fills it. Pixels are stored as blue, green,
// red, alpha.
void FakeHtmlView::paint(std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha)
{
    paintAt(m_width, m_height);
    for (std::size_t i = 0; i < m_surface.size(); i += 4) {
        m_surface[i] = blue;
        m_surface[i + 1] = green;
        m_surface[i + 2] = red;
        m_surface[i + 3] = alpha;
    }
}

// The surface may differ in size from the view, like a frame painted before a resize took effect.
// It starts with all bytes 0: 2 x 3 pixels make 24 bytes.
void FakeHtmlView::paintAt(int width, int height)
{
    m_surfaceWidth = width;
    m_surfaceHeight = height;
    m_surface.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    m_hasSurface = true;
    m_dirty = true;
}

void FakeHtmlView::setPixel(int x, int y, std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha)
{
    // With a surface 4 pixels wide, (1, 2) starts at byte (2 * 4 + 1) * 4 = 36. Paint first: on an
    // empty surface at() throws std::out_of_range.
    std::uint8_t* pixel = &m_surface.at((static_cast<std::size_t>(y) * m_surfaceWidth + x) * 4);
    pixel[0] = blue;
    pixel[1] = green;
    pixel[2] = red;
    pixel[3] = alpha;
}

void FakeHtmlView::finishLoading(bool isMainFrame)
{
    if (m_load) {
        // The main frame is reported with id 0 and any other frame with id 1.
        m_load->onFinishLoadingFrame(*this, isMainFrame ? 0 : 1, isMainFrame, url);
    }
}

void FakeHtmlView::documentReady()
{
    if (m_load) {
        m_load->onDocumentReady(*this, url);
    }
}

// The position in the list plus one, or 0 for an unknown name. Objects are only ever appended, so
// an id stays valid for the view's life.
unsigned FakeHtmlView::objectId(const std::string& name) const
{
    auto found = std::find(m_objects.begin(), m_objects.end(), name);
    return found == m_objects.end() ? 0 : static_cast<unsigned>(found - m_objects.begin()) + 1;
}

// Acts as the page calling into the program. An unknown object is still passed on, with id 0, so
// tests can try that case as well.
void FakeHtmlView::call(const std::string& object, const std::string& method, const JSArray& arguments)
{
    if (m_handler) {
        m_handler->onMethodCall(*this, objectId(object), method, arguments);
    }
}

JSValue FakeHtmlView::callReturn(const std::string& object, const std::string& method, const JSArray& arguments)
{
    return m_handler ? m_handler->onMethodCallWithReturnValue(*this, objectId(object), method, arguments) : JSValue();
}

void FakeHtmlView::requestFile()
{
    if (m_dialog) {
        m_dialog->onShowFileChooser(*this, false, "");
    }
}

// Only notes the address. The test must call documentReady and finishLoading itself, and both
// report the address stored here.
void FakeHtmlView::loadUrl(const std::string& address)
{
    url = address;
    events.push_back("load " + address);
}

void FakeHtmlView::reload(bool ignoreCache)
{
    events.push_back(std::string("reload ") + (ignoreCache ? "1" : "0"));
}

// Leaves the surface alone: copyTo goes on giving the old size until the test paints again.
void FakeHtmlView::resize(int width, int height)
{
    m_width = width;
    m_height = height;
    events.push_back("resize " + std::to_string(width) + " " + std::to_string(height));
}

void FakeHtmlView::pauseRendering()
{
    events.push_back("pause");
}

void FakeHtmlView::resumeRendering()
{
    events.push_back("resume");
}

void FakeHtmlView::focus()
{
    events.push_back("focus");
}

void FakeHtmlView::unfocus()
{
    events.push_back("unfocus");
}

void FakeHtmlView::injectMouseMove(int x, int y)
{
    events.push_back("move " + std::to_string(x) + " " + std::to_string(y));
}

void FakeHtmlView::injectMouseDown(HtmlMouseButton button)
{
    events.push_back(std::string("down ") + buttonName(button));
}

void FakeHtmlView::injectMouseUp(HtmlMouseButton button)
{
    events.push_back(std::string("up ") + buttonName(button));
}

void FakeHtmlView::injectMouseWheel(int vertical, int horizontal)
{
    events.push_back("wheel " + std::to_string(vertical) + " " + std::to_string(horizontal));
}

void FakeHtmlView::injectKeyboardEvent(const HtmlKeyboardEvent& event)
{
    // Characters are logged by their numeric value, so "a" gives "char 97". A second unit is added
    // only if it is not zero.
    if (event.type == HtmlKeyboardEvent::Type::Char) {
        events.push_back("char " + std::to_string(static_cast<unsigned>(event.text[0])) +
                         (event.text[1] ? " " + std::to_string(static_cast<unsigned>(event.text[1])) : ""));
        return;
    }
    // The first number is 0 for a key press and 1 for any other type, followed by key code,
    // identifier and modifiers.
    events.push_back(std::string("key ") + (event.type == HtmlKeyboardEvent::Type::KeyDown ? "0 " : "1 ") +
                     std::to_string(event.virtualKeyCode) + " " + event.keyIdentifier + " " +
                     std::to_string(event.modifiers));
}

JSValue FakeHtmlView::createGlobalJavascriptObject(const std::string& name)
{
    if (!globalObjectsAvailable || m_destroyed) {
        return JSValue();
    }
    // Asking for the same name again gives the same id and adds no second entry.
    unsigned id = objectId(name);
    if (id == 0) {
        m_objects.push_back(name);
        id = static_cast<unsigned>(m_objects.size());
    }
    return JSValue(JSObject(m_remote, id, JSObjectType::RemoteGlobal));
}

void FakeHtmlView::executeJavascript(const std::string& script, const std::string&)
{
    scripts.push_back(script);
}

// Gives the answer the test has set beforehand, whatever the script says.
JSValue FakeHtmlView::executeJavascriptWithResult(const std::string& script, const std::string&)
{
    scripts.push_back(script);
    return scriptAnswer;
}

void FakeHtmlView::didChooseFiles(const std::vector<std::string>& files, bool writeFiles)
{
    chosenFiles = files;
    events.push_back(std::string("chose ") + (writeFiles ? "1" : "0"));
}

// Logged once, however often it is called. The object itself lives on until its owner deletes it,
// but it creates no more global objects.
void FakeHtmlView::destroy()
{
    if (!m_destroyed) {
        events.push_back("destroy");
    }
    m_destroyed = true;
}

void FakeHtmlView::copyTo(std::uint8_t* destination, int rowSpan, int depth, bool convertToRgba, bool flipY)
{
    // Counted before the arguments are checked, so refused calls count too.
    ++copies;
    if (!destination || depth != 4 || rowSpan <= 0) {
        return;
    }
    // Never writes past the end of a destination row: a span of 40 bytes takes 10 columns of a 16
    // pixel wide surface. Rows are not limited, so the destination must hold the surface's height
    // times rowSpan bytes.
    const int columns = std::min(m_surfaceWidth, rowSpan / 4);
    for (int row = 0; row < m_surfaceHeight; ++row) {
        const std::uint8_t* from = &m_surface[static_cast<std::size_t>(row) * m_surfaceWidth * 4];
        // When flipped, row 0 of a surface 3 rows high is written to row 2.
        std::uint8_t* to = destination + static_cast<std::size_t>(flipY ? m_surfaceHeight - 1 - row : row) * rowSpan;
        for (int x = 0; x < columns; ++x) {
            // Conversion to RGBA swaps bytes 0 and 2, blue and red; green and alpha keep their
            // places.
            to[4 * x] = from[4 * x + (convertToRgba ? 2 : 0)];
            to[4 * x + 1] = from[4 * x + 1];
            to[4 * x + 2] = from[4 * x + (convertToRgba ? 0 : 2)];
            to[4 * x + 3] = from[4 * x + 3];
        }
    }
}

FakeHtmlEngine::~FakeHtmlEngine()
{
    for (FakeHtmlView* view : views) {
        // Without this, a view destroyed later would try to remove itself from a list that no
        // longer exists.
        view->m_engine = nullptr;
    }
    // If a newer engine has been made since, last must go on returning that one.
    if (newest() == this) {
        newest() = nullptr;
    }
}

std::shared_ptr<void> FakeHtmlEngine::install()
{
    HtmlEngine::setDefaultFactory([] {
        auto engine = std::make_unique<FakeHtmlEngine>();
        // Noted before ownership moves to the caller; the pointer owns nothing, and the engine's
        // destructor clears it.
        newest() = engine.get();
        return std::unique_ptr<HtmlEngine>(std::move(engine));
    });
    // The pointer is null, but its deleter still runs when the last copy goes and takes the
    // factory out again. The caller must hold on to the result for as long as the fake is wanted.
    return std::shared_ptr<void>(nullptr, [](void*) { HtmlEngine::setDefaultFactory(nullptr); });
}

// Null before the first engine is made and again once the newest one is destroyed.
FakeHtmlEngine* FakeHtmlEngine::last()
{
    return newest();
}

std::shared_ptr<HtmlSession> FakeHtmlEngine::createSession(const std::string&, const Preferences&)
{
    return std::make_shared<FakeSession>(*this);
}

std::unique_ptr<HtmlView> FakeHtmlEngine::createWebView(int width, int height, HtmlSession&)
{
    return std::make_unique<FakeHtmlView>(*this, width, height);
}

}  // namespace vd::test
