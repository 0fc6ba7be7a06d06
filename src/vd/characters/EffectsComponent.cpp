/*
 * Runs the timed status effects of one entity, kept as records by name. add calls what
 * EffectsSystem has registered under the name to make the script object, stores it with a timer
 * and raises onAddEffect. update ticks the timers and calls the scripts; an expired timer, a true
 * answer or a call of remove leads to end, which tells the script, drops the record and raises
 * onRemoveEffect. The stream carries only name, level and time left, so read makes the script
 * objects anew through add.
 */
#include "vd/characters/EffectsComponent.h"

#include <algorithm>
#include <limits>
#include <vector>

#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>

#include "vd/characters/EffectsSystem.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Caps the duration at the largest signed 32-bit value: 3000000000 becomes 2147483647, where a
// plain cast would give a negative time.
std::int32_t timerTime(std::uint32_t duration)
{
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(duration, static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())));
}

}  // namespace

EffectsComponent::EffectsComponent() { m_effects.setDefault(ActiveEffect()); }

bp::object EffectsComponent::entityObject() const
{
    boost::shared_ptr<Entity> parent = getParent();
    return parent ? bp::object(parent) : bp::object();
}

void EffectsComponent::end(const std::string& name)
{
    auto found = m_effects.find(name);
    if (found != m_effects.end()) {
        // Holding the object here keeps it alive through the call even if onRemove drops the
        // record.
        bp::object effect = found->second.effect;
        try {
            if (hasattr(effect, "onRemove")) {
                effect.attr("onRemove")(entityObject());
            }
        } catch (const bp::error_already_set&) {
            logPythonError("Error while handling effect removal");
        }
    }
    // Erases by name, not through found, because onRemove may have changed the map; a name already
    // gone is no error.
    m_effects.erase(name);
    onRemoveEffect.invoke(name);
}

void EffectsComponent::add(const std::string& name, std::int32_t level, std::uint32_t duration)
{
    dirty();
    // Ending the old effect first runs its onRemove before the new object is made and frees its
    // slot, so a replacement still fits when 255 effects run.
    if (has(name)) {
        end(name);
    }
    if (m_effects.size() >= MAX_EFFECTS) {
        VD_ERROR(recordText("Failed to create status effect: ", name, ": at most ", MAX_EFFECTS,
                            " effects run on one entity"));
        return;
    }
    ActiveEffect record;
    try {
        boost::shared_ptr<EffectsSystem> effects = GameManager::get()->getSubsystem<EffectsSystem>();
        // An unregistered name raises a script KeyError, caught below like a failure of the
        // effect's own code. No record has been stored yet, so neither leaves a half-made one.
        record.effect = effects->get(name)(entityObject(), level, duration);
    } catch (const bp::error_already_set&) {
        logPythonError("Failed to create status effect");
        return;
    } catch (const util::KeyError&) {
        VD_ERROR("Failed to create status effect: no effects system is registered");
        return;
    }
    record.name = name;
    record.level = level;
    record.timer = util::Timer(timerTime(duration));
    m_effects[name] = record;
    onAddEffect.invoke(name, level, duration, record);
}

void EffectsComponent::remove(const std::string& name, std::uint32_t duration)
{
    auto found = m_effects.find(name);
    if (found == m_effects.end()) {
        return;
    }
    dirty();
    util::Timer& timer = found->second.timer;
    timer -= timerTime(duration);
    // A duration of 0 takes nothing off the timer and ends the effect outright. Otherwise, with
    // 5000 left, removing 2000 leaves 3000 and the effect runs on.
    if (duration == 0 || timer.remaining() == 0) {
        end(name);
    }
}

void EffectsComponent::update(std::uint32_t frameTime)
{
    if (m_effects.empty()) {
        return;
    }
    // The scripts called below may add or remove effects, which could invalidate a loop over the
    // live map. An effect added under a new name gets its first tick in the next call.
    const ActiveEffectMap snapshot = m_effects;
    std::vector<std::string> ended;
    for (const auto& [name, copy] : snapshot) {
        // The snapshot holds copies, so time must come off the live record; an effect removed
        // earlier in this pass is skipped.
        auto live = m_effects.find(name);
        if (live == m_effects.end()) {
            continue;
        }
        live->second.timer.update(timerTime(frameTime));
        // An expired effect gets no last update call. One without an update method just runs until
        // this happens.
        if (live->second.timer.expired()) {
            ended.push_back(name);
            continue;
        }
        bp::object effect = live->second.effect;
        try {
            if (hasattr(effect, "update") && bp::extract<bool>(effect.attr("update")(frameTime, entityObject()))()) {
                ended.push_back(name);
            }
        } catch (const bp::error_already_set&) {
            logPythonError("Failed to update status effect");
        }
    }
    if (ended.empty()) {
        return;
    }
    // Only endings mark the component here; timers ticking down do not.
    dirty();
    for (const std::string& name : ended) {
        end(name);
    }
}

void EffectsComponent::write(DataStream& stream)
{
    // The count fits one byte because add refuses to go beyond MAX_EFFECTS.
    stream.writeUint8(static_cast<std::uint8_t>(m_effects.size()));
    for (const auto& [name, record] : m_effects) {
        stream.writeString(name);
        stream.writeUint8(static_cast<std::uint8_t>(record.level));
        stream.writeUint32(static_cast<std::uint32_t>(record.timer.remaining()));
    }
}

void EffectsComponent::read(DataStream& stream, std::uint16_t)
{
    const std::uint8_t count = stream.readUint8();
    for (std::uint8_t index = 0; index < count && stream.good(); ++index) {
        const std::string name = stream.readString();
        const std::uint8_t level = stream.readUint8();
        const std::uint32_t remaining = stream.readUint32();
        // Checked again after the three reads, so that a record cut off by the end of the stream
        // is not added.
        if (!stream.good()) {
            break;
        }
        // The time left becomes the new duration. A running effect of the same name is ended
        // first, so its onRemove and onRemoveEffect fire on a read too.
        add(name, level, remaining);
    }
}

namespace {

// Returned by value: a script that changes this timer does not change the running effect.
util::Timer timerOf(const ActiveEffect& effect) { return effect.timer; }
ActiveEffectMap effectsOf(const EffectsComponent& component) { return component.getEffects(); }
Event& addEventOf(EffectsComponent& component) { return component.onAddEffect; }
Event& removeEventOf(EffectsComponent& component) { return component.onRemoveEffect; }

}  // namespace

void exportEffectsComponent()
{
    using bp::arg;
    bp::class_<EffectsDefinition, bp::bases<ComponentDefinition>>("Effects", bp::init<>());

    bp::class_<ActiveEffect>("ActiveEffect", bp::no_init)
        .add_property("timer", &timerOf, "(Timer)")
        .def_readonly("name", &ActiveEffect::name, "(str) The effect's name.")
        .def_readonly("level", &ActiveEffect::level, "(int) The level it was added with.")
        .def_readonly("effect", &ActiveEffect::effect, "The object the registered effect made.");

    bp::class_<ActiveEffectMap>("ActiveEffectMap").def(bp::map_indexing_suite<ActiveEffectMap>());

    // The events live inside the component, so this policy keeps the component alive while a
    // script holds one of them.
    auto internal = bp::return_internal_reference<>();
    bp::class_<EffectsComponent, bp::bases<Component>, boost::shared_ptr<EffectsComponent>, boost::noncopyable>(
        "EffectsComponent", bp::no_init)
        .def("has", &EffectsComponent::has, (arg("self"), arg("effect")), "Whether an effect of the name runs.")
        .def("add", &EffectsComponent::add, (arg("self"), arg("effect"), arg("level"), arg("duration")),
             "Starts the effect, replacing a running one of the name.")
        .def("remove", &EffectsComponent::remove, (arg("self"), arg("effect"), arg("duration") = 0),
             "Shortens the effect; 0 or a duration covering what is left ends it.")
        .def("getEffects", &effectsOf, (arg("self")), "A copy of the running effects' records.")
        .add_property("onAddEffect", bp::make_function(&addEventOf, internal),
                      "(GameEvent) (name, level, duration, record).")
        .add_property("onRemoveEffect", bp::make_function(&removeEventOf, internal), "(GameEvent) (name).");
}

}  // namespace vd
