/*
 * Passes an NPC's saving and loading on to the script object that drives it, its core;
 * forwardToCore does this for monsters as well, and logs script errors instead of letting them
 * reach the caller.
 */
#include "vd/characters/NpcComponent.h"

#include <boost/python.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

void forwardToCore(const bp::object& core, const char* method, DataStream& stream)
{
    try {
        // A core may leave the method out, and None, standing for no core, lacks it too; either
        // way the stream is left untouched.
        if (hasattr(core, method)) {
            // bp::ptr passes the stream without copying it, so the core must not keep it after the
            // call.
            core.attr(method)(bp::ptr(&stream));
        }
    } catch (const bp::error_already_set&) {
        VD_WARN("Failed to load content components: " << getPythonError());
    }
}

void NpcComponent::destroy() { m_core = bp::object(); }

void NpcComponent::write(DataStream& stream) { forwardToCore(m_core, "save", stream); }

void NpcComponent::read(DataStream& stream, std::uint16_t) { forwardToCore(m_core, "load", stream); }

namespace {

bp::object coreOf(const NpcComponent& component) { return component.getCore(); }

}  // namespace

void exportNpcComponent()
{
    // There is no default for onCreate, so a script has to pass one.
    bp::class_<NpcDefinition, bp::bases<ComponentDefinition>>("Npc", bp::init<bp::object>((bp::arg("onCreate"))))
        .def_readwrite("onCreate", &NpcDefinition::onCreate, "Called with (entity, component); returns the core.");

    bp::class_<NpcComponent, bp::bases<Component>, boost::shared_ptr<NpcComponent>, boost::noncopyable>(
        "NpcComponent", bp::no_init)
        .add_property("core", &coreOf, "The script object that drives the NPC.");
}

}  // namespace vd
