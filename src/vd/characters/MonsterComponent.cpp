/*
 * Ties a monster entity to the script object, its core, that drives it. The component copies its
 * settings from the definition, but has no core until create calls the definition's onCreate with
 * the entity and the component. Saving and loading go to the core through forwardToCore, and
 * destroy lets the core go. The spawner is held weakly, so remembering it does not keep it alive.
 */
#include "vd/characters/MonsterComponent.h"

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/characters/NpcComponent.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

// Biomes start as an empty list rather than None, because the component takes their length.
MonsterDefinition::MonsterDefinition(const bp::object& onCreate, const Vector& spawnOffset)
    : onCreate(onCreate), spawnOffset(spawnOffset), biomes(bp::list())
{
}

MonsterComponent::MonsterComponent(const MonsterDefinition& definition)
    : spawnOffset(definition.spawnOffset), weight(definition.weight), m_onCreate(definition.onCreate)
{
    // Scripts can assign any object to biomes, so it is read through length and index, and each
    // entry is checked. An entry such as the number 3 raises a TypeError and no component comes
    // into being.
    const bp::ssize_t count = bp::len(definition.biomes);
    for (bp::ssize_t index = 0; index < count; ++index) {
        bp::object name = definition.biomes[index];
        if (!PyUnicode_Check(name.ptr())) {
            raiseScriptError(PyExc_TypeError, "A monster's biome names must be strings");
        }
        m_biomes.push_back(bp::extract<std::string>(name));
    }
}

// The core was given the entity and this component and may hold on to both; dropping it breaks
// such a cycle.
void MonsterComponent::destroy() { m_core = bp::object(); }

// Without a core this writes nothing, since None has no save method.
void MonsterComponent::write(DataStream& stream) { forwardToCore(m_core, "save", stream); }

void MonsterComponent::read(DataStream& stream, std::uint16_t) { forwardToCore(m_core, "load", stream); }

void MonsterComponent::create()
{
    boost::shared_ptr<Entity> parent = getParent();
    // shared_from_this needs a shared pointer that already owns the component, so this cannot run
    // from the constructor.
    bp::object self(boost::static_pointer_cast<MonsterComponent>(shared_from_this()));
    // Assigned only once onCreate has returned, so an error in it leaves the earlier core in
    // place.
    m_core = m_onCreate(parent ? bp::object(parent) : bp::object(), self);
}

void MonsterComponent::setSpawner(const boost::shared_ptr<Entity>& spawner)
{
    if (!spawner || !spawner->getRender()) {
        raiseScriptError(PyExc_ValueError, "A monster's spawner needs a render component");
    }
    // A pointer from a script is the binding's own, gone with the call; the entity's
    // owners decide how long it lives.
    m_spawner = spawner->weak_from_this();
}

namespace {

bp::object coreOf(const MonsterComponent& component) { return component.getCore(); }
// Gives None both when no spawner was set and when it has since gone.
bp::object spawnerOf(const MonsterComponent& component)
{
    boost::shared_ptr<Entity> spawner = component.getSpawner();
    return spawner ? bp::object(spawner) : bp::object();
}
// The live list: edits reach the component, but not the biome index of MonsterSystem, which reads
// the list once in its create.
std::vector<std::string>& biomesOf(MonsterComponent& component) { return component.getBiomes(); }

}  // namespace

void exportMonsterComponent()
{
    using bp::arg;
    // Hands out references into the owner and keeps it alive meanwhile, so changing a definition's
    // spawnOffset in place changes the definition.
    auto internal = bp::return_internal_reference<>();
    bp::class_<MonsterDefinition, bp::bases<ComponentDefinition>>(
        "Monster", bp::init<bp::optional<bp::object, const Vector&>>(
                       (arg("onCreate") = bp::object(), arg("spawnOffset") = Vector())))
        .def_readwrite("onCreate", &MonsterDefinition::onCreate, "Called with (entity, component); returns the core.")
        .add_property("spawnOffset", bp::make_getter(&MonsterDefinition::spawnOffset, internal),
                      bp::make_setter(&MonsterDefinition::spawnOffset), "(Vector) Read by spawning scripts.")
        .def_readwrite("biomes", &MonsterDefinition::biomes, "(list) Biomes the monster may appear in.")
        .def_readwrite("weight", &MonsterDefinition::weight, "(int) Read by spawning scripts.");

    // The biomes property returns this vector type by reference, which fails in scripts unless the
    // type is registered.
    bp::class_<std::vector<std::string>>("StringList").def(bp::vector_indexing_suite<std::vector<std::string>>());

    bp::class_<MonsterComponent, bp::bases<Component>, boost::shared_ptr<MonsterComponent>, boost::noncopyable>(
        "MonsterComponent", bp::no_init)
        .def("create", &MonsterComponent::create, (arg("self")), "Makes the core through the definition's onCreate.")
        .def("getSpawner", &spawnerOf, (arg("self")), "The spawner while it exists, else None.")
        .def("setSpawner", &MonsterComponent::setSpawner, (arg("self"), arg("spawner")),
             "Remembers the spawner, which needs a render component.")
        .add_property("spawnOffset", bp::make_getter(&MonsterComponent::spawnOffset, internal), "(Vector)")
        .add_property("core", &coreOf, "The script object that drives the monster.")
        .add_property("biomes", bp::make_function(&biomesOf, internal), "(StringList)")
        .def_readonly("weight", &MonsterComponent::weight, "(int)");
}

}  // namespace vd
