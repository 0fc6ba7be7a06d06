/*
 * Finds what a tool would hit at a point and exposes tools and their definitions to Python. The
 * compatibility list is first reduced to two flags, which decide whether entities count at all;
 * then the realm's layers are walked from the front until one yields an entity or a tile that
 * passes the tests for kind, reach and compatibility. The list stays a Python object shared
 * between a definition and its components, so it is read afresh on each harvest.
 */
#include "vd/items/ToolComponent.h"

#include <cctype>
#include <locale>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/entity/Entity.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/RealmSize.h"
#include "vd/foundation/ScriptError.h"
#include "vd/items/ItemUser.h"
#include "vd/render/PixelCheck.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileComponent.h"
#include "vd/terrain/TileLayer.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Either route is enough: a placed item for a tool that lists "item", or an entity whose event
// component knows "harvest" for a tool that lists "harvest". An entity without an event component
// fails the second route.
bool qualifies(const Entity& candidate, const HarvestResult& result)
{
    if (result.itemCompatible && candidate.has("placement")) {
        return true;
    }
    if (!result.harvestCompatible) {
        return false;
    }
    boost::shared_ptr<EventComponent> events = candidate.getComponent<EventComponent>();
    return events && events->has("harvest");
}

}  // namespace

boost::shared_ptr<Component> ToolComponent::create(boost::shared_ptr<Entity> entity, const std::string&,
                                                   bp::object definition)
{
    // The reference is valid while the caller's Python object lives; the component takes the
    // numbers by value and the list by reference.
    const ToolDefinition& tool = bp::extract<const ToolDefinition&>(definition);
    auto component = boost::make_shared<ToolComponent>(tool);
    if (entity) {
        entity->add(component);
    }
    return component;
}

HarvestResult ToolComponent::harvest(const boost::shared_ptr<LayerManager>& layers,
                                     const boost::shared_ptr<ItemUser>& player, const Vector& position, LayerType layer)
{
    HarvestResult result;
    // The length is read again each time: converting an entry may run script code.
    for (bp::ssize_t index = 0; index < bp::len(compatible); ++index) {
        bp::extract<std::string> entry(compatible[index]);
        if (!entry.check()) {
            raiseScriptError(PyExc_TypeError, "Tool compatibility names must be strings");
        }
        // Case is ignored and a flag once set stays set, so "Harvest" followed by "stone" leaves
        // harvestCompatible true. Tile names and groups set neither flag; they are judged later by
        // isCompatible.
        result.harvestCompatible = result.harvestCompatible || boost::algorithm::iequals(entry(), "harvest");
        result.itemCompatible = result.itemCompatible || boost::algorithm::iequals(entry(), "item");
    }
    // The names are checked before this, so a bad entry raises its error even when there is no
    // player, and the result returned here already carries both flags.
    if (!layers || !player || !player->getEntity() || !layers->getRealmSize()) {
        VD_ERROR("A tool harvests for a player with an entity in a realm's layers; nothing found");
        return result;
    }
    const boost::shared_ptr<Entity>& user = player->getEntity();
    const int realmWidth = layers->getRealmSize()->width;
    const float reach =
        static_cast<float>(player->getToolReach(boost::static_pointer_cast<ToolComponent>(shared_from_this())));

    // Walked in reverse because the frontmost layer comes last. The first match returns at once,
    // so nothing behind it is considered.
    const LayerManager::Layers& ordered = layers->getOrdered();
    for (auto current = ordered.rbegin(); current != ordered.rend(); ++current) {
        if (auto entities = boost::dynamic_pointer_cast<EntityLayer>(*current)) {
            // With neither flag set no entity could qualify, so the nearby search and the pixel
            // test are skipped.
            if (layer != LayerType::Ground || (!result.harvestCompatible && !result.itemCompatible)) {
                continue;
            }
            // A target exactly at the limit is still in reach: with a reach of 64, a distance of
            // 64 passes and 65 does not.
            if (reach < user->getPosition().getDistance(position, static_cast<float>(realmWidth))) {
                continue;
            }
            const Rect probe(position.x, position.y, 1.0f, 1.0f);
            // The tests run from cheap to costly: the nearby search narrows the candidates,
            // qualifies filters by kind, and the pixel check confirms that the entity is drawn at
            // the point.
            for (const boost::shared_ptr<Entity>& candidate : entities->getNearby(probe)) {
                if (candidate && qualifies(*candidate, result) &&
                    PixelCheck::contains(candidate->getRender(), probe, realmWidth)) {
                    result.found = true;
                    result.entity = candidate;
                    return result;
                }
            }
        } else if (auto tiles = boost::dynamic_pointer_cast<TileLayer>(*current)) {
            if (tiles->getType() != layer) {
                continue;
            }
            // Stored before the tests below, so a search that fails still reports the last tile it
            // looked at.
            result.tile = tiles->getTilePosition(position);
            if (tiles->isEmpty(result.tile)) {
                continue;
            }
            if (reach < layers->distanceFromTile(user, position)) {
                continue;
            }
            // The ground layer is asked about the same tile position: a wall at a spot where
            // ground also stands cannot be hit.
            if (layer == LayerType::Wall && !layers->getTileLayer(LayerType::Ground)->isEmpty(result.tile)) {
                continue;
            }
            result.layer = static_cast<std::int32_t>(layer);
            boost::shared_ptr<TileComponent> kind = tiles->getTileComponent(result.tile);
            // An incompatible tile does not end the search; the loop goes on to the layers behind
            // it.
            if (kind && kind->isCompatible(compatible)) {
                result.found = true;
                return result;
            }
        }
    }
    return result;
}

namespace {

ToolDefinition* makeDefinition(std::int32_t power, std::int32_t reach, const bp::object& compatible)
{
    // None is the default, and each such call makes a fresh list. A list given as the default
    // argument would be one object shared by all definitions made without names.
    if (compatible.is_none()) {
        return new ToolDefinition(power, reach, bp::list());
    }
    // The script's own list, shared rather than copied.
    bp::extract<bp::list> given(compatible);
    if (!given.check()) {
        raiseScriptError(PyExc_TypeError, "A tool's compatible names come as a list");
    }
    // Python takes ownership of the returned pointer through make_constructor.
    return new ToolDefinition(power, reach, given());
}

}  // namespace

void exportToolComponent()
{
    using bp::arg;
    bp::class_<ToolDefinition, bp::bases<ComponentDefinition>>("Tool", bp::no_init)
        .def("__init__", bp::make_constructor(&makeDefinition, bp::default_call_policies(),
                                              (arg("power") = 0, arg("reach") = 0, arg("compatible") = bp::object())))
        .def_readwrite("power", &ToolDefinition::power, "(int) The damage a hit does to a tile.")
        .def_readwrite("reach", &ToolDefinition::reach, "(int) Pixels added to the user's reach.")
        .def_readwrite("compatible", &ToolDefinition::compatible,
                       "(list) Names of what the tool works on: 'harvest', 'item', tile names or groups; "
                       "empty works on every tile. Each tool defined without it has a list of its own.");

    // Assigning a new list to `compatible` replaces it for this component alone, while editing the
    // list in place reaches the definition and its other tools.
    bp::class_<ToolComponent, bp::bases<Component>, boost::shared_ptr<ToolComponent>, boost::noncopyable>(
        "ToolComponent", bp::no_init)
        .def_readwrite("power", &ToolComponent::power, "(int) The damage a hit does to a tile.")
        .def_readwrite("reach", &ToolComponent::reach, "(int) Pixels added to the user's reach.")
        .def_readwrite("compatible", &ToolComponent::compatible,
                       "(list) The definition's own list: a change shows in every tool made from it.");
}

}  // namespace vd
