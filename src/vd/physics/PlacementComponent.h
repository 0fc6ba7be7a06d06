#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include "vd/core/Component.h"
#include "vd/entity/Placement.h"
#include "vd/foundation/Rectangle.h"
#include "vd/foundation/Vec2.h"
#include "vd/physics/PlacementDefinition.h"

namespace vd {

class Entity;
class RenderComponent;

// Where and how a placed entity stands: the ways it may attach (with their defaults taken
// from the sprite), the axis of its last placement, the world rectangle it occupies and
// what holds it up. The placement handler fills in the placement state.
class PlacementComponent : public Component, public PlacementRectHolder {
public:
    static constexpr std::uint16_t CID = 22;

    // The entity must have a render component; the caller refuses one without.
    PlacementComponent(const PlacementDefinition& definition, const boost::shared_ptr<Entity>& entity);
    ~PlacementComponent() override;

    // ---- slots of Component ----
    std::string getType() const override { return "placement"; }
    std::uint16_t getCid() const override { return CID; }
    std::uint16_t getVersion() const override { return 1; }
    void update(std::uint32_t frameTime) override;
    void destroy() override;
    // Ranges travel in whole tiles: a range that is not one arrives truncated.
    void write(DataStream& stream) override;
    void read(DataStream& stream, std::uint16_t version) override;
    void save(std::uint32_t step) override;
    void restore(std::uint32_t step) override;

    // Shows the axis's animation on the entity, flipped for AXIS_RIGHT unless the axis
    // names its own; without an animation component nothing happens.
    void playAxisAnimation(const PlacementAxis& axis);
    void applyAxis() { playAxisAnimation(m_axis); }
    // Takes over another component's placement state, as an entity made from a prototype.
    void setPlacement(const PlacementComponent& other);

    const PlacementAxis& getAxis() const { return m_axis; }
    PlacementAxis& axis() { return m_axis; }
    void setAxis(const PlacementAxis& axis) { m_axis = axis; }
    const PlacementAxisList& getAxes() const { return m_axes; }
    PlacementAxisList& axes() { return m_axes; }
    const std::string& getDropped() const { return m_dropped; }
    const Rect& getArea() const { return m_area; }
    void setArea(const Rect& area) { m_area = area; }
    const PixelRect& getRect() const override { return m_axis.area; }
    const PlacementSupportList& getSupports() const { return m_axis.supports; }
    const std::vector<PixelVector>& getSupportTiles() const { return m_supportTiles; }
    std::vector<PixelVector>& supportTiles() { return m_supportTiles; }
    std::uint32_t getSupportEntity() const { return m_supportEntity; }
    void setSupportEntity(std::uint32_t id) { m_supportEntity = id; }
    bool getAllowCollection() const { return m_allowCollection; }
    void setAllowCollection(bool allow) { m_allowCollection = allow; }
    bool getAllowSupportRemoval() const { return m_allowSupportRemoval; }
    void setAllowSupportRemoval(bool allow) { m_allowSupportRemoval = allow; }
    const boost::shared_ptr<RenderComponent>& getRender() const { return m_render; }

private:
    // Fills in an empty area, range and support ranges from the sprite.
    PlacementAxis complete(const PlacementAxis& declared);
    // The entity attached to, else the one the component was built for.
    boost::shared_ptr<Entity> entity() const;

    boost::weak_ptr<Entity> m_entity;

    std::string m_dropped;
    PlacementAxisList m_axes;
    boost::shared_ptr<RenderComponent> m_render;
    PlacementAxis m_axis;
    Rect m_area;
    std::vector<PixelVector> m_supportTiles;
    std::uint32_t m_supportEntity = 0;
    bool m_allowCollection = true;
    bool m_allowSupportRemoval = false;
};

// Registers PlacementComponent into the current scope.
void exportPlacementComponent();

}  // namespace vd
