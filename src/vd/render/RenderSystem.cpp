/*
 * Opens the game window, composes its frame from renderables sorted by priority, and keeps the map
 * of entity render components that update runs through. In renderFrame the background gets its own
 * texture, the background shader carries that into the world texture, world renderables draw over
 * it, and the overlay goes onto the window last. A kept copy of the shaded background spares later
 * frames that work while the renderables, their views and a global input counter match what was
 * recorded. A new window size rebuilds the textures and drops the copy. The bindings at the end
 * expose the system to scripts.
 */
#include "vd/render/RenderSystem.h"

#include <algorithm>

#include <boost/exception/errinfo_file_name.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Shader.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>

#include <boost/algorithm/string/predicate.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/AssetCache.h"
#include "vd/foundation/BlockPool.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/File.h"
#include "vd/foundation/Log.h"
#include "vd/render/FrameCopy.h"
#include "vd/render/KeptDrawing.h"
#include "vd/render/ModularRenderComponent.h"
#include "vd/render/ModularRenderDefinition.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/RenderDefinition.h"
#include "vd/render/Texture.h"
#include "vd/render/TextureCache.h"

namespace bp = boost::python;

namespace vd {

namespace {

const char* const HSV_SHADER = "mods/core/shader/hsv.frag";
const char* const BG_SHADER = "mods/core/shader/bg.frag";
const char* const WINDOW_ICON = "mods/core/ui/images/icons/64x64.png";
constexpr unsigned ICON_SIDE = 64;

const sf::Color WINDOW_CLEAR(193, 230, 237, 0);

// Leaves out sf::Style::Resize, so a windowed game has a title bar and a close button but no
// border to drag.
constexpr std::uint32_t WINDOWED_STYLE = sf::Style::Titlebar | sf::Style::Close;

bool s_frameSavings = true;
// One counter for all RenderSystem objects, since inputsChanged is static. It is only compared for
// equality with m_keptInputs, so a single step makes a kept background stale.
std::uint64_t s_inputsVersion = 0;

// The centre lies at half the size, which puts (0, 0) in the top-left corner: 1280 x 800 is
// centred on (640, 400).
sf::View viewOfSize(float width, float height)
{
    return sf::View(sf::Vector2f(width / 2, height / 2), sf::Vector2f(width, height));
}

// The target shares ownership with the system's own pointer.
template <class T>
boost::shared_ptr<sf::RenderTarget> asTarget(const boost::shared_ptr<T>& target)
{
    return boost::shared_ptr<sf::RenderTarget>(target, target.get());
}

}  // namespace

// Without a window this stops once the game view exists, so getView still gives a real view while
// the textures and shaders stay empty pointers. With one, m_window must be set before getShader is
// called, which otherwise returns nothing.
RenderSystem::RenderSystem(bool withWindow) : m_gameView(boost::make_shared<sf::View>())
{
    VD_INFO("Initializing RenderSystem");
    if (!withWindow) {
        return;
    }
    m_window = boost::make_shared<sf::RenderWindow>();
    const unsigned maxTextureSize = sf::Texture::getMaximumSize();
    VD_INFO("Maximum Texture Size: " << maxTextureSize);
    const sf::VideoMode desktop = sf::VideoMode::getDesktopMode();
    const sf::Vector2u size = chooseWindowSize(maxTextureSize, desktop.height);
    // The window is not open yet, so setMode does not go on to handleWindowResize; the lines below
    // set up the views and textures instead.
    setMode(sf::VideoMode(size.x, size.y, desktop.bitsPerPixel), false);
    m_window->setPosition(sf::Vector2i(0, 0));

    const sf::View& initial = m_window->getDefaultView();
    m_gameView->setSize(initial.getSize());
    m_gameView->setCenter(initial.getCenter());
    m_baseView.setSize(initial.getSize());
    m_baseView.setCenter(initial.getCenter());

    createTextures(size.x, size.y);
    m_hsvShader = getShader(HSV_SHADER, true);
    m_bgShader = getShader(BG_SHADER, true);
}

RenderSystem::~RenderSystem() = default;

// The desktop height is judged last and overrides the choice made from the texture limit. On a
// desktop 1080 high, a limit of 4096 keeps 1280 x 800 and a limit of 1024 gives 1024 x 800; on one
// 768 high, a limit of 4096 gives 1024 x 600.
sf::Vector2u RenderSystem::chooseWindowSize(unsigned maxTextureSize, unsigned desktopHeight)
{
    sf::Vector2u size(1280, 800);
    // Below 800 the driver's figure is not trusted: the default stays.
    if (maxTextureSize >= 800 && maxTextureSize < 1280) {
        size = maxTextureSize >= 1024 ? sf::Vector2u(1024, 800) : sf::Vector2u(800, 600);
    }
    if (desktopHeight <= 800) {
        size = sf::Vector2u(1024, 600);
    }
    return size;
}

void RenderSystem::setMode(const sf::VideoMode& mode, bool fullscreen)
{
    if (!m_window) {
        VD_ERROR("RenderSystem::setMode needs a window; this process has none");
        return;
    }
    const std::uint32_t style = fullscreen ? std::uint32_t(sf::Style::Fullscreen) : WINDOWED_STYLE;
    // Read before create opens the window, to tell a first opening from a change of mode.
    const bool wasOpen = m_window->isOpen();
    if (wasOpen && style == m_style && m_window->getSize() == sf::Vector2u(mode.width, mode.height)) {
        return;
    }
    // The zeros ask for no depth buffer, no stencil buffer and no antialiasing; the last two
    // numbers ask for an OpenGL 2.0 context.
    m_window->create(mode, "Vorn", style, sf::ContextSettings(0, 0, 0, 2, 0));

    // create makes a new system window, so the icon and the hidden cursor have to be set again
    // each time.
    const sf::Image icon = TextureCache::getAbsolute(WINDOW_ICON)->copyToImage();
    // setIcon reads width x height x 4 bytes from a bare pointer and cannot see the image's real
    // size, so a smaller picture would be read past its end.
    if (icon.getSize() == sf::Vector2u(ICON_SIDE, ICON_SIDE)) {
        m_window->setIcon(ICON_SIDE, ICON_SIDE, icon.getPixelsPtr());
    } else {
        VD_ERROR("The window icon " << WINDOW_ICON << " is not " << ICON_SIDE << " x " << ICON_SIDE << " pixels");
    }
    m_window->setFramerateLimit(60);
    // The user interface draws its own cursor.
    m_window->setMouseCursorVisible(false);

    if (wasOpen) {
        handleWindowResize();
    }
    m_style = style;
}

PixelVector RenderSystem::getWindowSize() const
{
    if (!m_window) {
        return PixelVector(0, 0);
    }
    const sf::Vector2u size = m_window->getSize();
    return PixelVector(static_cast<int>(size.x), static_cast<int>(size.y));
}

// Replaces the three textures with new objects; pointers handed out earlier still hold the old
// ones. A failed creation is logged and its object stored all the same, so the members are not
// null afterwards.
void RenderSystem::createTextures(unsigned width, unsigned height)
{
    auto make = [&] {
        auto texture = boost::make_shared<sf::RenderTexture>();
        if (!texture->create(width, height)) {
            VD_ERROR("Could not make a render texture of " << width << " x " << height);
        }
        return texture;
    };
    m_worldTexture = make();
    m_backgroundTexture = make();
    m_modularTexture = make();
    // Made at the new size when a background is next kept.
    m_composedTexture.reset();
    // With both flags down, the next frame has to draw or clear the new background texture, which
    // also raises m_backgroundVersion for whoever reads it.
    m_hasKeptBackground = false;
    m_backgroundBlank = false;
}

// The textures are replaced before onResize is raised, so listeners already get the new ones from
// the getters. The renderables' views change their size here but keep their centre.
void RenderSystem::handleWindowResize()
{
    if (!m_window) {
        return;
    }
    const sf::Vector2u size = m_window->getSize();
    // A report of 1025 x 600 asks for 1026 x 600 and leaves views and textures alone: the
    // remainder adds one to an odd side and nothing to an even one.
    if (size.x % 2 != 0 || size.y % 2 != 0) {
        // Whole-pixel camera steps need even sides. The window reports the new size
        // itself, and that report finishes the resize.
        m_window->setSize(sf::Vector2u(size.x + size.x % 2, size.y + size.y % 2));
        return;
    }
    const float width = static_cast<float>(size.x);
    const float height = static_cast<float>(size.y);
    m_baseView = viewOfSize(width, height);
    VD_INFO("Setting window size to (" << size.x << ", " << size.y << ")");
    for (const boost::shared_ptr<Renderable>& renderable : m_renderables) {
        renderable->getView().setSize(width, height);
    }
    createTextures(size.x, size.y);
    m_onResize.invoke(size.x, size.y);
}

void RenderSystem::addRenderable(boost::shared_ptr<Renderable> renderable, std::uint32_t priority)
{
    // Out before its priority changes: the set is ordered by it.
    auto registered = std::find(m_renderables.begin(), m_renderables.end(), renderable);
    if (registered != m_renderables.end()) {
        m_renderables.erase(registered);
    }
    renderable->priority = priority;
    // Erasing by value removes whatever the set's order calls equal, which is any renderable of
    // this priority and not just this pointer. That is how a multiset ends up with one renderable
    // per priority.
    m_renderables.erase(renderable);
    if (m_window) {
        // Replaces whatever size and centre the view had, so a renderable added after a resize
        // still fits the present window, with (0, 0) in its top-left corner.
        sf::Vector2f size(m_window->getSize());
        renderable->getView().setSize(size);
        renderable->getView().setCenter(size * 0.5f);
    }
    m_renderables.insert(std::move(renderable));
}

void RenderSystem::removeRenderable(const boost::shared_ptr<Renderable>& renderable)
{
    // The order knows only priorities, so the pointer comparison has to pick the renderable itself
    // out of the range. One that was never added removes nothing.
    auto [first, last] = m_renderables.equal_range(renderable);
    auto found = std::find(first, last, renderable);
    if (found != last) {
        m_renderables.erase(found);
    }
}

void RenderSystem::clearRenderables()
{
    m_renderables.clear();
}

// The first call for a path settles the result: later calls return the cached shader and ignore
// setCurrentTextureParam. A shader that does not compile is cached too, so its error is logged
// once and not on each call.
boost::shared_ptr<sf::Shader> RenderSystem::getShader(const std::string& path, bool setCurrentTextureParam)
{
    if (!m_window) {
        return {};
    }
    auto found = m_shaders.find(path);
    if (found != m_shaders.end()) {
        return found->second;
    }
    std::shared_ptr<File> file = File::open(path);
    auto shader = boost::make_shared<sf::Shader>();
    // The length is passed along, so the file's data needs no terminating null.
    const std::string source(file->data(), static_cast<std::size_t>(file->size()));
    if (!shader->loadFromMemory(source, sf::Shader::Fragment)) {
        VD_ERROR("Could not compile the shader " << printable(path));
    }
    m_shaders.emplace(path, shader);
    if (setCurrentTextureParam) {
        // CurrentTexture lets the sampler follow the texture of whatever is being drawn, so it
        // need not be set before each draw.
        shader->setUniform("texture", sf::Shader::CurrentTexture);
    }
    return shader;
}

PixelVector RenderSystem::getImageSize(const std::string& path)
{
    return TextureCache::getAbsolute(path)->getSize();
}

// No kept copy has to be dropped here: a frame drawn with savings off redraws the background and
// lowers m_hasKeptBackground itself.
void RenderSystem::setFrameSavings(bool on)
{
    s_frameSavings = on;
}

bool RenderSystem::hasFrameSavings()
{
    return s_frameSavings;
}

void RenderSystem::inputsChanged()
{
    ++s_inputsVersion;
}

void RenderSystem::renderFrame()
{
    if (!m_window) {
        return;
    }
    const bool saving = s_frameSavings;
    // The set is sorted, so two walks split it into three ranges. Priorities 100, 300, 301, 3999
    // and 4000 give a background of 100 and 300, a world of 301 and 3999, and an overlay of 4000.
    auto backgroundEnd = m_renderables.begin();
    while (backgroundEnd != m_renderables.end() && (*backgroundEnd)->priority <= BACKGROUND_LAST) {
        ++backgroundEnd;
    }
    auto worldEnd = backgroundEnd;
    while (worldEnd != m_renderables.end() && (*worldEnd)->priority < OVERLAY_FIRST) {
        ++worldEnd;
    }
    const bool drawsBackground = !saving || backgroundEnd != m_renderables.begin();
    // A blank background goes through the background shader as transparent: with nothing
    // of the world either, the world texture would add nothing to the window.
    const bool drawsWorld = drawsBackground || backgroundEnd != worldEnd;

    m_modularTexture->setView(m_baseView);
    // The overlay pass of the frame before may have left its last renderable's view on the window.
    m_window->setView(m_baseView);

    // An unchanged background is not drawn again: the world texture starts from the copy
    // kept of it as the background shader left it.
    const bool keepsBackground =
        saving && backgroundEnd != m_renderables.begin() && m_hasKeptBackground && backgroundAsKept(backgroundEnd);
    if (drawsBackground && !keepsBackground) {
        m_backgroundTexture->clear(sf::Color::Transparent);
        const boost::shared_ptr<sf::RenderTarget> background = asTarget(m_backgroundTexture);
        for (auto next = m_renderables.begin(); next != backgroundEnd; ++next) {
            m_backgroundTexture->setView((*next)->getView());
            (*next)->render(background);
        }
        // A render texture's picture is ready to be read through getTexture only after display.
        m_backgroundTexture->display();
        m_backgroundBlank = false;
        ++m_backgroundVersion;
        // The copy no longer matches what was just drawn. keepBackground raises the flag again
        // once the new result has been copied.
        m_hasKeptBackground = false;
    } else if (!drawsBackground && !m_backgroundBlank) {
        // The lighting reads it as the sky.
        m_backgroundTexture->clear(sf::Color::Transparent);
        m_backgroundTexture->display();
        // Keeps further empty frames from clearing again and raising the version, so readers do
        // not redo their work for the same blank sky.
        m_backgroundBlank = true;
        ++m_backgroundVersion;
        m_hasKeptBackground = false;
    }
    if (!drawsWorld) {
        // Reached only with savings on and neither background nor world renderables; the world
        // texture is left as it was.
        m_window->clear(WINDOW_CLEAR);
        drawOverlay(worldEnd);
        return;
    }
    m_worldTexture->setView(m_baseView);
    // With savings on no clear is needed up front: the background replaces the old pixels without
    // blending, and the branch without a background clears for itself.
    if (!saving) {
        m_worldTexture->clear(sf::Color::Transparent);
    }
    // The sprite refers to the texture without owning it, so m_backgroundTexture must stay the
    // same object until the sprite's last draw below.
    const sf::Sprite backgroundSprite(m_backgroundTexture->getTexture());
    if (drawsBackground) {
        // m_composedTexture is touched only when a background is kept, which implies it exists. If
        // the copy fails, the background texture still holds the unchanged picture, so the shader
        // can compose it again without redrawing the renderables.
        if (!keepsBackground || !copyPixels(*m_composedTexture, m_worldTexture->getTexture())) {
            // The shader's output replaces the world texture's pixels, alpha included.
            m_worldTexture->draw(backgroundSprite,
                                 sf::RenderStates(sf::BlendNone, sf::Transform(), nullptr, m_bgShader.get()));
            if (saving) {
                // Must come before the world renderables draw, while the world texture holds the
                // composed background alone.
                keepBackground(backgroundEnd);
            }
        }
    } else {
        m_worldTexture->clear(sf::Color::Transparent);
    }

    const boost::shared_ptr<sf::RenderTarget> world = asTarget(m_worldTexture);
    // The last one's answer: what is drawn over an opaque target may leave it translucent.
    bool opaqueWorld = false;
    for (auto next = backgroundEnd; next != worldEnd; ++next) {
        m_worldTexture->setView((*next)->getView());
        (*next)->render(world);
        // If the first renderable covers the target and the second does not, the result is false
        // and the window is composed with blending. It also stays false when there are no world
        // renderables.
        opaqueWorld = (*next)->coversTarget();
    }
    m_worldTexture->display();
    m_window->setView(m_baseView);
    if (saving && opaqueWorld) {
        // Nothing under an opaque world shows: a copy of the pixels, where the clear, the
        // background and a blended quad would each cost a pass.
        if (!copyToWindow(*m_worldTexture, *m_window)) {
            // Used when the direct copy fails. Without blending the quad replaces the window's old
            // pixels, so no clear is needed here either.
            m_window->draw(sf::Sprite(m_worldTexture->getTexture()), sf::BlendNone);
        }
    } else {
        // The world texture carries the shaded background and is blended over the plain one, which
        // shows through wherever the world texture is translucent.
        m_window->clear(WINDOW_CLEAR);
        if (drawsBackground) {
            m_window->draw(backgroundSprite);
        }
        m_window->draw(sf::Sprite(m_worldTexture->getTexture()));
    }
    drawOverlay(worldEnd);
}

// Walks the renderables and the records side by side in priority order. With two records and one
// renderable left, the loop ends at index 1 and the last comparison fails; with one record and two
// renderables, the check at index 1 fails.
bool RenderSystem::backgroundAsKept(Renderables::const_iterator end)
{
    if (m_keptInputs != s_inputsVersion) {
        return false;
    }
    std::size_t index = 0;
    for (auto next = m_renderables.cbegin(); next != end; ++next, ++index) {
        if (index >= m_keptBackground.size()) {
            return false;
        }
        const KeptBackground& kept = m_keptBackground[index];
        const Renderable& renderable = **next;
        const sf::View& view = renderable.getView();
        // The record holds a weak pointer, so a destroyed renderable locks to null and cannot
        // match a new one that happens to get the same address.
        if (kept.renderable.lock() != *next || kept.priority != renderable.priority ||
            kept.center != view.getCenter() || kept.size != view.getSize() || kept.rotation != view.getRotation() ||
            kept.viewport != view.getViewport()) {
            return false;
        }
        // A renderable that is not a KeptDrawing cannot tell whether it would draw the same, so it
        // counts as changed and the background is drawn anew.
        auto* drawing = dynamic_cast<KeptDrawing*>(next->get());
        if (drawing == nullptr || !drawing->drawsAsBefore()) {
            return false;
        }
    }
    return index == m_keptBackground.size();
}

void RenderSystem::keepBackground(Renderables::const_iterator end)
{
    m_keptInputs = s_inputsVersion;
    m_keptBackground.clear();
    for (auto next = m_renderables.cbegin(); next != end; ++next) {
        const sf::View& view = (*next)->getView();
        m_keptBackground.push_back(
            {*next, (*next)->priority, view.getCenter(), view.getSize(), view.getRotation(), view.getViewport()});
    }
    // Made on first use with the world texture's size. createTextures drops it, so the two sizes
    // stay equal after a resize.
    if (!m_composedTexture) {
        const sf::Vector2u size = m_worldTexture->getSize();
        m_composedTexture = boost::make_shared<sf::RenderTexture>();
        if (!m_composedTexture->create(size.x, size.y)) {
            VD_ERROR("Could not make a render texture of " << size.x << " x " << size.y);
        }
    }
    // A failed copy leaves the flag down, so the next frame draws the background in full.
    m_hasKeptBackground = copyPixels(*m_worldTexture, m_composedTexture->getTexture());
}

void RenderSystem::drawOverlay(Renderables::const_iterator first)
{
    const boost::shared_ptr<sf::RenderTarget> window = asTarget(m_window);
    for (auto next = first; next != m_renderables.end(); ++next) {
        m_window->setView((*next)->getView());
        (*next)->render(window);
    }
    // Both paths of renderFrame that draw end here, so the frame is shown even without an overlay.
    // The frame rate limit also does its waiting in this call.
    m_window->display();
}

namespace {

// A missing picture is drawn as a placeholder, so the rest of its content stays whole: a
// tile keeps its kind, an item its use. Whoever has the content in hand says which lacks it.
boost::shared_ptr<Texture> pictureOrPlaceholder(const std::string& path)
{
    try {
        return TextureCache::getAbsolute(path);
    } catch (const FileNotFound& error) {
        // The error may carry no file name, and then the requested path is reported. Exceptions
        // other than FileNotFound pass through to the caller.
        const std::string* file = boost::get_error_info<boost::errinfo_file_name>(error);
        MissingFileReported::note(file ? *file : path);
        auto placeholder = boost::make_shared<Texture>();
        placeholder->makePlaceholder(path);
        return placeholder;
    }
}

}  // namespace

void RenderSystem::create(boost::shared_ptr<Entity> entity, const std::string& key, bp::object definition)
{
    if (!entity) {
        VD_REFUSE(BasicException(), "RenderSystem::create needs an entity");
    }
    boost::shared_ptr<RenderComponent> component;
    if (boost::algorithm::iequals(key, "render")) {
        const RenderDefinition copy = bp::extract<const RenderDefinition&>(definition);
        boost::shared_ptr<Texture> image = pictureOrPlaceholder(copy.image);
        // Without an icon of its own, the component shares the image's texture object.
        boost::shared_ptr<Texture> icon = copy.icon.empty() ? image : pictureOrPlaceholder(copy.icon);
        component = makePooled<RenderComponent>(copy, image, icon);
    } else {
        const ModularRenderDefinition copy = bp::extract<const ModularRenderDefinition&>(definition);
        // Without a window both the shader and the texture passed here are empty pointers.
        component = boost::make_shared<ModularRenderComponent>(copy, m_hsvShader, m_modularTexture);
    }
    // Has to come before add, which reads the component back from the entity and does nothing if
    // there is none.
    entity->addRender(component);
    if (!entity->isContentEntity()) {
        add(entity);
    }
}

void RenderSystem::add(boost::shared_ptr<Entity> entity)
{
    if (entity && entity->getRender()) {
        // The map shares ownership of the entity, keeping it alive until remove or clear. Adding
        // it again replaces the component recorded before.
        m_components[entity] = entity->getRender();
    }
}

void RenderSystem::remove(boost::shared_ptr<Entity> entity)
{
    m_components.erase(entity);
}

// Works on a copy of the list, because a component's update may add or remove entities and so
// disturb the map. One removed meanwhile still gets this update, and one added waits for the next.
// It must not be called from within a component's update, since the inner call would empty the
// list being walked.
void RenderSystem::update(std::uint32_t elapsed)
{
    m_updating.clear();
    for (const auto& [entity, component] : m_components) {
        m_updating.push_back(component);
    }
    for (const boost::shared_ptr<RenderComponent>& component : m_updating) {
        component->update(elapsed);
    }
    m_updating.clear();
}

void RenderSystem::clear()
{
    m_components.clear();
    m_onResize.clear();
}

namespace {

// Scripts read the packages' files only.
void requireScriptPath(const std::string& path, const char* operation)
{
    // Checks the path after the cache's redirect, not the one the script passed.
    AssetCache::requireInsideMods(TextureCache::instance()->redirect(path), operation);
}

// getImageSize is static; the unused first parameter lets scripts call it as a method of the
// object.
PixelVector scriptImageSize(const RenderSystem&, const std::string& path)
{
    requireScriptPath(path, "RenderSystem::getImageSize");
    return RenderSystem::getImageSize(path);
}

boost::shared_ptr<sf::Shader> scriptShader(RenderSystem& render, const std::string& path, bool setCurrentTextureParam)
{
    // Checked as given, without the texture cache's redirect, because getShader opens this very
    // path.
    AssetCache::requireInsideMods(path, "RenderSystem::getShader");
    return render.getShader(path, setCurrentTextureParam);
}

}  // namespace

// Subsystem has to be registered with Boost.Python before this runs, as it is named as a base. A
// function pointer carries no default arguments, so the default of setCurrentTextureParam is
// repeated here and must be kept equal to the header's. The reference returned for onResize keeps
// the system alive while a script holds it.
void exportRenderSystem()
{
    using bp::arg;
    bp::class_<RenderSystem, boost::shared_ptr<RenderSystem>, bp::bases<Subsystem>, boost::noncopyable>(
        "RenderSystem", bp::no_init)
        .def("setMode", &RenderSystem::setMode, (arg("self"), arg("mode"), arg("fullscreen")),
             "Re-creates the window with the video mode, unless it is open so already.")
        .def("create", &RenderSystem::create, (arg("self"), arg("entity"), arg("key"), arg("definition")),
             "Builds the entity's render component from its definition.")
        .def("add", &RenderSystem::add, (arg("self"), arg("entity")), "Updates the entity's render component.")
        .def("remove", &RenderSystem::remove, (arg("self"), arg("entity")))
        .def("update", &RenderSystem::update, (arg("self"), arg("elapsed")), "Updates every added component.")
        .def("clear", &RenderSystem::clear, "Forgets the components and the onResize listeners.")
        .def("getImageSize", &scriptImageSize, (arg("self"), arg("path")), "The size of an image in pixels.")
        .def("getWindowSize", &RenderSystem::getWindowSize, "The window's size in pixels.")
        .def("addRenderable", &RenderSystem::addRenderable, (arg("self"), arg("renderable"), arg("priority")),
             "Draws the renderable at the priority, in place of any other there.")
        .def("removeRenderable", &RenderSystem::removeRenderable, (arg("self"), arg("renderable")),
             "Stops drawing the renderable.")
        .def("clearRenderables", &RenderSystem::clearRenderables, "Stops drawing every renderable.")
        .def("getShader", &scriptShader, (arg("self"), arg("path"), arg("setCurrentTextureParam") = true),
             "The fragment shader of the path, compiled once; None without a window.")
        .add_property("onResize", bp::make_function(&RenderSystem::getOnResize, bp::return_internal_reference<>()));
}

}  // namespace vd
