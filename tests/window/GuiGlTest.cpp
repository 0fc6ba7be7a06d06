// The GUI over the game in a real window with WebKitGTK, pixels read back: pages of
// the core package, page calls into Python, clicks, keys, reloads and a drag with the
// button held on the display (XTest).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/RectangleShape.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/Window/Event.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "support/ScopedGame.h"
#include "support/TempFolder.h"
#include "support/WindowCapture.h"
#include "support/XWindow.h"
#include "vd/core/GameManager.h"
#include "vd/frontend/GuiManager.h"
#include "vd/frontend/JSValue.h"
#include "vd/frontend/View.h"
#include "vd/network/NetworkManager.h"
#include "vd/render/RenderSystem.h"

// Last: Xlib defines macros (None, Status) that the headers above use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace bp = boost::python;
using vd::PixelRect;
using vd::View;

namespace {

const sf::Color GAME(0, 128, 0);
// Has to match the background the dialog page gives its body; the pixel checks compare with it.
const sf::Color DIALOG(40, 60, 90);

// The game under the interface: one colour over the whole window.
class Game : public vd::Renderable {
public:
    void render(boost::shared_ptr<sf::RenderTarget> target) override
    {
        // Covers -1000 to 3000 in both directions, so no edge of it shows in the window.
        sf::RectangleShape shape(sf::Vector2f(4000, 4000));
        shape.setPosition(-1000, -1000);
        shape.setFillColor(GAME);
        target->draw(shape);
    }
};

using Capture = vd::test::WindowCapture;

// Allows a difference of 3 in each channel and ignores alpha: against 40, a 43 passes and a 44
// does not. The channels are widened to int, so the subtraction can go below zero.
bool near(sf::Color actual, sf::Color expected)
{
    auto close = [](int a, int b) { return a - b <= 3 && b - a <= 3; };
    return close(actual.r, expected.r) && close(actual.g, expected.g) && close(actual.b, expected.b);
}

// For failure messages: the channels are bytes, which a stream would print as characters.
std::string text(sf::Color color)
{
    return std::to_string(color.r) + "," + std::to_string(color.g) + "," + std::to_string(color.b);
}

// Runs the real window, game and GUI around one loop: frame() hands the window's events to the
// GUI, updates it and renders; the capture, drawn last, keeps the picture that at() reads. Input
// comes in two ways: send() and key() pass made-up events straight to the GUI, while pointer() and
// the XTest calls act on the display itself.
class GuiGl : public testing::Test {
protected:
    void SetUp() override
    {
        if (!vd::HtmlEngine::hasRenderingBackend()) {
            GTEST_SKIP() << "built without WebKitGTK";
        }
        ASSERT_TRUE(vd::test::holdDisplay());
        // A connection of the test's own, used for the XTest input and closed in TearDown.
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        // The working folder's "mods" is a link to the sources' packages.
        std::filesystem::path mods = std::filesystem::canonical("mods");
        // From here on relative paths lead into the temporary folder, which is why the path of the
        // real packages had to be resolved first.
        folder.emplace();
        std::filesystem::create_directories("mods");
        std::filesystem::create_directory_symlink(mods / "core", "mods/core");
        // Must come before the game is made, since it decides that this game gets a window.
        // TearDown sets it back for the tests that follow.
        vd::NetworkManager::setStandalone(false);
        swap.emplace();
        game = swap->get();
        render = game->getRenderSystem();
        window = render->getWindow();
        // Takes away SFML's own waiting between frames; until() and frames() set the pace with
        // their sleeps.
        window->setFramerateLimit(0);
        gui = game->getGuiManager();
        ASSERT_TRUE(gui->isInitialized());
        // The capture is made together with the fixture, before there is a window, so it must be
        // given one before the first frame.
        capture->window = window;
        // The numbers set the drawing order: the game's colour first, the interface over it, and
        // the capture with the highest value at the end, so that it sees the finished frame.
        render->addRenderable(boost::make_shared<Game>(), 5000);
        render->addRenderable(gui, 10000);
        render->addRenderable(capture, 0xFFFFFFFFu);
        // The interface draws its cursor where the pointer is: out of the way.
        pointer(1270, 790);
    }
    void TearDown() override
    {
        // The display, and further down the window, are null when SetUp skipped or stopped early.
        if (display) {
            // A drag test that fails halfway leaves the button pressed on the display, where it
            // would disturb the next test. Releasing it when it is already up does no harm.
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XSync(display, False);
            XCloseDisplay(display);
        }
        if (window) {
            window->close();
        }
        vd::NetworkManager::setStandalone(true);
        swap.reset();
        // Goes after the game, which may still use the files in it.
        folder.reset();
    }

    void pointer(int x, int y)
    {
        // The position is in screen pixels, not window pixels; -1 means the screen the pointer is
        // on. XSync waits until the server has handled the motion, so that the next frame can see
        // it.
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XSync(display, False);
    }

    // One frame as the main loop and a scene run it.
    void frame()
    {
        // Events are passed on before the update and the drawing, so input counts in the same
        // frame. A request to close the window is kept from the GUI.
        sf::Event event;
        while (window->pollEvent(event)) {
            if (event.type != sf::Event::Closed) {
                gui->handleEvent(event);
            }
        }
        gui->update(16);
        render->renderFrame();
    }

    // Runs frames until the condition holds; false means the time ran out. The condition is tested
    // first, so a check on pixels sees the image of the last frame drawn, and one that already
    // holds draws no new frame.
    bool until(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    // Frames for a while, for what must not happen.
    void frames(int count)
    {
        // Each round sleeps 10 milliseconds, so frames(20) gives a page at least 200 milliseconds
        // to do what it should not.
        for (int i = 0; i < count; ++i) {
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Reads the last captured frame in window pixels. At least one frame must have been drawn, and
    // the position must lie inside the window, since SFML does not check it.
    sf::Color at(int x, int y) const { return capture->image.getPixel(x, y); }

    // Creates, loads and shows a view, then runs frames until it has loaded. The area is left,
    // top, width and height. A load that times out is reported, yet the view is still returned.
    boost::shared_ptr<View> open(const std::string& name, const std::string& page, const PixelRect& area)
    {
        boost::shared_ptr<View> view = gui->createView(name, area);
        view->load(page);
        view->show();
        EXPECT_TRUE(until([&] { return view->isLoaded(); })) << page;
        return view;
    }

    bool send(sf::Event::EventType type, int x, int y)
    {
        sf::Event event;
        event.type = type;
        // The event's data is a union, so the member that belongs to the type has to be filled: a
        // move has just a position, a press or release also the button.
        if (type == sf::Event::MouseMoved) {
            event.mouseMove = sf::Event::MouseMoveEvent{x, y};
        } else {
            event.mouseButton = sf::Event::MouseButtonEvent{sf::Mouse::Left, x, y};
        }
        return gui->handleEvent(event);
    }

    // Returns whether the GUI took the press; false means that the click is left to the game. The
    // move before it puts the pointer on the spot first.
    bool click(int x, int y)
    {
        send(sf::Event::MouseMoved, x, y);
        bool consumed = send(sf::Event::MouseButtonPressed, x, y);
        send(sf::Event::MouseButtonReleased, x, y);
        return consumed;
    }

    bool key(sf::Event::EventType type, sf::Keyboard::Key code)
    {
        sf::Event event;
        event.type = type;
        // The four flags are the modifier keys, none of them held.
        event.key = sf::Event::KeyEvent{code, false, false, false, false};
        return gui->handleEvent(event);
    }

    // SFML reports a key and the character it makes as separate events, so the caller names both.
    // The result tells whether the key press was taken, not the text.
    bool type(char c, sf::Keyboard::Key code)
    {
        bool consumed = key(sf::Event::KeyPressed, code);
        sf::Event typed;
        typed.type = sf::Event::TextEntered;
        typed.text.unicode = static_cast<sf::Uint32>(c);
        gui->handleEvent(typed);
        key(sf::Event::KeyReleased, code);
        return consumed;
    }

    Display* display = nullptr;
    // Held as optionals so that SetUp and TearDown choose the moment each is made and removed; the
    // order matters for both.
    std::optional<vd::test::TempFolder> folder;
    std::optional<vd::test::ScopedGame> swap;
    boost::shared_ptr<vd::GameManager> game;
    boost::shared_ptr<vd::RenderSystem> render;
    boost::shared_ptr<sf::RenderWindow> window;
    boost::shared_ptr<vd::GuiManager> gui;
    boost::shared_ptr<Capture> capture = boost::make_shared<Capture>();
};

TEST_F(GuiGl, APageIsOpaqueOverTheGameAndShowsItThroughItsTransparentParts)
{
    boost::shared_ptr<View> view = open("dialog", "mods/core/ui/dialog.html", PixelRect(100, 100, 300, 200));
    // The first paint may come before the style sheet's.
    ASSERT_TRUE(until([&] { return view->contains(250, 200, true); }));
    // One more frame, so that the capture is as recent as the picture that contains() has just
    // looked at.
    frame();
    // The dialog's body, the page's transparent rest, and outside the view.
    EXPECT_TRUE(near(at(250, 200), DIALOG)) << text(at(250, 200));
    // This point lies 250 by 150 pixels into the view and beside the dialog's body, so the game
    // must show through.
    EXPECT_TRUE(near(at(350, 250), GAME)) << text(at(350, 250));
    EXPECT_TRUE(near(at(50, 50), GAME)) << text(at(50, 50));

    view->execute("document.getElementById('dialog').style.background = 'rgb(200, 0, 0)';", "");
    // The page repaints in its own time, so the new colour is waited for and not expected in the
    // next frame.
    EXPECT_TRUE(until([&] { return near(at(250, 200), sf::Color(200, 0, 0)); })) << text(at(250, 200));
    EXPECT_TRUE(near(at(350, 250), GAME)) << text(at(350, 250));

    // Moved, it is drawn at its new place; hidden, not at all.
    view->setPosition(vd::Vector(500, 400));
    // One frame is enough, as a move needs no new paint from the page. The point checked is the
    // same spot of the page: 150 by 100 into the view, which was (250, 200) and is now (650, 500).
    frame();
    EXPECT_TRUE(near(at(650, 500), sf::Color(200, 0, 0))) << text(at(650, 500));
    EXPECT_TRUE(near(at(250, 200), GAME)) << text(at(250, 200));
    view->hide();
    frame();
    EXPECT_TRUE(near(at(650, 500), GAME)) << text(at(650, 500));

    // Without the tooltip, which a script destroyed, frames still draw.
    gui->destroyView("tooltip");
    // Focusing a name that no longer has a view must be harmless too.
    gui->focusView("tooltip");
    frame();
}

TEST_F(GuiGl, PageCallsReachPythonAndGetTheirAnswers)
{
    boost::shared_ptr<View> view = open("dialog", "mods/core/ui/dialog.html", PixelRect(0, 0, 300, 200));
    // The functions share one namespace; calls is read back from it, so the test sees what the
    // page's calls left behind in Python.
    bp::dict ns = vd::test::runScript(
        "calls = []\n"
        "def record(view, args):\n"
        "    calls.append((view.name, [args.at(i).toString() for i in range(args.size())]))\n"
        "def size(view, args):\n"
        "    return vardo.graphic.ui.JSValue(42)\n"
        "def plain(view, args):\n"
        "    return 42\n");
    // The flag tells whether the method answers. It matters below: save is registered without an
    // answer, size and plain with one.
    view->registerMethod("save", ns["record"], false);
    view->registerMethod("size", ns["size"], true);
    view->registerMethod("plain", ns["plain"], true);

    view->execute("Vorn.invoke('save', 3, 'a')", "");
    ASSERT_TRUE(until([&] { return bp::len(ns["calls"]) > 0; }));
    EXPECT_EQ(bp::extract<std::string>(ns["calls"][0][0])(), "dialog");
    bp::object arguments = ns["calls"][0][1];
    // The method's name comes as the first argument, so two values from the page make three; the
    // number 3 is turned into text by the script's toString().
    ASSERT_EQ(bp::len(arguments), 3);
    EXPECT_EQ(bp::extract<std::string>(arguments[0])(), "save");
    EXPECT_EQ(bp::extract<std::string>(arguments[1])(), "3");
    EXPECT_EQ(bp::extract<std::string>(arguments[2])(), "a");

    EXPECT_EQ(view->executeResult("Vorn.invokeReturn('size') + 1", "").toInteger(), 43);
    vd::test::LogCapture log;
    // plain returns a bare Python 42 instead of a JSValue: the page gets undefined and the error
    // is logged once. String() turns the undefined into text that can be compared.
    EXPECT_EQ(view->executeResult("String(Vorn.invokeReturn('plain'))", "").toString(), "undefined");
    EXPECT_EQ(log.find("Error during view invoke").size(), 1u);
    // Asking for an answer from a method registered without one gives undefined and doesn't run
    // it, so the list of calls keeps its length of 1.
    EXPECT_EQ(view->executeResult("String(Vorn.invokeReturn('save'))", "").toString(), "undefined");
    EXPECT_EQ(bp::len(ns["calls"]), 1);
}

TEST_F(GuiGl, ClicksFocusTheViewBeneathAndKeysReachItsField)
{
    boost::shared_ptr<View> dialog = open("dialog", "mods/core/ui/dialog.html", PixelRect(100, 100, 300, 200));
    ASSERT_TRUE(until([&] { return dialog->contains(250, 200, true); }));
    // A second page on top whose pixels are all transparent.
    std::filesystem::create_directories("mods/test");
    std::ofstream("mods/test/empty.html") << "<html><body style='margin:0;background:transparent'></body></html>";
    boost::shared_ptr<View> over = gui->createView("over", PixelRect(100, 100, 300, 200));
    over->load("mods/test/empty.html");
    over->show();
    // The page has no opaque pixel, so contains() could not tell when it is there; the load is
    // waited for instead, and a few frames follow.
    ASSERT_TRUE(until([&] { return over->isMainFrameLoaded(); }));
    frames(5);
    // The last view in the order is the topmost; the newer one must cover the dialog, or the click
    // below would prove nothing about looking through it.
    ASSERT_EQ(gui->getOrderedViews().back(), over);

    bp::dict ns = vd::test::runScript(
        "names = []\n"
        "def ok(view, args):\n"
        "    names.append(args.at(1).toString())\n");
    // The script reads args.at(1) because index 0 holds the method's name.
    dialog->registerMethod("ok", ns["ok"], false);

    // The text field: the click focuses the dialog beneath and raises it.
    EXPECT_TRUE(click(100 + 50, 100 + 48));
    EXPECT_EQ(gui->getOrderedViews().back(), dialog);
    EXPECT_TRUE(dialog->hasFocus());
    // The view has the focus at once, but the page reports its focused field later. Keys sent
    // before that would miss the field.
    ASSERT_TRUE(until([&] { return dialog->hasInputFocus(); }));
    EXPECT_TRUE(type('h', sf::Keyboard::H));
    EXPECT_TRUE(type('i', sf::Keyboard::I));
    ASSERT_TRUE(until([&] {
        return dialog->executeResult("document.getElementById('name').value", "").toString() == "hi";
    }));

    // OK runs the page's handler, which calls the script.
    EXPECT_TRUE(click(100 + 40, 100 + 90));
    // The click reaches Python by way of the page's process, so the call is waited for.
    ASSERT_TRUE(until([&] { return bp::len(ns["names"]) > 0; }));
    EXPECT_EQ(bp::extract<std::string>(ns["names"][0])(), "hi");

    // A transparent pixel of both pages is left to the game.
    EXPECT_FALSE(click(100 + 250, 100 + 150));

    // F1 reloads the page: what the page held is gone.
    dialog->execute("window.marker = 1;", "");
    // The marker lives in the page's window object, which a reload replaces; typeof then changes
    // from "number" to "undefined".
    ASSERT_EQ(dialog->executeResult("typeof window.marker", "").toString(), "number");
    EXPECT_TRUE(key(sf::Event::KeyPressed, sf::Keyboard::F1));
    EXPECT_TRUE(until(
        [&] { return dialog->executeResult("typeof window.marker", "").toString() == "undefined"; }));
}

TEST_F(GuiGl, AChangedStyleSheetReloadsEveryViewAndAnImageDoesNot)
{
    std::filesystem::create_directories("mods/test");
    std::ofstream("mods/test/page.html") << "<html><head><link rel='stylesheet' href='style.css'></head>"
                                            "<body><img src='image.png'></body></html>";
    std::ofstream("mods/test/style.css") << "body { background: transparent; }";
    // A copy, because mods/core is a link to the sources: changing the file's time there would
    // touch the real package.
    std::filesystem::copy_file("mods/core/ui/images/cursor.png", "mods/test/image.png");
    boost::shared_ptr<View> first = open("first", "mods/test/page.html", PixelRect(0, 0, 100, 100));
    boost::shared_ptr<View> second = open("second", "mods/test/page.html", PixelRect(200, 0, 100, 100));
    auto marked = [&](View& view) { return view.executeResult("typeof window.marker", "").toString() == "number"; };
    // Moves the file's time one second on from its present value and leaves the content alone. A
    // whole second is a change even where file times are coarse.
    auto touch = [](const char* path) {
        std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(1));
    };
    for (View* view : {first.get(), second.get()}) {
        view->execute("window.marker = 1;", "");
        ASSERT_TRUE(until([&] { return marked(*view); }));
    }
    // The image comes first, while both markers are still set; after the style sheet's reload they
    // would be gone and could show nothing.
    touch("mods/test/image.png");
    frames(20);
    EXPECT_TRUE(marked(*first));
    EXPECT_TRUE(marked(*second));
    touch("mods/test/style.css");
    // Both views use the same style sheet, so both have to lose their marker.
    EXPECT_TRUE(until([&] { return !marked(*first) && !marked(*second); }));
}

TEST_F(GuiGl, StartDragWithTheButtonHeldMovesTheView)
{
    int event, error, major, minor;
    // Xlib wants all four results, but the test needs just the answer whether the display has the
    // extension.
    ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor));
    boost::shared_ptr<View> dialog = open("dialog", "mods/core/ui/dialog.html", PixelRect(100, 100, 300, 200));
    gui->focusView(dialog);
    // Desktop positions of window points.
    const sf::Vector2i origin = window->getPosition();

    // The title bar, pressed on the display: the page asks for the drag.
    pointer(origin.x + 150, origin.y + 110);
    // Lets the GUI and the page learn where the pointer is before the button goes down.
    frames(3);
    // Pressed on the display and not through send(), so that the button really counts as held
    // until the release below.
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(until([&] { return dialog->isDragging(); }));
    pointer(origin.x + 200, origin.y + 140);
    // The view follows the pointer by the same distance: from (150, 110) to (200, 140) is 50 by
    // 30, which takes it from (100, 100) to (150, 130).
    EXPECT_TRUE(until([&] { return dialog->getPosition() == vd::Vector(150, 130); }))
        << dialog->getPosition().x << ", " << dialog->getPosition().y;

    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(until([&] { return !dialog->isDragging(); }));
    // With the button up, a long move of the pointer must leave the view where it was dropped.
    pointer(origin.x + 400, origin.y + 400);
    frames(5);
    EXPECT_EQ(dialog->getPosition(), vd::Vector(150, 130));
}

}  // namespace
