// The GUI manager over the fake HTML engine: stacking, focus, routing, watched files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Window/Event.hpp>

#include "support/FakeHtmlEngine.h"
#include "support/TempFolder.h"
#include "vd/frontend/GuiManager.h"
#include "vd/frontend/View.h"

namespace bp = boost::python;
using testing::ElementsAre;
using vd::GuiManager;
using vd::PixelRect;
using vd::View;
using vd::test::FakeHtmlView;

namespace {

// The cast is unchecked. It holds because the fixture installs the fake engine before its manager
// exists, so the web views behind the manager's views are fakes.
FakeHtmlView& fake(View& view)
{
    return static_cast<FakeHtmlView&>(view.getWebView());
}

class Gui : public testing::Test {
public:
    void SetUp() override
    {
        gui->initialize();
        // Fetched after initialize(), as the manager sets up its engine there; before that there
        // is none of this test's own to ask for.
        engine = vd::test::FakeHtmlEngine::last();
    }
    // ShutdownEndsEveryViewAndTheEngine has already called shutdown() itself when this runs, so a
    // second call has to be harmless.
    void TearDown() override { gui->shutdown(); }

    // A shown view whose page painted `paint` (a function of the window pixel: its alpha).
    boost::shared_ptr<View> make(const std::string& name, const PixelRect& area,
                                 const std::function<std::uint8_t(int x, int y)>& alpha)
    {
        // The page is loaded and painted by hand and then rendered once, so a click made
        // afterwards finds the alpha values asked for here.
        boost::shared_ptr<View> view = gui->createView(name, area);
        view->show();
        FakeHtmlView& page = fake(*view);
        page.finishLoading();
        // Clears the page to fully transparent first, so the alpha of each pixel comes from the
        // function alone.
        page.paint(0, 0, 0, 0);
        for (int y = 0; y < area.height; ++y) {
            for (int x = 0; x < area.width; ++x) {
                // The page counts pixels from its own corner, the function from the window's. For
                // a view at left 50, page pixel 49 asks about window pixel 99 and page pixel 50
                // about window pixel 100.
                page.setPixel(x, y, 0, 0, 0, alpha(area.left + x, area.top + y));
            }
        }
        view->render(nullptr);
        return view;
    }

    // Names bottom to top.
    std::vector<std::string> order() const
    {
        // Two views of one name give the name twice, which is how a displaced view shows up in the
        // expected lists.
        std::vector<std::string> names;
        for (const auto& view : gui->getOrderedViews()) {
            names.push_back(view->getName());
        }
        return names;
    }

    std::vector<std::string> focused() const
    {
        // A list and not a single name, so two views holding the focus at once would fail the
        // comparison instead of hiding behind the first one found.
        std::vector<std::string> names;
        for (const auto& view : gui->getOrderedViews()) {
            if (view->hasFocus()) {
                names.push_back(view->getName());
            }
        }
        return names;
    }

    // Presses the left button at a window pixel, without a release, and returns whether the
    // manager consumed the event.
    bool click(int x, int y)
    {
        sf::Event event;
        event.type = sf::Event::MouseButtonPressed;
        event.mouseButton = sf::Event::MouseButtonEvent{sf::Mouse::Left, x, y};
        return gui->handleEvent(event);
    }

    // Declared before the manager, so the fake is in place when the manager is constructed and is
    // released only after the manager is destroyed. Swapping the two members would break both.
    std::shared_ptr<void> guard = vd::test::FakeHtmlEngine::install();
    boost::shared_ptr<GuiManager> gui = boost::make_shared<GuiManager>();
    // Borrowed, never deleted here, and null until SetUp() has initialized the manager.
    vd::test::FakeHtmlEngine* engine = nullptr;
};

TEST_F(Gui, InitializeMakesTheTooltipOutsideTheStackingOrder)
{
    // A second initialization would show here as 2; the engine must be started exactly once for
    // the manager's initialize().
    EXPECT_EQ(engine->initializations, 1);
    EXPECT_THAT(engine->dataSourceHosts, ElementsAre("vorn"));
    boost::shared_ptr<View> tooltip = gui->getView("tooltip");
    ASSERT_TRUE(tooltip);
    EXPECT_EQ(tooltip->getSize(), vd::PixelVector(300, 200));
    EXPECT_FALSE(gui->getFocused());
    EXPECT_TRUE(gui->getOrderedViews().empty());
    EXPECT_FALSE(gui->getView("missing"));
    EXPECT_TRUE(gui->getWatchedFiles().empty());

    // A view and a watched file are added so that reset() has something to clear; both lists were
    // empty just above.
    gui->createView("menu", PixelRect(0, 0, 10, 10));
    gui->watchFile("mods/x.css");
    gui->reset();
    // The old tooltip is still held by the local pointer. Its address therefore can't be reused by
    // the new one, and its page can still be asked whether it was destroyed.
    EXPECT_NE(gui->getView("tooltip"), tooltip);
    EXPECT_TRUE(fake(*tooltip).isDestroyed());
    EXPECT_TRUE(gui->getOrderedViews().empty());
    EXPECT_FALSE(gui->getView("menu"));
    EXPECT_TRUE(gui->getWatchedFiles().empty());
}

// A (bottom) is opaque over 0..99 x 0..99; B (top) covers 50..149 x 0..99 and is
// transparent over its left half, where A shows through.
TEST_F(Gui, StackingFocusModalDestroyAndDuplicateNames)
{
    // One row of the table: what is done to the two views, then the expected stacking order,
    // bottom to top, and the expected holders of the focus. The action gets the fixture as an
    // argument because the lambdas capture nothing.
    struct Case {
        const char* name;
        std::function<void(Gui&, View& a, View& b)> act;
        std::vector<std::string> order;
        std::vector<std::string> focused;
    };
    // Each row starts from the same state: A below B and neither focused. An empty last list
    // therefore means that the action gave the focus to no one.
    const std::vector<Case> cases = {
        {"a click on A where B does not cover focuses A and raises it",
         [](Gui& t, View&, View&) { EXPECT_TRUE(t.click(10, 10)); }, {"B", "A"}, {"A"}},
        {"a click on a transparent pixel of B over A focuses A",
         [](Gui& t, View&, View&) { EXPECT_TRUE(t.click(60, 10)); }, {"B", "A"}, {"A"}},
        {"a click on an opaque pixel of B focuses B, which stays on top",
         [](Gui& t, View&, View&) { EXPECT_TRUE(t.click(120, 10)); }, {"A", "B"}, {"B"}},
        {"a click on no view focuses nothing and is not consumed",
         [](Gui& t, View&, View&) { EXPECT_FALSE(t.click(300, 300)); }, {"A", "B"}, {}},
        {"a click on a hidden view still focuses and raises it",
         [](Gui& t, View& a, View&) {
             // Focus and delivery part ways here. The hidden view is still hit and raised, so the
             // order becomes B, A, but it receives no events, so the click counts as not consumed.
             a.hide();
             EXPECT_FALSE(t.click(10, 10));
         },
         {"B", "A"}, {"A"}},
        {"focusView moves the view to the top and takes the focus from the others",
         [](Gui& t, View&, View&) {
             // B is focused first so that A has a focus to take away; focusing A alone would not
             // show that the former holder loses it.
             t.gui->focusView("B");
             t.gui->focusView("A");
         },
         {"B", "A"}, {"A"}},
        {"unfocusView moves the view to the bottom and focuses the new top",
         [](Gui& t, View&, View& b) {
             // B goes from the top of A, B to the bottom, giving B, A. The focus passes to A, the
             // new top, and not back to B.
             t.gui->focusView("B");
             t.gui->unfocusView(t.gui->getView("B"));
             EXPECT_FALSE(b.hasFocus());
         },
         {"B", "A"}, {"A"}},
        {"a modal top view keeps the focus and its place",
         [](Gui& t, View&, View& b) {
             // Four attempts follow the modal flag: focusing A, unfocusing A, unfocusing B itself
             // and a click on an opaque pixel of A. None may move B or take its focus.
             t.gui->focusView("B");
             b.setModal(true);
             t.gui->focusView("A");
             t.gui->unfocusView(t.gui->getView("A"));
             t.gui->unfocusView(t.gui->getView("B"));
             t.click(10, 10);
         },
         {"A", "B"}, {"B"}},
        {"destroying the focused top gives the focus to the view beneath",
         [](Gui& t, View&, View& b) {
             // B is focused beforehand, since only the loss of a focused view hands the focus on.
             // The last call names a view that is already gone and must do nothing.
             t.gui->focusView("B");
             t.gui->destroyView("B");
             EXPECT_TRUE(fake(b).isDestroyed());
             EXPECT_FALSE(t.gui->getView("B"));
             t.gui->destroyView("B");
         },
         {"A"}, {"A"}},
        {"destroying an unfocused view leaves the focus alone",
         [](Gui& t, View&, View&) { t.gui->destroyView("A"); }, {"B"}, {}},
        {"a second view of one name is found by the name; both stay stacked",
         [](Gui& t, View&, View& b) {
             // The name now leads to the new view, yet the old one is not destroyed. The local
             // pointer ends with the lambda, so the second B in the expected order shows that the
             // manager itself keeps the view alive.
             boost::shared_ptr<View> second = t.gui->createView("B", PixelRect(0, 0, 5, 5));
             EXPECT_EQ(t.gui->getView("B"), second);
             EXPECT_FALSE(fake(b).isDestroyed());
         },
         {"A", "B", "B"}, {}},
        {"reset also ends a view displaced by a second of its name",
         [](Gui& t, View& a, View& b) {
             // The first B can no longer be reached by its name. If reset() ended just the views
             // it finds by name, this one would be left over.
             t.gui->createView("B", PixelRect(0, 0, 5, 5));
             t.gui->reset();
             EXPECT_TRUE(fake(a).isDestroyed());
             EXPECT_TRUE(fake(b).isDestroyed());
         },
         {}, {}},
        {"the tooltip is never stacked nor focused",
         [](Gui& t, View&, View&) {
             // Nothing was focused before, yet B is expected to hold the focus afterwards: the two
             // calls pass over the tooltip and leave the focus with the top of the stack.
             t.gui->focusView("tooltip");
             t.gui->unfocusView(t.gui->getView("tooltip"));
             EXPECT_FALSE(t.gui->getView("tooltip")->hasFocus());
         },
         {"A", "B"}, {"B"}},
        {"focusView of the top view focuses it in place", [](Gui& t, View&, View&) { t.gui->focusView("B"); },
         {"A", "B"}, {"B"}},
        {"focusView of an unknown name does nothing", [](Gui& t, View&, View&) { t.gui->focusView("C"); },
         {"A", "B"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes whatever the row before left behind, extra views and modal flags included, so
        // the rows do not depend on their order.
        gui->reset();
        // Creation order is stacking order: A is made first and lies at the bottom.
        boost::shared_ptr<View> a = make("A", PixelRect(0, 0, 100, 100), [](int, int) { return 255; });
        boost::shared_ptr<View> b =
            make("B", PixelRect(50, 0, 100, 100), [](int x, int) { return x < 100 ? 0 : 255; });
        // The local pointers keep both views alive through the action, so a row may still look at
        // a view it has just destroyed.
        c.act(*this, *a, *b);
        EXPECT_EQ(order(), c.order);
        EXPECT_EQ(focused(), c.focused);
    }
}

TEST_F(Gui, EventsGoToTheVisibleViewsTopDownUntilOneConsumes)
{
    // All three cover the same area, so position can't decide who gets an event. The hidden view
    // is made last and lies on top, where it would be asked first if visibility did not count.
    boost::shared_ptr<View> a = make("A", PixelRect(0, 0, 100, 100), [](int, int) { return 255; });
    boost::shared_ptr<View> b = make("B", PixelRect(0, 0, 100, 100), [](int, int) { return 255; });
    boost::shared_ptr<View> hidden = make("hidden", PixelRect(0, 0, 100, 100), [](int, int) { return 255; });
    hidden->hide();
    for (View* view : {a.get(), b.get(), hidden.get()}) {
        // Loading, painting and showing may have left records; cleared, the counts below are those
        // of the key events alone.
        fake(*view).events.clear();
    }
    sf::Event release;
    release.type = sf::Event::KeyReleased;
    release.key = sf::Event::KeyEvent{sf::Keyboard::A, false, false, false, false};
    // No caret anywhere: every visible view sees the key, none consumes it.
    EXPECT_FALSE(gui->handleEvent(release));
    // The unconsumed key passed through B and went on to A, leaving one event with each.
    EXPECT_EQ(fake(*a).events.size(), 1u);
    EXPECT_EQ(fake(*b).events.size(), 1u);
    EXPECT_TRUE(fake(*hidden).events.empty());

    // With a caret in B, the top visible view, the second key stops there: B goes from 1 to 2
    // events while A stays at 1.
    fake(*b).setFocusedElement(vd::HtmlFocusedElement::TextInput);
    EXPECT_TRUE(gui->handleEvent(release));
    EXPECT_EQ(fake(*a).events.size(), 1u);
    EXPECT_EQ(fake(*b).events.size(), 2u);
    // The game asks the focused view whether the keyboard is the page's.
    EXPECT_EQ(gui->getFocused(), b);
    EXPECT_TRUE(gui->getFocused()->hasInputFocus());
}

TEST_F(Gui, UpdateStepsTheViewsAndTheEngineOnce)
{
    make("A", PixelRect(0, 0, 10, 10), [](int, int) { return 255; });
    // Compared with the count read here, not with zero, so steps taken earlier do not matter. The
    // tooltip exists beside A, yet the engine must be stepped once and not once for each view.
    int updates = engine->updates;
    gui->update(16);
    EXPECT_EQ(engine->updates, updates + 1);
}

TEST_F(Gui, AServedStyleSheetThatChangesReloadsEveryViewOnce)
{
    vd::test::TempFolder folder;
    folder.write("mods/ui/page.html", "<html></html>");
    folder.write("mods/ui/style.css", "body {}");
    folder.write("mods/ui/image.png", "png");
    boost::shared_ptr<View> a = gui->createView("A", PixelRect(0, 0, 10, 10));
    boost::shared_ptr<View> b = gui->createView("B", PixelRect(0, 0, 10, 10));
    // Plain pointers are enough: A and B are held above, and the manager keeps the tooltip as long
    // as nothing resets it.
    std::vector<View*> views = {a.get(), b.get(), gui->getView("tooltip").get()};
    auto serve = [&](const std::string& path) {
        // The reply is thrown away. What counts is the side effect of asking: the data source has
        // the manager watch the file it served.
        engine->dataSource->request(1, path, [](unsigned, const char*, std::size_t, const std::string&) {});
    };
    for (const char* path : {"mods/ui/page.html", "mods/ui/style.css", "mods/ui/image.png", "mods/ui/missing.js"}) {
        serve(path);
    }
    // Four paths were asked for, but the image is not watched and the missing script never gets
    // onto the list, which leaves the page and the style sheet.
    EXPECT_EQ(gui->getWatchedFiles().size(), 2u);
    // Counts the reloads of A, B and the tooltip, in that order, over the whole test; the totals
    // never go back to zero.
    auto reloads = [&] {
        std::vector<int> counts;
        for (View* view : views) {
            const auto& events = fake(*view).events;
            counts.push_back(static_cast<int>(std::count(events.begin(), events.end(), "reload 1")));
        }
        return counts;
    };
    auto touch = [&](const char* path) {
        auto file = folder.path() / path;
        // Moves the file's own time on by a full second instead of setting the present time, so
        // the change shows even on a file system with coarse time stamps.
        std::filesystem::last_write_time(file.string(), std::filesystem::last_write_time(file.string()) +
                                                            std::chrono::seconds(1));
    };
    gui->update(16);
    EXPECT_THAT(reloads(), ElementsAre(0, 0, 0));
    touch("mods/ui/image.png");
    gui->update(16);
    EXPECT_THAT(reloads(), ElementsAre(0, 0, 0));
    touch("mods/ui/style.css");
    // Serving the file again does not move its recorded time.
    serve("mods/ui/style.css");
    gui->update(16);
    EXPECT_THAT(reloads(), ElementsAre(1, 1, 1));
    // The change has been taken note of, so the same new time must not cause a second reload.
    gui->update(16);
    EXPECT_THAT(reloads(), ElementsAre(1, 1, 1));
    // A watched file that is gone is passed over.
    std::filesystem::remove((folder.path() / "mods/ui/page.html").string());
    gui->update(16);
    EXPECT_THAT(reloads(), ElementsAre(1, 1, 1));
}

TEST_F(Gui, ShutdownEndsEveryViewAndTheEngine)
{
    boost::shared_ptr<View> a = make("A", PixelRect(0, 0, 10, 10), [](int, int) { return 255; });
    boost::shared_ptr<View> first = gui->createView("B", PixelRect(0, 0, 10, 10));
    // Displaces the first B from its name, so shutdown() has to end a view that a lookup would no
    // longer find.
    gui->createView("B", PixelRect(0, 0, 10, 10));
    gui->shutdown();
    EXPECT_FALSE(gui->isInitialized());
    EXPECT_TRUE(fake(*a).isDestroyed());
    EXPECT_TRUE(fake(*first).isDestroyed());
    // Events, updates and rendering may still arrive after shutdown and have to pass without
    // touching the engine or the destroyed views.
    EXPECT_FALSE(gui->handleEvent(sf::Event()));
    gui->update(16);
    gui->render(nullptr);
}

TEST(GuiScript, TheMembersThatActRaiseWithoutAGuiAndTheLookupsAnswerNone)
{
    // Never initialized, and made outside the fixture, so there is no engine behind it, not even
    // the fake one.
    auto gui = boost::make_shared<GuiManager>();
    bp::dict ns;
    ns["gui"] = gui;
    for (const char* call : {"gui.createView('a')", "gui.reset()", "gui.destroyView('a')", "gui.focusView('a')"}) {
        EXPECT_THROW(bp::exec(call, ns, ns), bp::error_already_set) << call;
        // Catching the C++ exception does not clear Python's error indicator. It can therefore
        // still be asked for its type here, and it must be cleared before the next call runs
        // script code.
        EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_RuntimeError)) << call;
        PyErr_Clear();
    }
    EXPECT_TRUE(bp::extract<bool>(bp::eval("gui.getView('a') is None and gui.getFocused() is None", ns, ns))());
}

}  // namespace
