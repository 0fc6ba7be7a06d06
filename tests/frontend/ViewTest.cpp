// Views over the fake HTML engine: the test plays the page (surface, load notices, page
// calls, focused element) and reads what the view told it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Window/Event.hpp>

#include "support/FakeHtmlEngine.h"
#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/frontend/GuiManager.h"
#include "vd/frontend/InputDevices.h"
#include "vd/frontend/View.h"

namespace bp = boost::python;
using testing::ElementsAre;
using vd::HtmlFocusedElement;
using vd::JSArray;
using vd::JSValue;
using vd::PixelRect;
using vd::View;
using vd::test::FakeHtmlView;

namespace {

// The live mouse and keyboard as the test sets them.
class Devices : public vd::DeviceState {
public:
    // At most one key is down at a time; the default of -1 matches no real key.
    bool isKeyPressed(int key) const override { return key == shiftKey; }
    bool isMouseButtonPressed(int button) const override { return button == sf::Mouse::Left && leftDown; }
    sf::Vector2i getMousePosition() const override { return cursor; }

    bool leftDown = false;
    int shiftKey = -1;
    sf::Vector2i cursor;
};

JSArray array(std::initializer_list<JSValue> values)
{
    JSArray result;
    for (const JSValue& value : values) {
        result.push(value);
    }
    return result;
}

class ViewTest : public testing::Test {
protected:
    // The fake must be installed before makeDefault(), which then returns it. The views are made
    // from this engine and session, so both have to exist first.
    void SetUp() override
    {
        vd::DeviceState::replace(devices);
        guard = vd::test::FakeHtmlEngine::install();
        fakeEngine = vd::HtmlEngine::makeDefault();
        session = fakeEngine->createSession("", {});
    }
    // Ends the replacement, so that later tests do not read this fixture's mouse and keyboard.
    void TearDown() override { vd::DeviceState::replace(nullptr); }

    // A shown view whose page has loaded and painted `alpha` everywhere.
    boost::shared_ptr<View> make(const PixelRect& area, std::uint8_t alpha = 255)
    {
        auto view = boost::make_shared<View>("page", *fakeEngine, *session, area);
        view->show();
        FakeHtmlView& page = fake(*view);
        page.finishLoading();
        page.paint(10, 20, 30, alpha);
        // Rendering copies the painted surface into the view's pixels. Until then the view does
        // not count as loaded, even though the page has finished.
        view->render(nullptr);
        // show() has already sent the page a resume, which would otherwise lead every list the
        // tests compare.
        page.events.clear();
        return view;
    }

    // The cast holds because the fixture's views are all created by the fake engine.
    static FakeHtmlView& fake(View& view) { return static_cast<FakeHtmlView&>(view.getWebView()); }

    std::shared_ptr<Devices> devices = std::make_shared<Devices>();
    std::shared_ptr<void> guard;
    std::unique_ptr<vd::HtmlEngine> fakeEngine;
    // Declared after the engine, so it is released before the engine is.
    std::shared_ptr<vd::HtmlSession> session;
};

sf::Event key(sf::Event::EventType type, sf::Keyboard::Key code)
{
    sf::Event event;
    event.type = type;
    // The modifier flags are all false: a modifier bit that reaches the page must come from the
    // Devices object.
    event.key = sf::Event::KeyEvent{code, false, false, false, false};
    return event;
}

sf::Event button(sf::Event::EventType type, sf::Mouse::Button which, int x, int y)
{
    sf::Event event;
    event.type = type;
    event.mouseButton = sf::Event::MouseButtonEvent{which, x, y};
    return event;
}

TEST_F(ViewTest, ANewViewIsHiddenUnfocusedTransparentAndBindsTheSixPageMethods)
{
    View view("menu", *fakeEngine, *session, PixelRect(10, 20, 300, 200));
    FakeHtmlView& page = fake(view);
    EXPECT_FALSE(view.isVisible());
    EXPECT_FALSE(view.hasFocus());
    EXPECT_FALSE(view.isModal());
    EXPECT_FALSE(view.isLoaded());
    EXPECT_TRUE(page.isTransparent());
    EXPECT_EQ(page.viewWidth(), 300);
    EXPECT_EQ(view.getSize(), vd::PixelVector(300, 200));
    // Four bytes for each pixel: 300 * 200 * 4 = 240000.
    EXPECT_EQ(view.getPixels().size(), 300u * 200u * 4u);
    EXPECT_TRUE(view.isGlobalObjectBound());
    EXPECT_THAT(page.customMethods, ElementsAre("Vorn.startDrag", "Vorn.startResize", "Vorn.resize", "Vorn.close",
                                                "Vorn.invoke", "Vorn.invokeReturn()"));
}

TEST_F(ViewTest, TheGlobalObjectIsBoundOnceThePageCanTakeIt)
{
    // Set on the engine before the views exist, so their constructors find no global object to
    // bind.
    vd::test::FakeHtmlEngine::last()->globalObjectsAvailable = false;
    View ready("ready", *fakeEngine, *session, PixelRect(0, 0, 10, 10));
    View stepped("stepped", *fakeEngine, *session, PixelRect(0, 0, 10, 10));
    EXPECT_FALSE(ready.isGlobalObjectBound());
    EXPECT_FALSE(stepped.isGlobalObjectBound());
    // An update tries again, but the page still cannot take the object, so the view stays unbound.
    ready.update(16);
    EXPECT_FALSE(ready.isGlobalObjectBound());

    fake(ready).globalObjectsAvailable = true;
    fake(ready).documentReady();
    EXPECT_TRUE(ready.isGlobalObjectBound());
    fake(stepped).globalObjectsAvailable = true;
    // Without any notice from the page, the next update binds as well: the two views cover one way
    // each.
    stepped.update(16);
    EXPECT_TRUE(stepped.isGlobalObjectBound());
    // Bound once: later pages of the view keep the methods they have.
    fake(ready).documentReady();
    // Binding a second time would have listed twelve methods.
    EXPECT_EQ(fake(ready).customMethods.size(), 6u);
}

TEST_F(ViewTest, ContainsFollowsTheAreaAndTheAlphaOfThePixelCopy)
{
    auto view = make(PixelRect(10, 20, 300, 200), 0);
    fake(*view).setPixel(0, 0, 1, 2, 3, 255);
    // Marks the surface as changed; an unchanged page is not copied, and the new pixel would not
    // reach the view.
    fake(*view).setDirty(true);
    view->render(nullptr);
    struct Case {
        int x, y;
        bool ignoreTransparent;
        bool inside;
    };
    // The area covers x from 10 to 309 and y from 20 to 219, the far edges 310 and 220 being
    // outside. Window point (10, 20) is pixel (0, 0), the one opaque pixel, so it alone still
    // counts when transparent pixels are ignored.
    for (const Case& c : {Case{10, 20, false, true}, Case{309, 219, false, true}, Case{310, 20, false, false},
                          Case{9, 20, false, false}, Case{10, 19, false, false}, Case{10, 220, false, false},
                          Case{10, 20, true, true}, Case{11, 20, true, false}, Case{309, 219, true, false}}) {
        EXPECT_EQ(view->contains(c.x, c.y, c.ignoreTransparent), c.inside)
            << c.x << ", " << c.y << " ignoreTransparent " << c.ignoreTransparent;
    }
    // The first pixel came over in the order red, green, blue, alpha.
    EXPECT_THAT(std::vector<std::uint8_t>(view->getPixels().begin(), view->getPixels().begin() + 4),
                ElementsAre(1, 2, 3, 255));
}

TEST_F(ViewTest, SetPositionRaisesNegativeCoordinatesToZero)
{
    auto view = make(PixelRect(0, 0, 10, 10));
    view->setPosition(vd::Vector(-5, -7));
    EXPECT_EQ(view->getPosition(), vd::Vector(0, 0));
    // Each axis is raised by itself: the valid 40 is kept beside the corrected x.
    view->setPosition(vd::Vector(-5, 40));
    EXPECT_EQ(view->getPosition(), vd::Vector(0, 40));
}

// Each window event: what reaches the page and whether the view consumes it.
TEST_F(ViewTest, WindowEventsReachThePageAndAreConsumedAsTheCaretAndPixelsSay)
{
    using T = sf::Event;
    sf::Event text;
    text.type = T::TextEntered;
    text.text.unicode = 'a';
    sf::Event astral = text;
    // Beyond 16 bits, so it is sent as two UTF-16 units: 0x1F600 - 0x10000 = 0xF600, whose upper
    // ten bits give 0xD83D (55357) and lower ten 0xDE00 (56832).
    astral.text.unicode = 0x1F600;
    sf::Event wheel;
    wheel.type = T::MouseWheelMoved;
    // Two notches arrive as 60, which makes 30 units for each notch.
    wheel.mouseWheel = sf::Event::MouseWheelEvent{2, 0, 0};
    // SFML 2 reports one turn of the wheel through both event types. Passing on both would scroll
    // the page twice.
    sf::Event scrolled;
    scrolled.type = T::MouseWheelScrolled;
    scrolled.mouseWheelScroll = sf::Event::MouseWheelScrollEvent{sf::Mouse::VerticalWheel, 2.0f, 0, 0};
    sf::Event move;
    move.type = T::MouseMoved;
    // With the view at (10.6, 20.9) the differences are 19.4 and 24.1, sent as 19 and 24.
    move.mouseMove = sf::Event::MouseMoveEvent{30, 45};
    sf::Event moveOutside = move;
    // The differences are -5.6 and -15.9. Truncation goes towards zero, so the page gets -5 and
    // -15.
    moveOutside.mouseMove = sf::Event::MouseMoveEvent{5, 5};
    struct Case {
        const char* name;
        sf::Event event;
        // What the page reports as focused. Keys are consumed only for a text input or editable
        // content, where the user is typing; F1 is the exception.
        HtmlFocusedElement caret;
        std::vector<std::string> sent;
        bool consumed;
    };
    const HtmlFocusedElement none = HtmlFocusedElement::None;
    const HtmlFocusedElement field = HtmlFocusedElement::TextInput;
    // A key is sent even where it is not consumed, except BackSpace, which reaches the page only
    // in a field or on an input element. A mouse button is consumed on the press over an opaque
    // pixel and not on the release; an extra button is consumed there although the page never
    // hears of it.
    const std::vector<Case> cases = {
        {"F1 reloads", key(T::KeyPressed, sf::Keyboard::F1), none, {"reload 1"}, true},
        {"F1 reloads in a field too", key(T::KeyPressed, sf::Keyboard::F1), field, {"reload 1"}, true},
        {"BackSpace without caret", key(T::KeyPressed, sf::Keyboard::Backspace), none, {}, false},
        {"BackSpace on a link", key(T::KeyPressed, sf::Keyboard::Backspace), HtmlFocusedElement::Link, {}, false},
        {"BackSpace on other", key(T::KeyPressed, sf::Keyboard::Backspace), HtmlFocusedElement::Other, {}, false},
        {"BackSpace in a field", key(T::KeyPressed, sf::Keyboard::Backspace), field, {"key 0 8 U+0008 0"}, true},
        {"BackSpace on a button", key(T::KeyPressed, sf::Keyboard::Backspace), HtmlFocusedElement::Input,
         {"key 0 8 U+0008 0"}, false},
        {"a key in a field", key(T::KeyPressed, sf::Keyboard::A), field, {"key 0 65 U+0041 0"}, true},
        {"a key in editable content", key(T::KeyPressed, sf::Keyboard::A), HtmlFocusedElement::EditableContent,
         {"key 0 65 U+0041 0"}, true},
        {"a key elsewhere", key(T::KeyPressed, sf::Keyboard::A), none, {"key 0 65 U+0041 0"}, false},
        {"a key released elsewhere", key(T::KeyReleased, sf::Keyboard::Left), none, {"key 1 37 Left 0"}, false},
        {"a key released in a field", key(T::KeyReleased, sf::Keyboard::Numpad7), field, {"key 1 55 U+0037 0"},
         true},
        {"a key the table lacks", key(T::KeyPressed, sf::Keyboard::Quote), none, {"key 0 0 U+0000 0"}, false},
        {"typed text", text, field, {"char 97"}, false},
        {"typed text outside the basic plane", astral, field, {"char 55357 56832"}, false},
        {"wheel", wheel, none, {"wheel 60 0"}, false},
        {"the second wheel report", scrolled, none, {}, false},
        {"left press over an opaque pixel", button(T::MouseButtonPressed, sf::Mouse::Left, 20, 30), none,
         {"down 0"}, true},
        {"right press", button(T::MouseButtonPressed, sf::Mouse::Right, 20, 30), none, {"down 2"}, true},
        {"middle press", button(T::MouseButtonPressed, sf::Mouse::Middle, 20, 30), none, {"down 1"}, true},
        {"press outside", button(T::MouseButtonPressed, sf::Mouse::Left, 5, 5), none, {"down 0"}, false},
        {"extra button", button(T::MouseButtonPressed, sf::Mouse::XButton1, 20, 30), none, {}, true},
        {"release", button(T::MouseButtonReleased, sf::Mouse::Left, 20, 30), none, {"up 0"}, false},
        {"move inside, position truncated", move, none, {"move 19 24"}, true},
        {"move outside", moveOutside, none, {"move -5 -15"}, false},
    };
    // A new view for each case, so that focus and recorded events do not carry over.
    for (const Case& c : cases) {
        auto view = make(PixelRect(10, 20, 100, 100));
        // Fractions are needed to tell truncation from rounding in the two move cases.
        view->setPosition(vd::Vector(10.6f, 20.9f));
        FakeHtmlView& page = fake(*view);
        page.setFocusedElement(c.caret);
        EXPECT_EQ(view->handleEvent(c.event), c.consumed) << c.name;
        EXPECT_EQ(page.events, c.sent) << c.name;
    }
}

// The page gets the press either way; only the return value depends on the pixel, so a click on an
// invisible part stays available to whatever lies below.
TEST_F(ViewTest, AClickOverATransparentPixelIsInjectedButNotConsumed)
{
    auto view = make(PixelRect(0, 0, 50, 50), 0);
    EXPECT_FALSE(view->handleEvent(button(sf::Event::MouseButtonPressed, sf::Mouse::Left, 10, 10)));
    EXPECT_THAT(fake(*view).events, ElementsAre("down 0"));
}

TEST_F(ViewTest, ModifierBitsComeFromTheLiveKeyboard)
{
    auto view = make(PixelRect(0, 0, 50, 50));
    devices->shiftKey = sf::Keyboard::RShift;
    view->handleEvent(key(sf::Event::KeyPressed, sf::Keyboard::Z));
    // The last number is the modifier field. It is 1 although the event's own shift flag is false.
    EXPECT_THAT(fake(*view).events, ElementsAre("key 0 90 U+005A 1"));
}

TEST_F(ViewTest, ShowAndHideRaiseTheirEventsOnlyOnAChange)
{
    View view("page", *fakeEngine, *session, PixelRect(0, 0, 10, 10));
    bp::dict ns = vd::test::runScript("shown = []\nhidden = []\n"
                                      "def onShow():\n    shown.append(1)\n"
                                      "def onHide():\n    hidden.append(1)\n");
    view.getOnShow().listen(ns["onShow"]);
    view.getOnHide().listen(ns["onHide"]);
    // The view starts hidden, so this raises nothing. Of the calls that follow, the first show,
    // the first hide after it and the toggle change the state.
    view.hide();
    view.show();
    view.show();
    view.focus();
    view.hide();
    view.hide();
    view.toggleVisibility();
    EXPECT_EQ(bp::len(ns["shown"]), 2);
    EXPECT_EQ(bp::len(ns["hidden"]), 1);
    // Hiding a focused view also takes its focus, and the toggle brings back the page but not the
    // focus.
    EXPECT_THAT(fake(view).events, ElementsAre("resume", "focus", "pause", "unfocus", "resume"));
    EXPECT_FALSE(view.hasFocus());
}

TEST_F(ViewTest, LoadJoinsAPackagePathUnderTheAssetRootAndKeepsAssetUrls)
{
    auto view = boost::make_shared<View>("page", *fakeEngine, *session, PixelRect(0, 0, 10, 10));
    bp::dict ns = vd::test::runScript("");
    ns["view"] = view;
    // The code is compiled under the file name of a menu script, and the bare page.html is
    // resolved against that script's folder, mods/core/ui.
    bp::exec("exec(compile('view.load(\"page.html\")', 'mods/core/ui/menu.py', 'exec'))", ns, ns);
    EXPECT_EQ(fake(*view).url, "asset://vorn/mods/core/ui/page.html");
    // The prefix is recognised in either case, and the URL is passed on exactly as written.
    for (const char* kept : {"asset://vorn/mods/a.html", "ASSET://Vorn/mods/b.html"}) {
        view->load(kept);
        EXPECT_EQ(fake(*view).url, kept);
    }
    // Called from C++ with a path that already starts at mods, so no folder is put in front of it.
    view->load("mods/core/ui/c.html");
    EXPECT_EQ(fake(*view).url, "asset://vorn/mods/core/ui/c.html");
    // Loading starts over: nothing is drawn until the new page's main frame loads and paints.
    fake(*view).finishLoading(false);
    fake(*view).paint(1, 1, 1, 255);
    view->render(nullptr);
    EXPECT_FALSE(view->isLoaded());
    fake(*view).finishLoading(true);
    view->render(nullptr);
    EXPECT_TRUE(view->isLoaded());
}

TEST_F(ViewTest, LoadRefusesAPathThatLeavesMods)
{
    auto view = boost::make_shared<View>("page", *fakeEngine, *session, PixelRect(0, 0, 10, 10));
    // The path begins with mods, but two steps up from there end above it, so checking the
    // beginning alone would let it through.
    EXPECT_ANY_THROW(view->load("mods/../../secret.html"));
    // The path is refused before anything is handed to the page.
    EXPECT_EQ(fake(*view).url, "");
}

TEST_F(ViewTest, ACopyNeverPassesThePixelsNorTheSurface)
{
    auto view = make(PixelRect(0, 0, 40, 30));
    FakeHtmlView& page = fake(*view);
    int copies = page.copies;
    // The page paints at its old sizes right after resizes: those frames are skipped.
    for (auto [width, height] : {std::pair{60, 30}, std::pair{40, 50}, std::pair{10, 10}}) {
        page.paintAt(width, height);
        view->render(nullptr);
        EXPECT_EQ(page.copies, copies);
    }
    page.paint(0, 0, 0, 255);
    view->render(nullptr);
    EXPECT_TRUE(view->isLoaded());
    EXPECT_EQ(page.copies, copies + 1);
    // An unchanged page is not copied again.
    view->render(nullptr);
    EXPECT_EQ(page.copies, copies + 1);
}

TEST_F(ViewTest, ResizeClampsSidesAndWaitsForTheNextRepaint)
{
    auto view = make(PixelRect(0, 0, 40, 30));
    vd::test::LogCapture log;
    struct Case {
        int width, height;
        int madeWidth, madeHeight;
    };
    // The upper limit is asked of the view, so the case just above it holds whatever its value is.
    const int most = View::getMaximumSide();
    for (const Case& c : {Case{50, 20, 50, 20}, Case{0, 0, 0, 0}, Case{-5, 10, 0, 10}, Case{most + 1, 2, most, 2},
                          Case{1, -100000, 1, 0}}) {
        view->resize(c.width, c.height);
        EXPECT_EQ(view->getSize(), vd::PixelVector(c.madeWidth, c.madeHeight)) << c.width << " x " << c.height;
        // The cast comes first so that the product is computed in size_t and cannot overflow an
        // int.
        EXPECT_EQ(view->getPixels().size(), static_cast<std::size_t>(c.madeWidth) * c.madeHeight * 4);
        EXPECT_EQ(fake(*view).viewWidth(), c.madeWidth);
        // The old picture does not fit the new size, so the view counts as not loaded until a
        // repaint is copied.
        EXPECT_FALSE(view->isLoaded());
        EXPECT_EQ(view->contains(0, 0, false), c.madeWidth > 0 && c.madeHeight > 0);
    }
    // One message for each of the three sizes that had to be changed: -5, most + 1 and -100000. A
    // size of 0 x 0 is valid and logs nothing.
    EXPECT_EQ(log.find("cannot be").size(), 3u);
}

TEST_F(ViewTest, PageCallsReachTheScriptCallbacks)
{
    auto view = make(PixelRect(0, 0, 40, 30));
    FakeHtmlView& page = fake(*view);
    bp::dict ns = vd::test::runScript(
        "JSValue = vardo.graphic.ui.JSValue\n"
        "calls = []\n"
        "def f(view, args):\n"
        "    calls.append((view.name, [args.at(i).toString() for i in range(args.size())]))\n"
        "def g(view, args):\n"
        "    return JSValue(42)\n"
        "def plain(view, args):\n"
        "    return 42\n"
        "def failing(view, args):\n"
        "    raise ValueError('no')\n");
    // The last argument says whether the callback returns a value: false makes it reachable
    // through invoke, true through invokeReturn.
    view->registerMethod("save", ns["f"], false);
    view->registerMethod("size", ns["g"], true);
    view->registerMethod("plain", ns["plain"], true);
    view->registerMethod("failing", ns["failing"], false);
    view->registerMethod("failingReturn", ns["failing"], true);

    page.call("Vorn", "invoke", array({JSValue("save"), JSValue(3), JSValue("a")}));
    ASSERT_EQ(bp::len(ns["calls"]), 1);
    EXPECT_EQ(bp::extract<std::string>(ns["calls"][0][0])(), "page");
    // The callback gets the whole array, its own name included, so its first real argument is at
    // index 1.
    EXPECT_EQ(bp::len(ns["calls"][0][1]), 3);
    EXPECT_EQ(bp::extract<std::string>(ns["calls"][0][1][1])(), "3");

    EXPECT_EQ(page.callReturn("Vorn", "invokeReturn", array({JSValue("size")})).toInteger(), 42);

    vd::test::LogCapture log;
    // The callback returns a Python int where a JSValue is needed. The conversion fails, the error
    // is logged and the page gets undefined.
    EXPECT_TRUE(page.callReturn("Vorn", "invokeReturn", array({JSValue("plain")})).isUndefined());
    ASSERT_EQ(log.find("Error during view invoke").size(), 1u);
    // 40000 is log4cplus's error level.
    EXPECT_EQ(log.find("Error during view invoke")[0].level, 40000);
    EXPECT_THAT(log.find("Error during view invoke")[0].message, testing::HasSubstr("TypeError"));

    // Plain callbacks are not reachable as returning ones, nor unknown names, nor bad first arguments.
    log.clear();
    EXPECT_TRUE(page.callReturn("Vorn", "invokeReturn", array({JSValue("save")})).isUndefined());
    EXPECT_TRUE(page.callReturn("Vorn", "invokeReturn", array({JSValue("nobody")})).isUndefined());
    EXPECT_TRUE(page.callReturn("Vorn", "invokeReturn", array({JSValue(3)})).isUndefined());
    EXPECT_TRUE(page.callReturn("Vorn", "invokeReturn", JSArray()).isUndefined());
    page.call("Vorn", "invoke", array({JSValue("size")}));
    page.call("Vorn", "invoke", JSArray());
    EXPECT_EQ(bp::len(ns["calls"]), 1);
    // A name that is not found, or is of the wrong kind, is ignored without a log entry, unlike a
    // callback that fails.
    EXPECT_TRUE(log.records().empty());

    // Errors stay on the engine's side of the page.
    page.call("Vorn", "invoke", array({JSValue("failing")}));
    EXPECT_TRUE(page.callReturn("Vorn", "invokeReturn", array({JSValue("failingReturn")})).isUndefined());
    EXPECT_EQ(log.find("Error during view invoke").size(), 2u);
    EXPECT_EQ(PyErr_Occurred(), nullptr);
}

TEST_F(ViewTest, ThePageResizesOnlyWithTwoIntegers)
{
    auto view = make(PixelRect(0, 0, 40, 30));
    vd::test::LogCapture log;
    fake(*view).call("Vorn", "resize", array({JSValue(10)}));
    fake(*view).call("Vorn", "resize", array({JSValue("10"), JSValue("20")}));
    fake(*view).call("Vorn", "resize", array({JSValue(10), JSValue(2.5)}));
    // Too few arguments, numbers given as strings and a fraction are each refused as a whole: no
    // side is changed and the picture stays valid.
    EXPECT_EQ(log.find("Bad arguments for resizing").size(), 3u);
    EXPECT_EQ(view->getSize(), vd::PixelVector(40, 30));
    EXPECT_TRUE(view->isLoaded());
    fake(*view).call("Vorn", "resize", array({JSValue(60), JSValue(70)}));
    EXPECT_EQ(view->getSize(), vd::PixelVector(60, 70));
    // Two integers are accepted even when too large, and resize() then clamps the width alone.
    fake(*view).call("Vorn", "resize", array({JSValue(100000), JSValue(3)}));
    EXPECT_EQ(view->getSize(), vd::PixelVector(View::getMaximumSide(), 3));
}

TEST_F(ViewTest, StartDragFollowsTheCursorWhileTheLeftButtonIsHeld)
{
    auto view = make(PixelRect(100, 100, 40, 30));
    devices->cursor = {500, 500};
    fake(*view).call("Vorn", "startDrag", JSArray());
    // No button is down, so a drag begun now would have no release to end it.
    EXPECT_FALSE(view->isDragging());

    devices->leftDown = true;
    fake(*view).call("Vorn", "startDrag", JSArray());
    EXPECT_TRUE(view->isDragging());
    devices->cursor = {530, 480};
    view->update(16);
    // The cursor moved by (30, -20), and the view moves from (100, 100) by the same amount.
    EXPECT_EQ(view->getPosition(), vd::Vector(130, 80));
    // Moves the cursor by (-130, -180), which would put the view at (0, -100); y is raised to
    // zero.
    devices->cursor = {400, 300};
    view->update(16);
    // Not past the window's top left corner.
    EXPECT_EQ(view->getPosition(), vd::Vector(0, 0));

    devices->leftDown = false;
    // The cursor moves in the same frame as the release, and the view must not follow it: the
    // button is looked at before the position.
    devices->cursor = {600, 600};
    view->update(16);
    EXPECT_FALSE(view->isDragging());
    EXPECT_EQ(view->getPosition(), vd::Vector(0, 0));

    devices->leftDown = true;
    // Resizing starts from the cursor at (600, 600). Moving by (10, -10) turns 40 x 30 into 50 x
    // 20.
    fake(*view).call("Vorn", "startResize", JSArray());
    devices->cursor = {610, 590};
    view->update(16);
    EXPECT_EQ(view->getSize(), vd::PixelVector(50, 20));
}

TEST_F(ViewTest, CloseHidesTheView)
{
    auto view = make(PixelRect(0, 0, 40, 30));
    fake(*view).call("Vorn", "close", JSArray());
    EXPECT_FALSE(view->isVisible());
}

TEST_F(ViewTest, DebuggingEchoesEachCommandAsAQuotedString)
{
    auto view = boost::make_shared<View>("say \"hi\"", *fakeEngine, *session, PixelRect(0, 0, 10, 10));
    view->execute(std::vector<std::string>{"a = 1", "b = \"x\"\nc = 2"}, "");
    view->debugging = true;
    view->execute(std::vector<std::string>{"a = 1", "b = \"x\"\nc = 2"}, "");
    // Each command ends with a newline. The echo comes before its command, so the console names a
    // command even if it then fails; quotes and line breaks, in the view's name too, are escaped
    // to keep the literal in one piece.
    EXPECT_THAT(fake(*view).scripts,
                ElementsAre("a = 1\nb = \"x\"\nc = 2\n",
                            "console.log(\"say \\\"hi\\\": a = 1\");\na = 1\n"
                            "console.log(\"say \\\"hi\\\": b = \\\"x\\\"\\nc = 2\");\nb = \"x\"\nc = 2\n"));
}

TEST_F(ViewTest, TheScriptFaceExecutesListsAndScriptsAndAnswersResults)
{
    auto view = boost::make_shared<View>("page", *fakeEngine, *session, PixelRect(0, 0, 10, 10));
    fake(*view).scriptAnswer = JSValue(7);
    bp::dict ns = vd::test::runScript("");
    ns["view"] = view;
    bp::exec("view.execute(['a()', 3, 'b()'])\n"
             "view.execute(script='c()')\n"
             "answer = view.executeResult('d()').toInteger()\n"
             "view.register('x', print)\n"
             "try:\n"
             "    view.register('y', 3)\n"
             "    refused = False\n"
             "except TypeError:\n"
             "    refused = True\n"
             "view.chooseFiles(['a.txt', 'b.txt'], True)\n",
             ns, ns);
    // The 3 in the list is skipped because it is no string. The list is joined into one script
    // with newlines, while a single script is passed on unchanged.
    EXPECT_THAT(fake(*view).scripts, ElementsAre("a()\nb()\n", "c()", "d()"));
    EXPECT_EQ(bp::extract<int>(ns["answer"])(), 7);
    // A callback that cannot be called is refused when it is registered, not when the page first
    // calls it.
    EXPECT_TRUE(bp::extract<bool>(ns["refused"])());
    EXPECT_THAT(fake(*view).chosenFiles, ElementsAre("a.txt", "b.txt"));
}

TEST_F(ViewTest, TheFileChooserIsTheScriptObjectOfMain)
{
    auto view = boost::make_shared<View>("page", *fakeEngine, *session, PixelRect(0, 0, 10, 10));
    vd::test::LogCapture log;
    fake(*view).requestFile();
    ASSERT_EQ(log.find("Failed to create file chooser: ").size(), 1u);
    // 30000 is log4cplus's warning level.
    EXPECT_EQ(log.find("Failed to create file chooser: ")[0].level, 30000);

    // The chooser class is looked up by name in Python's main module, so the test defines it
    // there.
    bp::object main = vd::test::mainNamespace();
    bp::exec("class FileChooserUi:\n"
             "    made = []\n"
             "    def initialize(self, view):\n"
             "        FileChooserUi.made.append(view)\n"
             "        self.elapsed = 0\n"
             "    def update(self, elapsed):\n"
             "        self.elapsed += elapsed\n"
             "        if self.elapsed >= 32:\n"
             "            self.view.chooseFiles(['x'], False)\n",
             main, main);
    view->load("asset://vorn/mods/a.html");
    fake(*view).requestFile();
    bp::object made = main["FileChooserUi"].attr("made");
    ASSERT_EQ(bp::len(made), 1);
    EXPECT_EQ(bp::extract<boost::shared_ptr<View>>(made[0])(), view);
    // The elapsed time is 16, below the script's limit of 32, so the faulty line is not reached
    // until the second update.
    view->update(16);
    EXPECT_TRUE(log.find("Failed to update file chooser: ").empty());
    view->update(16);
    // The chooser has no attribute view: the failure is logged, the frame goes on.
    EXPECT_EQ(log.find("Failed to update file chooser: ").size(), 1u);
    // The main module is shared by the whole interpreter, so a class left there would be found by
    // later tests.
    bp::exec("del FileChooserUi", main, main);
}

TEST_F(ViewTest, ALoadedViewIsFreedOnceNothingElseHoldsIt)
{
    auto view = boost::make_shared<View>("page", *fakeEngine, *session, PixelRect(0, 0, 1280, 720));
    view->load("asset://vorn/mods/a.html");
    boost::weak_ptr<View> weak = view;
    view.reset();
    // Anything that load() or the page callbacks tied to a strong pointer of the view would keep
    // it alive here.
    EXPECT_TRUE(weak.expired());
}

TEST_F(ViewTest, ADestroyedViewEndsItsPageAndTakesNoMoreEvents)
{
    auto view = make(PixelRect(0, 0, 40, 30));
    FakeHtmlView& page = fake(*view);
    view->destroy();
    EXPECT_TRUE(page.isDestroyed());
    EXPECT_FALSE(view->handleEvent(button(sf::Event::MouseButtonPressed, sf::Mouse::Left, 1, 1)));
    // The point lies in the area and was opaque: after destroy() the view no longer contains
    // anything.
    EXPECT_FALSE(view->contains(1, 1, true));
    view->render(nullptr);
    view->update(16);
    // The press, the render and the update after destroy() left no trace on the page.
    EXPECT_THAT(page.events, ElementsAre("destroy"));
}

TEST(ViewKeys, VirtualKeyCodes)
{
    using K = sf::Keyboard;
    struct Case {
        K::Key key;
        int code;
    };
    // Letters and digits use their character codes, and the number pad shares those of the digit
    // row, so Numpad9 gives 57. Keys without an entry give 0, which still reaches the page as a
    // key event.
    for (const Case& c : {Case{K::A, 65}, Case{K::Z, 90}, Case{K::Num0, 48}, Case{K::Numpad9, 57}, Case{K::F1, 112},
                          Case{K::F15, 126}, Case{K::Escape, 27}, Case{K::LControl, 162}, Case{K::LShift, 160},
                          Case{K::RShift, 161}, Case{K::Menu, 164}, Case{K::Semicolon, 186}, Case{K::Backslash, 220},
                          Case{K::Add, 187}, Case{K::Subtract, 189}, Case{K::Pause, 19}, Case{K::Down, 40},
                          Case{K::LAlt, 0}, Case{K::RControl, 0}, Case{K::Quote, 0}, Case{K::Tilde, 0},
                          Case{K::Equal, 0}, Case{K::Hyphen, 0}, Case{K::Unknown, 0}}) {
        EXPECT_EQ(vd::virtualKeyCode(c.key), c.code) << c.key;
    }
}

}  // namespace
