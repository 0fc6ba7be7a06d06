#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/signals2/connection.hpp>
#include <boost/weak_ptr.hpp>
#include <SFML/Graphics/Vertex.hpp>

#include "util/AddressLess.h"
#include "util/Map.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec3.h"
#include "vd/physics/LightNode.h"
#include "vd/physics/LightTileSegment.h"
#include "vd/render/Renderable.h"
#include "vd/terrain/Cell.h"

namespace sf {
class Color;
class RenderTexture;
class Shader;
}  // namespace sf

namespace vd {

class AutomataManager;
class CellNode;
class Entity;
class EntitySpatial;
class HullComponent;
class LayerManager;
class LightSource;
class LightSpatial;
class Realm;
class RenderSystem;
class TileLayer;
struct RealmSize;
struct TilePosition;

// A first-in first-out queue of quarters that keeps its storage between runs.
class LightQueue {
public:
    bool empty() const { return m_head == m_nodes.size(); }
    const LightNode& front() const { return m_nodes[m_head]; }
    void push(const LightNode& node) { m_nodes.push_back(node); }
    void pop()
    {
        if (++m_head == m_nodes.size()) {
            m_nodes.clear();
            m_head = 0;
        } else if (m_head >= 4096 && m_head * 2 >= m_nodes.size()) {
            // A long run would otherwise keep every node it ever queued.
            m_nodes.erase(m_nodes.begin(), m_nodes.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
    }

private:
    std::vector<LightNode> m_nodes;
    std::size_t m_head = 0;
};

// The lighting of one realm: ambient light built from the tile layers per segment around
// the view, the fields of the light sources and the glowing liquid cells, composed into
// the final light of the frame and drawn over the world. Without a window it is off: it
// makes no texture and loads no shader.
class LightHandler : public Renderable {
public:
    using Segments = util::Map<std::uint32_t, LightTileSegment>;
    using Hulls = util::Map<boost::shared_ptr<Entity>, boost::shared_ptr<HullComponent>, util::AddressLess>;
    // The ambient records older than this are dropped, in milliseconds.
    static constexpr std::uint64_t EVICTION_MILLISECONDS = 60000;

    LightHandler(const boost::shared_ptr<Realm>& realm, boost::shared_ptr<RenderSystem> render,
                 boost::shared_ptr<LayerManager> layers);
    ~LightHandler() override;

    // Updates the light of the view and draws it; a render texture target also gets the
    // lighting composed over it through the shader.
    void render(boost::shared_ptr<sf::RenderTarget> target) override;
    // When the lit scene was the kept one and every pixel of it is opaque; the lighting
    // program of a mod may leave it translucent.
    bool coversTarget() const override { return m_covered; }

    // The liquid automaton whose lava glows; the realm hands it over once made.
    void setAutomata(const boost::shared_ptr<AutomataManager>& automata) { m_automata = automata; }

    // Takes up or drops the light source and hull of the entity.
    void add(const boost::shared_ptr<Entity>& entity);
    void remove(const boost::shared_ptr<Entity>& entity);
    bool has(const boost::shared_ptr<Entity>& entity) const { return m_entities.count(entity) > 0; }
    void add(const boost::shared_ptr<LightSource>& source);
    void remove(const boost::shared_ptr<LightSource>& source);

    // A new level drops every ambient record; the colour is not used.
    void setAmbient(std::uint8_t level, const sf::Color& color);
    // On the host only.
    void toggleLighting();
    // Recreates the lighting texture; nothing without a window.
    void handleResize(std::uint32_t width, std::uint32_t height);

    // ---- the light computation, in frame order ----
    // The segments around the view: builds and seeds the new ones, drops those unseen for
    // a minute.
    void updateSegments();
    // A fresh ambient record of the segment from its tiles; dark when they are not loaded.
    void buildSegment(std::uint32_t index);
    // Queues the ambient seeds of a freshly built record and the lit borders of its
    // neighbours, and spreads them.
    void seedSegment(const LightTileSegment& segment);
    void seedBorder(LightQueue& queue, std::uint32_t index, int x0, int y0, int x1, int y1);
    // Spreads the queued quarters over the records. With build, records a step needs are
    // made from loaded tiles; without, only existing records are reached and the ambient
    // colour follows the level.
    void propagate(LightQueue& queue, Segments& segments, bool build, std::uint8_t extra);
    // A dark record of a source's field with the ambient record's opacities.
    LightTileSegment& buildSourceSegment(Segments& segments, std::uint32_t index);
    void computeSource(const boost::shared_ptr<LightSource>& source);
    void updateCellLight(Cell::Type type);
    // Recomputes the invalid sources and gathers the visible ones. True when a source was
    // computed anew or glowing cells light the view: the light may then differ.
    bool updateSources();
    // The final light of the visible segments: the ambient record plus every visible
    // source's field.
    void composeLight();

    bool isEnabled() const { return m_enabled; }
    std::uint8_t getAmbient() const { return m_ambient; }
    const Segments& getAmbientSegments() const { return m_ambientSegments; }
    const Segments& getLightSegments() const { return m_lightSegments; }
    const std::vector<std::uint32_t>& getVisibleSegments() const { return m_visibleSegments; }
    const std::vector<boost::shared_ptr<LightSource>>& getVisibleSources() const { return m_visibleSources; }
    const Hulls& getHulls() const { return m_hulls; }
    const boost::shared_ptr<EntitySpatial>& getHullSpatial() const { return m_hullSpatial; }
    const boost::shared_ptr<LightSpatial>& getLightSpatial() const { return m_lightSpatial; }
    boost::shared_ptr<LightSource> getCellSource(Cell::Type type) const;
    // The lighting texture; empty without a window.
    const boost::shared_ptr<sf::RenderTexture>& getTexture() const { return m_texture; }
    bool isShaderLoaded() const;

private:
    void onTileChanged(const TilePosition& position, std::uint32_t before, std::uint32_t after);
    void onWallTileChanged(const TilePosition& position, std::uint32_t before, std::uint32_t after);
    void createTexture(std::uint32_t width, std::uint32_t height);
    void loadShader();
    void paint(float left, float top, float width, float height);
    void compose(const boost::shared_ptr<sf::RenderTarget>& target, float left, float top);
    // Whether the ground layer holds tiles for the segment.
    bool isLoaded(std::uint32_t index) const;
    Rect viewRect() const;

    boost::shared_ptr<LayerManager> m_layers;
    boost::weak_ptr<Realm> m_realm;
    const RealmSize* m_realmSize;
    boost::shared_ptr<RenderSystem> m_renderSystem;
    boost::weak_ptr<TileLayer> m_ground;
    boost::weak_ptr<TileLayer> m_wall;
    boost::weak_ptr<AutomataManager> m_automata;
    bool m_enabled = true;
    Segments m_lightSegments;
    Segments m_ambientSegments;
    std::vector<std::uint32_t> m_visibleSegments;
    std::vector<boost::shared_ptr<LightSource>> m_visibleSources;
    Hulls m_hulls;
    boost::shared_ptr<EntitySpatial> m_hullSpatial;
    boost::shared_ptr<LightSpatial> m_lightSpatial;
    LightNeighbors m_neighbors;
    std::uint8_t m_emptyOpacity = 4;
    std::uint8_t m_ambient = 0;
    Vector3 m_ambientColor{1.0f, 1.0f, 1.0f};
    util::Map<Cell::Type, boost::shared_ptr<LightSource>> m_cellSources;
    boost::shared_ptr<sf::RenderTexture> m_texture;
    std::unique_ptr<sf::Shader> m_shader;
    // The entities taken up, by address: scripts hand in the same entity under owners of
    // their own.
    std::set<boost::shared_ptr<Entity>, util::AddressLess> m_entities;
    boost::signals2::scoped_connection m_groundChanged;
    boost::signals2::scoped_connection m_wallChanged;
    // Reused by every run: ambient seeding may start while a source's field spreads.
    LightQueue m_ambientQueue;
    LightQueue m_sourceQueue;
    std::vector<boost::shared_ptr<LightSource>> m_invalid;
    std::vector<boost::shared_ptr<CellNode>> m_cellNodes;
    std::vector<std::uint32_t> m_newSegments;
    // The quads of the lighting texture, kept between frames.
    std::vector<sf::Vertex> m_vertices;
    // What the lighting texture shows: the quads and view size it was last painted with;
    // the same again is not painted anew.
    std::vector<sf::Vertex> m_paintedVertices;
    sf::Vector2f m_paintedSize;
    bool m_painted = false;
    std::uint64_t m_paintCount = 0;
    // The light of the view is computed again only after a tile, a light, the ambient
    // level or the view changed: false until then.
    bool m_computed = false;
    sf::Vector2f m_computedCenter;
    sf::Vector2f m_computedSize;
    // The scene composed last, what it was composed from (the scene's pixels, the
    // lighting texture's paint count, the background's version, the place) and the result:
    // the same inputs give the kept result back without the program.
    std::unique_ptr<sf::RenderTexture> m_lit;
    std::vector<std::uint8_t> m_composedScene;
    std::vector<std::uint8_t> m_scene;
    bool m_hasComposed = false;
    std::uint64_t m_composedPaint = 0;
    std::uint64_t m_composedBackground = 0;
    sf::Vector2f m_composedAt;
    // Whether the kept result is opaque, read once it is first given back.
    bool m_knowsOpacity = false;
    bool m_opaque = false;
    bool m_covered = false;
};

// Registers LightHandler into the current scope.
void exportLightHandler();

}  // namespace vd
