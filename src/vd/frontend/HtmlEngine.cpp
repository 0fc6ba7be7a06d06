/*
 * Carries what the HTML layer shares between backends: key naming, a size-bounded pixel copy, the
 * request guard of data sources and the choice of engine. A backend calls HtmlDataSource::request,
 * which runs the subclass's onRequest; that answers through sendResponse while the call is still
 * running, and request supplies an empty answer otherwise. makeDefault prefers a factory set
 * beforehand, then the WebKit engine when it is compiled in, then the null engine, whose sessions
 * and views accept calls and do nothing.
 */
#include "vd/frontend/HtmlEngine.h"

#include <cstdio>
#include <cstring>

#include "vd/foundation/Log.h"
#include "vd/frontend/JSArray.h"
#include "vd/frontend/JSValue.h"

namespace vd {

#ifdef VD_HAVE_WEBKIT
std::unique_ptr<HtmlEngine> makeWebKitHtmlEngine();
#endif

// Left and right variants of a modifier share one name. Codes 112 to 135 become F1 to F24, so 113
// gives "F2"; a code without a name is written in hexadecimal, so 65 gives "U+0041".
std::string htmlKeyIdentifier(int virtualKeyCode)
{
    switch (virtualKeyCode) {
    case 13: return "Enter";
    case 16: case 160: case 161: return "Shift";
    case 17: case 162: case 163: return "Control";
    case 18: case 164: case 165: return "Alt";
    case 19: return "Pause";
    case 33: return "PageUp";
    case 34: return "PageDown";
    case 35: return "End";
    case 36: return "Home";
    case 37: return "Left";
    case 38: return "Up";
    case 39: return "Right";
    case 40: return "Down";
    case 45: return "Insert";
    // Delete goes by its control character; the general format below would give "U+002E", the full
    // stop.
    case 46: return "U+007F";
    default: break;
    }
    if (virtualKeyCode >= 112 && virtualKeyCode <= 135) {
        return "F" + std::to_string(virtualKeyCode - 111);
    }
    char text[16];
    // The mask limits the number to four digits, so the text with its terminator takes 7 bytes; -1
    // gives "U+FFFF".
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(virtualKeyCode) & 0xFFFFu);
    return text;
}

void HtmlSurface::copyToBuffer(std::uint8_t* destination, std::size_t destinationSize, int rowSpan, int depth,
                         bool convertToRgba, bool flipY)
{
    // A positive rowSpan is also what makes the division and the casts below valid.
    if (!destination || rowSpan <= 0 || depth != 4) {
        return;
    }
    // Rows the destination holds whole; the backend copies no more than that.
    std::size_t rows = destinationSize / static_cast<std::size_t>(rowSpan);
    if (rows == 0) {
        return;
    }
    if (rows >= static_cast<std::size_t>(height())) {
        copyTo(destination, rowSpan, depth, convertToRgba, flipY);
        return;
    }
    // copyTo is not told the buffer's size, so a short buffer gets its rows by way of a
    // full-height scratch copy. With rowSpan 400, height 10 and 1000 bytes, rows is 2: the scratch
    // takes 4000 bytes, 800 are copied and the last 200 stay untouched.
    std::vector<std::uint8_t> whole(static_cast<std::size_t>(rowSpan) * static_cast<std::size_t>(height()));
    copyTo(whole.data(), rowSpan, depth, convertToRgba, flipY);
    std::memcpy(destination, whole.data(), rows * static_cast<std::size_t>(rowSpan));
}

void HtmlDataSource::request(unsigned requestId, const std::string& path, const Responder& responder) noexcept
{
    // The responder is borrowed for the length of this call only, so a source has to answer before
    // onRequest returns; afterwards sendResponse finds a null pointer and drops the answer.
    m_responder = &responder;
    m_requestId = requestId;
    m_answered = false;
    try {
        onRequest(requestId, path);
    } catch (const std::exception& error) {
        VD_ERROR("Serving " << printable(path) << " failed: " << error.what());
    } catch (...) {
        VD_ERROR("Serving " << printable(path) << " failed");
    }
    if (!m_answered) {
        // The responder may throw as well, and an exception leaving a noexcept function would end
        // the process.
        try {
            responder(requestId, nullptr, 0, "");
        } catch (...) {
        }
    }
    m_responder = nullptr;
}

void HtmlDataSource::sendResponse(unsigned requestId, std::size_t size, const char* data, const std::string& mimeType)
{
    if (!m_responder || m_answered || requestId != m_requestId) {
        return;
    }
    // Set before the call: if the responder throws, request sees the request as answered and does
    // not call it a second time. Null data or a zero size is passed on as both null and 0.
    m_answered = true;
    (*m_responder)(requestId, size > 0 ? data : nullptr, data ? size : 0, mimeType);
}

namespace {

// A backend that renders nothing: the interface works end to end without a browser.
class NullSession : public HtmlSession {
public:
    void clearCookies() override {}
    void addDataSource(const std::string&, std::shared_ptr<HtmlDataSource>) override {}
    void release() override {}
};

class NullView : public HtmlView {
public:
    void setTransparent(bool) override {}
    void setLoadListener(HtmlLoadListener*) override {}
    void setDialogListener(HtmlDialogListener*) override {}
    void setMethodHandler(HtmlMethodHandler*) override {}
    void loadUrl(const std::string&) override {}
    void reload(bool) override {}
    void resize(int, int) override {}
    void pauseRendering() override {}
    void resumeRendering() override {}
    void focus() override {}
    void unfocus() override {}
    HtmlFocusedElement focusedElementType() const override { return HtmlFocusedElement::None; }
    void injectMouseMove(int, int) override {}
    void injectMouseDown(HtmlMouseButton) override {}
    void injectMouseUp(HtmlMouseButton) override {}
    void injectMouseWheel(int, int) override {}
    void injectKeyboardEvent(const HtmlKeyboardEvent&) override {}
    // Null is also what a page that has not painted yet answers, so callers need no special case
    // for this backend.
    HtmlSurface* surface() override { return nullptr; }
    JSValue createGlobalJavascriptObject(const std::string&) override { return JSValue(); }
    void executeJavascript(const std::string&, const std::string&) override {}
    JSValue executeJavascriptWithResult(const std::string&, const std::string&) override { return JSValue(); }
    void didChooseFiles(const std::vector<std::string>&, bool) override {}
    void destroy() override {}
};

class NullHtmlEngine : public HtmlEngine {
public:
    void initialize(const Config&) override {}
    std::shared_ptr<HtmlSession> createSession(const std::string&, const Preferences&) override
    {
        return std::make_shared<NullSession>();
    }
    std::unique_ptr<HtmlView> createWebView(int, int, HtmlSession&) override { return std::make_unique<NullView>(); }
    void update() override {}
    void shutdown() override {}
};

std::function<std::unique_ptr<HtmlEngine>()>& defaultFactory()
{
    // Built on first use, so a factory can be set even during static initialization.
    static std::function<std::unique_ptr<HtmlEngine>()> factory;
    return factory;
}

}  // namespace

std::unique_ptr<HtmlEngine> HtmlEngine::makeDefault()
{
    if (defaultFactory()) {
        return defaultFactory()();
    }
#ifdef VD_HAVE_WEBKIT
    return makeWebKitHtmlEngine();
#else
    return makeNull();
#endif
}

std::unique_ptr<HtmlEngine> HtmlEngine::makeNull()
{
    return std::make_unique<NullHtmlEngine>();
}

void HtmlEngine::setDefaultFactory(std::function<std::unique_ptr<HtmlEngine>()> factory)
{
    defaultFactory() = std::move(factory);
}

// Tells only what was compiled in; a factory set with setDefaultFactory does not change the
// answer.
bool HtmlEngine::hasRenderingBackend()
{
#ifdef VD_HAVE_WEBKIT
    return true;
#else
    return false;
#endif
}

}  // namespace vd
