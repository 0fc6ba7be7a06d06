/*
 * Tests RenderSystem built with false, so that it has no window. The choice of window size is a
 * static function and is checked without an instance. The other tests add, move and remove
 * renderables, read the list back through one helper, and run a frame with no window to draw in.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "vd/render/RenderSystem.h"

using vd::Renderable;
using vd::RenderSystem;

namespace {

class Plain : public Renderable {
public:
    void render(boost::shared_ptr<sf::RenderTarget>) override {}
};

TEST(RenderSystemTest, WindowSizeFollowsTheTextureLimitAndShortDesktops)
{
    struct Case {
        unsigned maxTexture;
        unsigned desktopHeight;
        sf::Vector2u size;
    };
    // The rows sit on both sides of each limit. On a desktop taller than 800, a texture limit of
    // 1280 or more gives 1280 x 800, 1024 to 1279 gives 1024 x 800, 800 to 1023 gives 800 x 600,
    // and below 800 it is 1280 x 800 again. The desktops of 800 and 768 give 1024 x 600 with each
    // texture limit listed.
    const Case cases[] = {
        {16384, 1080, {1280, 800}}, {1280, 1080, {1280, 800}}, {1279, 1080, {1024, 800}},
        {1100, 1080, {1024, 800}},  {1024, 1080, {1024, 800}}, {1023, 1080, {800, 600}},
        {900, 1080, {800, 600}},    {800, 1080, {800, 600}},   {799, 1080, {1280, 800}},
        {700, 1080, {1280, 800}},   {16384, 801, {1280, 800}}, {16384, 800, {1024, 600}},
        {900, 768, {1024, 600}},    {700, 768, {1024, 600}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RenderSystem::chooseWindowSize(c.maxTexture, c.desktopHeight), c.size)
            << c.maxTexture << " on " << c.desktopHeight;
    }
}

// Flattens the list to priority and address, so one comparison checks order, stored priority and
// identity. The pointers are borrowed: the shared pointers must outlive the result.
std::vector<std::pair<std::uint32_t, Renderable*>> registered(const RenderSystem& render)
{
    std::vector<std::pair<std::uint32_t, Renderable*>> result;
    for (const auto& renderable : render.getRenderables()) {
        result.emplace_back(renderable->priority, renderable.get());
    }
    return result;
}

TEST(RenderSystemTest, APriorityHoldsOneRenderableAndRemovalTakesOnlyItsOwn)
{
    RenderSystem render(false);
    auto a = boost::make_shared<Plain>();
    auto b = boost::make_shared<Plain>();
    auto c = boost::make_shared<Plain>();
    render.addRenderable(c, 4000);
    render.addRenderable(a, 300);
    // B displaces A at 300. The list runs from low to high priority although C was added first.
    render.addRenderable(b, 300);
    using List = std::vector<std::pair<std::uint32_t, Renderable*>>;
    EXPECT_EQ(registered(render), (List{{300, b.get()}, {4000, c.get()}}));

    // A shares B's priority but is no longer registered: B stays.
    render.removeRenderable(a);
    EXPECT_EQ(registered(render), (List{{300, b.get()}, {4000, c.get()}}));
    render.removeRenderable(b);
    EXPECT_EQ(registered(render), (List{{4000, c.get()}}));

    // Moving a registered renderable leaves no copy at its old priority.
    render.addRenderable(c, 5);
    EXPECT_EQ(registered(render), (List{{5, c.get()}}));
    render.clearRenderables();
    EXPECT_TRUE(render.getRenderables().empty());
}

TEST(RenderSystemTest, WithoutAWindowNothingOfTheGraphicsCardIsMade)
{
    RenderSystem render(false);
    EXPECT_FALSE(render.getWindow());
    EXPECT_FALSE(render.getShader("mods/core/shader/bg.frag"));
    EXPECT_FALSE(render.getBackgroundTexture());
    EXPECT_EQ(render.getWindowSize(), vd::PixelVector(0, 0));
    auto plain = boost::make_shared<Plain>();
    render.addRenderable(plain, 10);
    render.renderFrame();
    EXPECT_EQ(plain->getView().getCenter(), sf::Vector2f(500, 500));
}

}  // namespace
