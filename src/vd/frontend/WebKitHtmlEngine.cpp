// The HTML engine on WebKitGTK: every view is a web view in an off-screen GTK window,
// pumped from the game's main loop. GTK and WebKit headers stay in this file.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vd/foundation/Log.h"
#include "vd/frontend/HtmlEngine.h"
#include "vd/frontend/JSArray.h"
#include "vd/frontend/JSObject.h"
#include "vd/frontend/JSValue.h"
#include "vd/frontend/JSValueJson.h"

namespace vd {

namespace {

// Page calls that want an answer come as prompt() texts starting with this marker;
// the control characters keep it out of any text a page would show.
constexpr const char* CALL_MARKER = "\x01vorn-call\x01";
// The bridge script spells this name out in window.webkit.messageHandlers.vornBridge, so the two
// must change together. The constructor uses it both as the signal detail and for the
// registration, and destroy() uses it to unregister.
constexpr const char* MESSAGE_CHANNEL = "vornBridge";
// How long executeJavascriptWithResult waits for the page.
constexpr guint RESULT_TIMEOUT_MS = 5000;
// Page messages are parsed with these bounds.
constexpr std::size_t MESSAGE_DEPTH = 64;
// Comes to 16,777,216. The limit goes to parseJson together with MESSAGE_DEPTH for one-way
// messages, for prompt() calls and for the results of evaluate().
constexpr std::size_t MESSAGE_SIZE = 16 * 1024 * 1024;
// GTK refuses windows past this size; the view's pixel copy stays bounded with it.
constexpr int MAX_SIZE = 16384;

// Installed in every page before its own scripts: the channel to the engine, the
// global objects with their methods, and focus and ready notices.
const char* BRIDGE_SCRIPT = R"JS(
(function () {
  if (window.__vornBridge) return;
  const channel = window.webkit.messageHandlers.vornBridge;
  const post = (message) => { try { channel.postMessage(JSON.stringify(message)); } catch (e) {} };
  const encode = (message) => { try { return JSON.stringify(message); } catch (e) { message.a = []; return JSON.stringify(message); } };
  const textTypes = ['text', 'password', 'email', 'search', 'url', 'tel', 'number', 'date', 'datetime-local',
                     'month', 'time', 'week'];
  const focusKind = () => {
    const e = document.activeElement;
    if (!e || e === document.body || e === document.documentElement) return 0;
    const tag = e.tagName;
    if (tag === 'TEXTAREA') return 3;
    if (tag === 'INPUT') return textTypes.indexOf((e.type || 'text').toLowerCase()) >= 0 ? 3 : 5;
    if (e.isContentEditable) return 4;
    if (tag === 'SELECT' || tag === 'BUTTON') return 5;
    if (tag === 'A' && e.href) return 2;
    return 7;
  };
  const report = () => post({t: 'focus', k: focusKind()});
  document.addEventListener('focusin', report, true);
  document.addEventListener('focusout', () => setTimeout(report, 0), true);
  document.addEventListener('DOMContentLoaded', () => post({t: 'ready', u: String(location.href)}));
  window.__vornBridge = {
    object(name) { if (typeof window[name] !== 'object' || window[name] === null) window[name] = {}; },
    define(name, id, method, hasReturn) {
      this.object(name);
      window[name][method] = hasReturn
        ? function (...a) {
            const answer = prompt(MARKER + encode({o: id, m: method, a: a}));
            return answer ? JSON.parse(answer) : undefined;
          }
        : function (...a) { channel.postMessage(encode({t: 'call', o: id, m: method, a: a})); };
    }
  };
})();
)JS";

// Puts the call marker into the script as a quoted JavaScript literal, so onScriptDialog and the
// page compare the same characters. Only the first occurrence of the word is replaced, so the
// script text may hold it just once, at the prompt() call.
std::string bridgeScript()
{
    std::string script = BRIDGE_SCRIPT;
    std::size_t at = script.find("MARKER");
    script.replace(at, 6, jsonQuote(CALL_MARKER));
    return script;
}

// Injected events need a device attached, because GTK 3 expects one on input events. The default
// display must exist by then, so this is usable only after GTK has started in initialize().
GdkDevice* pointerDevice()
{
    return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
}

GdkDevice* keyboardDevice()
{
    return gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default()));
}

// GDK keyvals of the keys that type no character.
guint keyvalOf(int virtualKeyCode)
{
    // Codes 160 to 165 are the left and right variants of Shift, Control and Alt. The plain codes
    // 16, 17 and 18 carry no side and are sent as the left key.
    switch (virtualKeyCode) {
    case 8: return GDK_KEY_BackSpace;
    case 9: return GDK_KEY_Tab;
    case 13: return GDK_KEY_Return;
    case 16: case 160: return GDK_KEY_Shift_L;
    case 161: return GDK_KEY_Shift_R;
    case 17: case 162: return GDK_KEY_Control_L;
    case 163: return GDK_KEY_Control_R;
    case 18: case 164: return GDK_KEY_Alt_L;
    case 165: return GDK_KEY_Alt_R;
    case 19: return GDK_KEY_Pause;
    case 27: return GDK_KEY_Escape;
    case 33: return GDK_KEY_Page_Up;
    case 34: return GDK_KEY_Page_Down;
    case 35: return GDK_KEY_End;
    case 36: return GDK_KEY_Home;
    case 37: return GDK_KEY_Left;
    case 38: return GDK_KEY_Up;
    case 39: return GDK_KEY_Right;
    case 40: return GDK_KEY_Down;
    case 45: return GDK_KEY_Insert;
    case 46: return GDK_KEY_Delete;
    default: break;
    }
    // The GDK function key values are consecutive, so an offset is enough: 112 gives F1, 123 gives
    // F12 and 135 gives F24.
    if (virtualKeyCode >= 112 && virtualKeyCode <= 135) {
        return GDK_KEY_F1 + static_cast<guint>(virtualKeyCode - 112);
    }
    // Zero means "no such key". injectKeyboardEvent then tries characterKeyvalOf if Control or Alt
    // is held, and otherwise sends nothing.
    return 0;
}

// The lower-case keyval of a key that types a character, for shortcuts (Control+A).
guint characterKeyvalOf(int virtualKeyCode)
{
    // Letters map to the lower-case value whatever Shift says, since the shift state travels
    // separately in the event. Code 67 becomes 67 - 65 = 2 past GDK_KEY_a, which is c.
    if (virtualKeyCode >= 65 && virtualKeyCode <= 90) {
        return GDK_KEY_a + static_cast<guint>(virtualKeyCode - 65);
    }
    if (virtualKeyCode >= 48 && virtualKeyCode <= 57) {
        return GDK_KEY_0 + static_cast<guint>(virtualKeyCode - 48);
    }
    if (virtualKeyCode == 32) {
        return GDK_KEY_space;
    }
    return 0;
}

// Translates the engine's modifier bits to GDK's, where Alt is MOD1. Bits other than these three
// are dropped; Shift with Control gives GDK_SHIFT_MASK | GDK_CONTROL_MASK.
guint modifierState(int modifiers)
{
    guint state = 0;
    if (modifiers & HtmlKeyboardEvent::Shift) {
        state |= GDK_SHIFT_MASK;
    }
    if (modifiers & HtmlKeyboardEvent::Control) {
        state |= GDK_CONTROL_MASK;
    }
    if (modifiers & HtmlKeyboardEvent::Alt) {
        state |= GDK_MOD1_MASK;
    }
    return state;
}

// Looks up which physical key of the current keymap yields the keyval and takes the first entry
// when several do. The result is 0 when no key yields it, as can happen for a character foreign to
// the layout.
guint16 hardwareKeycode(guint keyval)
{
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 code = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                          &count) &&
        count > 0) {
        code = static_cast<guint16>(keys[0].keycode);
    }
    // The key array was allocated by GDK and belongs to the caller. It is still null when nothing
    // was found, which g_free accepts.
    g_free(keys);
    return code;
}

// One code point from UTF-16 text; 0 when there is none.
gunichar firstCodePoint(const char16_t* text)
{
    char16_t high = text[0];
    // The second unit is read only after a high surrogate, so text of one unit never leads past
    // its end. For D83D DE00 the sum is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate
    // without its partner gives 0.
    if (high >= 0xD800 && high <= 0xDBFF) {
        char16_t low = text[1];
        if (low >= 0xDC00 && low <= 0xDFFF) {
            return 0x10000 + ((static_cast<gunichar>(high) - 0xD800) << 10) + (static_cast<gunichar>(low) - 0xDC00);
        }
        return 0;
    }
    if (high >= 0xDC00 && high <= 0xDFFF) {
        return 0;
    }
    return high;
}

// Runs the main context until `done` or the timeout; page calls may arrive meanwhile.
bool pumpUntil(const bool& done, guint timeoutMs)
{
    // The flag has two owners: this function and a heap-held copy that belongs to the timer. GLib
    // deletes that copy through the destroy notify when the source goes away, whether it fired or
    // was removed.
    auto timedOut = std::make_shared<bool>(false);
    auto* flag = new std::shared_ptr<bool>(timedOut);
    guint timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, timeoutMs,
        [](gpointer data) -> gboolean {
            **static_cast<std::shared_ptr<bool>*>(data) = true;
            return G_SOURCE_REMOVE;
        },
        flag, [](gpointer data) { delete static_cast<std::shared_ptr<bool>*>(data); });
    // Each blocking iteration sleeps until some source is ready, and the timer guarantees a
    // wake-up even if the page stays silent. `done` is a reference because a callback run from
    // inside this loop sets it.
    while (!done && !*timedOut) {
        g_main_context_iteration(nullptr, TRUE);
    }
    // A timer that fired has already removed itself, and removing an unknown source id makes GLib
    // log a critical message.
    if (!*timedOut) {
        g_source_remove(timer);
    }
    // Returns `done` rather than the opposite of the timeout, so an answer that arrives in the
    // same iteration as the timer still counts.
    return done;
}

class WebKitEngine;
class WebKitSession;
class WebKitView;

// The remote-object face of a view; JSObject handles hold it weakly, so a handle
// outliving its view answers WebViewGone.
class ViewRemoteHost : public JSRemoteHost {
public:
    explicit ViewRemoteHost(WebKitView* view) : m_view(view) {}
    // Called first thing in WebKitView::destroy(). From then on the methods below answer
    // WebViewGone, while script handles may still share this host.
    void detach() { m_view = nullptr; }

    JSError setCustomMethod(unsigned remoteId, const std::string& name, bool hasReturnValue) override;
    JSError invoke(unsigned remoteId, const std::string& name, const JSArray& arguments, JSValue& result) override;
    JSError getProperty(unsigned remoteId, const std::string& name, JSValue& result) override;
    JSError setProperty(unsigned remoteId, const std::string& name, const JSValue& value) override;
    JSError getPropertyNames(unsigned remoteId, JSArray& names) override;

private:
    WebKitView* m_view;
};

class WebKitSession : public HtmlSession {
public:
    WebKitSession(const HtmlEngine::Preferences& preferences);
    // release() may already have run, called by the user or by the engine's shutdown. It nulls
    // what it drops, so the second run finds nothing to do.
    ~WebKitSession() override { release(); }

    void clearCookies() override;
    void addDataSource(const std::string& host, std::shared_ptr<HtmlDataSource> source) override;
    void release() override;

    WebKitWebContext* context() const { return m_context; }
    WebKitSettings* settings() const { return m_settings; }
    // A live view of the session, so new views share its web process.
    WebKitWebView* relatedView() const;
    void addView(WebKitView* view) { m_views.push_back(view); }
    void removeView(WebKitView* view) { m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end()); }

private:
    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data);
    void serve(WebKitURISchemeRequest* request);

    WebKitWebContext* m_context = nullptr;
    WebKitSettings* m_settings = nullptr;
    // Host names are kept in lower case and occur once each; addDataSource sees to both, and
    // serve() relies on them.
    std::vector<std::pair<std::string, std::shared_ptr<HtmlDataSource>>> m_sources;
    std::vector<WebKitView*> m_views;
    // Incremented before use, so the first request handed to a data source has the number 1.
    unsigned m_nextRequest = 0;
};

// One page with its off-screen window, which also acts as its own HtmlSurface. Input goes in as
// synthetic GDK events, page output comes back through the static signal handlers, and pixels are
// drawn on demand in copyTo. A null m_webView marks a destroyed view, and the public operations
// that need the page check it first.
class WebKitView : public HtmlView, public HtmlSurface {
public:
    WebKitView(WebKitEngine& engine, WebKitSession& session, int width, int height);
    ~WebKitView() override;

    void setTransparent(bool transparent) override;
    void setLoadListener(HtmlLoadListener* listener) override { m_loadListener = listener; }
    void setDialogListener(HtmlDialogListener* listener) override { m_dialogListener = listener; }
    void setMethodHandler(HtmlMethodHandler* handler) override { m_methodHandler = handler; }
    void loadUrl(const std::string& url) override;
    void reload(bool ignoreCache) override;
    void resize(int width, int height) override;
    void pauseRendering() override;
    void resumeRendering() override;
    // Focus events crash the off-screen window, so focus is only recorded; a click
    // gives the page its focus.
    void focus() override { m_focused = true; }
    void unfocus() override { m_focused = false; }
    // This is the last kind the page reported through a focus message, or None after loadUrl. It
    // is not queried from the page, so it follows real focus only as messages are pumped.
    HtmlFocusedElement focusedElementType() const override { return m_focusedElement; }
    void injectMouseMove(int x, int y) override;
    void injectMouseDown(HtmlMouseButton button) override { injectButton(button, GDK_BUTTON_PRESS); }
    void injectMouseUp(HtmlMouseButton button) override { injectButton(button, GDK_BUTTON_RELEASE); }
    void injectMouseWheel(int vertical, int horizontal) override;
    void injectKeyboardEvent(const HtmlKeyboardEvent& event) override;
    // No surface is offered until the first damage event, so a caller cannot copy a view that has
    // painted nothing yet. destroy() brings it back to null.
    HtmlSurface* surface() override { return m_webView && m_painted ? this : nullptr; }
    JSValue createGlobalJavascriptObject(const std::string& name) override;
    void executeJavascript(const std::string& script, const std::string& frameXpath) override;
    JSValue executeJavascriptWithResult(const std::string& script, const std::string& frameXpath) override;
    void didChooseFiles(const std::vector<std::string>& files, bool writeFiles) override;
    void destroy() override;
    WebKitWebView* webView() const { return m_webView; }

    // HtmlSurface
    bool isDirty() const override { return m_dirty && !m_paused; }
    // copyTo leaves the flag alone, so whoever draws the surface clears it here. Damage, a resize
    // and a resume set it again.
    void setDirty(bool dirty) override { m_dirty = dirty; }
    int width() const override { return m_width; }
    int height() const override { return m_height; }
    void copyTo(std::uint8_t* destination, int rowSpan, int depth, bool convertToRgba, bool flipY) override;

    // For the remote host.
    JSError setCustomMethod(unsigned remoteId, const std::string& name, bool hasReturnValue);
    JSError evaluate(const std::string& script, JSValue& result);
    const std::string* objectName(unsigned remoteId) const;

private:
    // Ids start at 1 because createGlobalJavascriptObject uses 0 for "not found". They are written
    // into the page's functions and come back as the "o" field of each call.
    struct GlobalObject {
        std::string name;
        unsigned id;
    };
    // A method belongs to the GlobalObject whose id equals objectId. The return flag decides which
    // of the two function shapes the bridge builds in the page: a blocking prompt() or a one-way
    // message.
    struct Method {
        unsigned objectId;
        std::string name;
        bool hasReturn;
    };

    void installScripts();
    std::string definitions() const;
    void injectButton(HtmlMouseButton button, GdkEventType type);
    void sendKey(GdkEventType type, guint keyval, guint state);
    void dispatchMessage(const std::string& text);
    std::string answerCall(const std::string& text);

    // The handlers are static because GTK signals call plain C functions. The view arrives as the
    // data pointer, which is why destroy() has to disconnect them before the view goes away.
    static gboolean onDamage(GtkWidget*, GdkEventExpose*, gpointer data);
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data);
    static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
    static gboolean onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data);
    static void onProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
    static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
    {
        // TRUE tells WebKit the menu was handled, so none is shown.
        return TRUE;
    }

    WebKitEngine& m_engine;
    // Not owned, and null once destroy() has taken the view out of the session.
    WebKitSession* m_session;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_webView = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    // Kept from one copyTo to the next and replaced only when the view's size has changed.
    cairo_surface_t* m_pixels = nullptr;
    // Holds a reference while the page waits for files. At most one request is pending; it ends in
    // didChooseFiles, in destroy() or when a newer request arrives.
    WebKitFileChooserRequest* m_chooser = nullptr;
    std::shared_ptr<ViewRemoteHost> m_remote;
    HtmlLoadListener* m_loadListener = nullptr;
    HtmlDialogListener* m_dialogListener = nullptr;
    HtmlMethodHandler* m_methodHandler = nullptr;
    std::vector<GlobalObject> m_objects;
    std::vector<Method> m_methods;
    HtmlFocusedElement m_focusedElement = HtmlFocusedElement::None;
    // Width and height stay within 1 to MAX_SIZE, as the constructor and resize both clamp them.
    // copyTo depends on that for its surface.
    int m_width;
    int m_height;
    double m_mouseX = 0;
    double m_mouseY = 0;
    // GDK mask of the mouse buttons held down now. Move, button and wheel events carry it as their
    // state, which lets the page recognise a drag.
    guint m_buttons = 0;
    bool m_dirty = false;
    // Turns true at the first damage event and stays so until destroy(). Unlike m_dirty it is not
    // reset after a draw.
    bool m_painted = false;
    bool m_paused = false;
    bool m_focused = false;
};

// Starts GTK once, creates sessions and views, and runs their callbacks from update(). While it is
// not ready it hands requests to a null engine, so callers get working objects even where GTK
// could not start. Views are tracked by plain pointer and sessions weakly: the callers own both.
class WebKitEngine : public HtmlEngine {
public:
    ~WebKitEngine() override { shutdown(); }

    void initialize(const Config& config) override;
    std::shared_ptr<HtmlSession> createSession(const std::string& dataPath, const Preferences& preferences) override;
    std::unique_ptr<HtmlView> createWebView(int width, int height, HtmlSession& session) override;
    void update() override;
    void shutdown() override;

    void addView(WebKitView* view)
    {
        m_views.push_back(view);
        m_hadViews = true;
    }
    void removeView(WebKitView* view) { m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end()); }

private:
    std::unique_ptr<HtmlEngine> m_null = HtmlEngine::makeNull();
    std::vector<std::weak_ptr<WebKitSession>> m_sessions;
    std::vector<WebKitView*> m_views;
    // True between a successful initialize() and shutdown(). It guards every use of the main loop
    // here.
    bool m_ready = false;
    // Stays set after the last view is gone, because shutdown() has to wait for web processes even
    // if the views ended earlier.
    bool m_hadViews = false;
};

// ---- session ----

WebKitSession::WebKitSession(const HtmlEngine::Preferences& preferences)
{
    // An ephemeral context keeps cookies and caches in memory only.
    m_context = webkit_web_context_new_ephemeral();
    // This model caches the least of those WebKit offers.
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The context gets a plain pointer to the session and no destroy notify, so it neither owns
    // the session nor keeps it alive.
    webkit_web_context_register_uri_scheme(m_context, "asset", &WebKitSession::onSchemeRequest, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
    // Marking the scheme secure keeps its resources from counting as mixed content on a secure
    // page. Enabling CORS lets a page of another origin address it with cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");

    m_settings = webkit_settings_new();
    g_object_ref_sink(m_settings);
    webkit_settings_set_enable_developer_extras(m_settings, FALSE);
    webkit_settings_set_enable_javascript(m_settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(m_settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(m_settings, preferences.allowFileAccessFromFileUrl);
    webkit_settings_set_enable_write_console_messages_to_stdout(m_settings, FALSE);
    // Without acceleration a transparent page keeps stale pixels after it changes;
    // the pixel test of a transparent overlay holds this choice.
    webkit_settings_set_hardware_acceleration_policy(m_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
}

void WebKitSession::clearCookies()
{
    if (!m_context) {
        return;
    }
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(m_context);
    // A time span of 0 covers cookies of any age. The call is asynchronous and has no callback, so
    // the cookies may still be there for a moment after it returns.
    webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr, nullptr, nullptr);
}

void WebKitSession::addDataSource(const std::string& host, std::shared_ptr<HtmlDataSource> source)
{
    // URL hosts ignore case, so both this name and the host in serve() are lowered before they are
    // compared. Adding "UI" after "ui" replaces the first source instead of adding a second.
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (auto& [name, existing] : m_sources) {
        if (name == lower) {
            existing = std::move(source);
            return;
        }
    }
    m_sources.emplace_back(lower, std::move(source));
}

WebKitWebView* WebKitSession::relatedView() const
{
    // A view leaves the list before its web view is dropped, so the front entry still has one.
    // With no views left the result is null, and the next view starts from the context instead.
    return m_views.empty() ? nullptr : m_views.front()->webView();
}

void WebKitSession::release()
{
    // Views end with their session.
    std::vector<WebKitView*> views = m_views;
    // The loop runs over a copy because destroy() calls removeView, which erases from m_views. The
    // views go first, while the context and settings they were made with are still held.
    for (WebKitView* view : views) {
        view->destroy();
    }
    m_sources.clear();
    if (m_settings) {
        g_object_unref(m_settings);
        m_settings = nullptr;
    }
    // A null context also tells createWebView that this session is over, and makes clearCookies do
    // nothing.
    if (m_context) {
        g_object_unref(m_context);
        m_context = nullptr;
    }
}

void WebKitSession::onSchemeRequest(WebKitURISchemeRequest* request, gpointer data)
{
    // The caller is C code inside WebKit, and a C++ exception must not unwind through it.
    try {
        static_cast<WebKitSession*>(data)->serve(request);
    } catch (...) {
        VD_ERROR("Serving an asset request failed");
    }
}

void WebKitSession::serve(WebKitURISchemeRequest* request)
{
    // The bytes are copied because WebKit reads the stream after this function has returned. The
    // stream frees the copy with g_free, and WebKit takes its own reference to the stream, so ours
    // is dropped. An empty MIME type is passed as null, meaning none is declared.
    auto finish = [request](const char* bytes, std::size_t size, const std::string& mimeType) {
        gpointer copy = size > 0 ? g_memdup2(bytes, size) : nullptr;
        GInputStream* stream = g_memory_input_stream_new_from_data(copy, static_cast<gssize>(size), g_free);
        webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size),
                                         mimeType.empty() ? nullptr : mimeType.c_str());
        g_object_unref(stream);
    };
    // "asset://host/path?query#fragment"
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::size_t start = uri.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    std::size_t hostEnd = uri.find_first_of("/?#", start);
    std::string host = uri.substr(start, hostEnd == std::string::npos ? std::string::npos : hostEnd - start);
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string rawPath;
    // A URL that ends after its host, or goes straight on to a query, leaves the path empty. The
    // source is still asked, with an empty path.
    if (hostEnd != std::string::npos && uri[hostEnd] == '/') {
        std::size_t pathEnd = uri.find_first_of("?#", hostEnd);
        rawPath = uri.substr(hostEnd + 1, pathEnd == std::string::npos ? std::string::npos : pathEnd - hostEnd - 1);
    }
    // The shared pointer is copied, so the source stays alive through the request even if its
    // entry is replaced or cleared meanwhile.
    std::shared_ptr<HtmlDataSource> source;
    for (const auto& [name, candidate] : m_sources) {
        if (name == host) {
            source = candidate;
        }
    }
    // An escaped NUL makes the decoding fail; such a path is answered empty.
    char* decoded = g_uri_unescape_string(rawPath.c_str(), nullptr);
    // An unknown host and an undecodable path both get a finished reply of zero bytes, so the page
    // is not left waiting. decoded may be null here, which g_free allows.
    if (!source || !decoded) {
        g_free(decoded);
        finish(nullptr, 0, "");
        return;
    }
    std::string path = decoded;
    g_free(decoded);
    // The callback captures serve's locals by reference, so a data source has to call it before
    // request() returns.
    source->request(++m_nextRequest, path,
                    [&](unsigned, const char* bytes, std::size_t size, const std::string& mimeType) {
                        finish(bytes, size, mimeType);
                    });
}

// ---- view ----

WebKitView::WebKitView(WebKitEngine& engine, WebKitSession& session, int width, int height)
    : m_engine(engine)
    , m_session(&session)
    , m_remote(std::make_shared<ViewRemoteHost>(this))
    , m_width(std::clamp(width, 1, MAX_SIZE))
    , m_height(std::clamp(height, 1, MAX_SIZE))
{
    // The view holds this reference until destroy(). Each view has a content manager of its own,
    // so the bridge scripts and messages of views sharing a process stay apart.
    m_content = webkit_user_content_manager_new();
    WebKitWebView* related = session.relatedView();
    // A related view shares the first view's web process (one process, not one a view).
    // A related view brings its context along.
    m_webView = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                                       session.settings(), "user-content-manager", m_content, nullptr))
                        : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", session.context(),
                                                       "settings", session.settings(), "user-content-manager",
                                                       m_content, nullptr));
    // A new widget starts with a floating reference. Sinking it makes this one ours, so the web
    // view outlives the destruction of its window until destroy() releases it.
    g_object_ref_sink(m_webView);
    // Done only after the web view exists, because relatedView() reads it from the first view in
    // the list.
    session.addView(this);

    m_window = gtk_offscreen_window_new();
    gtk_widget_set_size_request(GTK_WIDGET(m_webView), m_width, m_height);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_webView));
    gtk_window_resize(GTK_WINDOW(m_window), m_width, m_height);
    // Showing the widgets realises them. The inject methods need the resulting GDK window, and
    // WebKit paints only a page it takes to be visible.
    gtk_widget_show_all(m_window);

    g_signal_connect(m_window, "damage-event", G_CALLBACK(&WebKitView::onDamage), this);
    g_signal_connect(m_webView, "load-changed", G_CALLBACK(&WebKitView::onLoadChanged), this);
    g_signal_connect(m_webView, "load-failed", G_CALLBACK(&WebKitView::onLoadFailed), this);
    g_signal_connect(m_webView, "script-dialog", G_CALLBACK(&WebKitView::onScriptDialog), this);
    g_signal_connect(m_webView, "run-file-chooser", G_CALLBACK(&WebKitView::onFileChooser), this);
    g_signal_connect(m_webView, "web-process-terminated", G_CALLBACK(&WebKitView::onProcessTerminated), this);
    g_signal_connect(m_webView, "context-menu", G_CALLBACK(&WebKitView::onContextMenu), this);
    // The signal detail after "::" limits the handler to our channel. It is connected before the
    // channel is registered, so no message can arrive unheard.
    std::string signal = std::string("script-message-received::") + MESSAGE_CHANNEL;
    g_signal_connect(m_content, signal.c_str(), G_CALLBACK(&WebKitView::onMessage), this);
    webkit_user_content_manager_register_script_message_handler(m_content, MESSAGE_CHANNEL);
    // Runs before any loadUrl, so even the first page finds the bridge in place ahead of its own
    // scripts.
    installScripts();
    engine.addView(this);
}

WebKitView::~WebKitView()
{
    destroy();
}

void WebKitView::destroy()
{
    // The destructor, the session's release() and the engine's shutdown() may all come here; only
    // the first call does the work.
    if (!m_webView) {
        return;
    }
    m_remote->detach();
    m_engine.removeView(this);
    if (m_chooser) {
        // Cancelling tells the page that no file was chosen; dropping our reference comes after
        // that.
        webkit_file_chooser_request_cancel(m_chooser);
        g_object_unref(m_chooser);
        m_chooser = nullptr;
    }
    // The handlers carry a plain pointer to this view. They are disconnected before the widgets
    // are destroyed, so signals raised by the teardown cannot call back into it.
    g_signal_handlers_disconnect_by_data(m_window, this);
    g_signal_handlers_disconnect_by_data(m_webView, this);
    g_signal_handlers_disconnect_by_data(m_content, this);
    webkit_user_content_manager_unregister_script_message_handler(m_content, MESSAGE_CHANNEL);
    if (m_session) {
        m_session->removeView(this);
        m_session = nullptr;
    }
    // Destroying the window also takes down its child, the web view widget. The object itself
    // remains until our own reference is released on the next line.
    gtk_widget_destroy(m_window);
    g_object_unref(m_webView);
    g_object_unref(m_content);
    m_window = nullptr;
    m_webView = nullptr;
    m_content = nullptr;
    if (m_pixels) {
        cairo_surface_destroy(m_pixels);
        m_pixels = nullptr;
    }
    m_painted = false;
    m_dirty = false;
}

void WebKitView::setTransparent(bool transparent)
{
    if (!m_webView) {
        return;
    }
    // Only the alpha changes: 0 lets whatever lies behind the view show through where the page
    // paints no background, and 1 puts opaque white there.
    GdkRGBA color = {1.0, 1.0, 1.0, transparent ? 0.0 : 1.0};
    webkit_web_view_set_background_color(m_webView, &color);
}

void WebKitView::loadUrl(const std::string& url)
{
    if (m_webView) {
        // The new page has not reported any focus yet, so the old page's kind must not linger.
        m_focusedElement = HtmlFocusedElement::None;
        webkit_web_view_load_uri(m_webView, url.c_str());
    }
}

void WebKitView::reload(bool ignoreCache)
{
    if (!m_webView) {
        return;
    }
    if (ignoreCache) {
        webkit_web_view_reload_bypass_cache(m_webView);
    } else {
        webkit_web_view_reload(m_webView);
    }
}

void WebKitView::resize(int width, int height)
{
    if (!m_webView) {
        return;
    }
    // Sizes out of range are adjusted, not refused: 0 becomes 1 and 20000 becomes 16384. The pixel
    // surface is not touched here; copyTo notices the difference and replaces it.
    m_width = std::clamp(width, 1, MAX_SIZE);
    m_height = std::clamp(height, 1, MAX_SIZE);
    gtk_widget_set_size_request(GTK_WIDGET(m_webView), m_width, m_height);
    gtk_window_resize(GTK_WINDOW(m_window), m_width, m_height);
    // The next draw has to fetch pixels of the new size even before the page reports damage.
    m_dirty = true;
}

void WebKitView::pauseRendering()
{
    if (!m_webView || m_paused) {
        return;
    }
    m_paused = true;
    // An unmapped page counts as hidden to WebKit, which then stops painting it.
    gtk_widget_hide(m_window);
}

void WebKitView::resumeRendering()
{
    if (!m_webView || !m_paused) {
        return;
    }
    m_paused = false;
    gtk_widget_show(m_window);
    // What the page became while hidden is copied at the next draw.
    m_dirty = m_painted;
}

void WebKitView::copyTo(std::uint8_t* destination, int rowSpan, int depth, bool convertToRgba, bool flipY)
{
    // Only four-byte pixels are supported. In each of these cases the destination keeps what it
    // had, and so does the dirty flag.
    if (!m_webView || m_paused || !destination || depth != 4 || rowSpan <= 0) {
        return;
    }
    if (!m_pixels || cairo_image_surface_get_width(m_pixels) != m_width ||
        cairo_image_surface_get_height(m_pixels) != m_height) {
        if (m_pixels) {
            cairo_surface_destroy(m_pixels);
        }
        m_pixels = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_width, m_height);
    }
    cairo_t* cr = cairo_create(m_pixels);
    // A transparent page is blended over what the surface holds, so without this wipe the previous
    // frame would show through.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    gtk_widget_draw(GTK_WIDGET(m_webView), cr);
    // The drawing context is finished and the surface flushed before its memory is read directly,
    // as cairo requires.
    cairo_destroy(cr);
    cairo_surface_flush(m_pixels);

    const std::uint8_t* source = cairo_image_surface_get_data(m_pixels);
    int stride = cairo_image_surface_get_stride(m_pixels);
    // A narrow destination crops on the right: a width of 800 with a row span of 3000 copies 750
    // pixels. Rows are not cropped, so the destination must have room for m_height rows of rowSpan
    // bytes.
    int columns = std::min(m_width, rowSpan / 4);
    for (int row = 0; row < m_height; ++row) {
        const std::uint8_t* from = source + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride);
        // With flipY and a height of 600, row 0 goes to row 599 and row 599 to row 0, for users
        // whose images start at the bottom.
        int target = flipY ? m_height - 1 - row : row;
        std::uint8_t* to = destination + static_cast<std::size_t>(target) * static_cast<std::size_t>(rowSpan);
        // On a little-endian machine cairo's ARGB32 lies in memory as blue, green, red, alpha,
        // which is the plain copy. The colours are premultiplied by alpha in both outputs.
        if (!convertToRgba) {
            std::memcpy(to, from, static_cast<std::size_t>(columns) * 4);
            continue;
        }
        for (int x = 0; x < columns; ++x) {
            // Red and blue trade places while green and alpha stay: bytes 10 20 30 FF come out as
            // 30 20 10 FF.
            to[4 * x] = from[4 * x + 2];
            to[4 * x + 1] = from[4 * x + 1];
            to[4 * x + 2] = from[4 * x];
            to[4 * x + 3] = from[4 * x + 3];
        }
    }
}

void WebKitView::injectMouseMove(int x, int y)
{
    if (!m_webView) {
        return;
    }
    // The position is remembered because button and wheel calls bring none; they act where the
    // last move left the pointer.
    m_mouseX = x;
    m_mouseY = y;
    GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
    // gdk_event_free drops a reference to the event's window, so the event is given one of its
    // own. The same holds for the other events built below.
    event->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(m_webView))));
    event->motion.send_event = TRUE;
    event->motion.time = GDK_CURRENT_TIME;
    event->motion.x = m_mouseX;
    event->motion.y = m_mouseY;
    event->motion.x_root = m_mouseX;
    event->motion.y_root = m_mouseY;
    event->motion.state = m_buttons;
    gdk_event_set_device(event, pointerDevice());
    gtk_widget_event(GTK_WIDGET(m_webView), event);
    gdk_event_free(event);
}

void WebKitView::injectButton(HtmlMouseButton button, GdkEventType type)
{
    if (!m_webView) {
        return;
    }
    // GDK numbers the buttons 1 for left, 2 for middle and 3 for right. Any value other than Left
    // and Middle is treated as the right button.
    guint number = button == HtmlMouseButton::Left ? 1 : button == HtmlMouseButton::Middle ? 2 : 3;
    guint mask = number == 1 ? GDK_BUTTON1_MASK : number == 2 ? GDK_BUTTON2_MASK : GDK_BUTTON3_MASK;
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(m_webView))));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = m_mouseX;
    event->button.y = m_mouseY;
    event->button.x_root = m_mouseX;
    event->button.y_root = m_mouseY;
    event->button.button = number;
    // GDK reports the state as it was just before the event. A left press with nothing held
    // carries 0, and its release carries GDK_BUTTON1_MASK, so m_buttons is updated only after this
    // line.
    event->button.state = m_buttons;
    gdk_event_set_device(event, pointerDevice());
    if (type == GDK_BUTTON_PRESS) {
        m_buttons |= mask;
    } else {
        m_buttons &= ~mask;
    }
    gtk_widget_event(GTK_WIDGET(m_webView), event);
    gdk_event_free(event);
}

void WebKitView::injectMouseWheel(int vertical, int horizontal)
{
    if (!m_webView) {
        return;
    }
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(m_webView))));
    event->scroll.send_event = TRUE;
    event->scroll.time = GDK_CURRENT_TIME;
    event->scroll.x = m_mouseX;
    event->scroll.y = m_mouseY;
    event->scroll.x_root = m_mouseX;
    event->scroll.y_root = m_mouseY;
    // A smooth scroll is read from the two deltas, which allows parts of a notch and both axes at
    // once.
    event->scroll.direction = GDK_SCROLL_SMOOTH;
    // One wheel notch is 30 pixels here and one unit of a smooth GDK scroll.
    event->scroll.delta_x = -horizontal / 30.0;
    // GDK counts downward scrolling as positive, hence the sign: a vertical value of 60 becomes
    // -2.0, two notches up.
    event->scroll.delta_y = -vertical / 30.0;
    event->scroll.state = m_buttons;
    gdk_event_set_device(event, pointerDevice());
    gtk_widget_event(GTK_WIDGET(m_webView), event);
    gdk_event_free(event);
}

// Builds and delivers a single key event. The keyval says what the key means and the state says
// which modifiers are held; a character typed through injectKeyboardEvent goes the same way as an
// arrow key.
void WebKitView::sendKey(GdkEventType type, guint keyval, guint state)
{
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(m_webView))));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = state;
    event->key.keyval = keyval;
    event->key.hardware_keycode = hardwareKeycode(keyval);
    // gdk_event_free releases this string, so it has to be allocated on the heap and cannot be a
    // literal.
    event->key.string = g_strdup("");
    event->key.length = 0;
    gdk_event_set_device(event, keyboardDevice());
    gtk_widget_event(GTK_WIDGET(m_webView), event);
    gdk_event_free(event);
}

void WebKitView::injectKeyboardEvent(const HtmlKeyboardEvent& event)
{
    if (!m_webView) {
        return;
    }
    guint state = modifierState(event.modifiers);
    if (event.type == HtmlKeyboardEvent::Type::Char) {
        // The key that typed the character was passed as a key without text, so the
        // character goes in here, once; control characters came with their keys.
        gunichar code = firstCodePoint(event.text);
        // Enter, for example, also produces the character 0x0D, and letting it through would act
        // on the page twice. The 0 that firstCodePoint returns for a broken surrogate pair ends
        // here too.
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
            return;
        }
        guint keyval = gdk_unicode_to_keyval(code);
        // With Control or Alt still in the state, the page would take the character for a shortcut
        // and not type it. Some layouts need those keys to reach a character at all.
        sendKey(GDK_KEY_PRESS, keyval, state & ~(GDK_CONTROL_MASK | GDK_MOD1_MASK));
        // A Char event has no matching release of its own, so the pair is completed here.
        sendKey(GDK_KEY_RELEASE, keyval, state & ~(GDK_CONTROL_MASK | GDK_MOD1_MASK));
        return;
    }
    GdkEventType type = event.type == HtmlKeyboardEvent::Type::KeyDown ? GDK_KEY_PRESS : GDK_KEY_RELEASE;
    guint keyval = keyvalOf(event.virtualKeyCode);
    if (keyval == 0 && (state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) {
        // Shortcuts type nothing, so they go in as keys.
        keyval = characterKeyvalOf(event.virtualKeyCode);
    }
    // A plain letter key without Control or Alt still has keyval 0 and is dropped, because its
    // Char event types it. Control with code 67 goes in as c with the control mask.
    if (keyval != 0) {
        sendKey(type, keyval, state);
    }
}

// Writes the script that recreates the registered objects and methods in a page. Objects come
// first, so one without methods exists too; jsonQuote turns the names into string literals.
std::string WebKitView::definitions() const
{
    std::string script;
    for (const GlobalObject& object : m_objects) {
        script += "window.__vornBridge.object(" + jsonQuote(object.name) + ");\n";
    }
    for (const Method& method : m_methods) {
        const std::string* name = objectName(method.objectId);
        if (name) {
            script += "window.__vornBridge.define(" + jsonQuote(*name) + "," + std::to_string(method.objectId) + "," +
                      jsonQuote(method.name) + "," + (method.hasReturn ? "true" : "false") + ");\n";
        }
    }
    return script;
}

void WebKitView::installScripts()
{
    // User scripts cannot be edited in place, so the old one is removed and the whole text is
    // built again. Otherwise each registration would add one more copy.
    webkit_user_content_manager_remove_all_scripts(m_content);
    // The bridge must come first, since the definitions call window.__vornBridge. The script runs
    // only in the top frame and only in documents that start after this call; the page shown now
    // is updated separately through executeJavascript.
    std::string source = bridgeScript() + definitions();
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content, script);
    // The content manager has taken its own reference.
    webkit_user_script_unref(script);
}

// The pointer leads into m_objects and may dangle once another object is added. Callers build
// their script text from it before they run anything that could do that.
const std::string* WebKitView::objectName(unsigned remoteId) const
{
    for (const GlobalObject& object : m_objects) {
        if (object.id == remoteId) {
            return &object.name;
        }
    }
    return nullptr;
}

JSValue WebKitView::createGlobalJavascriptObject(const std::string& name)
{
    if (!m_webView || name.empty()) {
        return JSValue();
    }
    unsigned id = 0;
    for (const GlobalObject& object : m_objects) {
        if (object.name == name) {
            id = object.id;
        }
    }
    if (id == 0) {
        // Objects are not removed while the view lives, so size plus one is unused: the first
        // object gets 1, the second 2. Asking for a known name returns a handle with the id it
        // already has.
        id = static_cast<unsigned>(m_objects.size()) + 1;
        m_objects.push_back({name, id});
        installScripts();
        // The page shown now has the bridge already; later pages get it from the script.
        executeJavascript("window.__vornBridge && window.__vornBridge.object(" + jsonQuote(name) + ");", "");
    }
    // The handle refers to the remote host and not to the view, so it can be kept after the view
    // is destroyed.
    return JSValue(JSObject(m_remote, id, JSObjectType::RemoteGlobal));
}

JSError WebKitView::setCustomMethod(unsigned remoteId, const std::string& name, bool hasReturnValue)
{
    const std::string* object = objectName(remoteId);
    if (!m_webView) {
        return JSError::WebViewGone;
    }
    if (!object || name.empty()) {
        return JSError::BadParameters;
    }
    auto found = std::find_if(m_methods.begin(), m_methods.end(),
                              [&](const Method& method) { return method.objectId == remoteId && method.name == name; });
    // Registering a name again only changes whether it returns a value. The definition sent below
    // then overwrites the page's old function.
    if (found != m_methods.end()) {
        found->hasReturn = hasReturnValue;
    } else {
        m_methods.push_back({remoteId, name, hasReturnValue});
    }
    // The stored script serves pages loaded later, while the call after it defines the method in
    // the page shown now. The && in that text skips a page that has no bridge.
    installScripts();
    executeJavascript("window.__vornBridge && window.__vornBridge.define(" + jsonQuote(*object) + "," +
                          std::to_string(remoteId) + "," + jsonQuote(name) + "," + (hasReturnValue ? "true" : "false") +
                          ");",
                      "");
    return JSError::None;
}

void WebKitView::executeJavascript(const std::string& script, const std::string& frameXpath)
{
    if (!m_webView) {
        return;
    }
    // No callback is given, so the script's value and its errors are dropped, and the function
    // returns without waiting for it to run.
    webkit_web_view_evaluate_javascript(m_webView, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// Turns WebKit's asynchronous evaluation into a blocking one by pumping the main loop until the
// callback has run. Other callbacks, page calls among them, can run inside that wait, so callers
// must expect to be re-entered. After the wait only `pending` and locals are used, not the view's
// members.
JSError WebKitView::evaluate(const std::string& script, JSValue& result)
{
    // Cleared first, so the caller finds an empty value after any failure.
    result = JSValue();
    if (!m_webView) {
        return JSError::WebViewGone;
    }
    struct Pending {
        bool done = false;
        bool abandoned = false;
        bool failed = false;
        JSValue result;
    };
    // Lives on the heap because the callback may come after a timeout, when this stack frame is
    // gone. If the answer is in time this function deletes it, otherwise the callback does.
    auto* pending = new Pending;
    webkit_web_view_evaluate_javascript(
        m_webView, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* asyncResult, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), asyncResult, &error);
            // The waiting side has given up and no longer looks at `pending`. The finish call
            // above was still needed to collect the value or the error, which are released here.
            if (pending->abandoned) {
                if (value) {
                    g_object_unref(value);
                }
                g_clear_error(&error);
                delete pending;
                return;
            }
            // No value means the evaluation failed, for instance because the script threw; this
            // becomes JSError::Generic.
            if (!value) {
                pending->failed = true;
                g_clear_error(&error);
            } else {
                // Undefined has no JSON form, so the result simply stays empty and still counts as
                // success. Everything else crosses over as JSON, under the same bounds as page
                // messages.
                if (!jsc_value_is_undefined(value)) {
                    char* json = jsc_value_to_json(value, 0);
                    if (json) {
                        parseJson(json, pending->result, MESSAGE_DEPTH, MESSAGE_SIZE);
                        g_free(json);
                    }
                }
                g_object_unref(value);
            }
            pending->done = true;
        },
        pending);
    if (!pumpUntil(pending->done, RESULT_TIMEOUT_MS)) {
        // Marks the handover: from here the late callback owns `pending`, so it must not be
        // deleted or read on this path.
        pending->abandoned = true;
        VD_WARN("A page did not answer a script within " << RESULT_TIMEOUT_MS << " ms");
        return JSError::TimedOut;
    }
    JSError error = pending->failed ? JSError::Generic : JSError::None;
    result = std::move(pending->result);
    delete pending;
    return error;
}

JSValue WebKitView::executeJavascriptWithResult(const std::string& script, const std::string& frameXpath)
{
    JSValue result;
    // The error code is dropped, so a failed or timed-out script looks the same as one that
    // returned undefined. The call can block for up to RESULT_TIMEOUT_MS.
    evaluate(script, result);
    return result;
}

void WebKitView::didChooseFiles(const std::vector<std::string>& files, bool writeFiles)
{
    if (!m_chooser) {
        return;
    }
    if (files.empty()) {
        webkit_file_chooser_request_cancel(m_chooser);
    } else {
        // The array borrows the strings of `files` and ends with the null pointer that WebKit
        // expects. It only has to last for the call.
        std::vector<const gchar*> names;
        for (const std::string& file : files) {
            names.push_back(file.c_str());
        }
        names.push_back(nullptr);
        webkit_file_chooser_request_select_files(m_chooser, names.data());
    }
    // A request is answered once; with the pointer cleared, a second call does nothing until the
    // page asks for files again.
    g_object_unref(m_chooser);
    m_chooser = nullptr;
}

// Handles the one-way messages of the bridge script, told apart by their "t" field; unknown types
// are ignored. Exceptions from the listeners pass through to onMessage, which logs them.
void WebKitView::dispatchMessage(const std::string& text)
{
    JSValue message;
    if (!parseJson(text, message, MESSAGE_DEPTH, MESSAGE_SIZE) || !message.isObject()) {
        VD_WARN("A page sent a malformed message");
        return;
    }
    const JSObject& fields = message.toObject();
    std::string type = fields.getProperty("t").toString();
    if (type == "focus") {
        int kind = fields.getProperty("k").toInteger();
        // The numbers come from focusKind in the bridge script, so they must keep matching the
        // enumerators: a text input sends 3, for example. Page scripts can post to the channel
        // too, so a number outside 0 to 7 becomes Other.
        m_focusedElement = kind >= 0 && kind <= 7 ? static_cast<HtmlFocusedElement>(kind) : HtmlFocusedElement::Other;
    } else if (type == "ready") {
        if (m_loadListener) {
            m_loadListener->onDocumentReady(*this, fields.getProperty("u").toString());
        }
    } else if (type == "call") {
        JSValue arguments = fields.getProperty("a");
        if (m_methodHandler && arguments.isArray()) {
            m_methodHandler->onMethodCall(*this, static_cast<unsigned>(fields.getProperty("o").toInteger()),
                                          fields.getProperty("m").toString(), arguments.toArray());
        }
    }
}

// Runs a page call that waits for its value. The text is what followed the marker, such as
// {"o":1,"m":"getName","a":[]}, and the answer is JSON for the page to parse. An empty answer
// stands for undefined, and malformed calls and a missing handler also end that way.
std::string WebKitView::answerCall(const std::string& text)
{
    JSValue message;
    if (!parseJson(text, message, MESSAGE_DEPTH, MESSAGE_SIZE) || !message.isObject()) {
        VD_WARN("A page sent a malformed call");
        return {};
    }
    const JSObject& fields = message.toObject();
    JSValue arguments = fields.getProperty("a");
    if (!m_methodHandler || !arguments.isArray()) {
        return {};
    }
    JSValue result = m_methodHandler->onMethodCallWithReturnValue(
        *this, static_cast<unsigned>(fields.getProperty("o").toInteger()), fields.getProperty("m").toString(),
        arguments.toArray());
    // An empty string result is not lost: as JSON it is two quote characters, which the page's
    // test for an answer accepts.
    return result.isUndefined() ? std::string() : toJson(result);
}

gboolean WebKitView::onDamage(GtkWidget*, GdkEventExpose*, gpointer data)
{
    auto* view = static_cast<WebKitView*>(data);
    // Damage only raises flags; the pixels are fetched when the owner next calls copyTo. Several
    // changes between two draws therefore cost one copy.
    view->m_dirty = true;
    view->m_painted = true;
    // FALSE lets GTK continue with its own handling of the event.
    return FALSE;
}

void WebKitView::onLoadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer data)
{
    auto* view = static_cast<WebKitView*>(data);
    // The earlier stages of a load are not passed on. WebKit also emits the finished stage after a
    // failed load, so a listener hears onFailLoadingFrame first and then onFinishLoadingFrame.
    if (event != WEBKIT_LOAD_FINISHED || !view->m_loadListener) {
        return;
    }
    try {
        const char* uri = webkit_web_view_get_uri(webView);
        view->m_loadListener->onFinishLoadingFrame(*view, 0, true, uri ? uri : "");
    } catch (const std::exception& error) {
        VD_ERROR("A load notice failed: " << error.what());
    }
}

gboolean WebKitView::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data)
{
    auto* view = static_cast<WebKitView*>(data);
    try {
        if (view->m_loadListener) {
            view->m_loadListener->onFailLoadingFrame(*view, 0, true, uri ? uri : "", error ? error->code : 0);
        }
    } catch (const std::exception& failure) {
        VD_ERROR("A load notice failed: " << failure.what());
    }
    // No error page: the view keeps showing nothing.
    return TRUE;
}

void WebKitView::onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto* view = static_cast<WebKitView*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The bridge posts its messages as JSON text, so anything that is not a string did not come
    // from it and is dropped.
    if (!value || !jsc_value_is_string(value)) {
        return;
    }
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    try {
        view->dispatchMessage(message);
    } catch (const std::exception& error) {
        VD_ERROR("A page message failed: " << error.what());
    }
}

gboolean WebKitView::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data)
{
    auto* view = static_cast<WebKitView*>(data);
    const char* text = webkit_script_dialog_get_message(dialog);
    std::size_t markerSize = std::strlen(CALL_MARKER);
    // The page's script stands still inside prompt() until this handler is done, which is what
    // makes a call with a return value synchronous for it. Ordinary prompts lack the marker and
    // get no text.
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_PROMPT && text &&
        std::strncmp(text, CALL_MARKER, markerSize) == 0) {
        std::string answer;
        try {
            answer = view->answerCall(text + markerSize);
        } catch (const std::exception& error) {
            VD_ERROR("A page call failed: " << error.what());
        }
        // After an exception the answer is still empty, so the page's function returns undefined.
        webkit_script_dialog_prompt_set_text(dialog, answer.c_str());
    }
    // Pages get no dialogs of their own: there is no one to answer them.
    return TRUE;
}

gboolean WebKitView::onFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data)
{
    auto* view = static_cast<WebKitView*>(data);
    // A newer request replaces the one still open, which is cancelled so that its page is not left
    // waiting.
    if (view->m_chooser) {
        webkit_file_chooser_request_cancel(view->m_chooser);
        g_object_unref(view->m_chooser);
    }
    // The reference keeps the request alive after this handler returns, as the answer comes later
    // through didChooseFiles. It is stored before the listener is told, so the listener may answer
    // at once.
    view->m_chooser = WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request));
    try {
        if (view->m_dialogListener) {
            view->m_dialogListener->onShowFileChooser(
                *view, webkit_file_chooser_request_get_select_multiple(request) != FALSE, "");
        }
    } catch (const std::exception& error) {
        VD_ERROR("A file chooser notice failed: " << error.what());
    }
    return TRUE;
}

void WebKitView::onProcessTerminated(WebKitWebView* webView, WebKitWebProcessTerminationReason reason, gpointer)
{
    // The end of a process is only logged. Related views share one process, so a single end can be
    // reported by several views.
    const char* uri = webkit_web_view_get_uri(webView);
    VD_ERROR("The web process of a page ended (reason " << static_cast<int>(reason) << "): " << (uri ? uri : ""));
}

// ---- remote objects ----

JSError ViewRemoteHost::setCustomMethod(unsigned remoteId, const std::string& name, bool hasReturnValue)
{
    return m_view ? m_view->setCustomMethod(remoteId, name, hasReturnValue) : JSError::WebViewGone;
}

JSError ViewRemoteHost::invoke(unsigned remoteId, const std::string& name, const JSArray& arguments, JSValue& result)
{
    const std::string* object = m_view ? m_view->objectName(remoteId) : nullptr;
    // Tells two failures apart: a detached host means the view is gone, while an unknown id with a
    // live view means only the object is.
    if (!object) {
        return m_view ? JSError::ObjectGone : JSError::WebViewGone;
    }
    // Calling through apply(o, ...) makes the object `this` inside the method. For object "game",
    // method "add" and arguments 1 and 2 the page runs o["add"].apply(o,[1,2]). A missing object
    // or method throws in the page and comes back as JSError::Generic.
    return m_view->evaluate("(function(){const o=window[" + jsonQuote(*object) + "];return o[" + jsonQuote(name) +
                                "].apply(o," + toJson(JSValue(arguments)) + ");})()",
                            result);
}

JSError ViewRemoteHost::getProperty(unsigned remoteId, const std::string& name, JSValue& result)
{
    const std::string* object = m_view ? m_view->objectName(remoteId) : nullptr;
    if (!object) {
        return m_view ? JSError::ObjectGone : JSError::WebViewGone;
    }
    // A property that does not exist reads as undefined, which is success with an empty result and
    // not an error.
    return m_view->evaluate("window[" + jsonQuote(*object) + "][" + jsonQuote(name) + "]", result);
}

JSError ViewRemoteHost::setProperty(unsigned remoteId, const std::string& name, const JSValue& value)
{
    const std::string* object = m_view ? m_view->objectName(remoteId) : nullptr;
    if (!object) {
        return m_view ? JSError::ObjectGone : JSError::WebViewGone;
    }
    JSValue ignored;
    // An assignment yields the assigned value; the trailing "undefined" keeps it from being sent
    // back as JSON for nothing.
    return m_view->evaluate(
        "window[" + jsonQuote(*object) + "][" + jsonQuote(name) + "]=" + toJson(value) + ";undefined", ignored);
}

JSError ViewRemoteHost::getPropertyNames(unsigned remoteId, JSArray& names)
{
    const std::string* object = m_view ? m_view->objectName(remoteId) : nullptr;
    if (!object) {
        return m_view ? JSError::ObjectGone : JSError::WebViewGone;
    }
    JSValue result;
    // Only the object's own enumerable keys are listed. Functions are left out, so the methods
    // defined by the bridge do not appear among the properties.
    JSError error = m_view->evaluate(
        "Object.keys(window[" + jsonQuote(*object) + "]).filter(k=>typeof window[" + jsonQuote(*object) +
            "][k]!=='function')",
        result);
    names = result.toArray();
    return error;
}

// ---- engine ----

void WebKitEngine::initialize(const Config& config)
{
    if (m_ready) {
        return;
    }
    // WebKit would start an inspector server for anyone on the network from these.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    // A request for the inspector in the configuration has no effect beyond this warning.
    if (config.remoteInspector) {
        VD_WARN("The remote inspector stays off");
    }
    // GTK starts once per process.
    static const bool started = [] {
        // GTK would otherwise switch the process to the user's locale, and number
        // formatting everywhere with it.
        gtk_disable_setlocale();
        // gtk_init_check reports a missing display, where gtk_init would end the process. The
        // outcome is kept in the static, so a later initialize() or a second engine gets the same
        // answer without another attempt.
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    if (!started) {
        VD_ERROR("GTK could not start; the user interface loads nothing");
        return;
    }
    m_ready = true;
}

std::shared_ptr<HtmlSession> WebKitEngine::createSession(const std::string& dataPath, const Preferences& preferences)
{
    // The null engine steps in before initialize(), after a failed start and after shutdown().
    if (!m_ready) {
        return m_null->createSession(dataPath, preferences);
    }
    auto session = std::make_shared<WebKitSession>(preferences);
    // Stored weakly, so a session still ends when its last user lets go of it. The engine needs
    // the entry only to release sessions that are alive at shutdown.
    m_sessions.push_back(session);
    return session;
}

std::unique_ptr<HtmlView> WebKitEngine::createWebView(int width, int height, HtmlSession& session)
{
    // A session made by the null engine fails this cast, and a released one has no context. Both
    // lead to a null view.
    auto* webkitSession = dynamic_cast<WebKitSession*>(&session);
    if (!m_ready || !webkitSession || !webkitSession->context()) {
        return m_null->createWebView(width, height, session);
    }
    return std::make_unique<WebKitView>(*this, *webkitSession, width, height);
}

void WebKitEngine::update()
{
    if (!m_ready) {
        // Without GTK there is nothing to pump. Otherwise the loop below only takes work that is
        // already waiting and stops at the first idle pass; whatever exceeds the bound is left for
        // the next call. Page callbacks and listeners run from here.
        return;
    }
    // Bounded, so a page that keeps the loop busy cannot hold the frame.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

void WebKitEngine::shutdown()
{
    if (!m_ready) {
        return;
    }
    // A copy again, because destroy() takes each view out of m_views. The view objects stay with
    // their owners and act as destroyed from now on.
    std::vector<WebKitView*> views = m_views;
    for (WebKitView* view : views) {
        view->destroy();
    }
    for (auto& weak : m_sessions) {
        if (auto session = weak.lock()) {
            // The session object may live on with its user, but without a context, so no more
            // WebKit views can be made from it.
            session->release();
        }
    }
    m_sessions.clear();
    // Let the web processes see their connections close and end.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_hadViews ? 200 : 0);
    m_hadViews = false;
    // The loop must keep running for the connections to close. Sleeping a millisecond when nothing
    // is pending avoids a busy wait; an engine that never had a view skips the wait altogether.
    while (std::chrono::steady_clock::now() < until) {
        if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(1000);
        }
    }
    // initialize() may be called again afterwards; GTK itself stays started for the life of the
    // process.
    m_ready = false;
}

}  // namespace

// The way in for the rest of the program, as the classes above are local to this source. The
// engine comes back not yet started: until initialize() succeeds, its sessions and views are those
// of the null engine.
std::unique_ptr<HtmlEngine> makeWebKitHtmlEngine()
{
    return std::make_unique<WebKitEngine>();
}

}  // namespace vd
