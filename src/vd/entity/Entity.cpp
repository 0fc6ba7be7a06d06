/*
 * Keeps an entity's components under two names, the key and the type id, and moves their state
 * through streams. add and remove change both maps and the dirty set together, and noteChange
 * files the entity with its change list. The save form (write, read) goes by key and carries
 * versions, while the network form (pack, packComponents, unpack) goes by type id. Each component
 * gets a partition of its own, so that a reader can step over one that is unknown or fails. The
 * last part wraps all this for Python, turning missing components into script errors.
 */
#include "vd/entity/Entity.h"

#include <algorithm>
#include <exception>
#include <locale>
#include <utility>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/container_hash/hash.hpp>
#include <boost/container/small_vector.hpp>
#include <boost/python.hpp>

#include "util/SetIndexingSuite.h"
#include "vd/core/Component.h"
#include "vd/core/ComponentKinds.h"
#include "vd/entity/ChangedEntities.h"
#include "vd/entity/Content.h"
#include "vd/entity/Placement.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

bool EntityCompare::operator()(const boost::shared_ptr<Entity>& a, const boost::shared_ptr<Entity>& b) const
{
    // An empty pointer equals only another empty one; past this test both can be dereferenced.
    if (!a || !b) {
        return a == b;
    }
    return a->getId() == b->getId();
}

std::size_t EntityHash::operator()(const boost::shared_ptr<Entity>& entity) const
{
    // Must stay in step with EntityCompare: equal ids need equal hashes, or a set would miss its
    // own members. An empty pointer hashes to 0.
    return entity ? boost::hash<std::uint32_t>()(entity->getId()) : 0;
}

bool EntityIdLess::operator()(const boost::shared_ptr<Entity>& a, const boost::shared_ptr<Entity>& b) const
{
    // An empty pointer sorts as id 0, so it ties with an entity of id 0, although EntityCompare
    // tells the two apart.
    return (a ? a->getId() : 0) < (b ? b->getId() : 0);
}

namespace {

// Components are script code: any of them may add or remove components of the entity
// while it is called, so walks go over a copy.
template <class Map>
std::vector<typename Map::value_type> snapshot(const Map& map)
{
    // The copied shared pointers also keep a component alive when it is removed during the walk.
    // One added meanwhile is not visited.
    return std::vector<typename Map::value_type>(map.begin(), map.end());
}

// Closes the partition a writer opened at depth (counting it), with any a script left
// open inside it. A script that closed ours already cannot be repaired: say so.
void closeWritten(DataStream& stream, std::size_t depth, const Entity& entity)
{
    // With depth 3, a count of 2 means that our partition is gone, and one more converge would
    // close the caller's.
    if (stream.partitionCount() < depth) {
        VD_ERROR("A component closed a partition it did not open while " << printable(entity.repr()) << " was written");
        return;
    }
    // The test includes depth itself: at depth 3 with a count of 4, the script's partition is
    // closed first, then ours, which leaves 2.
    while (stream.partitionCount() >= depth) {
        stream.converge();
    }
}

// After a component read inside the partition opened at depth: true when that partition
// is still the innermost one (partitions a script left open inside it are stepped over).
bool backAtDepth(DataStream& stream, std::size_t depth)
{
    // At depth 3 a count of 5 takes two skips and gives true; a count of 2 takes none and gives
    // false, and the caller must not end or skip anything more.
    while (stream.partitionCount() > depth) {
        stream.skip();
    }
    return stream.partitionCount() == depth;
}

}  // namespace

Entity::Entity(const std::string& name, std::uint32_t id, boost::shared_ptr<Content> content)
    : m_name(name), m_id(id), m_content(std::move(content))
{
}

Entity::~Entity()
{
    // Taken off the change list first, so that the list keeps no entry for an entity that is going
    // away.
    if (m_changes) {
        m_changes->unfile(*this);
    }
    // Releasing may happen while a script error is pending; script components' destroy
    // must not see it, and it must survive them.
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Fetching clears the pending error and hands its references to these three pointers, which
    // stay null when there was none.
    PyErr_Fetch(&type, &value, &traceback);
    for (const auto& entry : m_components) {
        // Caught for each component, so that one failing destroy does not keep the later ones from
        // theirs. An exception that left the destructor would end the program.
        try {
            entry.second->destroy();
        } catch (const bp::error_already_set&) {
            logPythonError("Error destroying component");
        } catch (const std::exception& error) {
            VD_ERROR("Error destroying component (" << entry.first << "): " << error.what());
        }
    }
    // Gives the references back to Python; three null pointers leave no error set.
    PyErr_Restore(type, value, traceback);
}

void Entity::add(const boost::shared_ptr<Component>& component)
{
    if (!component) {
        return;
    }
    const std::string key = component->getType();
    const std::uint16_t cid = component->getCid();
    auto byKey = m_components.find(key);
    auto byId = m_componentsById.find(cid);
    // The limit counts only when neither name is taken. With 255 components a new kind is refused,
    // but a replacement, which does not make the map larger, goes through.
    if (byKey == m_components.end() && byId == m_componentsById.end() && m_components.size() >= MAX_COMPONENTS) {
        VD_ERROR("Refused component (" << printable(key) << ") for " << printable(repr()) << ": an entity holds at most "
                                        << MAX_COMPONENTS << " components");
        return;
    }
    // One component per kind under both names: drop what the new one displaces under the
    // other name, so both maps always hold the same components.
    if (byKey != m_components.end() && byKey->second->getCid() != cid) {
        // If the key was held with type id 5 and the new component has 7, entry 5 must leave the
        // id map and the dirty set, since the store by key below replaces only the key's entry.
        std::uint16_t oldCid = byKey->second->getCid();
        m_componentsById.erase(oldCid);
        m_dirty.erase(oldCid);
    }
    // The opposite case: the type id is held by a component of another key. That key's entry goes
    // here, and the id's entry is overwritten below.
    if (byId != m_componentsById.end() && byId->second->getType() != key) {
        m_components.erase(byId->second->getType());
    }
    // A weak pointer, so handing it over does not keep the entity alive. It is empty if no shared
    // pointer holds the entity yet.
    component->setParent(weak_from_this());
    m_components[key] = component;
    m_componentsById[cid] = component;
    // The whole component is news, so its type id goes into the dirty set even when it replaces
    // one of the same kind.
    m_dirty.insert(cid);
    noteChange();
}

void Entity::remove(const std::string& key)
{
    auto found = m_components.find(key);
    if (found == m_components.end()) {
        return;
    }
    // Held until the end of the method, so that the component is not released before both maps and
    // the dirty set agree again. The key may also be a reference into it.
    boost::shared_ptr<Component> component = found->second;
    std::uint16_t cid = component->getCid();
    // A dirty id without a component would make packComponents log an error when given the dirty
    // set.
    m_dirty.erase(cid);
    m_components.erase(found);
    m_componentsById.erase(cid);
}

void Entity::remove(const boost::shared_ptr<Component>& component)
{
    if (component) {
        // Goes by the type alone: what is stored under that key is removed, even if it is another
        // object than the one passed.
        remove(component->getType());
    }
}

const Vector& Entity::getPosition() const
{
    // The method returns a reference, so the fallback must outlive the call.
    static const Vector zero(0.0f, 0.0f);
    return m_position ? m_position->getPosition() : zero;
}

void Entity::setPosition(const Vector& position)
{
    if (m_position) {
        // The width is 0 without a live realm.
        m_position->setPosition(position.x, position.y, loopWidth());
    }
}

void Entity::setInitialPosition(const Vector& position)
{
    setPosition(position);
    // The physics component's class lies on a higher floor; the built-in kinds know its id.
    static const std::uint16_t physicsCid = findComponentKind("physics")->cid;
    // The type id was looked up once, on the first call, and is reused for every entity.
    auto physics = m_componentsById.find(physicsCid);
    if (physics != m_componentsById.end()) {
        // The body is reached through the StepStartHolder interface; a component that does not
        // implement it is left alone.
        if (auto* body = dynamic_cast<StepStartHolder*>(physics->second.get())) {
            // With setPosition alone, the previous position would still be the place the body held
            // before.
            body->setPreviousPosition(position);
        }
    }
}

std::uint32_t Entity::loopWidth() const
{
    // The stored width outlives the realm, so the weak pointer decides: once the realm is gone,
    // the old width no longer counts.
    return m_realm.expired() ? 0 : m_loopWidth;
}

void Entity::destroy(bool unload)
{
    if (m_destroyed) {
        return;
    }
    // Set before anyone is told, so that a listener calling destroy again returns at once and
    // nobody is told twice.
    m_destroyed = true;
    m_unloaded = unload;
    // Keeps the entity alive through both rounds of calls, even if a listener drops the last other
    // reference. It is empty when no shared pointer holds the entity.
    boost::shared_ptr<Entity> self = weak_from_this().lock();
    m_destroyListeners.invoke(self, unload);
    m_onDestroyed.invoke(self, unload);
}

void Entity::removeDefinition(const std::string& key)
{
    // The kept definitions go to a new list, because deleting in place would shift the indexes
    // still to be visited.
    bp::list kept;
    // A copy of the global locale, taken once for the whole walk.
    const std::locale locale;
    for (bp::ssize_t index = 0, count = bp::len(m_definitions); index < count; ++index) {
        bp::object definition = m_definitions[index];
        std::string type = bp::extract<std::string>(definition.attr("getType")());
        if (!boost::algorithm::iequals(type, key, locale)) {
            kept.append(definition);
        }
    }
    // Nothing has changed up to here: if a definition's getType raises, the list and the component
    // both stay as they were.
    remove(key);
    m_definitions = kept;
}

// Needs m_changes to be set. noteChange checks that, and that the entity is not listed yet, before
// it calls this.
void Entity::listChange() { m_changes->add(*this); }

void Entity::clean()
{
    // Emptied before the components are called, so that an id marked dirty during a clean survives
    // for the next change form.
    m_dirty.clear();
    for (const auto& entry : snapshot(m_components)) {
        entry.second->clean();
    }
}

void Entity::write(DataStream& stream)
{
    stream.writeString(m_name);
    // One copy gives both the count and the partitions, so they agree even if a component's write
    // adds or removes others.
    auto components = snapshot(m_components);
    // The single byte relies on the limit of 255 that add keeps.
    stream.writeUint8(static_cast<std::uint8_t>(components.size()));
    for (const auto& entry : components) {
        const boost::shared_ptr<Component>& component = entry.second;
        stream.diverge();
        // Taken after diverge, so the count includes the partition just opened, as closeWritten
        // expects.
        std::size_t depth = stream.partitionCount();
        try {
            stream.writeString(component->getType());
            // read takes the key, the version and the state in this same order and hands the
            // version to the component.
            stream.writeUint16(component->getVersion());
            component->write(stream);
        } catch (...) {
            // The partition is closed before the error goes on, so that the caller does not find
            // it still open.
            closeWritten(stream, depth, *this);
            throw;
        }
        closeWritten(stream, depth, *this);
    }
}

void Entity::read(DataStream& stream, const std::vector<std::string>& passedOver)
{
    m_name = stream.readString();
    std::uint8_t count = stream.readUint8();
    for (std::uint8_t index = 0; index < count; ++index) {
        stream.begin();
        const std::size_t depth = stream.partitionCount();
        std::string key = stream.readString();
        // The key comes first in the partition, so an unwanted record is stepped over before its
        // version or state is looked at.
        if (!has(key) || std::find(passedOver.begin(), passedOver.end(), key) != passedOver.end()) {
            stream.skip();
            continue;
        }
        std::uint16_t version = stream.readUint16();
        // Holds the component while it reads, since its script may remove it from the entity.
        boost::shared_ptr<Component> component = get(key);
        try {
            component->read(stream, version);
            // If the component closed our partition, the start of the next record is unknown.
            // Reading stops with a warning, and the components already read keep their new state.
            if (!backAtDepth(stream, depth)) {
                VD_WARN("Failed to read component (" << printable(key) << ") for " << printable(repr()));
                return;
            }
            stream.end();
        } catch (const FileReadError&) {
            // A record that is too short or malformed costs only its own component: while the
            // partition is still open, it is skipped and the next one is read.
            VD_WARN("Failed to read component (" << printable(key) << ") for " << printable(repr()));
            if (!backAtDepth(stream, depth)) {
                return;
            }
            stream.skip();
        } catch (const bp::error_already_set&) {
            VD_WARN("Failed to read component (" << printable(key) << ") with error: " << getPythonError());
            if (!backAtDepth(stream, depth)) {
                return;
            }
            // The component keeps whatever it had taken before its script raised; nothing is
            // rolled back.
            stream.skip();
        }
    }
}

void Entity::pack(DataStream& stream)
{
    // Copied from the id map, so the partitions follow type id order. Unlike the save form, they
    // carry neither key nor version.
    auto components = snapshot(m_componentsById);
    stream.writeUint8(static_cast<std::uint8_t>(components.size()));
    for (const auto& entry : components) {
        stream.diverge();
        std::size_t depth = stream.partitionCount();
        try {
            stream.writeUint16(entry.first);
            // Comes before pack because packComponents makes the same pack call for mere changes;
            // the mark is what asks for the full state.
            entry.second->fullDirty();
            entry.second->pack(stream);
        } catch (...) {
            closeWritten(stream, depth, *this);
            throw;
        }
        closeWritten(stream, depth, *this);
    }
}

void Entity::packComponents(const DirtySet& cids, DataStream& stream)
{
    // Only kinds the entity has: a reader could not step over a partition the count
    // does not cover. Held apart from the map, which a packing script may change; an
    // entity rarely has more components than the inline room.
    boost::container::small_vector<std::pair<std::uint16_t, boost::shared_ptr<Component>>, 16> components;
    // This walk ends before any component is called, so cids may be the entity's own dirty set,
    // which a packing script could change.
    for (std::uint16_t cid : cids) {
        auto found = m_componentsById.find(cid);
        if (found == m_componentsById.end()) {
            VD_ERROR("Cannot pack component (" << cid << ") for " << printable(m_name) << " (" << m_id
                                               << "): the entity has none of that type");
            continue;
        }
        components.emplace_back(cid, found->second);
    }
    // Counts what was found, not what was asked for: for ids 3, 7 and 9 with 7 missing, it writes
    // 2 and then two partitions.
    stream.writeUint8(static_cast<std::uint8_t>(components.size()));
    for (const auto& entry : components) {
        stream.diverge();
        std::size_t depth = stream.partitionCount();
        try {
            stream.writeUint16(entry.first);
            // No fullDirty here, unlike pack: what is written depends on the marks the component
            // already has.
            entry.second->pack(stream);
        } catch (...) {
            closeWritten(stream, depth, *this);
            throw;
        }
        closeWritten(stream, depth, *this);
    }
}

std::vector<std::uint16_t> Entity::unpack(DataStream& stream, UnpackComponent read)
{
    std::vector<std::uint16_t> failed;
    const std::uint8_t count = stream.readUint8();
    // The count comes from the stream and may promise more than it holds, so the loop also stops
    // once the stream is no longer good.
    for (std::uint8_t index = 0; index < count && stream.good(); ++index) {
        stream.begin();
        const std::size_t depth = stream.partitionCount();
        const std::uint16_t cid = stream.readUint16();
        auto found = m_componentsById.find(cid);
        if (found == m_componentsById.end()) {
            // A peer's data: step over what this entity cannot take.
            VD_ERROR("Failed to read component (" << cid << ") for " << printable(m_name) << " (" << m_id
                                                  << "): the entity has no component of that type");
            // Not added to the failed ids: those name components the entity has and whose script
            // raised.
            stream.skip();
            continue;
        }
        // Keeps the component alive if its own script removes it from the entity.
        boost::shared_ptr<Component> component = found->second;
        try {
            if (read) {
                read(*component, stream);
            } else {
                component->unpack(stream);
            }
            // When this is false, here or in a handler below, control falls out of the try block
            // to the refusal at the end of the loop body. read gives up quietly in the same case.
            if (backAtDepth(stream, depth)) {
                stream.end();
                continue;
            }
        } catch (const FileReadError&) {
            // Only logged: a read error does not put the id among the failed ones.
            VD_ERROR("Failed to read component (" << cid << ") for " << printable(m_name) << " (" << m_id << ")");
            if (backAtDepth(stream, depth)) {
                stream.skip();
                continue;
            }
        } catch (const bp::error_already_set&) {
            // The partition keeps the stream in step: the other components, and the entities
            // after this one, still apply.
            logPythonError("Error while unpacking component (" + std::to_string(cid) + ") for " +
                           printable(m_name) + " (" + std::to_string(m_id) + ")");
            // If the second of the components 4, 5 and 6 raises, 4 and 6 are still applied and the
            // result holds just 5.
            failed.push_back(cid);
            if (backAtDepth(stream, depth)) {
                stream.skip();
                continue;
            }
        }
        // The component's script closed the partition the entity opened for it: the later
        // partitions have no known start, and what the stream holds after them neither.
        VD_REFUSE(StreamOutOfStep(), "Component (" + std::to_string(cid) + ") of " + printable(m_name) + " (" +
                                         std::to_string(m_id) +
                                         ") closed the partition read for it: the rest of the stream is not read");
    }
    return failed;
}

std::string Entity::repr(const std::string& className) const
{
    std::ostringstream text;
    // An entity without content shows contentId=0.
    text << "<" << className << "(id=" << m_id << ", contentId=" << (m_content ? m_content->getId() : 0)
         << ", name='" << m_name << "')>";
    return text.str();
}

namespace {

std::string scriptRepr(const bp::object& self)
{
    const Entity& entity = bp::extract<const Entity&>(self);
    // The name comes from the object's Python class, so a script subclass shows its own name.
    std::string className = bp::extract<std::string>(self.attr("__class__").attr("__name__"));
    return entity.repr(className);
}

bp::object entityGetattr(const bp::object& self, const std::string& name)
{
    const Entity& entity = bp::extract<const Entity&>(self);
    // Python calls __getattr__ only after the normal lookup has failed, so exported properties win
    // over components of the same name. The render component is answered first and gives None when
    // there is none, where other missing keys raise.
    if (name == "render") {
        return entity.getRender() ? bp::object(entity.getRender()) : bp::object();
    }
    if (entity.has(name)) {
        return bp::object(entity.get(name));
    }
    // An AttributeError is what hasattr and getattr with a default expect for a missing name.
    PyErr_Format(PyExc_AttributeError, "'%s' object has no attribute '%s'", Py_TYPE(self.ptr())->tp_name,
                 name.c_str());
    // Throws the C++ exception that carries the Python error, so the return after it is not
    // reached.
    bp::throw_error_already_set();
    return bp::object();
}

bool entityEquals(const Entity& self, const bp::object& other)
{
    bp::extract<const Entity&> entity(other);
    // check comes first because extracting from an object of another type would throw; comparing
    // with such an object gives false instead.
    return entity.check() && entity().getId() == self.getId();
}

bool entityDiffers(const Entity& self, const bp::object& other) { return !entityEquals(self, other); }

// The same hash of the id as EntityHash, so entities that compare equal also match as keys of a
// Python dict.
std::size_t entityHash(const Entity& self) { return boost::hash<std::uint32_t>()(self.getId()); }

// The render component's class lies on a higher floor: its script object is found by the
// held pointer's type.
bp::object entityRender(const Entity& self) { return bp::object(self.getRender()); }

bp::object entityRealm(const Entity& self)
{
    // Locked once and held, so the realm cannot vanish between the test and the conversion;
    // scripts get None when it is gone.
    boost::shared_ptr<Realm> realm = self.realm();
    return realm ? bp::object(realm) : bp::object();
}

Entity::ComponentMap& entityComponents(Entity& self) { return self.getComponents(); }

// has, get and remove are overloaded, so these wrappers each give the export a function with one
// signature.
bool hasKey(const Entity& self, const std::string& key) { return self.has(key); }
bool hasCid(const Entity& self, std::uint16_t cid) { return self.has(cid); }
// Scripts see a missing component as a key error carrying the key.
boost::shared_ptr<Component> getByKey(const Entity& self, const std::string& key)
{
    // Tested first, because get would raise util::KeyError instead of the KeyError meant for
    // scripts.
    if (!self.has(key)) {
        raiseScriptError(PyExc_KeyError, bp::object(key));
    }
    return self.get(key);
}

boost::shared_ptr<Component> getByCid(const Entity& self, std::uint16_t cid)
{
    if (!self.has(cid)) {
        raiseScriptError(PyExc_KeyError, bp::object(cid));
    }
    return self.get(cid);
}
void removeByKey(Entity& self, const std::string& key) { self.remove(key); }
void removeComponent(Entity& self, const boost::shared_ptr<Component>& component) { self.remove(component); }
// Returns a copy, so a script's vector does not follow the entity's later moves.
Vector entityPosition(const Entity& self) { return self.getPosition(); }

// The member equal to the index, which may be another object of the same id.
boost::shared_ptr<Entity> storedEntity(EntitySet& self, const bp::object& index)
{
    // A slice is also no entity; testing it first gives it a message of its own.
    if (PySlice_Check(index.ptr())) {
        raiseScriptError(PyExc_RuntimeError, "Slicing not supported");
    }
    bp::extract<boost::shared_ptr<Entity>> entity(index);
    if (!entity.check()) {
        raiseScriptError(PyExc_TypeError, "Invalid index type");
    }
    // find compares by id, so the index may be another object than the member that is returned.
    auto found = self.find(entity());
    if (found == self.end()) {
        raiseScriptError(PyExc_KeyError, "Invalid key");
    }
    return *found;
}

}  // namespace

void exportEntity()
{
    using bp::arg;
    // Held by boost::shared_ptr, so scripts and C++ share ownership of one object; noncopyable
    // because the copy constructor is deleted.
    bp::class_<Entity, boost::shared_ptr<Entity>, boost::noncopyable>(
        "Entity", bp::init<std::string, std::uint32_t, boost::shared_ptr<Content>>((arg("name"), arg("id"), arg("content"))))
        .add_property("id", &Entity::getId)
        .add_property("content", bp::make_function(&Entity::getContent, bp::return_value_policy<bp::copy_const_reference>()))
        .add_property("name", bp::make_function(&Entity::getName, bp::return_value_policy<bp::copy_const_reference>()))
        .add_property("components", bp::make_function(&entityComponents, bp::return_internal_reference<>()))
        .add_property("onDestroyed", bp::make_function(&Entity::getOnDestroyed, bp::return_internal_reference<>()))
        .add_property("layer", &Entity::layer)
        .add_property("realm", &entityRealm)
        .add_property("loopWidth", &Entity::loopWidth)
        .def("__getattr__", &entityGetattr, (arg("self"), arg("attr")))
        .def("__setattr__", &strictSetattr)
        .def("__eq__", &entityEquals, (arg("self"), arg("entity")))
        .def("__ne__", &entityDiffers, (arg("self"), arg("entity")))
        .def("__hash__", &entityHash)
        .def("__repr__", &scriptRepr)
        .def("isContentEntity", &Entity::isContentEntity)
        .def("getName", &Entity::getName, bp::return_value_policy<bp::copy_const_reference>())
        .def("setName", &Entity::setName, (arg("self"), arg("name")))
        .def("get", &getByKey, (arg("self"), arg("componentType")))
        .def("get", &getByCid, (arg("self"), arg("cid")))
        .def("has", &hasKey, (arg("self"), arg("componentType")))
        .def("has", &hasCid, (arg("self"), arg("cid")))
        .def("add", &Entity::add, (arg("self"), arg("component")))
        .def("remove", &removeByKey, (arg("self"), arg("componentType")))
        .def("remove", &removeComponent, (arg("self"), arg("component")))
        .def("getPosition", &entityPosition)
        .def("setPosition", &Entity::setPosition, (arg("self"), arg("position")))
        .def("setInitialPosition", &Entity::setInitialPosition, (arg("self"), arg("position")))
        .def("hasRealm", &Entity::hasRealm)
        .def("destroy", &Entity::destroy, (arg("self"), arg("unload") = false))
        .def("isDestroyed", &Entity::isDestroyed)
        .def("getRender", &entityRender);

    // storedEntity is added after the suite. Boost.Python tries the overload added last first, so
    // it comes before any __getitem__ the suite may bring.
    bp::class_<EntitySet>("EntitySet")
        .def(util::SetIndexingSuite<EntitySet>())
        .def("__getitem__", &storedEntity);
}

}  // namespace vd
