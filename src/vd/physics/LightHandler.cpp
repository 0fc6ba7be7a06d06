/*
 * Computes a realm's light and draws it over the scene. Light is a level per tile or quarter tile,
 * 0 brightest and LIGHT_DARK none. render builds the ambient records in view, recomputes invalid
 * sources, merges both into m_lightSegments, paints those as quads into a texture and lets a
 * shader combine that with the scene. Ambient and source light share one flood fill, propagate,
 * with separate queues, because a source's fill can start an ambient one midway. Tile changes only
 * drop records and mark sources for the next render. Code that alters the light must reset
 * m_computed, or the old picture may stay.
 */
#include "vd/physics/LightHandler.h"

#include <algorithm>
#include <cmath>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <SFML/Graphics/RenderTexture.hpp>
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Shader.hpp>
#include <SFML/Graphics/Sprite.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/File.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/RealmSize.h"
#include "vd/foundation/Sizes.h"
#include "vd/network/NetworkManager.h"
#include "vd/physics/HullComponent.h"
#include "vd/physics/LightComponent.h"
#include "vd/physics/LightSource.h"
#include "vd/physics/LightSpatial.h"
#include "vd/render/FrameCopy.h"
#include "vd/render/KeptDrawing.h"
#include "vd/render/RenderSystem.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/CellNode.h"
#include "vd/terrain/EntitySpatial.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"
#include "vd/terrain/TilePosition.h"

namespace bp = boost::python;

namespace vd {

namespace {

constexpr const char* SHADER_PATH = "mods/core/shader/lighting.frag";
constexpr int SEGMENT_TILES = LightTileSegment::SIZE;
// Subtiles along one side of a segment.
constexpr int SEGMENT_SUBTILES = SEGMENT_TILES * 2;

// The lava cell's light values: a dim red that pays 2 more on every step.
constexpr std::uint8_t LAVA_INTENSITY = 64;
constexpr std::uint8_t LAVA_FALLOFF = 2;
constexpr std::uint8_t LAVA_BRIGHTNESS = 90;

// Narrows the coordinates and the direction to bytes, so a caller must first split a position into
// its segment, the tile within that segment and the quarter (0 or 1 on each axis).
LightNode makeNode(std::uint32_t segment, int tileX, int tileY, int subX, int subY, int direction)
{
    LightNode node;
    node.segment = segment;
    node.tileX = static_cast<std::uint8_t>(tileX);
    node.tileY = static_cast<std::uint8_t>(tileY);
    node.subX = static_cast<std::uint8_t>(subX);
    node.subY = static_cast<std::uint8_t>(subY);
    node.direction = static_cast<std::uint8_t>(direction);
    return node;
}

std::uint8_t toByte(float value)
{
    // Adding 0.5 rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128. The clamp comes first
    // because the summed tints of several sources can pass 1, and a float beyond the byte's range
    // has no defined conversion.
    return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f);
}

// Pixels of 4 bytes, alpha last.
bool everyPixelOpaque(const std::vector<std::uint8_t>& pixels)
{
    // Stops at the first pixel that is not fully opaque. An empty buffer counts as opaque, so the
    // caller tests first that its read succeeded.
    for (std::size_t alpha = 3; alpha < pixels.size(); alpha += 4) {
        if (pixels[alpha] != 255) {
            return false;
        }
    }
    return true;
}

// The 8-pixel cell of a coordinate, odd or even.
int quarterOf(float coordinate)
{
    // The floor keeps negative coordinates on the same grid: 20 lies in cell 2 and gives 0, while
    // -4 lies in cell -1 and gives 1. Plain truncation would put -4 into cell 0.
    return static_cast<int>(detail::truncateTo<std::int64_t>(std::floor(coordinate / 8.0f)) & 1);
}

}  // namespace

// m_realmSize is read through the member m_layers, as the parameter has been moved from by then.
// Members are initialised in the order of their declaration, so m_layers must stay declared before
// m_realmSize.
LightHandler::LightHandler(const boost::shared_ptr<Realm>& realm, boost::shared_ptr<RenderSystem> render,
                           boost::shared_ptr<LayerManager> layers)
    : m_layers(std::move(layers))
    , m_realm(realm)
    , m_realmSize(m_layers->getRealmSize())
    , m_renderSystem(std::move(render))
{
    boost::shared_ptr<TileLayer> ground = m_layers->getTileLayer(LayerType::Ground);
    boost::shared_ptr<TileLayer> wall = m_layers->getTileLayer(LayerType::Wall);
    m_ground = ground;
    m_wall = wall;
    m_hullSpatial = boost::make_shared<EntitySpatial>(m_realmSize);
    m_lightSpatial = boost::make_shared<LightSpatial>(m_realmSize);
    // Both callbacks capture this, so the connections kept in m_groundChanged and m_wallChanged
    // must not outlive the handler.
    m_groundChanged = ground->tileChanged.connect(
        [this](TilePosition position, std::uint32_t before, std::uint32_t after) {
            onTileChanged(position, before, after);
        });
    m_wallChanged = wall->tileChanged.connect([this](TilePosition position, std::uint32_t before, std::uint32_t after) {
        onWallTileChanged(position, before, after);
    });
    m_neighbors = makeLightNeighbors();
    // Standalone mode makes neither texture nor shader. render and handleResize test the texture
    // and return early, while the tile callbacks and the spatial indexes work as usual.
    if (NetworkManager::isStandalone()) {
        m_enabled = false;
    } else {
        const PixelVector size = m_renderSystem ? m_renderSystem->getWindowSize() : PixelVector();
        createTexture(static_cast<std::uint32_t>(size.x), static_cast<std::uint32_t>(size.y));
        loadShader();
    }
    auto lava = boost::make_shared<LightSource>();
    lava->setIntensity(LAVA_INTENSITY);
    lava->setFalloff(LAVA_FALLOFF);
    lava->setBrightness(LAVA_BRIGHTNESS);
    lava->setColor(sf::Color(255, 0, 0, 255));
    // This source stays out of m_lightSpatial: updateCellLight refills it from the cells on every
    // lit frame, and updateSources appends it to the visible sources itself.
    m_cellSources[Cell::LAVA] = lava;
}

LightHandler::~LightHandler() = default;

// ---- textures, shader and drawing ----

void LightHandler::createTexture(std::uint32_t width, std::uint32_t height)
{
    if (!m_texture) {
        m_texture = boost::make_shared<sf::RenderTexture>();
    }
    // A failed creation only warns, so the code after it must cope with a texture of size zero;
    // paint checks for that.
    if (!m_texture->create(width, height, sf::ContextSettings())) {
        VD_WARN("Failed to create lighting texture");
    }
    // SFML switches smoothing off inside create(), so it has to be switched on again after each
    // call.
    m_texture->setSmooth(true);
    // New textures hold nothing of the old picture, so what is remembered about their contents is
    // dropped. Otherwise paint could find the same quads as before and leave the new texture
    // unfilled.
    m_painted = false;
    m_computed = false;
    if (!m_lit) {
        m_lit = std::make_unique<sf::RenderTexture>();
    }
    if (!m_lit->create(width, height)) {
        VD_WARN("Failed to create the texture of the composed scene");
    }
    m_hasComposed = false;
    // Making the textures switched to their own context.
    if (boost::shared_ptr<sf::RenderWindow> window = m_renderSystem ? m_renderSystem->getWindow() : nullptr) {
        (void)window->setActive(true);
    }
}

void LightHandler::loadShader()
{
    // A missing file fails the construction, as the package is broken without it.
    std::shared_ptr<File> file = File::open(SHADER_PATH);
    m_shader = std::make_unique<sf::Shader>();
    // The string is built from pointer and length, so the file needs no terminating zero. A
    // program that does not compile only warns; isShaderLoaded then makes compose leave the scene
    // as it is.
    if (!m_shader->loadFromMemory(std::string(file->data(), file->size()), sf::Shader::Fragment)) {
        VD_WARN("Failed to load lighting shader.");
    }
}

bool LightHandler::isShaderLoaded() const
{
    return m_shader && m_shader->getNativeHandle() != 0;
}

void LightHandler::handleResize(std::uint32_t width, std::uint32_t height)
{
    // render takes the presence of a texture as the sign that it can draw, so a resize must not
    // create the first one.
    if (!m_texture) {
        return;
    }
    createTexture(width, height);
}

void LightHandler::toggleLighting()
{
    if (NetworkManager::isHost()) {
        m_enabled = !m_enabled;
        // While lighting is off, render returns before it follows segments and sources, so the
        // result kept from earlier may be stale.
        m_computed = false;
    }
}

Rect LightHandler::viewRect() const
{
    // sf::View stores a centre and a size, so the corner lies half the size away: centre (400,
    // 300) with size (800, 600) starts at (0, 0).
    const sf::Vector2f size = m_view.getSize();
    const sf::Vector2f center = m_view.getCenter();
    return Rect(center.x - size.x / 2.0f, center.y - size.y / 2.0f, size.x, size.y);
}

void LightHandler::render(boost::shared_ptr<sf::RenderTarget> target)
{
    // Becomes true only in a frame where compose copies back a kept picture that is opaque
    // throughout, so it is cleared ahead of the early return.
    m_covered = false;
    // Without a window there is nothing to draw into, whatever the flag says.
    if (!m_enabled || !m_texture) {
        return;
    }
    // Every frame: it keeps the records in view from ageing out and builds the new ones.
    updateSegments();
    // Called into a local and not inside the condition below, where short-circuiting could skip
    // it: the sources need their update even when something else already forces a new composition.
    // It follows updateSegments because source records copy opacities from the ambient ones.
    const bool sourcesChanged = updateSources();
    const Rect view = viewRect();
    const sf::Vector2f center = m_view.getCenter();
    const sf::Vector2f size = m_view.getSize();
    // The light of the view as computed and painted last frame holds while nothing it
    // is made of changed.
    if (!RenderSystem::hasFrameSavings() || !m_computed || sourcesChanged || !m_newSegments.empty() ||
        center != m_computedCenter || size != m_computedSize) {
        // composeLight fills m_lightSegments and paint reads them, so the order is fixed. The view
        // is remembered afterwards as the one this result belongs to.
        composeLight();
        paint(view.left, view.top, view.width, view.height);
        m_computed = true;
        m_computedCenter = center;
        m_computedSize = size;
    }
    // Painting left the lighting texture's context current; the target takes over again.
    target->resetGLStates();
    compose(target, view.left, view.top);
}

void LightHandler::paint(float left, float top, float width, float height)
{
    // The viewport further down divides by the texture's size.
    const sf::Vector2u textureSize = m_texture->getSize();
    if (textureSize.x == 0 || textureSize.y == 0) {
        return;
    }
    const float cx = left + width / 2.0f;
    const std::int64_t viewWidth = detail::truncateTo<std::int64_t>(width);
    const std::int64_t viewHeight = detail::truncateTo<std::int64_t>(height);
    const std::int64_t rows = detail::truncateTo<std::int64_t>(height * 0.0625f);
    // The texture's rows count up from its bottom edge, and tile rows down from the
    // view's last whole tile row: the texture is painted in that frame and shown upright.
    m_vertices.clear();
    // For a view at top 0 and 160 high there are 10 rows. Tile row 0 gets y = (10 - 0 - 1) * 16 =
    // 144, so its quad runs from 160 - 144 = 16 up to 0, the top of the frame.
    const float flip = height - top;
    auto quad = [&](float x, float y, float side, float red, float green, float blue, float alpha) {
        const sf::Color color(toByte(red), toByte(green), toByte(blue), toByte(alpha));
        const float x0 = x - left;
        const float y0 = flip - y;
        m_vertices.emplace_back(sf::Vector2f(x0, y0), color);
        m_vertices.emplace_back(sf::Vector2f(x0 + side, y0), color);
        m_vertices.emplace_back(sf::Vector2f(x0 + side, y0 - side), color);
        m_vertices.emplace_back(sf::Vector2f(x0, y0 - side), color);
    };
    const std::int64_t segmentHeight = m_realmSize->segmentHeight;
    const std::int64_t realmTiles = m_realmSize->width / 16;
    for (std::uint32_t index : m_visibleSegments) {
        auto found = m_lightSegments.find(index);
        if (found == m_lightSegments.end()) {
            continue;
        }
        const LightTileSegment& segment = found->second;
        // Segments are numbered down each column, so the quotient is the column and the remainder
        // the row. With a segment height of 10, index 153 is column 15, row 3, and its first tile
        // is (240, 48).
        std::int64_t tx = static_cast<std::int64_t>(index / segmentHeight) * SEGMENT_TILES;
        const std::int64_t ty = static_cast<std::int64_t>(index % segmentHeight) * SEGMENT_TILES;
        // Segments across the seam are drawn on the camera's side of it.
        if (cx + static_cast<float>(m_realmSize->halfWidth) < static_cast<float>(16 * tx)) {
            // With a realm 4096 wide, halfWidth 2048 and the camera at x 100, a segment at tile
            // 240 starts at 3840, beyond 2148. It moves back by 256 tiles to -16, just left of the
            // camera's own segments.
            tx -= realmTiles;
        } else if (cx - static_cast<float>(m_realmSize->halfWidth) > static_cast<float>(16 * tx)) {
            tx += realmTiles;
        }
        for (int x = 0; x < SEGMENT_TILES; ++x) {
            for (int y = 0; y < SEGMENT_TILES; ++y) {
                const LightTile& tile = segment.getTile(x, y);
                const std::int64_t wx = tx + x;
                const std::int64_t wy = ty + y;
                // A tile in one piece needs a single 16-pixel quad. Its level sets how much colour
                // shows over the black clear: 64 gives 1 - 0.4992 = 0.5008, about half. A dark
                // tile is left out because the clear has already made it black.
                if (!tile.hasSubtiles()) {
                    if (tile.level == LIGHT_DARK) {
                        continue;
                    }
                    const float alpha = 1.0f - static_cast<float>(tile.level) * 0.0078f;
                    quad(static_cast<float>(16 * wx), static_cast<float>((rows - wy - 1) * 16), 16.0f, tile.red,
                         tile.green, tile.blue, alpha);
                    continue;
                }
                for (int qx = 0; qx < 2; ++qx) {
                    for (int qy = 0; qy < 2; ++qy) {
                        // With edge 32, level 0 becomes 32, level 64 becomes 64 + 20.7 = 84, and
                        // level 120 becomes 130, which is skipped as dark. The extra darkness
                        // shrinks as the level rises, and it is for display only: the stored level
                        // stays as it is.
                        const LightSubtile& quarter = tile.subtiles[qy * 2 + qx];
                        // Quarters of a wall against solid ground are drawn darker.
                        const int level = static_cast<int>(
                            static_cast<float>(quarter.level) +
                            static_cast<float>(quarter.edge) * (1.0f - 0.0055f * static_cast<float>(quarter.level)));
                        if (level >= LIGHT_DARK) {
                            continue;
                        }
                        const float alpha = 1.0f - static_cast<float>(level) * 0.0078f;
                        quad(static_cast<float>(16 * wx + 8 * qx),
                             static_cast<float>((2 * rows - 2 * wy) * 8 - 8 - 8 * qy), 8.0f, quarter.red,
                             quarter.green, quarter.blue, alpha);
                    }
                }
            }
        }
    }
    // The texture already shows these quads: the software renderer's fill is the cost.
    const sf::Vector2f size(width, height);
    // Returning here leaves m_paintCount unchanged, which is how compose learns that the lighting
    // texture still has the same contents. The size is compared too, since equal quads under
    // another view size land elsewhere in the texture.
    if (RenderSystem::hasFrameSavings() && m_painted && size == m_paintedSize &&
        sameVertices(m_vertices.data(), m_vertices.size(), m_paintedVertices)) {
        return;
    }
    m_paintedVertices = m_vertices;
    m_paintedSize = size;
    m_painted = true;
    ++m_paintCount;
    sf::View frame(sf::FloatRect(0.0f, 0.0f, width, height));
    // A viewport is given in fractions of the target, measured from its top, so this one rests on
    // the bottom edge. A view 600 high on a texture 750 high starts at 0.2 and takes 0.8, the
    // lowest 600 rows, which keeps one view unit per pixel.
    frame.setViewport(sf::FloatRect(0.0f, 1.0f - static_cast<float>(viewHeight) / static_cast<float>(textureSize.y),
                                    static_cast<float>(viewWidth) / static_cast<float>(textureSize.x),
                                    static_cast<float>(viewHeight) / static_cast<float>(textureSize.y)));
    m_texture->setView(frame);
    m_texture->clear(sf::Color(0, 0, 0, 255));
    if (!m_vertices.empty()) {
        // Over the opaque black clear, a quad's colour lands multiplied by its alpha, so a higher
        // level fades towards black.
        const sf::BlendMode blend(sf::BlendMode::SrcAlpha, sf::BlendMode::OneMinusSrcAlpha, sf::BlendMode::Add);
        m_texture->draw(m_vertices.data(), m_vertices.size(), sf::Quads, sf::RenderStates(blend));
    }
    // An SFML render texture has to be displayed before its texture can be relied on to show what
    // was drawn; compose samples it next.
    m_texture->display();
}

void LightHandler::compose(const boost::shared_ptr<sf::RenderTarget>& target, float left, float top)
{
    // A window gets the lighting texture painted but nothing composed over it.
    auto texture = boost::dynamic_pointer_cast<sf::RenderTexture>(target);
    // Without a program the texture itself would be drawn over the scene.
    if (!texture || !isShaderLoaded()) {
        return;
    }
    texture->display();
    boost::shared_ptr<sf::RenderTexture> background = m_renderSystem ? m_renderSystem->getBackgroundTexture() : nullptr;
    const std::uint64_t backgroundVersion = m_renderSystem ? m_renderSystem->getBackgroundVersion() : 0;
    const sf::Vector2f at(left, top);
    // The program's other inputs as last composed: the scene is read to see whether it is
    // the same too, and then the kept result is copied back instead of composed again. A
    // frame whose view moved changed them, and reads nothing.
    const bool otherInputsKept = RenderSystem::hasFrameSavings() && m_lit && m_lit->getSize() == texture->getSize() &&
                                 m_composedPaint == m_paintCount && m_composedBackground == backgroundVersion &&
                                 m_composedAt == at;
    // Reuse starts with the third equal frame: the first composes and records its inputs, the
    // second reads the scene and keeps the composed result, the third finds the scene equal and
    // copies that result. If the copy fails, the frame is composed as usual. The && keeps the
    // pixel read from running once another input differs.
    const bool sceneRead = otherInputsKept && readPixels(*texture, m_scene);
    if (sceneRead && m_hasComposed && m_scene == m_composedScene && copyPixels(*m_lit, texture->getTexture())) {
        // Opacity is worked out at the first reuse and remembered until the next composition.
        // m_scene can serve as scratch space here, because the scene to compare against stays in
        // m_composedScene.
        if (!m_knowsOpacity) {
            m_opaque = readPixels(*m_lit, m_scene) && everyPixelOpaque(m_scene);
            m_knowsOpacity = true;
        }
        m_covered = m_opaque;
        return;
    }
    m_shader->setUniform("lightTexture", m_texture->getTexture());
    m_shader->setUniform("targetTexture", texture->getTexture());
    if (background) {
        background->display();
        m_shader->setUniform("backgroundTexture", background->getTexture());
    }
    const sf::Vector2u size = m_texture->getSize();
    // Four pixels expressed in texture coordinates: for a texture of 800 by 600 this is about
    // (0.005, 0.0067).
    m_shader->setUniform("tileSize", sf::Glsl::Vec2(4.0f / static_cast<float>(size.x), 4.0f / static_cast<float>(size.y)));
    sf::Sprite sprite(m_texture->getTexture());
    sprite.setPosition(left, top);
    target->draw(sprite, sf::RenderStates(m_shader.get()));
    // Recorded even when the result is not kept, so that the next equal frame passes the test of
    // the other inputs and goes on to read the scene.
    m_composedPaint = m_paintCount;
    m_composedBackground = backgroundVersion;
    m_composedAt = at;
    m_hasComposed = sceneRead && copyPixels(*texture, m_lit->getTexture());
    m_knowsOpacity = false;
    if (m_hasComposed) {
        // The swap passes the pixels on without copying them and leaves the older buffer for the
        // next read to overwrite.
        m_composedScene.swap(m_scene);
    }
}

// ---- entities and sources ----

void LightHandler::add(const boost::shared_ptr<Entity>& entity)
{
    if (!entity) {
        return;
    }
    // The entity is taken up with the components it has at this moment; a hull or light it gains
    // later is not noticed here.
    m_entities.insert(entity);
    if (entity->has("hull")) {
        if (auto hull = boost::dynamic_pointer_cast<HullComponent>(entity->get("hull"))) {
            m_hulls[entity] = hull;
            m_hullSpatial->add(entity);
        }
    }
    if (entity->has("light")) {
        if (auto light = boost::dynamic_pointer_cast<LightComponent>(entity->get("light"))) {
            // The source gets its world position before it is registered, so the spatial index
            // does not receive it at an old place.
            light->source->setPosition(light->center + entity->getPosition());
            add(light->source);
        }
    }
}

void LightHandler::remove(const boost::shared_ptr<Entity>& entity)
{
    if (!entity) {
        return;
    }
    // Hull and light are found through the entity's components, so this must run while the entity
    // still has them. If a component is taken away first, its hull entry or source stays
    // registered.
    m_entities.erase(entity);
    if (entity->has("hull")) {
        m_hulls.erase(entity);
        m_hullSpatial->remove(entity);
    }
    if (entity->has("light")) {
        if (auto light = boost::dynamic_pointer_cast<LightComponent>(entity->get("light"))) {
            remove(light->source);
        }
    }
}

void LightHandler::add(const boost::shared_ptr<LightSource>& source)
{
    if (source) {
        m_lightSpatial->add(source);
        m_computed = false;
    }
}

void LightHandler::remove(const boost::shared_ptr<LightSource>& source)
{
    m_lightSpatial->remove(source);
    m_computed = false;
    // m_visibleSources is rebuilt only by updateSources; until then it would go on holding the
    // removed source.
    auto found = std::find(m_visibleSources.begin(), m_visibleSources.end(), source);
    if (found != m_visibleSources.end()) {
        m_visibleSources.erase(found);
    }
}

boost::shared_ptr<LightSource> LightHandler::getCellSource(Cell::Type type) const
{
    // A lookup with find leaves the map unchanged, where operator[] would add an empty entry for a
    // type without light. Callers test the result for null.
    auto found = m_cellSources.find(type);
    return found == m_cellSources.end() ? boost::shared_ptr<LightSource>() : found->second;
}

// ---- ambient records ----

bool LightHandler::isLoaded(std::uint32_t index) const
{
    boost::shared_ptr<TileLayer> ground = m_ground.lock();
    return ground && ground->tiles.find(index) != nullptr;
}

void LightHandler::setAmbient(std::uint8_t level, const sf::Color&)
{
    // The early return spares a full rebuild when the same level is set again. Otherwise all
    // ambient records go, since their levels and colours were spread from the old value, and the
    // next render builds those in view. Source records can stay: they take only opacities from the
    // ambient ones, and those do not depend on the level.
    if (level == m_ambient) {
        return;
    }
    m_ambient = level;
    m_ambientSegments.clear();
    m_computed = false;
}

void LightHandler::onTileChanged(const TilePosition& position, std::uint32_t before, std::uint32_t after)
{
    m_computed = false;
    // Only a tile that fills or leaves an empty place changes what light passes.
    if ((before == 0) == (after == 0) || !m_enabled || m_ambientSegments.count(position.segment) == 0) {
        return;
    }
    // Changing tile 3 into tile 7 stops above, while 0 into 5 gets here. All records are dropped
    // and not just this segment's, because light that passed through the tile may have spread into
    // its neighbours.
    m_ambientSegments.clear();
    const TileVector tile = position.getWorld();
    const Rect area(static_cast<float>(tile.x * 16), static_cast<float>(tile.y * 16), 16.0f, 16.0f);
    // The index narrows the choice to sources near the tile, and the segment test keeps those
    // whose light actually has a record there. Marking is enough: the next updateSources computes
    // them again.
    for (const boost::shared_ptr<LightSource>& source : m_lightSpatial->getInRect(area)) {
        if (source->getSegments().count(position.segment) > 0) {
            source->invalidate();
        }
    }
}

void LightHandler::onWallTileChanged(const TilePosition& position, std::uint32_t before, std::uint32_t after)
{
    // A wall change counts only where the ground place is empty; it then takes the same path as a
    // ground change.
    boost::shared_ptr<TileLayer> ground = m_ground.lock();
    if (ground && ground->isEmpty(position)) {
        onTileChanged(position, before, after);
    }
}

void LightHandler::buildSegment(std::uint32_t index)
{
    // Lays down opacities, edge darkening and the ambient starting levels, but spreads nothing. A
    // caller has to run seedSegment on the record afterwards.
    LightTileSegment& segment = m_ambientSegments[index];
    segment = LightTileSegment(index);
    boost::shared_ptr<TileLayer> ground = m_ground.lock();
    const TileSegment* groundTiles = ground ? ground->tiles.find(index) : nullptr;
    // Without ground tiles the record keeps its default values, but it exists, so updateSegments
    // finds it next time and does not build it again.
    if (groundTiles == nullptr || m_realmSize->segmentHeight <= 0) {
        return;
    }
    boost::shared_ptr<TileLayer> wall = m_wall.lock();
    const TileSegment* wallTiles = wall ? wall->tiles.find(index) : nullptr;
    // Turns the level into a colour strength: 0 gives 1, 64 gives 0.5 and 128 gives 0.
    const float f = static_cast<float>(128 - static_cast<int>(m_ambient)) * 0.0078125f;
    const std::int64_t top = static_cast<std::int64_t>(index % static_cast<std::uint32_t>(m_realmSize->segmentHeight)) *
                             SEGMENT_TILES;
    const std::int64_t groundLevel = m_layers->getGroundLevel();
    const int groundType = static_cast<int>(LayerType::Ground);
    const int wallType = static_cast<int>(LayerType::Wall);

    // Whether the ground beside the tile blocks light; outside the world nothing does.
    auto solid = [&](int x, int y, int dx, int dy) {
        // A neighbour inside the segment is read from the tile array at hand. Only places on the
        // border need the slower way through getNeighbor and a lookup in the layer.
        const int nx = x + dx;
        const int ny = y + dy;
        if (nx >= 0 && nx < SEGMENT_TILES && ny >= 0 && ny < SEGMENT_TILES) {
            const TileComponent* kind =
                ground->kindAt(*groundTiles, static_cast<std::size_t>(nx), static_cast<std::size_t>(ny));
            return kind != nullptr && kind->getOpacity(groundType) != 0;
        }
        const TilePosition here(index, static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), *m_realmSize);
        return ground->getOpacity(here.getNeighbor(dx, dy)) != 0;
    };

    for (int x = 0; x < SEGMENT_TILES; ++x) {
        for (int y = 0; y < SEGMENT_TILES; ++y) {
            LightTile& light = segment.getTile(x, y);
            const TileComponent* groundKind =
                ground->kindAt(*groundTiles, static_cast<std::size_t>(x), static_cast<std::size_t>(y));
            const TileComponent* wallKind =
                wallTiles ? wall->kindAt(*wallTiles, static_cast<std::size_t>(x), static_cast<std::size_t>(y)) : nullptr;
            const std::uint8_t groundOpacity = groundKind ? groundKind->getOpacity(groundType) : 0;
            const std::uint8_t wallOpacity = wallKind ? wallKind->getOpacity(wallType) : 0;
            // Rows count downwards, so the open sky is where the row is less than the ground
            // level. The same empty tile at or below that level gets m_emptyOpacity instead.
            if (top + y < groundLevel && groundOpacity == 0 && wallOpacity == 0) {
                // Open air: a seed of the ambient light.
                light.red = m_ambientColor.x * f;
                light.green = m_ambientColor.y * f;
                light.blue = m_ambientColor.z * f;
            } else {
                if (groundKind) {
                    light.opacity = groundOpacity;
                    // Opaque ground hides the wall behind it, so wall opacity and edges are left
                    // out, and the continue also passes over the ambient level at the end of the
                    // loop.
                    if (groundOpacity != 0) {
                        continue;
                    }
                }
                if (!wallKind) {
                    light.opacity = m_emptyOpacity;
                } else {
                    light.opacity = wallOpacity;
                    // Marks the two quarters that touch the solid neighbour. Left is asked before
                    // right and above before below, and the first hit wins, so a wall tile with
                    // solid ground on both sides is darkened on its left half.
                    if (solid(x, y, -1, 0)) {
                        light.getSubtile(0, 0).edge = 32;
                        light.getSubtile(0, 1).edge = 32;
                    } else if (solid(x, y, 1, 0)) {
                        light.getSubtile(1, 0).edge = 32;
                        light.getSubtile(1, 1).edge = 32;
                    }
                    if (solid(x, y, 0, -1)) {
                        light.getSubtile(0, 0).edge = 32;
                        light.getSubtile(1, 0).edge = 32;
                    } else if (solid(x, y, 0, 1)) {
                        light.getSubtile(0, 1).edge = 32;
                        light.getSubtile(1, 1).edge = 32;
                    }
                }
            }
            // seedSegment recognises its starting tiles by this level.
            if (light.opacity == 0) {
                light.level = m_ambient;
            }
        }
    }
}

void LightHandler::updateSegments()
{
    m_visibleSegments.clear();
    m_newSegments.clear();
    const Rect view = viewRect();
    const std::int64_t segmentHeight = m_realmSize->segmentHeight;
    const std::int64_t segmentCount = m_realmSize->segmentCount;
    if (segmentHeight > 0 && segmentCount > 0 && std::isfinite(view.left) && std::isfinite(view.top) &&
        std::isfinite(view.width) && std::isfinite(view.height)) {
        // Far outside the realm no column is near it: keep the products in range.
        const std::int64_t far = std::int64_t(1) << 40;
        std::int64_t c0 =
            std::clamp<std::int64_t>(detail::truncateTo<std::int64_t>(view.left / 256.0f - 1.0f), -far, far);
        // Truncation rounds towards zero, so a negative edge needs one column more to start early
        // enough: a left edge of 300 gives 0, while -300 gives -2 and then -3.
        if (view.left < 0) {
            --c0;
        }
        // A view wider or taller than the realm sees it whole: a camera zoomed out without
        // bound must not walk columns without bound. A flipped view's negative size is bounded
        // too, so the sums below stay in range.
        const std::int64_t columns = std::clamp<std::int64_t>(
            detail::truncateTo<std::int64_t>(view.width / 256.0f + 2.0f), -1, m_realmSize->segmentWidth + 2);
        const std::int64_t rows =
            std::clamp<std::int64_t>(detail::truncateTo<std::int64_t>(view.height / 256.0f + 2.0f), -1, segmentHeight + 2);
        const std::int64_t r0 =
            std::clamp<std::int64_t>(detail::truncateTo<std::int64_t>(view.top / 256.0f - 1.0f), 0, segmentHeight);
        if (c0 > -far && c0 < far) {
            for (std::int64_t c = c0; c <= c0 + columns; ++c) {
                for (std::int64_t r = r0; r <= r0 + rows; ++r) {
                    // Columns wrap around the realm, at most once. With a segment height of 10 and
                    // 160 segments, column -1 and row 3 give -7, which becomes 153: column 15, row
                    // 3. An index still outside after one turn is skipped.
                    std::int64_t index = c * segmentHeight + r;
                    if (index < 0) {
                        index += segmentCount;
                    } else if (index >= segmentCount) {
                        index -= segmentCount;
                    }
                    if (index < 0 || index >= segmentCount) {
                        continue;
                    }
                    const auto segment = static_cast<std::uint32_t>(index);
                    m_visibleSegments.push_back(segment);
                    auto found = m_ambientSegments.find(segment);
                    if (found != m_ambientSegments.end()) {
                        found->second.see();
                    } else {
                        // Built now but seeded only after the loop. The ambient fill enters
                        // existing records only, so all new ones must be there before light starts
                        // to flow between them.
                        buildSegment(segment);
                        m_newSegments.push_back(segment);
                    }
                }
            }
        }
    }
    for (std::uint32_t index : m_newSegments) {
        auto found = m_ambientSegments.find(index);
        if (found != m_ambientSegments.end()) {
            seedSegment(found->second);
        }
    }
    for (auto it = m_ambientSegments.begin(); it != m_ambientSegments.end();) {
        // Records outlive the view for a while, so a camera that moves back finds them ready.
        // Those built for a source outside the view age out here too.
        if (it->second.getUnseenMilliseconds() >= EVICTION_MILLISECONDS) {
            it = m_ambientSegments.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- propagation ----

void LightHandler::seedSegment(const LightTileSegment& segment)
{
    const std::uint32_t index = segment.index;
    for (int x = 0; x < SEGMENT_TILES; ++x) {
        for (int y = 0; y < SEGMENT_TILES; ++y) {
            // Tiles at the ambient level are the places the light starts from; the four nodes for
            // each are its quarters, every one with the direction of its own corner.
            if (segment.getTile(x, y).level != m_ambient) {
                continue;
            }
            // Each corner spreads outwards into its own quadrant.
            m_ambientQueue.push(makeNode(index, x, y, 0, 0, 0));
            m_ambientQueue.push(makeNode(index, x, y, 1, 0, 2));
            m_ambientQueue.push(makeNode(index, x, y, 1, 1, 4));
            m_ambientQueue.push(makeNode(index, x, y, 0, 1, 6));
        }
    }
    const std::int64_t height = m_realmSize->segmentHeight;
    const std::int64_t count = m_realmSize->segmentCount;
    if (height > 0 && count > 0) {
        const std::int64_t here = index;
        // The top segment of a column has nothing above it: with a height of 10, index 20 minus 1
        // is 19, the bottom of the column before. The test below it does the same for the lower
        // end. The neighbour's touching row of quarters is number 31 above and number 0 below.
        if (here % height != 0) {
            seedBorder(m_ambientQueue, static_cast<std::uint32_t>(here - 1), 0, 31, 32, 32);
        }
        if ((here + 1) % height != 0) {
            seedBorder(m_ambientQueue, static_cast<std::uint32_t>(here + 1), 0, 0, 32, 1);
        }
        // Left and right neighbours exist for every segment, because the realm wraps: with height
        // 10 and 160 segments, index 3 has 3 - 10 + 160 = 153 on its left.
        std::int64_t left = here - height;
        if (left < 0) {
            left += count;
        }
        seedBorder(m_ambientQueue, static_cast<std::uint32_t>(left), 31, 0, 32, 32);
        std::int64_t right = here + height;
        if (right >= count) {
            right -= count;
        }
        seedBorder(m_ambientQueue, static_cast<std::uint32_t>(right), 0, 0, 1, 32);
    }
    propagate(m_ambientQueue, m_ambientSegments, false, 0);
}

void LightHandler::seedBorder(LightQueue& queue, std::uint32_t index, int x0, int y0, int x1, int y1)
{
    // Light that spread through a neighbour before this record existed could not enter it, so it
    // is queued again from the shared edge. A neighbour without a record has no light to give.
    auto found = m_ambientSegments.find(index);
    if (found == m_ambientSegments.end()) {
        return;
    }
    const LightTileSegment& segment = found->second;
    for (int sx = x0; sx < x1; ++sx) {
        for (int sy = y0; sy < y1; ++sy) {
            // Quarters run from 0 to 31 across a segment: 31 is tile 15, quarter 1. Dark ones are
            // left out, as they cannot brighten a neighbour.
            if (segment.getTile(sx / 2, sy / 2).getLevel(sx % 2, sy % 2) != LIGHT_DARK) {
                queue.push(makeNode(index, sx / 2, sy / 2, sx % 2, sy % 2, 8));
            }
        }
    }
}

void LightHandler::propagate(LightQueue& queue, Segments& segments, bool build, std::uint8_t extra)
{
    if (queue.empty()) {
        return;
    }
    // Held for the whole run: building records reads it.
    const boost::shared_ptr<TileLayer> ground = m_ground.lock();
    // Nodes from one segment tend to follow each other, so its record is kept between rounds. The
    // pointer stays in use while buildSourceSegment inserts into the same map, so Segments must be
    // a container whose entries do not move on insertion.
    LightTileSegment* current = nullptr;
    std::uint32_t currentIndex = 0;
    while (!queue.empty()) {
        const LightNode node = queue.front();
        if (current == nullptr || node.segment != currentIndex) {
            auto found = segments.find(node.segment);
            current = found == segments.end() ? nullptr : &found->second;
            currentIndex = node.segment;
        }
        if (current == nullptr || node.direction >= m_neighbors.size()) {
            queue.pop();
            continue;
        }
        // Read when the node is taken out and not when it was queued, so a place brightened again
        // in the meantime passes on its latest level.
        const int level = current->getTile(node.tileX, node.tileY).getLevel(node.subX, node.subY);
        for (const LightNeighbor& neighbor : m_neighbors[node.direction]) {
            LightNode next = node;
            if (!next.step(neighbor, *m_realmSize)) {
                continue;
            }
            LightTileSegment* into = current;
            // A source's fill (build set) makes the records it needs as it goes, though only where
            // ground tiles are loaded. The ambient fill stops at the edge of the records it finds.
            if (next.segment != node.segment) {
                auto found = segments.find(next.segment);
                if (found != segments.end()) {
                    into = &found->second;
                } else if (build && ground && ground->tiles.find(next.segment) != nullptr) {
                    into = &buildSourceSegment(segments, next.segment);
                } else {
                    continue;
                }
            }
            LightTile& tile = into->getTile(next.tileX, next.tileY);
            const int old = tile.getLevel(next.subX, next.subY);
            // The tile being entered sets the price. From level 10 into opacity 8 with extra 2 at
            // cost 1.5 the sum is 10 * 1.5 + 10 = 25.
            const float sum = static_cast<float>(tile.opacity + extra) * neighbor.cost + static_cast<float>(level);
            const int lowered = std::min(static_cast<int>(sum), static_cast<int>(LIGHT_DARK));
            // Only a strictly brighter result is stored and queued. As each push lowers a stored
            // byte, the queue must run empty, and capping at LIGHT_DARK keeps spent light from
            // being passed on.
            if (lowered >= old) {
                continue;
            }
            LightSubtile& quarter = tile.getSubtile(next.subX, next.subY);
            quarter.level = static_cast<std::uint8_t>(lowered);
            // Ambient light is coloured here by its strength: level 32 gives 96 / 128 = 0.75.
            // Source records hold levels alone, and composeLight adds their tint.
            if (!build) {
                const float strength = static_cast<float>(LIGHT_DARK - lowered) * 0.0078125f;
                quarter.red = m_ambientColor.x * strength;
                quarter.green = m_ambientColor.y * strength;
                quarter.blue = m_ambientColor.z * strength;
            }
            queue.push(next);
        }
        queue.pop();
    }
}

LightTileSegment& LightHandler::buildSourceSegment(Segments& segments, std::uint32_t index)
{
    LightTileSegment& record = segments[index];
    record = LightTileSegment(index);
    // The opacities come from the ambient record, which is built and spread first if missing. That
    // nested fill runs on m_ambientQueue while the source's own nodes wait in m_sourceQueue. It
    // never builds source records, so the nesting ends there. segments must not be
    // m_ambientSegments itself.
    auto ambient = m_ambientSegments.find(index);
    if (ambient == m_ambientSegments.end()) {
        buildSegment(index);
        ambient = m_ambientSegments.find(index);
        seedSegment(ambient->second);
    }
    // Open air and clear tiles cost a source's light what an empty tile costs.
    for (std::size_t i = 0; i < record.tiles.size(); ++i) {
        const std::uint8_t opacity = ambient->second.tiles[i].opacity;
        record.tiles[i].opacity = opacity == 0 ? m_emptyOpacity : opacity;
    }
    return record;
}

void LightHandler::computeSource(const boost::shared_ptr<LightSource>& source)
{
    // Old records are dropped first, so a source that moved or shrank leaves no light behind; with
    // size 0 or a position that is not finite it ends up with none.
    Segments& segments = source->getSegments();
    segments.clear();
    boost::shared_ptr<TileLayer> ground = m_ground.lock();
    const Vector position = source->getPosition();
    if (ground && std::isfinite(position.x) && std::isfinite(position.y) && m_realmSize->subtileWidth > 0) {
        // Seeds repeat every realm width and find no tile above or below the realm, so
        // only the seeds inside it are visited: a huge size costs one realm at most.
        const std::uint64_t size = source->getSize();
        const std::uint64_t columns = std::min<std::uint64_t>(size, static_cast<std::uint64_t>(m_realmSize->subtileWidth));
        // Row j lies at position.y + 8 * j. With y -800 and a realm 1600 high, rows start at (-16
        // + 800) / 8 = 98 and end before 2400 / 8 + 1 = 301, further limited by the size. The
        // small margin leaves the exact border to getTilePosition.
        const double firstRow = std::floor((-16.0 - static_cast<double>(position.y)) / 8.0);
        const double endRow = std::ceil((static_cast<double>(m_realmSize->height) - position.y) / 8.0) + 1.0;
        // The cap at 1e18 comes before the cast, because converting a double beyond the integer's
        // range is undefined.
        const std::uint64_t rowStart = firstRow <= 0.0 ? 0 : static_cast<std::uint64_t>(std::min(firstRow, 1e18));
        const std::uint64_t rowEnd =
            endRow <= 0.0 ? 0 : std::min<std::uint64_t>(size, static_cast<std::uint64_t>(std::min(endRow, 1e18)));
        for (std::uint64_t i = 0; i < columns; ++i) {
            for (std::uint64_t j = rowStart; j < rowEnd; ++j) {
                // Seeds form a square that grows right and down from the position: size 3 at (100,
                // 40) covers x 100, 108, 116 and y 40, 48, 56.
                const Vector point(position.x + static_cast<float>(8 * i), position.y + static_cast<float>(8 * j));
                const TilePosition tile = ground->getTilePosition(point);
                if (!tile.isValid || ground->tiles.find(tile.segment) == nullptr) {
                    continue;
                }
                auto found = segments.find(tile.segment);
                LightTileSegment& record =
                    found != segments.end() ? found->second : buildSourceSegment(segments, tile.segment);
                const int subX = quarterOf(point.x);
                const int subY = quarterOf(point.y);
                record.getTile(tile.x, tile.y).getSubtile(subX, subY).level = source->getIntensity();
                m_sourceQueue.push(makeNode(tile.segment, tile.x, tile.y, subX, subY, 8));
            }
        }
        propagate(m_sourceQueue, segments, true, 0);
    }
    // Runs on every path, also without seeds, so the bounds match the records just made.
    source->updateBounds(*m_realmSize);
}

void LightHandler::updateCellLight(Cell::Type type)
{
    boost::shared_ptr<LightSource> source = getCellSource(type);
    if (!source) {
        return;
    }
    source->invalidate();
    boost::shared_ptr<AutomataManager> automata = m_automata.lock();
    boost::shared_ptr<TileLayer> ground = m_ground.lock();
    const Rect view = viewRect();
    if (!automata || !ground || !std::isfinite(view.left) || !std::isfinite(view.top) ||
        !std::isfinite(view.width) || !std::isfinite(view.height)) {
        // With no cells to read, the bounds are still brought up to date, and the source adds
        // nothing this frame.
        source->updateBounds(*m_realmSize);
        return;
    }
    // From 32 cells before the view to 32 cells past it, so that lava just outside any
    // edge still lights into the view.
    const SubtileRect area(detail::truncateTo<int>(std::floor(view.left) / 8.0f) - 32,
                           detail::truncateTo<int>(std::floor(view.top) / 8.0f) - 32,
                           detail::truncateTo<int>(std::ceil(view.width) / 8.0f) + 64,
                           detail::truncateTo<int>(std::ceil(view.height) / 8.0f) + 64);
    m_cellNodes.clear();
    automata->getRoot()->getBottomNodes(area, m_cellNodes, m_realmSize->subtileWidth);
    Segments& segments = source->getSegments();
    for (const boost::shared_ptr<CellNode>& node : m_cellNodes) {
        for (std::uint32_t j = 0; j < node->size; ++j) {
            for (std::uint32_t i = 0; i < node->size; ++i) {
                const CellPtr& cell = node->slot(i, j);
                if (!cell || cell->getType() != type) {
                    continue;
                }
                const std::int64_t cx = static_cast<std::int64_t>(node->x) + i;
                const std::int64_t cy = static_cast<std::int64_t>(node->y) + j;
                const TilePosition tile =
                    ground->getTilePosition(Vector(static_cast<float>(cx * 8), static_cast<float>(cy * 8)));
                if (!tile.isValid || ground->tiles.find(tile.segment) == nullptr) {
                    continue;
                }
                auto found = segments.find(tile.segment);
                LightTileSegment& record =
                    found != segments.end() ? found->second : buildSourceSegment(segments, tile.segment);
                // Fuller cells glow brighter, in steps of two units.
                const int level = (static_cast<int>(cell->getMaxQuantity()) - static_cast<int>(cell->getQuantity())) /
                                      2 * 10 +
                                  source->getIntensity();
                // cx and cy count 8-pixel cells, two to a tile, so the remainder picks the
                // quarter.
                const int subX = static_cast<int>(cx % 2);
                const int subY = static_cast<int>(cy % 2);
                // A cell 5 units short of full gets 5 / 2 * 10 = 20 in integer steps, so lava with
                // intensity 64 starts at 84; one unit short still gives 64. At 14 units short it
                // is 134, past dark, and adds no light. The clamp keeps larger gaps from wrapping
                // around in the byte.
                record.getTile(tile.x, tile.y).getSubtile(subX, subY).level =
                    static_cast<std::uint8_t>(std::clamp(level, 0, 255));
                m_sourceQueue.push(makeNode(tile.segment, tile.x, tile.y, subX, subY, 8));
            }
        }
    }
    m_cellNodes.clear();
    // The falloff goes in as extra, so lava light dies out sooner than the tiles' opacity alone
    // would make it.
    propagate(m_sourceQueue, segments, true, source->getFalloff());
    source->updateBounds(*m_realmSize);
}

bool LightHandler::updateSources()
{
    // Invalid sources are gathered first, because the loop after this removes and adds entries in
    // the index being walked here.
    m_invalid.clear();
    for (const boost::shared_ptr<LightSource>& source : m_lightSpatial->getLights()) {
        if (!source->isValid()) {
            m_invalid.push_back(source);
        }
    }
    bool changed = !m_invalid.empty();
    for (const boost::shared_ptr<LightSource>& source : m_invalid) {
        // computeSource changes the bounds, so the source is out of the index meanwhile and comes
        // back with the new ones. Sources outside the view are computed as well: only their new
        // bounds tell whether they reach into it.
        m_lightSpatial->remove(source);
        computeSource(source);
        m_lightSpatial->add(source);
        source->setValid(true);
    }
    m_invalid.clear();
    updateCellLight(Cell::LAVA);
    // Asked only now, when all bounds are current.
    m_visibleSources.clear();
    for (const boost::shared_ptr<LightSource>& source : m_lightSpatial->getInRect(viewRect())) {
        m_visibleSources.push_back(source);
    }
    boost::shared_ptr<LightSource> lava = getCellSource(Cell::LAVA);
    if (lava && !lava->getSegments().empty()) {
        m_visibleSources.push_back(lava);
        // The cells are read anew each frame; whether they moved is not known.
        changed = true;
    }
    return changed;
}

void LightHandler::composeLight()
{
    // Only the visible records are drawn, so only they are composed.
    for (auto it = m_lightSegments.begin(); it != m_lightSegments.end();) {
        // Records that left the view go first; paint skips an index it does not find.
        if (std::find(m_visibleSegments.begin(), m_visibleSegments.end(), it->first) == m_visibleSegments.end()) {
            it = m_lightSegments.erase(it);
        } else {
            ++it;
        }
    }
    for (std::uint32_t index : m_visibleSegments) {
        auto ambient = m_ambientSegments.find(index);
        if (ambient == m_ambientSegments.end()) {
            m_lightSegments.erase(index);
        } else {
            // A fresh copy each time: the tints below add to it, so working on the ambient record
            // itself would pile them up from one composition to the next.
            m_lightSegments[index] = ambient->second;
        }
    }
    for (const boost::shared_ptr<LightSource>& source : m_visibleSources) {
        const Vector3& tint = source->getNormalizedColor();
        const int intensity = source->getIntensity();
        const float brightness = source->getBrightness();
        for (const auto& [index, field] : source->getSegments()) {
            auto found = m_lightSegments.find(index);
            // A source may reach beyond the view; its records there have no counterpart and are
            // left out.
            if (found == m_lightSegments.end()) {
                continue;
            }
            LightTileSegment& light = found->second;
            for (int x = 0; x < SEGMENT_TILES; ++x) {
                for (int y = 0; y < SEGMENT_TILES; ++y) {
                    const LightTile& lit = field.getTile(x, y);
                    // A tile the source's light never reached has no quarters, so it has nothing
                    // to add.
                    if (!lit.hasSubtiles()) {
                        continue;
                    }
                    LightTile& tile = light.getTile(x, y);
                    for (int qx = 0; qx < 2; ++qx) {
                        for (int qy = 0; qy < 2; ++qy) {
                            // A place already at full brightness takes neither level nor tint. The
                            // test comes before getSubtile, which is the call that asks for a
                            // separate quarter.
                            if (tile.getLevel(qx, qy) == 0) {
                                continue;
                            }
                            LightSubtile& quarter = tile.getSubtile(qx, qy);
                            const int level = lit.getLevel(qx, qy);
                            if (level >= LIGHT_DARK) {
                                continue;
                            }
                            // The tint depends on how dark the place already was.
                            const float d = static_cast<float>(std::max((quarter.level - intensity) / 8, 10));
                            // The division is by whole numbers and d is at least 10. At brightness
                            // 50 and intensity 0, a quarter at level 128 gives d = 16 and k = 50 /
                            // 256, about 0.2, while level 64 gives 8, raised to 10, and k = 0.5.
                            const float k = brightness / (d * d);
                            quarter.red += k * tint.x;
                            quarter.green += k * tint.y;
                            quarter.blue += k * tint.z;
                            // Tints add up, but levels do not: the brighter of the two wins. A
                            // later source then sees the lowered level, so the order of the
                            // sources can affect their tints.
                            if (level < quarter.level) {
                                quarter.level = static_cast<std::uint8_t>(level);
                            }
                        }
                    }
                }
            }
        }
    }
}

// ---- script face ----

namespace {

// LightHandler::add and remove are overloaded, and def() needs one exact function. These four
// wrappers give each overload its own name, while Python sees just add and remove and picks by
// argument type.
void addEntity(LightHandler& handler, const boost::shared_ptr<Entity>& entity)
{
    handler.add(entity);
}

void removeEntity(LightHandler& handler, const boost::shared_ptr<Entity>& entity)
{
    handler.remove(entity);
}

void addLight(LightHandler& handler, const boost::shared_ptr<LightSource>& source)
{
    handler.add(source);
}

void removeLight(LightHandler& handler, const boost::shared_ptr<LightSource>& source)
{
    handler.remove(source);
}

}  // namespace

void exportLightHandler()
{
    using bp::arg;
    // Scripts cannot construct a handler, only use one they are given, and noncopyable keeps the
    // binding from needing a copy constructor.
    bp::class_<LightHandler, boost::shared_ptr<LightHandler>, bp::bases<Renderable>, boost::noncopyable>(
        "LightHandler", "The lighting of one realm.", bp::no_init)
        .def("add", &addEntity, (arg("self"), arg("entity")), "Takes up the entity's light and hull.")
        .def("add", &addLight, (arg("self"), arg("light")), "Registers a light source with the realm.")
        .def("remove", &removeEntity, (arg("self"), arg("entity")), "Drops the entity's light and hull.")
        .def("remove", &removeLight, (arg("self"), arg("light")), "Unregisters a light source.")
        .def("toggleLighting", &LightHandler::toggleLighting, "Switches lighting on or off; on the host only.")
        .def("setAmbient", &LightHandler::setAmbient, (arg("self"), arg("value"), arg("color")),
             "Sets the ambient level, 0 brightest to 128 dark; the colour is not used.")
        .def("handleResize", &LightHandler::handleResize, (arg("self"), arg("width"), arg("height")),
             "Recreates the lighting texture at the size.");
}

}  // namespace vd
