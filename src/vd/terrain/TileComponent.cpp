/*
 * Answers what drawing, lighting and placement ask of a tile kind, and exposes the kind and its
 * definition to scripts. The component works from its own copy of the definition, so fields set on
 * the script's object afterwards do not reach it, apart from Python objects both refer to.
 * getRandomFrame may advance a generator, so its result depends on earlier draws, while getOpacity
 * and isCompatible depend only on the definition, the name and their arguments. isCompatible
 * handles Python objects, so its caller must hold the interpreter lock.
 */
#include "vd/terrain/TileComponent.h"

#include <cctype>
#include <locale>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/python.hpp>

#include "vd/foundation/Random.h"
#include "vd/foundation/ScriptError.h"
#include "vd/render/RenderComponent.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Never drawn from: each component copies its state, so every kind starts alike.
const std::mt19937 seedGenerator(5489u);
// Rows 0 to 2, for kinds with exactly three variants, which is also the default count.
const std::uniform_int_distribution<int> seedRows(0, 2);

std::string scriptString(const bp::object& value)
{
    bp::extract<std::string> text(value);
    if (!text.check()) {
        raiseScriptError(PyExc_TypeError, "Compatible tile names must be strings");
    }
    return text();
}

}  // namespace

TileDefinition::TileDefinition(LayerType layer, std::uint32_t level, std::int32_t durability, std::int16_t priority,
                               std::int16_t variants)
    : layer(layer)
    , variants(variants)
    , priority(priority)
    , durability(durability)
    , level(level)
{
}

// The id arrives as 16 bits and is kept as 32, the width tile ids have elsewhere.
TileComponent::TileComponent(TileDefinition definition, boost::shared_ptr<RenderComponent> render, std::string name,
                             std::uint16_t tileId)
    : m_definition(std::move(definition))
    , m_render(std::move(render))
    , m_name(std::move(name))
    , m_tileId(tileId)
    , m_generator(seedGenerator)
    , m_rows(seedRows)
{
}

void TileComponent::write(DataStream&) {}

// Takes nothing from the stream because write puts nothing there; the two must change together.
void TileComponent::read(DataStream&, std::uint16_t) {}

void TileComponent::save(std::uint32_t) {}

void TileComponent::restore(std::uint32_t) {}

std::uint8_t TileComponent::getOpacity(int layer) const
{
    // Since 255 means unset, 254 is the highest opacity a definition can ask for. An explicit 0
    // counts as set and is returned for every layer.
    if (m_definition.opacity != 255) {
        return m_definition.opacity;
    }
    return layer == static_cast<int>(LayerType::Ground) ? 12 : 4;
}

// The first case that applies wins: simple, then standard, then the variant groups. A kind that is
// both simple and standard is therefore treated as simple, and its variant groups are not looked
// at.
std::uint16_t TileComponent::getRandomFrame(std::uint16_t frame)
{
    const int variants = m_definition.variants;
    if (m_definition.simple) {
        // The incoming frame is ignored: 4 variants give a number from 0 to 3, and a count of zero
        // or less gives 0 without drawing a random number.
        return variants <= 0 ? 0 : static_cast<std::uint16_t>(Random::get(0, variants - 1));
    }
    if (m_definition.standard) {
        int row = 0;
        if (variants == 3) {
            // Only this case uses the kind's own generator, so the rows repeat from run to run as
            // long as the calls for this kind come in the same number; other counts share the
            // common random source.
            row = m_rows(m_generator);
        } else if (variants < 2) {
            // One variant, or a zero or negative count, leaves just the first row.
            return frame;
        } else {
            row = Random::get(0, variants - 1);
        }
        // Variant rows lie one after another in the frame numbering. Frame 5 in row 2 becomes 5 +
        // 2 * 20 = 45 with a non-zero priority, and 5 + 2 * 16 = 37 with priority 0.
        const int width = m_definition.priority != 0 ? 20 : 16;
        return static_cast<std::uint16_t>(frame + row * width);
    }
    for (const std::vector<std::uint16_t>& group : m_definition.variantGroups) {
        // Only a group's first frame selects it. With the group 7, 21, 22, frame 7 may come back
        // as any of the three, itself included, while frame 21 is returned unchanged. The first
        // matching group wins, and the test for an empty one must precede front().
        if (!group.empty() && group.front() == frame) {
            return group[static_cast<std::size_t>(Random::get(0, static_cast<int>(group.size()) - 1))];
        }
    }
    return frame;
}

// Compares each entry with the name first, then with the groups, and stops at the first match, so
// a non-string entry after the match goes unnoticed. The argument should be a list: a bare string
// would be compared letter by letter.
bool TileComponent::isCompatible(const bp::object& compatibles) const
{
    const bp::ssize_t count = bp::len(compatibles);
    if (count == 0) {
        return true;
    }
    const bp::ssize_t groupCount = bp::len(m_definition.groups);
    for (bp::ssize_t index = 0; index < count; ++index) {
        const std::string entry = scriptString(compatibles[index]);
        if (boost::algorithm::iequals(entry, m_name)) {
            return true;
        }
        for (bp::ssize_t group = 0; group < groupCount; ++group) {
            // Group names go through the same string check, so a group that is not a string raises
            // TypeError too, once the search reaches it.
            if (boost::algorithm::iequals(scriptString(m_definition.groups[group]), entry)) {
                return true;
            }
        }
    }
    return false;
}

namespace {

// Each element must fit an unsigned 16-bit frame; the groups added before stay.
void addScriptVariant(TileDefinition& definition, const bp::object& variant)
{
    // Collected here first, so that an element that fails to convert leaves no partial group in
    // the definition.
    std::vector<std::uint16_t> frames;
    for (bp::ssize_t index = 0, count = bp::len(variant); index < count; ++index) {
        frames.push_back(bp::extract<std::uint16_t>(variant[index]));
    }
    definition.addVariant(frames);
}

bp::object getCanPlace(const TileDefinition& definition)
{
    // Reads as None until a script sets it, as a default-constructed object holds None.
    return definition.canPlace;
}

void setCanPlace(TileDefinition& definition, const bp::object& value)
{
    definition.canPlace = value;
}

void setGroups(TileDefinition& definition, const bp::list& groups)
{
    // Refers to the new list instead of copying its items. A component built earlier keeps the
    // list it had: appending to that list reaches it, assigning a new one here does not.
    definition.groups = groups;
}

void setParticleColor(TileDefinition& definition, const sf::Color& color)
{
    // Copies the colour in. The property's getter returns a reference into the definition, so a
    // change made to the object it returns also lands here.
    definition.particleColor = color;
}

}  // namespace

void exportTileComponent()
{
    using bp::arg;
    using D = TileDefinition;
    // The default for layer is converted to a Python object right here, so exportLayerType must
    // have run before; the base class ComponentDefinition must be registered by then as well.
    bp::class_<D, bp::bases<ComponentDefinition>>(
        "Tile", "A kind of tile.",
        bp::init<LayerType, std::uint32_t, std::int32_t, std::int16_t, std::int16_t>(
            (arg("layer") = LayerType::WallAndGround, arg("level") = 1u, arg("durability") = 1,
             arg("priority") = static_cast<std::int16_t>(500), arg("variants") = static_cast<std::int16_t>(3))))
        .def_readwrite("layer", &D::layer)
        .def_readwrite("dropped", &D::dropped)
        .def_readwrite("standard", &D::standard)
        .def_readwrite("variants", &D::variants)
        .def_readwrite("priority", &D::priority)
        .def_readwrite("simple", &D::simple)
        .def_readwrite("solid", &D::solid)
        .def_readwrite("stable", &D::stable)
        .def_readwrite("support", &D::support)
        .def_readwrite("fragile", &D::fragile)
        .def_readwrite("replaceable", &D::replaceable)
        .def_readwrite("collisions", &D::collisions)
        .def_readwrite("passthrough", &D::passthrough)
        .def_readwrite("durability", &D::durability)
        .add_property("groups", bp::make_getter(&D::groups, bp::return_value_policy<bp::return_by_value>()),
                      &setGroups)
        .def_readwrite("opacity", &D::opacity)
        .def_readwrite("level", &D::level)
        .def_readwrite("onHitSound", &D::onHitSound)
        .def_readwrite("onBreakSound", &D::onBreakSound)
        .add_property("particleColor", bp::make_getter(&D::particleColor, bp::return_internal_reference<>()),
                      &setParticleColor)
        .add_property("canPlace", &getCanPlace, &setCanPlace)
        .def("getType", &D::getType)
        .def("addVariant", &addScriptVariant, (arg("variant")), "Appends a group of frames that may stand for its first.");

    using C = TileComponent;
    // Scripts cannot create or copy a component; they receive it through a shared pointer that
    // keeps it alive. Its particleColor is returned by value, so changing the result leaves the
    // kind as it is, unlike the definition's property.
    bp::class_<C, bp::bases<Component>, boost::shared_ptr<C>, boost::noncopyable>("TileComponent", bp::no_init)
        .def("getName", &C::getName, bp::return_value_policy<bp::copy_const_reference>(), "The tile kind's name.")
        .def("getTileId", &C::getTileId, "The id tile layers store for this kind.")
        .def("getLayer", &C::getLayer, "The layer or layers the kind belongs to.")
        .def("getDropped", &C::getDropped, bp::return_value_policy<bp::copy_const_reference>(),
             "The content dropped when the tile breaks.")
        .def("getOnHitSound", &C::getOnHitSound, bp::return_value_policy<bp::copy_const_reference>())
        .def("getOnBreakSound", &C::getOnBreakSound, bp::return_value_policy<bp::copy_const_reference>())
        .def("getGroups", &C::getGroups, "The kind's group names (the definition's list itself).")
        .def("isCompatible", &C::isCompatible, (arg("compatibles")),
             "Whether a name of the list is the kind's name or group, ignoring case; an empty list is.")
        .add_property("isSolid", &C::isSolid)
        .add_property("isFragile", &C::isFragile)
        .add_property("isReplaceable", &C::isReplaceable)
        .add_property("providesSupport", &C::providesSupport)
        .add_property("durability", &C::durability)
        .add_property("level", &C::level)
        .add_property("particleColor", &C::particleColor)
        .add_property("canPlace", &C::canPlace);
}

}  // namespace vd
