/*
 * Checks how a placement component fills in the areas and ranges its definition leaves empty,
 * which animation it shows for an axis, and how its state passes through a stream or setPlacement.
 * Placed supplies an entity whose frame sizes tell the animations apart, and build() constructs
 * the component, which does the filling in at once. The entity's picture and animations must
 * therefore be complete before build() is called. The state tests fill a component with
 * placeOnFloor and compare the result with bytes laid out by hand or with a second component.
 */
#include "vd/physics/PlacementComponent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>

#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/render/AnimationComponent.h"
#include "vd/render/AnimationDefinition.h"
#include "vd/render/RenderComponent.h"

using namespace vd;

namespace {

using Bytes = std::vector<unsigned char>;

// With a single frame, the animation that plays alone decides the size a component measures.
Animation still(const std::string& name, std::uint32_t frame)
{
    Animation result;
    result.name = name;
    result.frames.emplace_back(frame, 100);
    return result;
}

// A sprite whose frames differ in size by the axis animation that shows them: "floor"
// 32 x 16, "wall" 16 x 48, "ceiling" 32 x 8, "hanging" 8 x 8. Frame 0 (24 x 24) shows
// before any animation plays.
struct Placed {
    // With animated false the animation pointer stays null, so playing() must not be called on
    // such an object.
    explicit Placed(bool animated = true)
    {
        render = boost::make_shared<RenderComponent>();
        SpriteData& data = render->getSpriteData();
        data.frames = {Frame(0, 0, 24, 24), Frame(0, 0, 32, 16), Frame(0, 0, 16, 48), Frame(0, 0, 32, 8),
                       Frame(0, 0, 8, 8)};
        data.addAnimation(still("floor", 1));
        data.addAnimation(still("wall", 2));
        data.addAnimation(still("ceiling", 3));
        data.addAnimation(still("hanging", 4));
        // Frame 0 belongs to none of the animations, so an area of 24 x 24 shows that no axis
        // animation was played.
        render->setFrame(AnimationFrame(0, 0));
        entity = boost::make_shared<Entity>("table", 7, nullptr);
        entity->addRender(render);
        if (animated) {
            animation = boost::make_shared<AnimationComponent>(AnimationDefinition(), render);
            entity->add(animation);
        }
    }

    // The constructor already measures the sprite and may switch its animation, so a test that
    // needs the untouched frame 0 has to start from a new Placed.
    boost::shared_ptr<PlacementComponent> build(const PlacementDefinition& definition)
    {
        auto component = boost::make_shared<PlacementComponent>(definition, entity);
        entity->add(component);
        return component;
    }

    std::string playing() const { return animation->getAnimationName(); }

    boost::shared_ptr<RenderComponent> render;
    boost::shared_ptr<AnimationComponent> animation;
    boost::shared_ptr<Entity> entity;
};

// Leaving out the area asks the component to measure it. The range stays empty too unless the test
// sets it afterwards.
PlacementAxis axisOf(PlacementAxisType type, PixelRect area = PixelRect())
{
    return PlacementAxis(type, area, LayerType::Item);
}

// High byte first: 0x8000 becomes 80 00.
void putU16(Bytes& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<unsigned char>(value >> 8));
    bytes.push_back(static_cast<unsigned char>(value));
}

// High byte first, like putU16: 48 becomes 00 00 00 30.
void putU32(Bytes& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
}

// Unlike the integers, a float goes in with its bytes in the order they have in memory.
void putFloat(Bytes& bytes, float value)
{
    unsigned char raw[4];
    std::memcpy(raw, &value, 4);
    bytes.insert(bytes.end(), raw, raw + 4);
}

Bytes bytesOf(const DataStream& stream)
{
    return Bytes(stream.data(), stream.data() + stream.size());
}

// Each call gives a new stream that reads from the first byte. A count below the source's size
// cuts the message short.
DataStream streamOf(const void* bytes, std::size_t count)
{
    DataStream stream;
    stream.append(bytes, count);
    return stream;
}

// getAxes lists the axes the definition declared, while getAxis is the one currently in use, which
// exists in its default form even when the list is empty.
TEST(PlacementDefinitionTest, AnAxisOfNoTypeIsNotKept)
{
    const PlacementDefinition none(PlacementAxis(), true, false);
    EXPECT_TRUE(none.axes.empty());
    // The two flags are the reverse of those above, so mixing up their order would show in the
    // checks below.
    const PlacementDefinition floor(axisOf(PlacementAxisType::AXIS_FLOOR), false, true);
    ASSERT_EQ(floor.axes.size(), 1u);
    EXPECT_FALSE(floor.allowCollection);
    EXPECT_TRUE(floor.allowSupportRemoval);
    EXPECT_EQ(floor.getType(), "placement");

    Placed placed;
    auto component = placed.build(none);
    EXPECT_TRUE(component->getAxes().empty());
    EXPECT_EQ(component->getAxis(), PlacementAxis());
    EXPECT_EQ(component->getCid(), 22);
    EXPECT_EQ(component->getType(), "placement");
}

// The declared area goes into the definition; area and range are what the component must make of
// it.
struct DefaultCase {
    const char* name;
    PlacementAxisType type;
    PixelRect declared;
    PixelRect area;
    PixelVector range;
};

// An empty range becomes 0 to the length of the side the axis runs along: the width for floor,
// ceiling and backwall, the height for the side walls. It counts from the area's own corner, so
// the declared area (4, 2, 20, 10) gives a floor 0 to 20 and not 4 to 24.
TEST(PlacementComponentTest, AnEmptyAreaAndRangeComeFromTheFrameOfTheAxisAnimation)
{
    const DefaultCase cases[] = {
        {"floor", PlacementAxisType::AXIS_FLOOR, PixelRect(), PixelRect(0, 0, 32, 16), PixelVector(0, 32)},
        {"ceiling along x", PlacementAxisType::AXIS_CEILING, PixelRect(), PixelRect(0, 0, 32, 8), PixelVector(0, 32)},
        {"left wall along y", PlacementAxisType::AXIS_LEFT, PixelRect(), PixelRect(0, 0, 16, 48), PixelVector(0, 48)},
        {"wall along y", PlacementAxisType::AXIS_WALL, PixelRect(), PixelRect(0, 0, 16, 48), PixelVector(0, 48)},
        // No "backwall" animation: the frame shown before stays.
        {"backwall", PlacementAxisType::AXIS_BACKWALL, PixelRect(), PixelRect(0, 0, 24, 24), PixelVector(0, 24)},
        {"declared area kept", PlacementAxisType::AXIS_FLOOR, PixelRect(4, 2, 20, 10), PixelRect(4, 2, 20, 10),
         PixelVector(0, 20)},
        {"declared area, side", PlacementAxisType::AXIS_RIGHT, PixelRect(4, 2, 20, 10), PixelRect(4, 2, 20, 10),
         PixelVector(0, 10)},
    };
    for (const DefaultCase& c : cases) {
        // A new sprite for each case, because the animation left by one case would change the
        // frame that the backwall case measures.
        Placed placed;
        auto component = placed.build(PlacementDefinition(axisOf(c.type, c.declared), true, false));
        ASSERT_EQ(component->getAxes().size(), 1u) << c.name;
        const PlacementAxis& axis = component->getAxes()[0];
        EXPECT_EQ(axis.area, c.area) << c.name;
        EXPECT_EQ(axis.range, c.range) << c.name;
        EXPECT_EQ(axis.layer, LayerType::Item) << c.name;
    }
}

TEST(PlacementComponentTest, DeclaredRangesAndSupportRangesStayAndEmptyOnesSpanTheirSide)
{
    Placed placed;
    // Width 32 and height 48 differ, so each filled range shows which side it came from: left and
    // right supports take 48, the top takes 32. The declared 8 to 24 and 0 to 16 match neither
    // side.
    PlacementAxis wall = axisOf(PlacementAxisType::AXIS_LEFT, PixelRect(0, 0, 32, 48));
    wall.range = PixelVector(8, 24);
    wall.supports = {PlacementSupport(PlacementSupportType::SUPPORT_LEFT, PixelVector()),
                     PlacementSupport(PlacementSupportType::SUPPORT_TOP, PixelVector()),
                     PlacementSupport(PlacementSupportType::SUPPORT_BOTTOM, PixelVector(0, 16)),
                     PlacementSupport(PlacementSupportType::SUPPORT_RIGHT, PixelVector())};
    auto component = placed.build(PlacementDefinition(wall, true, false));
    const PlacementAxis& axis = component->getAxes()[0];
    EXPECT_EQ(axis.range, PixelVector(8, 24));
    ASSERT_EQ(axis.supports.size(), 4u);
    EXPECT_EQ(axis.supports[0].range, PixelVector(0, 48));
    EXPECT_EQ(axis.supports[1].range, PixelVector(0, 32));
    EXPECT_EQ(axis.supports[2].range, PixelVector(0, 16));
    EXPECT_EQ(axis.supports[3].range, PixelVector(0, 48));
}

// Measuring an empty area plays that axis's animation and leaves it showing. The floor is measured
// first, then the ceiling; the right axis brings its own area, so it neither plays "wall" nor sets
// the flip.
TEST(PlacementComponentTest, TheEntityShowsTheLastAxisWhoseAreaWasEmpty)
{
    Placed placed;
    PlacementDefinition definition(axisOf(PlacementAxisType::AXIS_FLOOR), true, false);
    definition.addAxis(axisOf(PlacementAxisType::AXIS_CEILING));
    definition.addAxis(axisOf(PlacementAxisType::AXIS_RIGHT, PixelRect(0, 0, 8, 8)));
    placed.build(definition);
    EXPECT_EQ(placed.playing(), "ceiling");
    EXPECT_FALSE(placed.render->getFlipX());
}

TEST(PlacementComponentTest, ARightAxisShowsTheWallFlippedUnlessItNamesItsOwnAnimation)
{
    Placed placed;
    auto component = placed.build(PlacementDefinition());
    PlacementAxis right = axisOf(PlacementAxisType::AXIS_RIGHT);
    component->playAxisAnimation(right);
    EXPECT_EQ(placed.playing(), "wall");
    EXPECT_TRUE(placed.render->getFlipX());

    // A name of its own means the picture is already drawn for that side, so the flip set by the
    // call before is cleared.
    right.animation = "hanging";
    component->playAxisAnimation(right);
    EXPECT_EQ(placed.playing(), "hanging");
    EXPECT_FALSE(placed.render->getFlipX());

    // An unknown name still sets the flip; an axis of no type changes nothing.
    component->playAxisAnimation(axisOf(PlacementAxisType::AXIS_RIGHT));
    PlacementAxis unknown = axisOf(PlacementAxisType::AXIS_FLOOR);
    unknown.animation = "missing";
    component->playAxisAnimation(unknown);
    EXPECT_EQ(placed.playing(), "wall");
    EXPECT_FALSE(placed.render->getFlipX());
    // Set by hand, so that the next call would be caught if it reset the flip for an axis of no
    // type.
    placed.render->flipX(true);
    component->playAxisAnimation(PlacementAxis());
    EXPECT_TRUE(placed.render->getFlipX());
    EXPECT_EQ(placed.playing(), "wall");
}

// The area still comes from the frame on show, here frame 0. The flip goes with the animation, so
// even a right axis leaves it alone.
TEST(PlacementComponentTest, WithoutAnAnimationComponentTheSpriteKeepsItsFrameAndFlip)
{
    Placed placed(false);
    auto component = placed.build(PlacementDefinition(axisOf(PlacementAxisType::AXIS_RIGHT), true, false));
    EXPECT_EQ(component->getAxes()[0].area, PixelRect(0, 0, 24, 24));
    EXPECT_FALSE(placed.render->getFlipX());
}

// A component placed on a floor at (80, 32) over two tiles, resting on entity 9.
void placeOnFloor(PlacementComponent& component, PixelVector range)
{
    // axis() gives write access to the axis in use. The list from getAxes is not changed, and
    // nothing is filled in or played.
    PlacementAxis& axis = component.axis();
    axis.axis = PlacementAxisType::AXIS_FLOOR;
    axis.area = PixelRect(1, 2, 32, 16);
    axis.range = range;
    // The end of 40 is not a multiple of 16, so a trip through the stream must change it.
    axis.supports = {PlacementSupport(PlacementSupportType::SUPPORT_TOP, PixelVector(16, 40))};
    component.setArea(Rect(80.0f, 32.0f, 32.0f, 16.5f));
    component.supportTiles() = {PixelVector(80, 48), PixelVector(96, 48)};
    component.setSupportEntity(9);
}

// Areas and tile positions go out in pixels, but ranges in tiles of 16 with the remainder dropped.
// The axis range 0 to 24 is written as 0, 1 and returns as 0 to 16; the support range 16 to 40 is
// written as 1, 2 and returns as 16 to 32.
TEST(PlacementComponentTest, TheStreamFormCarriesRangesInWholeTiles)
{
    Placed placed;
    auto component = placed.build(PlacementDefinition());
    placeOnFloor(*component, PixelVector(0, 24));
    DataStream stream;
    component->write(stream);

    Bytes expected;
    for (std::uint32_t value : {1u, 2u, 32u, 16u, 0u, 1u}) {
        putU32(expected, value);
    }
    // The axis type comes first, then the number of supports, then the type and range of the one
    // support.
    putU16(expected, 2);
    putU16(expected, 1);
    putU16(expected, 0);
    putU32(expected, 1);
    putU32(expected, 2);
    for (float value : {80.0f, 32.0f, 32.0f, 16.5f}) {
        putFloat(expected, value);
    }
    // The number of support tiles, followed by their positions in pixels, and at the end the id of
    // the supporting entity.
    putU16(expected, 2);
    for (std::uint32_t value : {80u, 48u, 96u, 48u}) {
        putU32(expected, value);
    }
    putU32(expected, 9);
    EXPECT_EQ(bytesOf(stream), expected);

    Placed other;
    auto copy = other.build(PlacementDefinition());
    // The second pass reads into a component that is already filled. The lists must be replaced,
    // or there would be two supports and four tiles.
    for (int pass = 0; pass < 2; ++pass) {
        DataStream in = streamOf(stream.data(), stream.size());
        copy->read(in, 1);
        EXPECT_TRUE(in.good());
    }
    EXPECT_EQ(copy->getAxis().range, PixelVector(0, 16));
    EXPECT_EQ(copy->getAxis().area, PixelRect(1, 2, 32, 16));
    EXPECT_EQ(copy->getAxis().axis, PlacementAxisType::AXIS_FLOOR);
    ASSERT_EQ(copy->getSupports().size(), 1u);
    EXPECT_EQ(copy->getSupports()[0].range, PixelVector(16, 32));
    EXPECT_EQ(copy->getSupportTiles(), (std::vector<PixelVector>{PixelVector(80, 48), PixelVector(96, 48)}));
    EXPECT_EQ(copy->getArea(), Rect(80.0f, 32.0f, 32.0f, 16.5f));
    EXPECT_EQ(copy->getSupportEntity(), 9u);
    // Reading played the floor's animation.
    EXPECT_EQ(other.playing(), "floor");
}

TEST(PlacementComponentTest, ANegativeCountOrAShortStreamReadsNoEntries)
{
    Placed placed;
    auto component = placed.build(PlacementDefinition());
    // Fills the lists and sets the support entity to 9 first, so the checks show that reading
    // clears old entries.
    placeOnFloor(*component, PixelVector(0, 32));

    Bytes negative;
    for (std::uint32_t value : {0u, 0u, 16u, 16u, 0u, 1u}) {
        putU32(negative, value);
    }
    putU16(negative, 2);
    // As a signed 16-bit number this is -32768, and the 0xffff further down is -1. Both count as
    // no entries, so the fields after them are still read from the right place and the entity
    // comes out as 3.
    putU16(negative, 0x8000);
    for (int i = 0; i < 4; ++i) {
        putFloat(negative, 1.0f);
    }
    putU16(negative, 0xffff);
    putU32(negative, 3);
    DataStream in = streamOf(negative.data(), negative.size());
    component->read(in, 1);
    EXPECT_TRUE(in.good());
    EXPECT_TRUE(component->getSupports().empty());
    EXPECT_TRUE(component->getSupportTiles().empty());
    EXPECT_EQ(component->getSupportEntity(), 3u);

    placeOnFloor(*component, PixelVector(0, 32));
    DataStream full;
    component->write(full);
    // The area takes 16 bytes, the range 8, and the axis type, support count and support type 2
    // each. The 30 bytes therefore end just before the support's range, and everything after that
    // is missing: no tiles remain and the entity falls from 9 to 0.
    DataStream shortened = streamOf(full.data(), 30);
    component->read(shortened, 1);
    EXPECT_FALSE(shortened.good());
    EXPECT_EQ(component->getAxis().area, PixelRect(1, 2, 32, 16));
    EXPECT_TRUE(component->getSupportTiles().empty());
    EXPECT_EQ(component->getSupportEntity(), 0u);
}

TEST(PlacementComponentTest, SetPlacementTakesTheStateAndShowsTheAxis)
{
    Placed prototype;
    auto from = prototype.build(PlacementDefinition());
    placeOnFloor(*from, PixelVector(0, 32));
    from->axis().axis = PlacementAxisType::AXIS_RIGHT;
    from->axis().layer = LayerType::Back;
    from->axis().animation = "";

    Placed made;
    // Building with an empty ceiling area already plays "ceiling", so finding "wall" afterwards
    // proves that setPlacement played the new axis.
    auto to = made.build(PlacementDefinition(axisOf(PlacementAxisType::AXIS_CEILING), true, false));
    to->setPlacement(*from);
    EXPECT_EQ(to->getAxis(), from->getAxis());
    EXPECT_EQ(to->getArea(), from->getArea());
    EXPECT_EQ(to->getSupportTiles(), from->getSupportTiles());
    EXPECT_EQ(to->getSupportEntity(), 9u);
    // Only the state in use is taken over. The list of declared axes stays the component's own:
    // one here, none in the prototype.
    EXPECT_EQ(to->getAxes().size(), 1u);
    EXPECT_EQ(made.playing(), "wall");
    EXPECT_TRUE(made.render->getFlipX());
}

}  // namespace
