/*
 * Ties a plant's script object to its entity's saved state and to its picture. Saving and loading
 * pass the stream to the script object's own write and read methods. onConstruct puts a script's
 * sprites into the idle animation, and setImage chooses which image a sprite shows; both work on
 * modularComponent, which has to be set from outside before they have an effect.
 */
#include "vd/generation/OrganicComponent.h"

#include <vector>

#include <boost/python.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/render/ModularRenderComponent.h"

namespace bp = boost::python;

namespace vd {

namespace {

// The plant's state is the script object's: an error there must not stop the saving of
// the rest of the entity.
void forwardToOrganic(const bp::object& organic, const char* method, DataStream& stream)
{
    // An object without the method is skipped, and so is None, which organic holds before onCreate
    // succeeds and after destroy. The stream goes in as a bare pointer, so the script must not
    // keep it beyond the call.
    try {
        if (hasattr(organic, method)) {
            organic.attr(method)(bp::ptr(&stream));
        }
    } catch (const bp::error_already_set&) {
        // getPythonError is called inside the handler, while the Python error is still there to be
        // read. Whatever the script wrote or read before failing stays done in the stream.
        VD_WARN("Failed to load content components: " << getPythonError());
    }
}

}  // namespace

// Size and axis are copied, so later changes to the definition do not reach this component. The
// habitables handle still points at the same Python list, so changes to that list do.
OrganicComponent::OrganicComponent(const OrganicDefinition& definition)
    : size(definition.size)
    , habitables(definition.habitables)
    , axis(definition.axis)
{
}

void OrganicComponent::destroy() { organic = bp::object(); }

void OrganicComponent::write(DataStream& stream) { forwardToOrganic(organic, "write", stream); }

void OrganicComponent::read(DataStream& stream, std::uint16_t) { forwardToOrganic(organic, "read", stream); }

void OrganicComponent::onConstruct(const bp::object& sprites)
{
    if (!modularComponent) {
        return;
    }
    ModularRenderComponent& modular = *modularComponent;
    auto idle = modular.getAnimations().find("idle");
    // Tested before the sprites are converted, because mainline.front() below needs at least one
    // key.
    if (idle == modular.getAnimations().end() || idle->second.mainline.empty()) {
        raiseScriptError(PyExc_KeyError, "onConstruct needs an \"idle\" animation with a key in the sprite data");
    }
    // Converted before anything changes, so that a wrong item leaves the picture as it was.
    ModularSpriteList parts;
    const bp::ssize_t count = bp::len(sprites);
    for (bp::ssize_t index = 0; index < count; ++index) {
        parts.push_back(bp::extract<boost::shared_ptr<ModularSprite>>(sprites[index])());
    }
    dirty();
    modular.dirty();
    // The rectangle is taken before the key changes, since the move listeners receive both the old
    // and the new one.
    const Rect old = modular.getRect();
    ModularKey& key = idle->second.mainline.front();
    // Both lists hold the same sprite objects, so a later setImage on one of them shows in both.
    key.sprites = parts;
    key.entries = parts;
    modular.getGroupFrame("").name = "idle";
    // The update has to run between the key change and the second getRect, so that the new
    // rectangle is measured with the new sprites.
    modular.update(0);
    const Rect now = modular.getRect();
    modular.getMoveListeners().invoke(modular, old, now);
}

// Changes only the sprite passed in. If the name lists the ids 7 and 9, the sprite gets 7; with an
// empty list it gets 0.
void OrganicComponent::setImage(const std::string& name, const boost::shared_ptr<ModularSprite>& sprite)
{
    if (!modularComponent || !sprite) {
        raiseScriptError(PyExc_ValueError, "setImage needs a modular render component and a sprite");
    }
    const std::vector<std::int32_t>& ids = modularComponent->getSpriteIds()[name];
    sprite->spriteId = ids.empty() ? 0 : ids.front();
}

namespace {

bp::object organicOf(const OrganicComponent& component) { return component.organic; }

// Hands out the live list: a script that appends to it changes which tiles plantAt accepts for
// this plant.
bp::list habitablesOf(const OrganicComponent& component) { return component.habitables; }

}  // namespace

void exportOrganicComponent()
{
    using bp::arg;
    using C = OrganicComponent;
    bp::class_<C, bp::bases<Component>, boost::shared_ptr<C>, boost::noncopyable>(
        "OrganicComponent", "A plant's placement values and its script object.", bp::no_init)
        .def("onConstruct", &C::onConstruct, (arg("self"), arg("sprites")),
             "Shows the modular sprites as the first key of the idle animation.")
        .def("setImage", &C::setImage, (arg("self"), arg("name"), arg("sprite")),
             "Gives the sprite the first part key listed under the name, or 0.")
        .add_property("organic", &organicOf, "The script object onCreate returned, or None.")
        .add_property("size", bp::make_getter(&C::size, bp::return_value_policy<bp::return_by_value>()))
        .add_property("habitables", &habitablesOf)
        .add_property("axis", bp::make_getter(&C::axis, bp::return_value_policy<bp::return_by_value>()));
}

}  // namespace vd
