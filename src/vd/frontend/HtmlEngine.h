#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vd {

class HtmlView;
class JSArray;
class JSValue;

enum class HtmlMouseButton { Left = 0, Middle = 1, Right = 2 };

// What has the page's focus; TextInput and EditableContent take typed text.
enum class HtmlFocusedElement {
    None = 0,
    Text = 1,
    Link = 2,
    TextInput = 3,
    EditableContent = 4,
    Input = 5,
    Plugin = 6,
    Other = 7,
};

// One key event in the form pages know: Windows virtual-key codes, UTF-16 text.
struct HtmlKeyboardEvent {
    enum class Type { KeyDown = 0, KeyUp = 1, Char = 2 };
    enum Modifier { Shift = 1, Control = 2, Alt = 4 };

    Type type = Type::KeyDown;
    int modifiers = 0;
    int virtualKeyCode = 0;
    int nativeKeyCode = 0;
    // DOM key identifier ("Enter", "U+0041"); see htmlKeyIdentifier.
    std::string keyIdentifier;
    // For Char: the character typed, with and without modifiers.
    char16_t text[4] = {};
    char16_t unmodifiedText[4] = {};
};

// The DOM key identifier of a Windows virtual-key code.
std::string htmlKeyIdentifier(int virtualKeyCode);

// The page's pixels: 4 bytes a pixel, blue, green, red, alpha, alpha premultiplied.
class HtmlSurface {
public:
    virtual ~HtmlSurface() = default;
    // Whether the page repainted since the flag was last cleared.
    virtual bool isDirty() const = 0;
    virtual void setDirty(bool dirty) = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Copies min(height, destination rows) rows of min(width, rowSpan / depth) pixels.
    // convertToRgba swaps blue and red; only depth 4 is supported.
    virtual void copyTo(std::uint8_t* destination, int rowSpan, int depth, bool convertToRgba, bool flipY) = 0;
    // The same copy with the destination's size known, so no byte past it is written.
    void copyToBuffer(std::uint8_t* destination, std::size_t destinationSize, int rowSpan, int depth, bool convertToRgba,
                bool flipY);
};

// Load notices of a view; called inside HtmlEngine::update.
class HtmlLoadListener {
public:
    virtual ~HtmlLoadListener() = default;
    virtual void onFinishLoadingFrame(HtmlView& view, std::int64_t frameId, bool isMainFrame, const std::string& url) {}
    virtual void onDocumentReady(HtmlView& view, const std::string& url) {}
    virtual void onFailLoadingFrame(HtmlView& view, std::int64_t frameId, bool isMainFrame, const std::string& url,
                                    int errorCode) {}
};

// Dialogs a page asks for.
class HtmlDialogListener {
public:
    virtual ~HtmlDialogListener() = default;
    virtual void onShowFileChooser(HtmlView& view, bool multiple, const std::string& title) {}
    virtual void onShowLoginDialog(HtmlView& view) {}
};

// Receives a page's calls of the custom methods of its global objects.
class HtmlMethodHandler {
public:
    virtual ~HtmlMethodHandler() = default;
    virtual void onMethodCall(HtmlView& view, unsigned remoteObjectId, const std::string& name,
                              const JSArray& arguments) = 0;
    virtual JSValue onMethodCallWithReturnValue(HtmlView& view, unsigned remoteObjectId, const std::string& name,
                                                const JSArray& arguments) = 0;
};

// Serves the files of one host of the custom scheme "asset".
class HtmlDataSource {
public:
    using Responder = std::function<void(unsigned requestId, const char* data, std::size_t size,
                                         const std::string& mimeType)>;

    virtual ~HtmlDataSource() = default;

    // The backend's entry: every request is answered exactly once, the empty answer
    // when onRequest answered nothing or failed; nothing is thrown.
    void request(unsigned requestId, const std::string& path, const Responder& responder) noexcept;

protected:
    // `path` is what follows the host, percent-decoded, without the leading slash.
    virtual void onRequest(unsigned requestId, const std::string& path) = 0;
    // Answers the request being handled; later answers of it are dropped.
    void sendResponse(unsigned requestId, std::size_t size, const char* data, const std::string& mimeType);

private:
    const Responder* m_responder = nullptr;
    unsigned m_requestId = 0;
    bool m_answered = false;
};

// One off-screen page. After destroy every call does nothing and answers empty.
class HtmlView {
public:
    virtual ~HtmlView() = default;

    virtual void setTransparent(bool transparent) = 0;
    // Listeners and handler are not owned; they must outlive the view or be unset.
    virtual void setLoadListener(HtmlLoadListener* listener) = 0;
    virtual void setDialogListener(HtmlDialogListener* listener) = 0;
    virtual void setMethodHandler(HtmlMethodHandler* handler) = 0;

    virtual void loadUrl(const std::string& url) = 0;
    virtual void reload(bool ignoreCache) = 0;
    virtual void resize(int width, int height) = 0;
    // A paused page neither paints nor reports its surface dirty; copies leave the
    // destination as it was. Resuming has the current page copied at the next draw.
    virtual void pauseRendering() = 0;
    virtual void resumeRendering() = 0;
    virtual void focus() = 0;
    virtual void unfocus() = 0;
    virtual HtmlFocusedElement focusedElementType() const = 0;

    // Positions in page pixels.
    virtual void injectMouseMove(int x, int y) = 0;
    virtual void injectMouseDown(HtmlMouseButton button) = 0;
    virtual void injectMouseUp(HtmlMouseButton button) = 0;
    // Pixels; positive vertical scrolls up.
    virtual void injectMouseWheel(int vertical, int horizontal) = 0;
    virtual void injectKeyboardEvent(const HtmlKeyboardEvent& event) = 0;

    // The page's pixels; null until the page first paints.
    virtual HtmlSurface* surface() = 0;

    // An object of that name on the page's global object, kept across loads; its
    // custom methods reach the method handler. Undefined when it cannot be made.
    virtual JSValue createGlobalJavascriptObject(const std::string& name) = 0;
    virtual void executeJavascript(const std::string& script, const std::string& frameXpath) = 0;
    // Waits (bounded) for the answer; undefined when none came.
    virtual JSValue executeJavascriptWithResult(const std::string& script, const std::string& frameXpath) = 0;
    // Answers the page's last file-chooser request.
    virtual void didChooseFiles(const std::vector<std::string>& files, bool writeFiles) = 0;

    virtual void destroy() = 0;
};

// One web session: cookies, data sources, the views made in it.
class HtmlSession {
public:
    virtual ~HtmlSession() = default;
    virtual void clearCookies() = 0;
    // Requests for "asset://<host>/..." of every view of the session reach the source.
    virtual void addDataSource(const std::string& host, std::shared_ptr<HtmlDataSource> source) = 0;
    virtual void release() = 0;
};

// The HTML engine behind the user interface. Every call and every callback happens
// on the main thread; callbacks arrive inside update (and inside the bounded waits of
// executeJavascriptWithResult).
class HtmlEngine {
public:
    struct Config {
        // No backend opens a remote inspector: a page scripted from the network could
        // call into the game's scripts.
        bool remoteInspector = false;
    };
    struct Preferences {
        bool enablePlugins = false;
        bool enableWebSecurity = true;
        bool allowFileAccessFromFileUrl = true;
    };

    virtual ~HtmlEngine() = default;

    virtual void initialize(const Config& config) = 0;
    // An empty data path makes an in-memory session.
    virtual std::shared_ptr<HtmlSession> createSession(const std::string& dataPath,
                                                       const Preferences& preferences) = 0;
    // A view of width x height in the session; sizes below 1 are taken as 1.
    virtual std::unique_ptr<HtmlView> createWebView(int width, int height, HtmlSession& session) = 0;
    // Runs the engine's pending work without blocking; once per frame.
    virtual void update() = 0;
    // Ends every view and the engine's processes.
    virtual void shutdown() = 0;

    // The backend this build uses (WebKitGTK when it was found), unless a factory is set.
    static std::unique_ptr<HtmlEngine> makeDefault();
    // A backend that loads nothing: calls answer undefined, no view ever paints.
    static std::unique_ptr<HtmlEngine> makeNull();
    // Makes makeDefault use the factory (tests); an empty one restores the build's choice.
    static void setDefaultFactory(std::function<std::unique_ptr<HtmlEngine>()> factory);
    // Whether this build has a backend that renders pages.
    static bool hasRenderingBackend();
};

}  // namespace vd
