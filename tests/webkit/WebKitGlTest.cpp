// The WebKitGTK backend under Xvfb: pages from a temporary "mods", pixels read back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "support/LogCapture.h"
#include "support/TempFolder.h"
#include "vd/frontend/DataSource.h"
#include "vd/frontend/HtmlEngine.h"
#include "vd/frontend/JSArray.h"
#include "vd/frontend/JSObject.h"
#include "vd/frontend/JSValue.h"

using vd::HtmlKeyboardEvent;
using vd::JSArray;
using vd::JSValue;

namespace {

// Records what the engine tells the view; answers returning calls with 42.
class Recorder : public vd::HtmlLoadListener, public vd::HtmlMethodHandler {
public:
    void onFinishLoadingFrame(vd::HtmlView&, std::int64_t, bool isMainFrame, const std::string& url) override
    {
        // Only the main frame counts, so loaded above 0 means the page itself has finished;
        // lastUrl takes the address of whichever frame reported last.
        loaded += isMainFrame ? 1 : 0;
        lastUrl = url;
    }
    void onDocumentReady(vd::HtmlView&, const std::string&) override { ++ready; }
    void onMethodCall(vd::HtmlView&, unsigned objectId, const std::string& name, const JSArray& arguments) override
    {
        // Names pile up in order while the arguments are overwritten, so a test can check the
        // arguments of the latest call alone. The handler with a return value below records in the
        // same way.
        calls.push_back(name);
        lastArguments = arguments;
    }
    JSValue onMethodCallWithReturnValue(vd::HtmlView&, unsigned, const std::string& name,
                                        const JSArray& arguments) override
    {
        calls.push_back(name);
        lastArguments = arguments;
        // A fixed answer lets a test prove the round trip inside the page: invokeReturn(...) + 1
        // must come out as 43.
        return JSValue(42);
    }

    int loaded = 0;
    int ready = 0;
    std::string lastUrl;
    std::vector<std::string> calls;
    JSArray lastArguments;
};

// The engine, one session serving the temporary "mods", one view.
class WebKit : public testing::Test {
protected:
    // A skip here leaves engine null and the test body does not run, but GoogleTest still calls
    // TearDown, which therefore checks the pointer.
    void SetUp() override
    {
        if (!vd::HtmlEngine::hasRenderingBackend()) {
            GTEST_SKIP() << "built without WebKitGTK";
        }
        engine = vd::HtmlEngine::makeDefault();
        engine->initialize({});
        session = engine->createSession("", {});
        session->addDataSource("vorn", std::make_shared<vd::VornDataSource>([](const std::string&) {}));
    }
    void TearDown() override
    {
        // Null after a skip, and also when a test has shut the engine down and reset it itself.
        // The view goes first, because it was created by the engine that is about to stop.
        if (engine) {
            view.reset();
            engine->shutdown();
        }
    }

    // Creates the view for a test and returns once the page has loaded and has a surface. The
    // recorder is attached before loadUrl so that no report of the load can be missed.
    void open(const std::string& page, int width, int height)
    {
        view = engine->createWebView(width, height, *session);
        view->setTransparent(true);
        view->setLoadListener(&recorder);
        view->setMethodHandler(&recorder);
        view->loadUrl("asset://vorn/" + page);
        // Both conditions are needed: the tests count on a finished page, and they use
        // view->surface() without checking it for null.
        ASSERT_TRUE(pumpUntil([&] { return recorder.loaded > 0 && view->surface(); }));
    }

    // Drives the engine until the condition holds, and returns false once the timeout has passed.
    // The condition is tested before the first update, so one that already holds returns true
    // without any update; tests must therefore clear old counters and flags before they wait for
    // something new. The steady clock keeps the deadline free of changes to the system time.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        auto until = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            engine->update();
            // The page runs in another process; the short sleep leaves it time to work instead of
            // spinning on update().
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Press and release carry no position of their own, so the move must come first to put the
    // pointer on the target.
    void click(int x, int y)
    {
        view->injectMouseMove(x, y);
        view->injectMouseDown(vd::HtmlMouseButton::Left);
        view->injectMouseUp(vd::HtmlMouseButton::Left);
    }

    // Sends one character as key down, character and key up, in the order a keyboard produces
    // them. The text travels in the middle event alone; the other two carry the key's code and
    // identifier.
    void type(char c)
    {
        HtmlKeyboardEvent key;
        // Small letters take the code of their capital, as virtual key codes do: 'b' gives 98 - 97
        // + 65 = 66. Other characters keep their own value, which fits digits but not punctuation
        // in general.
        key.virtualKeyCode = c >= 'a' && c <= 'z' ? c - 'a' + 65 : c;
        key.keyIdentifier = vd::htmlKeyIdentifier(key.virtualKeyCode);
        key.type = HtmlKeyboardEvent::Type::KeyDown;
        view->injectKeyboardEvent(key);
        HtmlKeyboardEvent typed;
        typed.type = HtmlKeyboardEvent::Type::Char;
        // One UTF-16 unit holds the character, so this helper is meant for plain ASCII.
        typed.text[0] = typed.unmodifiedText[0] = static_cast<char16_t>(c);
        typed.nativeKeyCode = c;
        view->injectKeyboardEvent(typed);
        key.type = HtmlKeyboardEvent::Type::KeyUp;
        view->injectKeyboardEvent(key);
    }

    // Members are destroyed from the last to the first: the view goes before the recorder whose
    // address it was given, then the session, the engine and at the very end the folder with the
    // pages.
    vd::test::TempFolder folder;
    std::unique_ptr<vd::HtmlEngine> engine;
    std::shared_ptr<vd::HtmlSession> session;
    Recorder recorder;
    std::unique_ptr<vd::HtmlView> view;
};

// Under a transparent page every pixel but the box must stay alpha 0 while the box
// moves; without acceleration this backend leaves trails, so this decides that policy.
TEST_F(WebKit, TransparentOverlayThatMovesLeavesNoTrails)
{
    folder.write("mods/test/overlay.html",
                 "<html><body style='margin:0;background:transparent'>"
                 "<div id='box' style='position:absolute;left:0;top:10px;width:20px;height:20px;"
                 "background:rgb(255,0,0)'></div></body></html>");
    const int width = 200;
    const int height = 60;
    open("mods/test/overlay.html", width, height);
    std::vector<std::uint8_t> pixels(width * height * 4);
    // Compares the whole frame exactly. Bytes are read as red, green, blue, alpha; inside the box
    // the pixel must be opaque red, elsewhere just the alpha is tested, since the colour of a
    // fully transparent pixel does not show. One leftover pixel of an earlier position is enough
    // to fail.
    auto frameIsRight = [&](int left) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* p = &pixels[(y * width + x) * 4];
                bool inBox = x >= left && x < left + 20 && y >= 10 && y < 30;
                bool right = inBox ? p[0] == 255 && p[1] == 0 && p[2] == 0 && p[3] == 255 : p[3] == 0;
                if (!right) {
                    return false;
                }
            }
        }
        return true;
    };
    int left = 0;
    for (int step = 1; step <= 40; ++step) {
        // Each step moves the box 7 pixels, less than its width, so old and new places mostly
        // overlap and a trail would be a narrow strip. The remainder keeps the box inside the
        // page: step 25 gives 175, step 26 gives 182 % 180 = 2.
        left = (step * 7) % (width - 20);
        // Cleared before the script runs, so that a dirty surface afterwards means a paint later
        // than the previous check.
        view->surface()->setDirty(false);
        view->executeJavascript("document.getElementById('box').style.left='" + std::to_string(left) + "px'", "");
        bool right = pumpUntil(
            [&] {
                if (!view->surface()->isDirty()) {
                    return false;
                }
                // A dirty surface may still hold a frame from before the move, so a mismatch just
                // means another try. The test fails when no correct frame turns up within the five
                // seconds.
                view->surface()->copyToBuffer(pixels.data(), pixels.size(), width * 4, 4, true, false);
                return frameIsRight(left);
            },
            std::chrono::seconds(5));
        ASSERT_TRUE(right) << "step " << step << ": stale or wrong pixels with the box at " << left;
    }
}

// Pausing has to stop both sides: the page's animation callbacks, counted in window.frames, and
// the copying of pixels out of the surface. Resuming has to bring both back.
TEST_F(WebKit, APausedPageNeitherPaintsNorCopies)
{
    // The box changes colour every frame the page paints.
    folder.write("mods/test/busy.html",
                 "<html><body style='margin:0;background:transparent'>"
                 "<div id='box' style='width:20px;height:20px;background:rgb(0,0,255)'></div><script>"
                 "window.frames = 0;"
                 "function step(){ window.frames++; document.getElementById('box').style.background ="
                 " 'rgb(' + (window.frames % 2 ? 255 : 0) + ',0,0)'; requestAnimationFrame(step); }"
                 "requestAnimationFrame(step);</script></body></html>");
    open("mods/test/busy.html", 40, 40);
    auto visibility = [&] { return view->executeJavascriptWithResult("document.visibilityState", "").toString(); };
    auto paintedFrames = [&] { return view->executeJavascriptWithResult("window.frames", "").toInteger(); };
    ASSERT_EQ(visibility(), "visible");

    view->pauseRendering();
    // The page learns of the pause with a delay, so the flag is cleared and the frame count taken
    // only after it reports itself hidden. Taken earlier, they would include paints from before
    // the pause.
    ASSERT_TRUE(pumpUntil([&] { return visibility() == "hidden"; }, std::chrono::seconds(5)));
    view->surface()->setDirty(false);
    const auto frames = paintedFrames();
    // The page's pixels consist of 0 and 255, so a 7 that is still in the buffer was not written
    // by a copy.
    std::vector<std::uint8_t> pixels(40 * 40 * 4, 7);
    // The condition can't come true: this simply runs the engine for 300 milliseconds, and the
    // false it returns is expected.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(view->surface()->isDirty());
    // One more frame is tolerated, for a callback that was already due when the count was read.
    EXPECT_LE(paintedFrames(), frames + 1);
    // With a surface that isn't dirty the copy must leave the buffer alone: all 40 * 40 * 4 = 6400
    // bytes still have to be 7.
    view->surface()->copyToBuffer(pixels.data(), pixels.size(), 40 * 4, 4, true, false);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 7), static_cast<long>(pixels.size()));

    view->resumeRendering();
    // More than two further frames are asked for, so the single late frame tolerated above can't
    // pass for a resumed animation.
    ASSERT_TRUE(pumpUntil([&] { return visibility() == "visible" && paintedFrames() > frames + 2; }));
    ASSERT_TRUE(view->surface()->isDirty());
    view->surface()->copyToBuffer(pixels.data(), pixels.size(), 40 * 4, 4, true, false);
    // Byte 3 is the alpha of the top left pixel, which lies in the box. The colour isn't checked
    // because it alternates between red and black.
    EXPECT_EQ(pixels[3], 255) << "the box is drawn again";
}

TEST_F(WebKit, ExecuteResultReturnsEveryKind)
{
    folder.write("mods/test/blank.html", "<html><body></body></html>");
    open("mods/test/blank.html", 100, 100);
    // JavaScript has one number type for both, so the kind follows from the value: a whole result
    // arrives as an integer, 1.5 as a double.
    JSValue number = view->executeJavascriptWithResult("40 + 2", "");
    EXPECT_TRUE(number.isInteger());
    EXPECT_EQ(number.toInteger(), 42);
    EXPECT_TRUE(view->executeJavascriptWithResult("1.5", "").isDouble());
    // The doubled backslash leaves the escape for JavaScript to resolve; the string must come back
    // in UTF-8, where U+00E9 is the two bytes C3 A9.
    EXPECT_EQ(view->executeJavascriptWithResult("'h\\u00e9' + 'llo'", "").toString(), "h\xC3\xA9llo");
    JSValue boolean = view->executeJavascriptWithResult("1 < 2", "");
    EXPECT_TRUE(boolean.isBoolean());
    EXPECT_TRUE(boolean.toBoolean());
    JSValue array = view->executeJavascriptWithResult("[1, 'a', [true]]", "");
    ASSERT_TRUE(array.isArray());
    // An array turns into text as in JavaScript, joined by commas with the inner array flattened.
    EXPECT_EQ(array.toString(), "1,a,true");
    // The parentheses make this an object literal; a brace at the start of a script would open a
    // block.
    JSValue object = view->executeJavascriptWithResult("({width: 3, name: 'x', inner: {deep: 1.25}})", "");
    ASSERT_TRUE(object.isObject());
    EXPECT_EQ(object.toObject().getProperty("width").toInteger(), 3);
    // 1.25 has an exact binary form, so it can be compared without a tolerance.
    EXPECT_EQ(object.toObject().getProperty("inner").toObject().getProperty("deep").toDouble(), 1.25);
    EXPECT_TRUE(view->executeJavascriptWithResult("undefined", "").isUndefined());
    EXPECT_TRUE(view->executeJavascriptWithResult("null", "").isNull());
    // A script that throws yields undefined, the same as one whose value is undefined; the result
    // alone doesn't tell the two apart.
    EXPECT_TRUE(view->executeJavascriptWithResult("throw new Error('no')", "").isUndefined());
}

// The core package's crafting page holds a recipe whose text wraps to three lines whole,
// growing below it, and scrolls a list longer than its view instead of cutting it off.
TEST_F(WebKit, TheCraftingPageGrowsWithItsRecipesAndScrollsBeyondItsView)
{
    boost::filesystem::create_directories("mods");
    // Linked rather than copied, so the test measures the page as it stands in the source tree.
    boost::filesystem::create_directory_symlink(boost::filesystem::path(VD_SOURCE_DIR) / "mods" / "core",
                                                "mods/core");
    // The gameplay script's view for a window 600 pixels high.
    open("mods/core/ui/crafting.html", 220, 472);
    const std::string recipe = "{id: 1, icon: '', text: 'brick: 1 stone at a workbench', craftable: false}";
    // Measures inside the page and returns one object of numbers and flags. Asking for a rectangle
    // or a scroll height makes the browser bring the layout up to date first, so the recipes just
    // shown are counted without waiting for a paint. Lines are the height of the last text divided
    // by 14 pixels: 42 pixels make 3 lines.
    const std::string measure = R"((function () {
        var texts = document.querySelectorAll('.recipe .text');
        var list = document.getElementById('recipes');
        var panel = document.querySelector('.panel').getBoundingClientRect();
        var last = texts[texts.length - 1].getBoundingClientRect();
        return {count: texts.length, lines: Math.round(last.height / 14), textInPanel: last.bottom <= panel.bottom,
                panelInView: panel.bottom <= innerHeight, scrolls: list.scrollHeight > list.clientHeight,
                panelHeight: Math.round(panel.height)};
    })())";
    struct Case {
        int recipes;
        bool scrolls;
    };
    // Two recipes must fit without scrolling. Thirty can't: at two lines of 14 pixels each their
    // texts alone need 840 pixels, and the view has 472.
    for (const Case c : {Case{2, false}, Case{30, true}}) {
        std::string state = "[";
        for (int index = 0; index < c.recipes; ++index) {
            // Builds the list for show(): the comma comes before every recipe but the first, and
            // the closing bracket is added in the call below.
            state += (index > 0 ? ", " : "") + recipe;
        }
        view->executeJavascript("show(" + state + "])", "");
        const JSValue seen = view->executeJavascriptWithResult(measure, "");
        ASSERT_TRUE(seen.isObject()) << c.recipes;
        const auto number = [&](const char* name) { return seen.toObject().getProperty(name).toInteger(); };
        const auto flag = [&](const char* name) { return seen.toObject().getProperty(name).toBoolean(); };
        EXPECT_EQ(number("count"), c.recipes);
        EXPECT_GE(number("lines"), 2) << "the text no longer wraps: the case shows nothing";
        EXPECT_TRUE(flag("panelInView")) << c.recipes;
        EXPECT_EQ(flag("scrolls"), c.scrolls) << c.recipes;
        // Asked for the short list alone. In a list that scrolls, the last recipe may lie below
        // the visible part, so its text need not be inside the panel.
        if (!c.scrolls) {
            EXPECT_TRUE(flag("textInPanel"));
            // Grown past the old fixed 110 pixels, yet not to the view's whole height.
            EXPECT_GT(number("panelHeight"), 110);
            EXPECT_LT(number("panelHeight"), 472);
        }
    }
}

// The menu's message about a world with a 32-letter name: it wraps inside the panel, whose
// right edge lies at 400 pixels, and keeps above the sound row; beyond the panel the
// transparent page stays clear.
TEST_F(WebKit, TheMenusMessageWrapsInsideItsPanel)
{
    boost::filesystem::create_directories("mods");
    boost::filesystem::create_directory_symlink(boost::filesystem::path(VD_SOURCE_DIR) / "mods" / "core",
                                                "mods/core");
    const int width = 640;
    const int height = 480;
    // These positions mirror the layout of menu.html for a 640 by 480 view and have to change with
    // it. Rows above statusTop are not searched for the message.
    const int panelRight = 400;
    const int statusTop = 282;
    const int soundRow = 336;
    open("mods/core/ui/menu.html", width, height);
    std::vector<std::uint8_t> pixels(width * height * 4);
    // The message's colour is orange; the panel, its fields and buttons have no such pixel.
    const auto isMessage = [&](int x, int y) {
        const std::uint8_t* p = &pixels[(y * width + x) * 4];
        return p[3] == 255 && p[0] > 150 && p[0] > p[2] + 60 && p[1] > p[2];
    };
    view->surface()->setDirty(false);
    // The name is 32 wide letters without a space, so the text has no ordinary place to break
    // inside it.
    view->executeJavascript("showStatus('There is no saved world named " + std::string(32, 'W') + "')", "");
    int lowest = -1;
    ASSERT_TRUE(pumpUntil(
        [&] {
            if (!view->surface()->isDirty()) {
                return false;
            }
            view->surface()->setDirty(false);
            // Copies each new frame and searches it from the top down, so lowest ends at the
            // bottom row with a message pixel. It stays -1 until such a frame comes, and the wait
            // then stops at once: lowest and pixels belong to the same frame in the checks below.
            view->surface()->copyToBuffer(pixels.data(), pixels.size(), width * 4, 4, true, false);
            for (int y = statusTop; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    lowest = isMessage(x, y) ? y : lowest;
                }
            }
            return lowest >= 0;
        },
        std::chrono::seconds(10)))
        << "the message is never drawn";
    // Counts pixels with any alpha at all from column 400 to the right edge, over the full height,
    // so even a faint edge of a letter is noticed.
    int outside = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = panelRight; x < width; ++x) {
            outside += pixels[(y * width + x) * 4 + 3] != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(outside, 0) << "the message runs past the panel's right edge";
    // A second line shows by its depth: the lowest orange pixel must be at row 298 or further
    // down, and still above row 336.
    EXPECT_GE(lowest, statusTop + 16) << "the message no longer wraps: the case shows nothing";
    EXPECT_LT(lowest, soundRow) << "the message runs into the sound row";
}

TEST_F(WebKit, PageCallsReachTheHandlerAndAnswersReturn)
{
    folder.write("mods/test/a.html", "<html><body>a</body></html>");
    folder.write("mods/test/b.html", "<html><body>b</body></html>");
    open("mods/test/a.html", 100, 100);
    // Created once, on the first page. The loop below then loads another page and calls the same
    // methods without registering them again, so the object must survive a navigation.
    JSValue global = view->createGlobalJavascriptObject("Vorn");
    ASSERT_TRUE(global.isObject());
    vd::JSObject vorn = global.toObject();
    EXPECT_EQ(vorn.type(), vd::JSObjectType::RemoteGlobal);
    // The flag says whether the page gets an answer: false leads to onMethodCall, true to
    // onMethodCallWithReturnValue.
    vorn.setCustomMethod("invoke", false);
    vorn.setCustomMethod("invokeReturn", true);
    EXPECT_EQ(vorn.lastError(), vd::JSError::None);

    // The empty name stands for the page that is already open; the second round navigates to
    // b.html first.
    for (const char* page : {"", "mods/test/b.html"}) {
        if (*page) {
            // Without the reset the earlier load would satisfy the wait below at once, and the
            // calls could run on the old page.
            recorder.loaded = 0;
            view->loadUrl(std::string("asset://vorn/") + page);
            ASSERT_TRUE(pumpUntil([&] { return recorder.loaded > 0; }));
        }
        recorder.calls.clear();
        view->executeJavascript("Vorn.invoke('save', 3, 'a')", "");
        // A call without an answer is delivered while the engine updates, so it has to be waited
        // for. Comparing the whole list afterwards also catches a call delivered twice.
        ASSERT_TRUE(pumpUntil([&] { return !recorder.calls.empty(); })) << page;
        EXPECT_EQ(recorder.calls, std::vector<std::string>{"invoke"});
        ASSERT_EQ(recorder.lastArguments.size(), 3u);
        EXPECT_EQ(recorder.lastArguments.at(0).toString(), "save");
        EXPECT_TRUE(recorder.lastArguments.at(1).isInteger());
        EXPECT_EQ(recorder.lastArguments.at(2).toString(), "a");

        // Here no pumping is needed: the handler has run and its 42 is back in the page before
        // this returns, or the sum could not be 43.
        JSValue answer = view->executeJavascriptWithResult("Vorn.invokeReturn('size', 2) + 1", "");
        EXPECT_EQ(answer.toInteger(), 43) << page;
        EXPECT_EQ(recorder.calls.back(), "invokeReturn");
        EXPECT_GE(recorder.ready, 1);
    }
}

TEST_F(WebKit, InjectedClickAndTypedTextReachThePageOnce)
{
    folder.write("mods/test/form.html",
                 "<html><body style='margin:0'>"
                 "<button id='b' style='position:absolute;left:0;top:0;width:50px;height:30px' "
                 "onclick='window.clicks=(window.clicks||0)+1'>b</button>"
                 "<input id='t' style='position:absolute;left:0;top:50px;width:100px;height:30px'>"
                 "</body></html>");
    open("mods/test/form.html", 200, 100);
    // Inside the button, which spans 50 by 30 pixels from the corner; the second click at (20, 65)
    // falls in the field, which starts at row 50.
    click(20, 15);
    // Waits for at least one click rather than exactly one, so that a doubled click reaches the
    // final check and fails there instead of timing out here.
    ASSERT_TRUE(pumpUntil([&] { return view->executeJavascriptWithResult("window.clicks", "").toInteger() >= 1; }));
    click(20, 65);
    // Keys go to the focused element, so typing has to wait until the field has the focus.
    ASSERT_TRUE(pumpUntil([&] { return view->focusedElementType() == vd::HtmlFocusedElement::TextInput; }));
    type('a');
    type('b');
    ASSERT_TRUE(pumpUntil(
        [&] { return view->executeJavascriptWithResult("document.getElementById('t').value", "").toString().size() >= 2; }));
    EXPECT_EQ(view->executeJavascriptWithResult("document.getElementById('t').value", "").toString(), "ab");
    // The click into the field must not have counted for the button either.
    EXPECT_EQ(view->executeJavascriptWithResult("window.clicks", "").toInteger(), 1);
}

TEST_F(WebKit, PathsThatLeaveModsAreRefused)
{
    folder.write("mods/test/page.html", "<html><body></body></html>");
    folder.write("mods/test/data.txt", "inside");
    // Lies beside mods, not in it: a path that climbs out would return "outside" and show itself.
    folder.write("secret.txt", "outside");
    open("mods/test/page.html", 100, 100);
    // The request is synchronous, so its text is the result of the script itself. A refusal that
    // throws and an empty answer both come back as an empty string.
    auto fetch = [&](const std::string& url) {
        return view
            ->executeJavascriptWithResult("(function(){try{var x=new XMLHttpRequest();x.open('GET','" + url +
                                              "',false);x.send();return x.responseText;}catch(e){return '';}})()",
                                          "")
            .toString();
    };
    // Shows that fetch can read a file at all; without this the empty answers below would prove
    // nothing.
    EXPECT_EQ(fetch("asset://vorn/mods/test/data.txt"), "inside");
    vd::test::LogCapture log;
    // An escaped NUL cannot be decoded at all.
    for (const char* url :
         {"asset://vorn/mods/../secret.txt", "asset://vorn/mods/%2e%2e/secret.txt", "asset://vorn/mods/..%2Fsecret.txt",
          "asset://vorn/mods/%2E%2E%2F%2E%2E%2Fetc/passwd", "asset://vorn/%2Fetc%2Fpasswd",
          "asset://other/mods/test/data.txt", "asset://vorn/mods/%00x"}) {
        EXPECT_EQ(fetch(url), "") << url;
    }
    // Seven addresses are tried and at least five must be logged. That leaves room for the one on
    // another host, which this source is not registered for, and the one that can't be decoded.
    EXPECT_GE(log.find("UI requested file that does not exist: ").size(), 5u);
}

// Child processes of this one whose name starts with `prefix` ("WebKit": all of them).
std::vector<pid_t> webProcesses(const std::string& prefix = "(WebKit")
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    // If /proc can't be opened the loop ends at once and the result is empty.
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
        // Entries such as "self" are no process numbers; atoi turns them into 0 and they are
        // passed over.
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // "pid (name) state ppid ..."
        std::size_t close = line.rfind(')');
        // A process may end between the listing and the read, which leaves the line empty. The
        // state is looked for after the last parenthesis because a name may contain one itself,
        // and the prefix includes the opening parenthesis so that it matches the start of the
        // name.
        if (close == std::string::npos || line.find(prefix) == std::string::npos) {
            continue;
        }
        char state = 0;
        int parent = 0;
        // A process in state Z has ended and just waits to be collected by its parent, so it does
        // not count as running.
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid() &&
            state != 'Z') {
            found.push_back(pid);
        }
    }
    if (proc) {
        closedir(proc);
    }
    return found;
}

TEST_F(WebKit, ASecondViewSharesTheWebProcessAndKeepsItsOwnCalls)
{
    folder.write("mods/test/blank.html", "<html><body>x</body></html>");
    open("mods/test/blank.html", 100, 100);
    Recorder other;
    auto second = engine->createWebView(100, 100, *session);
    second->setLoadListener(&other);
    second->setMethodHandler(&other);
    second->loadUrl("asset://vorn/mods/test/blank.html");
    ASSERT_TRUE(pumpUntil([&] { return other.loaded > 0; }));
    // Both views get the same object and method, so a call sent to the wrong recorder would show
    // up there rather than be lost.
    for (vd::HtmlView* target : {view.get(), second.get()}) {
        vd::JSObject vorn = target->createGlobalJavascriptObject("Vorn").toObject();
        vorn.setCustomMethod("invoke", false);
    }
    second->executeJavascript("Vorn.invoke('second')", "");
    ASSERT_TRUE(pumpUntil([&] { return !other.calls.empty(); }));
    EXPECT_TRUE(recorder.calls.empty());
    // The name lacks its last letter because Linux keeps just 15 characters of a process name.
    EXPECT_EQ(webProcesses("(WebKitWebProces").size(), 1u);
    second->destroy();
}

TEST_F(WebKit, NoWebProcessOutlivesShutdown)
{
    folder.write("mods/test/blank.html", "<html><body>x</body></html>");
    open("mods/test/blank.html", 100, 100);
    auto second = engine->createWebView(100, 100, *session);
    second->loadUrl("asset://vorn/mods/test/blank.html");
    // A single update, without waiting for the second page: the shutdown must cope with a load
    // that may still be under way.
    engine->update();
    EXPECT_FALSE(webProcesses().empty());
    view.reset();
    second.reset();
    engine->shutdown();
    // The processes end on their own time after the shutdown, so they are polled for up to ten
    // seconds. The engine is no longer updated meanwhile.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!webProcesses().empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(webProcesses().empty()) << webProcesses().size() << " left";
    // Leaves engine null, so that TearDown doesn't shut it down a second time.
    engine.reset();
}

}  // namespace
