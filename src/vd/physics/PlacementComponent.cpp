/*
 * Keeps how a placed entity stands: its current axis, the area it covers, and the tiles or entity
 * that support it. Construction completes the declared axes, deriving empty areas from the render
 * size and empty ranges from the areas. The current placement can be taken over from another
 * component or read from a stream, and both ways also show the axis's animation. Ranges are held
 * in pixels but travel in whole tiles.
 */
#include "vd/physics/PlacementComponent.h"

#include <boost/python.hpp>

#include "vd/core/EngineGlobals.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/render/AnimationComponent.h"
#include "vd/render/RenderComponent.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Ranges travel in whole tiles.
constexpr std::int32_t TILE = 16;

// A range of (0, 0) counts as not declared, which is what lets complete fill it in.
bool isEmpty(const PixelVector& range)
{
    return range.x == 0 && range.y == 0;
}

// A count of the stream form: a signed value of 0 or less reads nothing.
int readCount(DataStream& stream)
{
    // Sixteen signed bits also limit what a stream can claim to 32767 entries.
    const std::int16_t count = stream.readInt16();
    return count > 0 ? count : 0;
}

PixelVector readTileRange(DataStream& stream)
{
    PixelVector range;
    range.x = stream.readInt32() * TILE;
    range.y = stream.readInt32() * TILE;
    return range;
}

// Integer division drops any part of a tile: 40 pixels travel as 2 and come back as 32. Only
// multiples of 16 survive the trip unchanged.
void writeTileRange(DataStream& stream, const PixelVector& range)
{
    stream.writeInt32(range.x / TILE);
    stream.writeInt32(range.y / TILE);
}

}  // namespace

PlacementComponent::PlacementComponent(const PlacementDefinition& definition, const boost::shared_ptr<Entity>& entity)
    : m_entity(entity)
    , m_dropped(definition.dropped)
    , m_render(entity ? entity->getRender() : boost::shared_ptr<RenderComponent>())
    , m_allowCollection(definition.allowCollection)
    , m_allowSupportRemoval(definition.allowSupportRemoval)
{
    for (const PlacementAxis& declared : definition.axes) {
        // Done in the body because complete needs m_render and, through the animation, m_entity to
        // be set already.
        m_axes.push_back(complete(declared));
    }
}

PlacementComponent::~PlacementComponent() = default;

// Works on a copy and settles the area first, since the ranges are derived from it. Without a
// render component an empty area stays empty, and the ranges derived from it stay 0.
PlacementAxis PlacementComponent::complete(const PlacementAxis& declared)
{
    PlacementAxis axis = declared;
    if (axis.area == PixelRect()) {
        // The size is that of the frame the axis's own animation shows.
        playAxisAnimation(axis);
        if (m_render) {
            const PixelVector size = m_render->getSize();
            axis.area.width = size.x;
            axis.area.height = size.y;
        }
    }
    if (isEmpty(axis.range)) {
        const bool alongX =
            axis.axis == PlacementAxisType::AXIS_CEILING || axis.axis == PlacementAxisType::AXIS_FLOOR;
        // The range runs along the surface: for an area of 32 by 48, a floor or ceiling axis gets
        // (0, 32) and any other axis type gets (0, 48).
        axis.range.y = alongX ? axis.area.width : axis.area.height;
    }
    for (PlacementSupport& support : axis.supports) {
        if (isEmpty(support.range)) {
            // Each support goes by its own side, not by the axis. In the same 32 by 48 area a top
            // support gets (0, 32) and one at the side (0, 48), whatever the axis is.
            const bool alongX = support.support == PlacementSupportType::SUPPORT_TOP ||
                                support.support == PlacementSupportType::SUPPORT_BOTTOM;
            support.range.y = alongX ? axis.area.width : axis.area.height;
        }
    }
    return axis;
}

// The parent wins once the component is attached. Until then, as during construction, the entity
// passed to the constructor stands in; it is held weakly, so the result can be null.
boost::shared_ptr<Entity> PlacementComponent::entity() const
{
    boost::shared_ptr<Entity> parent = getParent();
    return parent ? parent : m_entity.lock();
}

void PlacementComponent::update(std::uint32_t) {}

void PlacementComponent::destroy() {}

void PlacementComponent::save(std::uint32_t) {}

void PlacementComponent::restore(std::uint32_t) {}

// Sends the current placement only: the declared axes, the dropped value, the two allow flags and
// the axis's animation name stay out. The order of the fields must match read.
void PlacementComponent::write(DataStream& stream)
{
    stream.writePixelRect(m_axis.area);
    writeTileRange(stream, m_axis.range);
    stream.writeUint16(static_cast<std::uint16_t>(m_axis.axis));
    stream.writeUint16(static_cast<std::uint16_t>(m_axis.supports.size()));
    for (const PlacementSupport& support : m_axis.supports) {
        stream.writeUint16(static_cast<std::uint16_t>(support.support));
        writeTileRange(stream, support.range);
    }
    stream.writeRect(m_area);
    stream.writeUint16(static_cast<std::uint16_t>(m_supportTiles.size()));
    for (const PixelVector& tile : m_supportTiles) {
        stream.writePixelVector(tile);
    }
    stream.writeUint32(m_supportEntity);
}

void PlacementComponent::read(DataStream& stream, std::uint16_t)
{
    m_axis.area = stream.readPixelRect();
    m_axis.range = readTileRange(stream);
    m_axis.axis = static_cast<PlacementAxisType>(stream.readUint16());
    // The stream carries no animation name, so a name already held in m_axis is used, or else the
    // default for the axis type just read. The supports are not needed for this and can follow
    // later.
    playAxisAnimation(m_axis);
    // Emptied first, so that reading replaces the old supports instead of adding to them.
    m_axis.supports.clear();
    for (int count = readCount(stream); count > 0; --count) {
        PlacementSupport support;
        support.support = static_cast<PlacementSupportType>(stream.readUint16());
        support.range = readTileRange(stream);
        m_axis.supports.push_back(support);
    }
    m_area = stream.readRect();
    m_supportTiles.clear();
    for (int count = readCount(stream); count > 0; --count) {
        m_supportTiles.push_back(stream.readPixelVector());
    }
    m_supportEntity = stream.readUint32();
}

void PlacementComponent::playAxisAnimation(const PlacementAxis& axis)
{
    boost::shared_ptr<Entity> owner = entity();
    // An owner without an animation component ends it here, before the render component is
    // flipped.
    if (!owner || !owner->has(std::string("animation"))) {
        return;
    }
    std::string name = axis.animation;
    bool flip = false;
    if (name.empty()) {
        const auto type = static_cast<std::int32_t>(axis.axis);
        // AXIS_NONE and values no axis type has (a peer's stream may carry any) show nothing.
        if (type < 1 || type >= static_cast<std::int32_t>(globals::PLACEMENT_AXIS_ANIMATIONS.size())) {
            return;
        }
        name = globals::PLACEMENT_AXIS_ANIMATIONS[static_cast<std::size_t>(type)];
        // Only the default animation is mirrored, and only for the right axis; an axis that names
        // its own animation is shown unflipped.
        flip = axis.axis == PlacementAxisType::AXIS_RIGHT;
    }
    if (m_render) {
        // Set in both cases, so that leaving the right axis also undoes the mirroring. It happens
        // even if the animation turns out to be missing.
        m_render->flipX(flip);
    }
    auto animation = boost::dynamic_pointer_cast<AnimationComponent>(owner->get(std::string("animation")));
    // An unknown name leaves the animation as it is.
    if (animation && animation->has(name, std::string())) {
        animation->play(name, std::string(), false);
    }
}

// Copies the current placement but neither the declared axes nor the allow flags. The animation
// plays on this component's own entity, not on the other's.
void PlacementComponent::setPlacement(const PlacementComponent& other)
{
    m_axis = other.m_axis;
    m_area = other.m_area;
    m_supportTiles = other.m_supportTiles;
    m_supportEntity = other.m_supportEntity;
    playAxisAnimation(m_axis);
}

namespace {

bp::list supportsOf(const PlacementComponent& component)
{
    bp::list result;
    for (const PlacementSupport& support : component.getSupports()) {
        result.append(support);
    }
    return result;
}

// Builds a new list on each call, so appending to supportTiles in Python changes nothing here; a
// whole list has to be assigned.
bp::list supportTilesOf(const PlacementComponent& component)
{
    bp::list result;
    for (const PixelVector& tile : component.getSupportTiles()) {
        result.append(tile);
    }
    return result;
}

// Any iterable of pixel vectors; a wrong element raises and leaves the list as it was.
void setSupportTiles(PlacementComponent& component, const bp::object& tiles)
{
    std::vector<PixelVector> replacement;
    bp::stl_input_iterator<bp::object> end;
    for (bp::stl_input_iterator<bp::object> it(tiles); it != end; ++it) {
        replacement.push_back(bp::extract<PixelVector>(*it)());
    }
    component.supportTiles() = std::move(replacement);
}

}  // namespace

void exportPlacementComponent()
{
    using bp::arg;
    using C = PlacementComponent;
    // Reading axis yields a copy, while axes refers into the component and keeps it alive, so
    // edits to that list take effect. Assigning axes stores them as given, without the completion
    // the constructor does. The base Component must be registered first.
    bp::class_<C, bp::bases<Component>, boost::shared_ptr<C>, boost::noncopyable>(
        "PlacementComponent", "Where and how a placed entity stands and what holds it up.", bp::no_init)
        .def("setPlacement", &C::setPlacement, (arg("placement")),
             "Takes over another component's axis, area and supports and shows the axis's animation.")
        .def("getDropped", &C::getDropped, bp::return_value_policy<bp::copy_const_reference>())
        .def("getArea", &C::getArea, bp::return_value_policy<bp::copy_const_reference>(),
             "The world rectangle of the last placement.")
        .def("getRect", &C::getRect, bp::return_value_policy<bp::copy_const_reference>(),
             "The current axis's area within the sprite.")
        .def("getSupports", &supportsOf, "A copy of the current axis's supports.")
        .add_property("axis", bp::make_function(&C::getAxis, bp::return_value_policy<bp::copy_const_reference>()),
                      &C::setAxis)
        .add_property("axes", bp::make_function(&C::axes, bp::return_internal_reference<>()),
                      +[](C& component, const PlacementAxisList& axes) { component.axes() = axes; })
        .add_property("supportTiles", &supportTilesOf, &setSupportTiles)
        .add_property("supportEntity", &C::getSupportEntity, &C::setSupportEntity)
        .add_property("allowCollection", &C::getAllowCollection, &C::setAllowCollection)
        .add_property("allowSupportRemoval", &C::getAllowSupportRemoval, &C::setAllowSupportRemoval);
}

}  // namespace vd
