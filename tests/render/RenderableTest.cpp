/*
 * Tests how a Renderable moves its view, first from C++ and then through Python subclasses. The
 * C++ tests set scroll, snapping and centre, call updateView or setViewCenter and read the view
 * back. The script tests build a Python class from a piece of source, take its instance as a
 * shared pointer and call it from the engine's side. They cover overrides, errors, lifetime and
 * which attributes a script may write.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "vd/render/Renderable.h"

namespace bp = boost::python;
using vd::Rect;
using vd::Renderable;
using vd::Vector;

namespace {

class Plain : public Renderable {
public:
    void render(boost::shared_ptr<sf::RenderTarget>) override {}
};

TEST(RenderableTest, DefaultViewAndViewport)
{
    Plain plain;
    EXPECT_EQ(plain.getView().getCenter(), sf::Vector2f(500, 500));
    EXPECT_EQ(plain.getViewport(), Rect(0, 0, 1000, 1000));
    EXPECT_EQ(plain.priority, 0u);
    EXPECT_EQ(plain.scroll, Vector(1, 1));
}

TEST(RenderableTest, UpdateViewMovesByScrollSnapsAndZooms)
{
    struct Case {
        Vector scroll;
        bool snap;
        Vector start;
        Vector offset;
        float zoom;
        sf::Vector2f center;
        sf::Vector2f size;
    };
    // The new centre is start + offset * scroll, so a scroll of 0 pins the view. Zoom 0 keeps the
    // size and 0.5 halves it. Snapping rounds the view's top left corner, not its centre: in the
    // last row x is 10.6 - 400 = -389.4, rounded to -389, which puts the centre at 11, and y is
    // 300.5 - 300 = 0.5, rounded to 1, which gives 301.
    const Case cases[] = {
        {{1, 1}, false, {0, 0}, {3.25f, -2}, 0, {3.25f, -2}, {800, 600}},
        {{1, 1}, false, {0, 0}, {0, 0}, 0.5f, {0, 0}, {400, 300}},
        {{0.5f, 1}, false, {0, 0}, {10, 10}, 0, {5, 10}, {800, 600}},
        {{0, 0}, false, {0, 0}, {70, -30}, 0, {0, 0}, {800, 600}},
        // x - 400 = -389.5 rounds away from zero.
        {{1, 1}, true, {10, 0}, {0.5f, 0.4f}, 0, {10, 0}, {800, 600}},
        {{1, 1}, true, {10, 300}, {0.6f, 0.5f}, 0, {11, 301}, {800, 600}},
    };
    for (const Case& c : cases) {
        Plain plain;
        plain.getView().setSize(800, 600);
        plain.scroll = c.scroll;
        plain.pixelSnap = c.snap;
        // The movement starts from viewCenter, not from the view's own centre, which is still the
        // default (500, 500) here.
        plain.viewCenter = c.start;
        plain.updateView(c.offset, c.zoom);
        EXPECT_EQ(plain.getView().getCenter(), c.center) << c.start.x << " " << c.offset.x;
        EXPECT_EQ(plain.getView().getSize(), c.size) << c.zoom;
    }
}

// Two steps of 0.3 add up to 0.6 in viewCenter, and -399.4 rounds to -399, so the view shows 1. If
// the rounded centre were carried on instead, each step would round back to 0 and slow movement
// would be lost.
TEST(RenderableTest, SnappingKeepsTheSubPixelCentre)
{
    Plain plain;
    plain.getView().setSize(800, 600);
    plain.pixelSnap = true;
    plain.updateView(Vector(0.3f, 0), 0);
    plain.updateView(Vector(0.3f, 0), 0);
    EXPECT_EQ(plain.getView().getCenter().x, 1.0f);
    EXPECT_FLOAT_EQ(plain.viewCenter.x, 0.6f);
}

// The given centre is multiplied by scroll on each axis: 40 * 0 = 0 and 40 * 0.5 = 20. The scaled
// value is also stored in viewCenter, where the next updateView starts.
TEST(RenderableTest, SetViewCenterScalesByScroll)
{
    Plain plain;
    plain.scroll = Vector(0, 0.5f);
    plain.setViewCenter(Vector(40, 40));
    EXPECT_EQ(plain.getView().getCenter(), sf::Vector2f(0, 20));
    EXPECT_EQ(plain.viewCenter, Vector(0, 20));
}

// The body is pasted below the class line, so it must carry its own four-space indent. The
// script's globals come back through ns, which lets a test reach both the class Mine and the
// instance mine.
boost::shared_ptr<Renderable> scriptRenderable(const std::string& classBody, bp::dict& ns)
{
    ns = vd::test::runScript("from vardo.graphic import Renderable\n"
                             "from vardo.util import Vector, Rect\n"
                             "class Mine(Renderable):\n" +
                             classBody + "\nmine = Mine()\n");
    return bp::extract<boost::shared_ptr<Renderable>>(ns["mine"]);
}

TEST(ScriptRenderableTest, ARenderableWithoutRenderLogsEachDrawAndGoesOn)
{
    bp::dict ns;
    auto renderable = scriptRenderable("    pass\n", ns);
    vd::test::LogCapture log;
    renderable->render(nullptr);
    renderable->render(nullptr);
    // One entry for each of the two calls: the error is neither thrown to the caller nor silenced
    // after the first time.
    EXPECT_EQ(log.find("Renderable render error: ").size(), 2u);
}

TEST(ScriptRenderableTest, RenderAndUpdateViewReachTheScriptAndOverridesAddedLater)
{
    bp::dict ns;
    auto renderable = scriptRenderable("    calls = []\n"
                                       "    def render(self, target):\n"
                                       "        Mine.calls.append(target)\n",
                                       ns);
    renderable->render(nullptr);
    EXPECT_EQ(bp::len(ns["Mine"].attr("calls")), 1);

    // Without an override the built-in movement runs.
    renderable->updateView(Vector(4, 6), 0);
    EXPECT_EQ(renderable->getView().getCenter(), sf::Vector2f(4, 6));

    // The override is put on the class after the instance exists, so it is found only if the
    // engine looks it up at call time. It calls the base method by name, which must run the
    // built-in movement once and not come back to the override: (4, 6) + (1, 2) = (5, 8).
    bp::exec("def moved(self, offset, zoom):\n"
             "    Mine.calls.append((offset.x, offset.y, zoom))\n"
             "    Renderable.updateView(self, offset, zoom)\n"
             "Mine.updateView = moved\n",
             ns, ns);
    renderable->updateView(Vector(1, 2), 0);
    EXPECT_EQ(bp::len(ns["Mine"].attr("calls")), 2);
    EXPECT_EQ(renderable->getView().getCenter(), sf::Vector2f(5, 8));
}

TEST(ScriptRenderableTest, AScriptGetViewportAnswersScriptsWhileTheViewStays)
{
    bp::dict ns;
    auto renderable = scriptRenderable("    def render(self, target): pass\n"
                                       "    def getViewport(self): return Rect(1, 2, 3, 4)\n",
                                       ns);
    // Asking through the Python attribute finds the override, while the C++ call below answers
    // with the stored viewport.
    Rect fromScript = bp::extract<Rect>(ns["mine"].attr("getViewport")());
    EXPECT_EQ(fromScript, Rect(1, 2, 3, 4));
    EXPECT_EQ(renderable->getViewport(), Rect(0, 0, 1000, 1000));
}

TEST(ScriptRenderableTest, TheEnginePointerKeepsTheScriptObjectAliveAndLetsItGo)
{
    bp::dict ns;
    auto renderable = scriptRenderable("    def render(self, target): pass\n", ns);
    // A weak reference watches the object without keeping it alive. Once the name is popped from
    // ns, the engine's shared pointer is what holds it.
    bp::object weak = bp::import("weakref").attr("ref")(bp::object(ns["mine"]));
    ns.attr("pop")("mine");
    EXPECT_FALSE(weak().is_none());
    // The engine hands back the very script object.
    EXPECT_TRUE(bp::object(renderable).ptr() == weak().ptr());
    renderable.reset();
    // Objects caught in a reference cycle outlive their last outside reference until a collection
    // runs, so one is forced before the check.
    bp::import("gc").attr("collect")();
    EXPECT_TRUE(weak().is_none());
}

TEST(ScriptRenderableTest, ScriptsSeePriorityReadOnlyAndScrollAndViewWritable)
{
    bp::dict ns;
    scriptRenderable("    def render(self, target): pass\n", ns);
    // The script catches the AttributeError itself and leaves a flag, so the refusal can be
    // checked without an exception crossing into C++.
    bp::exec("mine.scroll = Vector(0.5, 0.25)\n"
             "view = mine.view\n"
             "size = mine.getView().getSize()\n"
             "try:\n"
             "    mine.priority = 3\n"
             "    refused = False\n"
             "except AttributeError:\n"
             "    refused = True\n",
             ns, ns);
    EXPECT_TRUE(bp::extract<bool>(ns["refused"])());
    EXPECT_EQ(bp::extract<Vector>(ns["mine"].attr("scroll"))(), Vector(0.5f, 0.25f));
    EXPECT_FLOAT_EQ(bp::extract<float>(ns["size"].attr("x"))(), 1000.0f);
}

}  // namespace
