#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <boost/python/list.hpp>
#include <boost/python/object.hpp>
#include <boost/shared_ptr.hpp>
#include <SFML/Graphics/Color.hpp>

#include "vd/core/Component.h"
#include "vd/core/ComponentDefinition.h"
#include "vd/terrain/LayerType.h"

namespace vd {

class RenderComponent;

// A kind of tile as its content file defines it (script class "Tile").
class TileDefinition : public ComponentDefinition {
public:
    TileDefinition(LayerType layer = LayerType::WallAndGround, std::uint32_t level = 1, std::int32_t durability = 1,
                   std::int16_t priority = 500, std::int16_t variants = 3);

    std::string getType() const override { return "tile"; }

    // One variant group: frames that may stand for the group's first frame.
    void addVariant(const std::vector<std::uint16_t>& variant) { variantGroups.push_back(variant); }

    LayerType layer;
    std::string dropped;
    // Frames laid out in variant rows, chosen by the four neighbours.
    bool standard = true;
    std::int16_t variants;
    // Draws over neighbours of lower priority; non-zero rows are 20 frames wide, else 16.
    std::int16_t priority;
    // The frame is a random variant number alone.
    bool simple = false;
    bool solid = true;
    bool stable = true;
    bool support = true;
    bool fragile = false;
    bool replaceable = false;
    // Sides that collide and sides that let through: 1 top, 2 bottom, 4 left, 8 right.
    std::uint8_t collisions = 15;
    std::uint8_t passthrough = 0;
    std::int32_t durability;
    // Shared with the script's definition object, also by every component built from it.
    boost::python::list groups;
    // 255: unset, the layer's default applies.
    std::uint8_t opacity = 255;
    std::uint32_t level;
    std::string onHitSound;
    std::string onBreakSound;
    sf::Color particleColor{0, 0, 0, 0};
    boost::python::object canPlace;
    std::vector<std::vector<std::uint16_t>> variantGroups;
};

// The one component every tile of a kind shares: what the terrain, physics, placement
// and lighting read of the kind. Nothing of it is saved or sent: every peer builds it
// from the content.
class TileComponent : public Component {
public:
    static constexpr std::uint16_t CID = 28;

    TileComponent(TileDefinition definition, boost::shared_ptr<RenderComponent> render, std::string name,
                  std::uint16_t tileId);

    std::string getType() const override { return "tile"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    void write(DataStream& stream) override;
    void read(DataStream& stream, std::uint16_t version) override;
    void save(std::uint32_t step) override;
    void restore(std::uint32_t step) override;

    const std::string& getName() const { return m_name; }
    std::uint32_t getTileId() const { return m_tileId; }
    LayerType getLayer() const { return m_definition.layer; }
    const std::string& getDropped() const { return m_definition.dropped; }
    const std::string& getOnHitSound() const { return m_definition.onHitSound; }
    const std::string& getOnBreakSound() const { return m_definition.onBreakSound; }
    boost::python::list getGroups() const { return m_definition.groups; }
    bool isSolid() const { return m_definition.solid; }
    bool isFragile() const { return m_definition.fragile; }
    bool isReplaceable() const { return m_definition.replaceable; }
    bool providesSupport() const { return m_definition.support; }
    bool isStandard() const { return m_definition.standard; }
    bool isSimple() const { return m_definition.simple; }
    std::int16_t getVariants() const { return m_definition.variants; }
    std::int16_t getPriority() const { return m_definition.priority; }
    std::uint8_t hasCollisions() const { return m_definition.collisions; }
    std::uint8_t getPassthrough() const { return m_definition.passthrough; }
    std::int32_t durability() const { return m_definition.durability; }
    std::uint32_t level() const { return m_definition.level; }
    sf::Color particleColor() const { return m_definition.particleColor; }
    boost::python::object canPlace() const { return m_definition.canPlace; }
    const TileDefinition& getDefinition() const { return m_definition; }
    // The kind's picture: its frames are the tile pictures.
    const boost::shared_ptr<RenderComponent>& getRender() const { return m_render; }

    // The kind's own opacity, or when unset 12 on the Ground layer and 4 on the others.
    std::uint8_t getOpacity(int layer) const;
    // The frame to draw for a neighbour mask (or a frame of a variant group's head).
    std::uint16_t getRandomFrame(std::uint16_t frame);
    // Whether one of the names is the kind's name or one of its groups, ignoring case;
    // an empty list matches every kind. A non-string entry raises TypeError.
    bool isCompatible(const boost::python::object& compatibles) const;

private:
    TileDefinition m_definition;
    boost::shared_ptr<RenderComponent> m_render;
    std::string m_name;
    std::uint32_t m_tileId;
    // Every kind starts from the same state, so equal kinds vary alike in every run.
    std::mt19937 m_generator;
    std::uniform_int_distribution<int> m_rows;
};

// Registers Tile and TileComponent into the current scope.
void exportTileComponent();

}  // namespace vd
