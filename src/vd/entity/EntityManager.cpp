/*
 * Builds entities from script-defined content, files them under ids, and hands their components to
 * the subsystem registered for each kind. A build first runs the content's script file if its data
 * is not loaded yet; the script calls back into associate, and the name, component list and hooks
 * read from its object are kept per content. The entity is filed next, then its components are
 * created, then its onCreate hook runs. Id 0 stands for a content's own entity, which lives in a
 * separate map. On the host, changes are also noted in created, destroyed, added and removed
 * records, and update sweeps out entities marked destroyed or unloaded.
 */
#include "vd/entity/EntityManager.h"

#include <algorithm>
#include <exception>
#include <locale>
#include <utility>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/exception/errinfo_file_name.hpp>
#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>

#include "vd/core/Component.h"
#include "vd/core/Role.h"
#include "vd/core/Subsystem.h"
#include "vd/entity/Content.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/foundation/Assert.h"
#include "vd/foundation/BlockPool.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/File.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Mistake.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/ScriptErrorText.h"
#include "vd/foundation/ScriptFile.h"
#include "vd/foundation/ScriptPath.h"

namespace bp = boost::python;

namespace vd {

// Both counters are static, so they are shared by all managers in the process, and a reset of one
// manager restarts them for the others too.
std::uint32_t EntityManager::s_nextEntityId = EntityManager::FIRST_ENTITY_ID;
std::uint32_t EntityManager::s_nextPlayerId = EntityManager::FIRST_PLAYER_ID;

ContentData::ContentData() = default;

namespace {

std::string keyOf(const bp::object& definition)
{
    // Runs script code, so a definition without getType, or one whose getType does not return a
    // string, throws error_already_set.
    return bp::extract<std::string>(definition.attr("getType")());
}

std::string contentPathText(const boost::shared_ptr<Entity>& entity)
{
    boost::shared_ptr<Content> content = entity ? entity->getContent() : boost::shared_ptr<Content>();
    return content ? quotedPath(content->getPath()) : std::string("\"\"");
}

// An engine exception's reason, which its what() ("std::exception") does not carry.
std::string reasonOf(const std::exception& error)
{
    // A cross-cast: it succeeds only for an exception that also derives from boost::exception.
    // With no reason attached, what() is the fallback.
    const auto* engine = dynamic_cast<const boost::exception*>(&error);
    const std::string* reason = engine ? boost::get_error_info<tag_content_info>(*engine) : nullptr;
    return reason ? *reason : std::string(error.what());
}

// The line of the running script file `file` that is being run now (the innermost frame of
// that file); 0 when no frame of it is running.
int runningLine(const bp::object& file)
{
    PyFrameObject* frame = PyEval_GetFrame();
    // PyEval_GetFrame lends its reference while PyFrame_GetBack gives a new one. Taking a
    // reference here lets the loop release each frame the same way.
    Py_XINCREF(frame);
    int line = 0;
    while (frame != nullptr && line == 0) {
        PyCodeObject* code = PyFrame_GetCode(frame);
        PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(code), "co_filename");
        // The comparison gives -1 on an error, so only an exact 1 counts as a match.
        if (name != nullptr && PyObject_RichCompareBool(name, file.ptr(), Py_EQ) == 1) {
            line = PyFrame_GetLineNumber(frame);
        }
        Py_XDECREF(name);
        Py_DECREF(code);
        PyFrameObject* back = PyFrame_GetBack(frame);
        // The caller's frame is fetched before this one is released, because the walk needs the
        // current frame to reach it.
        Py_DECREF(frame);
        frame = back;
    }
    // After a match the loop has already stepped to the caller's frame and still owns it; at the
    // end of the stack this is null and nothing happens.
    Py_XDECREF(frame);
    // A failed attribute read or comparison leaves a Python error set, which would otherwise
    // surface in some later, unrelated call.
    PyErr_Clear();
    return line;
}

// A content file that does not load is its modder's mistake: told once however many
// registrations meet it, and refused each time.
[[noreturn]] void refuseContent(const std::string& reason)
{
    VD_MISTAKE(log4cplus::ERROR_LOG_LEVEL, reason);
    BOOST_THROW_EXCEPTION(BasicException() << tag_content_info(reason)
                                           << boost::errinfo_api_function("EntityManager::loadContentComponents"));
}

// What a content without its picture looks like in play.
std::string pictureConsequence(const boost::shared_ptr<Entity>& entity)
{
    boost::shared_ptr<Content> content = entity ? entity->getContent() : boost::shared_ptr<Content>();
    const std::string name = printable(content ? content->getName() : std::string());
    // The text starts with a colon because reportMissingFiles appends it directly to the file
    // name.
    return ": the content " + name + " has no picture and is drawn as a placeholder";
}

// Puts the loading stacks back to where they were, however a load ends.
class LoadingScope {
public:
    // Records the depths at construction, so it must be made before the load pushes anything. It
    // holds references, so both vectors must outlive it.
    LoadingScope(std::vector<boost::shared_ptr<Content>>& contents, std::vector<std::pair<bp::object, int>>& objects)
        : m_contents(contents), m_objects(objects), m_contentDepth(contents.size()), m_objectDepth(objects.size())
    {
    }
    ~LoadingScope()
    {
        // Only shrinks. If the stacks were cleared during the load, as reset does, a plain resize
        // would refill them with empty entries.
        if (m_contents.size() > m_contentDepth) {
            m_contents.resize(m_contentDepth);
        }
        if (m_objects.size() > m_objectDepth) {
            m_objects.resize(m_objectDepth);
        }
    }

private:
    std::vector<boost::shared_ptr<Content>>& m_contents;
    std::vector<std::pair<bp::object, int>>& m_objects;
    std::size_t m_contentDepth;
    std::size_t m_objectDepth;
};

}  // namespace

EntityManager::EntityManager(boost::shared_ptr<ContentStash> contentStash, std::shared_ptr<NetworkManager> network)
    : m_mainNamespace(bp::import("__main__").attr("__dict__")),
      m_contentStash(std::move(contentStash)),
      m_network(std::move(network))
{
    // Every content file sees a global list `components` and a function `add` filling it.
    static bool preambleRun = false;
    // The __main__ namespace is shared by all managers. Running the preamble again would bind
    // `components` to a new empty list and drop what the old one held.
    if (!preambleRun) {
        bp::exec("components = []\ndef add(comp): components.append(comp)", m_mainNamespace, m_mainNamespace);
        preambleRun = true;
    }
}

EntityManager::~EntityManager()
{
    // Entities a script still holds outlive the list they would note their changes in.
    for (const auto& entry : m_entities) {
        unfile(entry.first);
    }
}

// Takes the entity held under the id out of the change list. It finds the entity through
// m_entities, so it must run before that entry is replaced or erased. Unknown ids and entries
// without an entity are passed over.
void EntityManager::unfile(std::uint32_t id)
{
    auto found = m_entities.find(id);
    if (found != m_entities.end() && found->second) {
        m_changed.unfile(*found->second);
    }
}

bool EntityManager::isHost() const { return role::isHost(); }

// Finds the next free id from the counter on, wrapping from last to first. With a range of 1 to 3,
// the counter at 3 and only id 1 held, it gives 3 and sets the counter to 1; the next call finds 1
// held and gives 2. An id whose entry holds no entity counts as in use too.
std::uint32_t EntityManager::takeId(std::uint32_t& counter, std::uint32_t first, std::uint32_t last) const
{
    std::uint32_t candidate = counter < first || counter > last ? first : counter;
    const auto next = [first, last](std::uint32_t id) { return id == last ? first : id + 1; };
    // Bounded by the keys held: a range with every id in use ends after one round.
    for (std::uint64_t tried = 0; tried <= std::uint64_t(last) - first; ++tried) {
        if (m_entities.count(candidate) == 0) {
            // Moving past the id just given means a freed id is not handed out again until the
            // counter has gone round the range.
            counter = next(candidate);
            return candidate;
        }
        candidate = next(candidate);
    }
    // The counter is left alone here, so a later call can succeed as soon as an id is freed.
    return NO_ID;
}

boost::shared_ptr<Entity> EntityManager::createEntity(const boost::shared_ptr<Content>& content)
{
    if (!isHost()) {
        // Scripts may call this in any role; only the host makes entities.
        const std::string reason =
            "Tried to create entity on client with content id: " + std::to_string(content ? content->getId() : 0);
        VD_REFUSE(BasicException() << tag_content_info(reason), reason);
    }
    if (!content) {
        const std::string reason = "Tried to create entity without content";
        VD_REFUSE(BasicException() << tag_content_info(reason), reason);
    }
    // The range stops one short of NO_ID, since that value is how takeId reports that nothing is
    // free.
    std::uint32_t id = takeId(s_nextEntityId, FIRST_ENTITY_ID, NO_ID - 1);
    if (id == NO_ID) {
        VD_REFUSE(BasicException(), std::string("Refused a new entity: every entity id is in use"));
    }
    return buildEntity(id, content, bp::list());
}

// The given definitions go ahead of the content's own components in buildEntity, so they are
// created first and the content's components can build on them.
boost::shared_ptr<Entity> EntityManager::createPlayer(const boost::shared_ptr<Content>& player,
                                                      const bp::list& definitions)
{
    ENGINE_ASSERT(isHost(), "NetworkManager::isHost()");
    // Ids past the player range would be sent and built as ordinary entities.
    std::uint32_t id = takeId(s_nextPlayerId, FIRST_PLAYER_ID, LAST_PLAYER_ID);
    if (id == NO_ID) {
        VD_REFUSE(BasicException(), "Refused a new player: all " + std::to_string(LAST_PLAYER_ID) +
                                        " player ids are in use");
    }
    return buildEntity(id, player, definitions);
}

// Gives an empty pointer both for an unknown id and for an id that is held without an entity, so
// callers need only one test.
boost::shared_ptr<Entity> EntityManager::get(std::uint32_t id) const
{
    auto found = m_entities.find(id);
    return found == m_entities.end() ? boost::shared_ptr<Entity>() : found->second;
}

// Works on the entity filed under the given entity's id. The onDestroy hook runs while the entity
// is still filed and still in its systems, so scripts can look it up and use its components. Only
// afterwards does it leave the systems and the map. An id that is no longer held ends the call
// quietly, which makes a repeated destroy harmless.
void EntityManager::destroy(const boost::shared_ptr<Entity>& entity)
{
    if (!entity) {
        return;
    }
    const std::uint32_t id = entity->getId();
    boost::shared_ptr<Entity> target = get(id);
    if (!target) {
        return;
    }
    if (!target->isDestroyed()) {
        target->destroy(false);
        // A listener may have destroyed it through this manager already.
        if (get(id) != target) {
            // The nested call has already run the hook and noted the id; going on would do both
            // twice.
            return;
        }
    }
    boost::shared_ptr<Content> content = target->getContent();
    if (content) {
        auto data = m_contentData.find(content->getId());
        if (data != m_contentData.end() && !data->second.onDestroy.is_none()) {
            // Keeps its own reference to the hook, since the script it runs may reload the content
            // and so erase the data it came from.
            bp::object onDestroy = data->second.onDestroy;
            try {
                onDestroy(target);
            } catch (const bp::error_already_set&) {
                VD_WARN("Error during entity.onDestroy: " << getPythonError());
            }
        }
    }
    leaveSystems(target);
    unfile(id);
    m_entities.erase(id);
    // However it was destroyed, clients must drop it too.
    if (isHost()) {
        m_destroyed.insert(id);
        // The realm is noted along with the id because the entity can no longer be looked up once
        // it is erased.
        m_destroyedRealms[id] = target->realm();
    }
}

// Sweeps out entities that were only marked as destroyed since the last call. It does nothing off
// the host or before initialization, so there the marked entities and the unload records stay.
void EntityManager::update(std::uint32_t)
{
    if (!isHost() || !m_initialized) {
        return;
    }
    // A copy: destroy erases from the live map, and the copy keeps the walked entities alive.
    EntityMap entities = m_entities;
    for (const auto& entry : entities) {
        if (!entry.second || !entry.second->isDestroyed()) {
            continue;
        }
        if (entry.second->isUnloaded()) {
            // Its region's file keeps it under its id: only the unload drops it, and no
            // hook runs nor guest hears of an end. One unloaded already left its systems.
            if (m_unloaded.try_emplace(entry.first, entry.second).second) {
                leaveSystems(entry.second);
            }
            continue;
        }
        destroy(entry.second);
        m_destroyed.insert(entry.first);
    }
    if (!m_unloaded.empty()) {
        for (const auto& [id, unloaded] : m_unloaded) {
            // An entry is emptied only if it still holds the unloaded entity, or nothing. If
            // another entity was loaded under the id meanwhile, the pointers differ and the new
            // one stays. The emptied entry keeps its key, so takeId does not give the id to a new
            // entity.
            boost::shared_ptr<Entity>& current = m_entities[id];
            if (!current || current == unloaded.lock()) {
                unfile(id);
                current.reset();
            }
        }
        m_unloaded.clear();
    }
}

// First half of an unload: it records the id and takes the entity out of its systems at once, but
// leaves it in m_entities. get still finds it until update empties the entry. The record does not
// keep the entity alive, which is why update has to lock it.
void EntityManager::unload(std::uint32_t id)
{
    boost::shared_ptr<Entity> entity = get(id);
    m_unloaded[id] = entity;
    // Now rather than at the update: systems that file entities by id would take an entity
    // loaded again under the id, in the same frame, for this one.
    if (entity) {
        leaveSystems(entity);
    }
}

void EntityManager::leaveSystems(const boost::shared_ptr<Entity>& entity)
{
    // A copy: a system's remove may be script code that changes the entity.
    const Entity::ComponentMap components = entity->getComponents();
    for (const auto& entry : components) {
        // Kinds without a system of their own belong to the one filed under "python". A system
        // that serves several of the entity's components gets one remove call for each, so it must
        // accept repeats.
        boost::shared_ptr<Subsystem> system = getComponentSystem(entry.second->getType());
        if (!system) {
            system = getComponentSystem("python");
        }
        if (system) {
            system->remove(entity);
        }
    }
}

// Returns the manager to an empty state. The systems are cleared first, while the entities they
// refer to are still held, and are then dropped, so they must be registered again before
// components can be created.
void EntityManager::reset()
{
    // A system filed under several keys is cleared once per key.
    auto systems = m_componentSystems;
    for (const auto& entry : systems) {
        if (entry.second) {
            entry.second->clear();
        }
    }
    m_componentSystems.clear();
    for (const auto& entry : m_entities) {
        unfile(entry.first);
    }
    m_entities.clear();
    m_contentEntities.clear();
    m_unloaded.clear();
    m_addedDefinitions.clear();
    m_removedComponents.clear();
    m_contentData.clear();
    m_created.clear();
    m_destroyed.clear();
    m_destroyedRealms.clear();
    m_definitionsByCid.clear();
    m_componentTypes.clear();
    // requestCid raises the counter before using it, so the first id given after a reset is one
    // past the built-in ones.
    m_nextCid = LAST_BUILTIN_CID;
    s_nextEntityId = FIRST_ENTITY_ID;
    s_nextPlayerId = FIRST_PLAYER_ID;
    m_contentObjects.clear();
    m_loadingContent.clear();
}

void EntityManager::writeIds(DataStream& stream) const
{
    // Room for the count and one id per entry, four bytes each: three entries take 4 * (3 + 1) =
    // 16 bytes. Ids held without an entity are written as well.
    DataStream::Writer writer(stream, 4 * (m_entities.size() + 1));
    writer.writeUint32(static_cast<std::uint32_t>(m_entities.size()));
    for (const auto& entry : m_entities) {
        writer.writeUint32(entry.first);
    }
}

void EntityManager::readIds(DataStream& stream)
{
    DataStream::Reader reader(stream);
    std::uint32_t count = reader.readUint32();
    // A damaged count must not keep us reading zeros for billions of rounds: a short
    // stream yields only zeros, which are skipped anyway.
    for (std::uint32_t index = 0; index < count && reader.good(); ++index) {
        std::uint32_t id = reader.readUint32();
        // Smaller ids, zeros among them, are skipped. The others are filed without an entity,
        // which reserves them: takeId passes over them until something is built there. An entity
        // already held under such an id is dropped from the map.
        if (id >= FIRST_ENTITY_ID) {
            unfile(id);
            m_entities[id].reset();
        }
    }
}

// ---- building from content ----

void EntityManager::loadContentComponents(const boost::shared_ptr<Content>& content)
{
    if (!content) {
        const std::string reason = "Tried to load the components of empty content";
        VD_REFUSE(BasicException() << tag_content_info(reason), reason);
    }
    const std::string path = quotedPath(content->getPath());
    // Made before the push below, so the pushed content and whatever the script associates are
    // taken off again on success and on any exception.
    LoadingScope scope(m_loadingContent, m_contentObjects);
    // associate reads the content being loaded from the top of this stack, so it has to be there
    // before the script runs.
    m_loadingContent.push_back(content);
    const std::size_t objects = m_contentObjects.size();
    ContentData data;
    try {
        runScriptFile(content->getPath(), m_mainNamespace, m_mainNamespace);
        // Loads nested inside this one have put the stacks back by now, so a larger count means
        // that this script itself called associate.
        if (m_contentObjects.size() <= objects) {
            refuseContent("Content not registered to EntityManager: " + path);
        }
        bp::object contentObject = m_contentObjects.back().first;
        data.line = m_contentObjects.back().second;
        data.name = bp::extract<std::string>(contentObject.attr("name"));
        // bp::list builds a new list, so later appends to the script's own list do not reach the
        // stored data.
        data.components = bp::list(contentObject.attr("components"));
        data.onCreate = contentObject.attr("_onCreate");
        data.onDestroy = contentObject.attr("_onDestroy");
    } catch (const bp::error_already_set&) {
        // A content file is outside input: refuse it instead of ending the process.
        refuseContent("Failed to load components for content " + path + " of package " +
                      printable(content->getPackage()) + ": " + describePythonError() + ": the content is not loaded");
    }
    // Stored only after everything was read. A failed load leaves no entry, and the next build of
    // this content runs the file again.
    m_contentData[content->getId()] = data;
}

// Called from a content script while its file runs, to tie its content object to the content being
// loaded. With one content loading and no object yet, 0 >= 1 is false and the call passes; a
// second call meets 1 >= 1 and is refused. If that file causes another load, two contents are
// loading, so the inner script may associate as well.
boost::shared_ptr<Content> EntityManager::associate(const bp::object& contentObject)
{
    // Each loading content associates once, after the loads it causes have finished.
    if (m_loadingContent.empty() || m_contentObjects.size() >= m_loadingContent.size()) {
        const char* message = "Content being pushed at an unexpected time";
        VD_ERROR(message);
        raiseScriptError(PyExc_RuntimeError, message);
    }
    const boost::shared_ptr<Content>& loading = m_loadingContent.back();
    // The line found is that of the script's own call, kept so that later messages can point to
    // it. It is 0 if no frame of that file is running.
    m_contentObjects.emplace_back(contentObject, runningLine(pathToScript(loading->getPath())));
    return loading;
}

// Becomes the manager's current budget and remembers the one before it. Budgets therefore nest
// like a stack and must end in reverse order; only the innermost one counts new entities.
EntityManager::Budget::Budget(EntityManager& manager, std::uint32_t limit)
    : m_manager(manager), m_outer(manager.m_budget), m_limit(limit)
{
    manager.m_budget = this;
}

EntityManager::Budget::~Budget() { m_manager.m_budget = m_outer; }

// Shared by new entities, players and content entities. The script data is loaded on first use,
// and the entity is filed before its components are made, so that systems and scripts called on
// the way can already find it. Errors in single components or in the onCreate hook are logged, and
// the entity is still returned.
boost::shared_ptr<Entity> EntityManager::buildEntity(std::uint32_t id, const boost::shared_ptr<Content>& content,
                                                     const bp::list& definitions)
{
    if (!content) {
        const std::string reason = "Tried to build an entity without content";
        VD_REFUSE(BasicException() << tag_content_info(reason), reason);
    }
    if (m_contentData.count(content->getId()) == 0) {
        loadContentComponents(content);
    }
    // Checked before anything is made: with a limit of 2, the sizes 0 and 1 pass and the third
    // entity is refused. Content entities, under id 0, do not count. The exceeded mark stays on
    // the budget even if the exception is caught on the way.
    if (id != 0 && m_budget && m_budget->m_made.size() >= m_budget->m_limit) {
        m_budget->m_exceeded = true;
        const std::string reason = "it makes more than " + std::to_string(m_budget->m_limit) + " entities";
        BOOST_THROW_EXCEPTION(FileReadError() << tag_content_info(reason)
                                              << boost::errinfo_api_function("EntityManager::buildEntity"));
    }
    // A copy, because the scripts run below may reload this content or reset the manager, which
    // erases the map entry.
    const ContentData data = m_contentData.get(content->getId());
    auto entity = makePooled<Entity>(data.name, id, content);
    if (id != 0 && m_budget) {
        m_budget->m_made.push_back(entity);
    }
    if (id == 0) {
        // Filed this early, a getContentEntity call made during the build finds this entity and
        // does not start a second build.
        m_contentEntities[content->getId()] = entity;
    } else {
        // Whatever held this id must leave the change list before the assignment replaces it.
        unfile(id);
        m_entities[id] = entity;
        m_changed.file(*entity);
    }
    // A fresh list, so that neither the caller's definitions nor the stored component list is
    // changed by joining them.
    bp::list all;
    all.extend(definitions);
    all.extend(data.components);
    createComponents(entity, all);
    if (isHost()) {
        m_created.insert(id);
    }
    if (!data.onCreate.is_none()) {
        try {
            data.onCreate(entity);
        } catch (const bp::error_already_set&) {
            VD_WARN("Error during entity.onCreate: " << getPythonError());
        }
    }
    return entity;
}

void EntityManager::createComponents(const boost::shared_ptr<Entity>& entity, const bp::list& definitions)
{
    // A render component left out (its sprite data missing) says so once; the components that
    // need it then fail as a matter of course.
    bool pictureMissing = false;
    // Each definition is tried on its own, so one that fails does not stop those after it. They
    // are created in list order, so a component must come after those it needs.
    const bp::ssize_t count = bp::len(definitions);
    for (bp::ssize_t index = 0; index < count; ++index) {
        // Declared outside the try so the handlers can name the component; it is still empty if
        // reading the type itself failed.
        std::string key;
        try {
            bp::object definition = definitions[index];
            key = keyOf(definition);
            boost::shared_ptr<Subsystem> system = getComponentSystem(key);
            if (!system) {
                VD_WARN("Failed to create component (" << printable(key) << ") for the entity (" << printable(contentPathText(entity))
                                                       << ") for reason: no component system is registered for it");
                continue;
            }
            MissingFileReported reportedHere;
            system->create(entity, key, definition);
            // The render component stands in for a missing picture with a placeholder.
            reportMissingFiles(entity, reportedHere.missing(), pictureConsequence(entity));
        } catch (const bp::error_already_set&) {
            logPythonError("Failed to create component");
        } catch (const FileNotFound& error) {
            // The file name is an optional part of the exception; without it the report shows an
            // empty name.
            const std::string* file = boost::get_error_info<boost::errinfo_file_name>(error);
            pictureMissing = pictureMissing || key == "render";
            reportMissingFiles(entity, {file ? *file : std::string()},
                               ": the component (" + printable(key) + ") is left out");
        } catch (const std::exception& error) {
            const std::string text = "Failed to create component (" + printable(key) + ") for the entity (" +
                                     printable(contentPathText(entity)) + ") for reason: " + reasonOf(error);
            // A component that needs the render component the missing picture took says
            // nothing new.
            if (pictureMissing && dynamic_cast<const ComponentOrderError*>(&error) != nullptr) {
                VD_DEBUG(text);
            } else {
                VD_WARN(text);
            }
        }
    }
}

std::string EntityManager::contentPlace(const boost::shared_ptr<Entity>& entity) const
{
    boost::shared_ptr<Content> content = entity ? entity->getContent() : boost::shared_ptr<Content>();
    if (!content) {
        return "A content";
    }
    std::string text = "The content " + printable(content->getName()) + " of package " +
                       printable(content->getPackage()) + " (" + printable(content->getPath().generic_string());
    auto data = m_contentData.find(content->getId());
    // The line is left out when the content's data is not loaded or when associate found no
    // running frame of the file.
    if (data != m_contentData.end() && data->second.line > 0) {
        text += ", line " + std::to_string(data->second.line);
    }
    return text + ")";
}

void EntityManager::reportMissingFiles(const boost::shared_ptr<Entity>& entity, const std::vector<std::string>& files,
                                       const std::string& consequence) const
{
    for (const std::string& file : files) {
        VD_MISTAKE(log4cplus::ERROR_LOG_LEVEL,
                    contentPlace(entity) + ": could not open " + printable(file) + consequence);
    }
}

// Each content has one shared entity, built on first request and returned from the map afterwards.
// Empty content ends in a Python KeyError.
boost::shared_ptr<Entity> EntityManager::getContentEntity(const boost::shared_ptr<Content>& content)
{
    if (!content) {
        raiseScriptError(PyExc_KeyError, "Cannot get entity for empty content.");
    }
    auto found = m_contentEntities.find(content->getId());
    if (found != m_contentEntities.end()) {
        return found->second;
    }
    return buildEntity(0, content, bp::list());
}

boost::shared_ptr<Entity> EntityManager::getContentEntity(const std::string& contentName)
{
    // A name the stash does not hold ends in the key error of empty content.
    return getContentEntity(m_contentStash ? m_contentStash->get(contentName) : boost::shared_ptr<Content>());
}

// ---- components of live entities ----

void EntityManager::addComponent(const boost::shared_ptr<Entity>& entity, const bp::object& definition)
{
    if (!entity) {
        VD_ERROR("Tried to add a component to no entity");
        return;
    }
    try {
        const std::uint32_t id = entity->getId();
        const std::string key = keyOf(definition);
        boost::shared_ptr<Entity> target = entity;
        // A content entity is not in m_entities, so it is used as given. Any other is looked up by
        // id, and the component goes to the entity the manager holds.
        if (!entity->isContentEntity()) {
            target = get(id);
            if (!target) {
                VD_ERROR("Tried to add component (" << printable(key) << ") to an entity the manager does not hold: "
                                                     << printable(entity->repr()));
                return;
            }
        }
        boost::shared_ptr<Subsystem> system = getComponentSystem(key);
        if (!system) {
            VD_WARN("Failed to create component (" << printable(key) << ") for the entity (" << printable(contentPathText(target))
                                                   << ") for reason: no component system is registered for it");
            return;
        }
        // Comes before the records below, so a component that fails to be created is never noted
        // as added.
        system->create(target, key, definition);
        if (isHost()) {
            m_addedDefinitions[id].append(definition);
            auto removed = m_removedComponents.find(id);
            if (removed != m_removedComponents.end()) {
                // Adding a kind again cancels its noted removal; otherwise the records would show
                // the same component as both added and removed.
                removed->second.erase(getComponentId(key));
            }
            target->addDefinition(definition);
        }
    } catch (const bp::error_already_set&) {
        logPythonError("Failed to create component");
    }
}

// Takes the entity out of the component's system and, on the host, updates the records. If a
// component was added and is removed again while its definition is still listed, the definition is
// dropped and only the removal stays noted. A missing system is logged, but the records are still
// updated.
void EntityManager::removeComponent(const boost::shared_ptr<Entity>& entity, const boost::shared_ptr<Component>& component)
{
    if (!entity || !component) {
        return;
    }
    const std::uint32_t id = entity->getId();
    const std::string key = component->getType();
    boost::shared_ptr<Entity> target = entity->isContentEntity() ? entity : get(id);
    if (!target) {
        VD_ERROR("Tried to remove component (" << printable(key) << ") from an entity the manager does not hold: "
                                                << printable(entity->repr()));
        return;
    }
    boost::shared_ptr<Subsystem> system = getComponentSystem(key);
    if (system) {
        system->remove(target);
    } else {
        VD_WARN("No component system is registered for the removed component (" << printable(key) << ") of "
                                                                                << printable(target->repr()));
    }
    if (!isHost()) {
        return;
    }
    m_removedComponents[id].insert(component->getCid());
    auto added = m_addedDefinitions.find(id);
    if (added != m_addedDefinitions.end()) {
        bp::list& list = added->second;
        // Made once for the whole search. Kinds are compared without regard to case, so "Render"
        // matches "render".
        const std::locale locale;
        for (bp::ssize_t index = 0, count = bp::len(list); index < count; ++index) {
            if (boost::algorithm::iequals(keyOf(list[index]), key, locale)) {
                // The pop shifts the later items and makes the count stale, so the loop has to end
                // here. Only the first match is dropped.
                list.pop(index);
                break;
            }
        }
    }
    target->removeDefinition(key);
}

// Runs the content's file again and rebuilds the entities made from it, keeping the state of their
// components where possible. The old kinds are collected first because the old data is erased
// before the load. If the load throws, no entity has been touched yet.
void EntityManager::reloadContentEntities(const boost::shared_ptr<Content>& content)
{
    if (!content) {
        return;
    }
    const std::uint32_t contentId = content->getId();
    std::vector<std::uint16_t> oldKinds;
    auto current = m_contentData.find(contentId);
    if (current != m_contentData.end()) {
        bp::list definitions = current->second.components;
        for (bp::ssize_t index = 0, count = bp::len(definitions); index < count; ++index) {
            try {
                std::uint16_t cid = getComponentId(keyOf(definitions[index]));
                // A kind listed several times is kept once, as rebuildEntity saves and removes one
                // component per kind.
                if (std::find(oldKinds.begin(), oldKinds.end(), cid) == oldKinds.end()) {
                    oldKinds.push_back(cid);
                }
            } catch (const bp::error_already_set&) {
                logPythonError("Failed to create component");
            }
        }
    }
    m_contentData.erase(contentId);
    loadContentComponents(content);

    // The content entity is reloaded with the others, filed under id 0 for the walk only.
    struct ContentEntityFiling {
        EntityMap& entities;
        bool filed = false;
        // Also runs when a rebuild throws something the loop does not catch. The flag keeps it
        // from erasing an entry that was not put there by this call.
        ~ContentEntityFiling()
        {
            if (filed) {
                entities.erase(0);
            }
        }
    } filing{m_entities};
    auto contentEntity = m_contentEntities.find(contentId);
    if (contentEntity != m_contentEntities.end()) {
        m_entities[0] = contentEntity->second;
        filing.filed = true;
    }
    // A copy, since scripts run by a rebuild may create or destroy entities and so change the live
    // map.
    EntityMap entities = m_entities;
    for (const auto& entry : entities) {
        const boost::shared_ptr<Entity>& entity = entry.second;
        if (!entity || !entity->getContent() || entity->getContent()->getId() != contentId) {
            continue;
        }
        try {
            rebuildEntity(entity, oldKinds);
        } catch (const bp::error_already_set&) {
            logPythonError("Error while reloading entity");
        }
    }
}

// Saves each old component, removes it, creates the components of the new definitions, then reads
// the saved state back. With old kinds 4 and 7 and an entity that has only 7, the first partition
// is empty and is skipped, and the second goes to the new component 7. If the new content lacks 7,
// its state is skipped too; kinds new to the content start from their definitions.
void EntityManager::rebuildEntity(const boost::shared_ptr<Entity>& entity, const std::vector<std::uint16_t>& oldKinds)
{
    // One partition per old kind, empty for a kind the entity lacks, so the restore
    // stays aligned.
    DataStream saved;
    for (std::uint16_t cid : oldKinds) {
        saved.diverge();
        if (entity->has(cid)) {
            boost::shared_ptr<Component> component = entity->get(cid);
            component->write(saved);
            // The system goes first, while the entity still has the component that the system may
            // need to look at.
            if (boost::shared_ptr<Subsystem> system = getComponentSystem(getComponentType(cid))) {
                system->remove(entity);
            }
            entity->remove(component->getType());
        }
        // Closes the partition of this kind together with any that the component's write left
        // open, so the next one starts at the top level.
        while (saved.partitionCount() > 0) {
            saved.converge();
        }
    }
    createComponents(entity, m_contentData.get(entity->getContent()->getId()).components);
    saved.rewind();
    for (std::uint16_t cid : oldKinds) {
        saved.begin();
        if (saved.partitionLength() > 0 && entity->has(cid)) {
            boost::shared_ptr<Component> component = entity->get(cid);
            component->read(saved, component->getVersion());
            saved.end();
        } else {
            // Even an unused partition has to be stepped over, or the next kind would read this
            // one's bytes.
            saved.skip();
        }
    }
}

// ---- component kinds ----

void EntityManager::registerComponentSystem(const std::string& key, boost::shared_ptr<Subsystem> system)
{
    // A system registered earlier under the same key is replaced.
    m_componentSystems[key] = std::move(system);
}

void EntityManager::unregisterComponentSystem(const boost::shared_ptr<Subsystem>& system)
{
    // The keys are collected first because erasing inside the walk would invalidate its iterator.
    // One system may be filed under several keys, and all of them go.
    std::vector<std::string> keys;
    for (const auto& entry : m_componentSystems) {
        if (entry.second == system) {
            keys.push_back(entry.first);
        }
    }
    for (const std::string& key : keys) {
        m_componentSystems.erase(key);
    }
}

boost::shared_ptr<Subsystem> EntityManager::getComponentSystem(const std::string& key) const
{
    auto found = m_componentSystems.find(key);
    return found == m_componentSystems.end() ? boost::shared_ptr<Subsystem>() : found->second;
}

void EntityManager::registerComponentType(std::uint16_t cid, const std::string& key, const bp::object& definition)
{
    // Refused quietly when the id or the key is paired already.
    m_componentTypes.insert(ComponentTypes::value_type(cid, key));
    // Both definition maps are written even if the pairing was refused, so registering a known
    // pair again replaces its definition.
    m_definitionsByType[key] = definition;
    m_definitionsByCid[cid] = definition;
}

std::uint16_t EntityManager::requestCid(const std::string& key, const bp::object& definition)
{
    ++m_nextCid;
    registerComponentType(m_nextCid, key, definition);
    return m_nextCid;
}

// A stored None counts as no definition. This agrees with getDefinition, which gives None for an
// id it does not know.
bool EntityManager::hasDefinition(std::uint16_t cid) const
{
    auto found = m_definitionsByCid.find(cid);
    return found != m_definitionsByCid.end() && !found->second.is_none();
}

bool EntityManager::hasDefinition(const std::string& key) const
{
    auto found = m_definitionsByType.find(key);
    return found != m_definitionsByType.end() && !found->second.is_none();
}

bp::object EntityManager::getDefinition(std::uint16_t cid) const
{
    auto found = m_definitionsByCid.find(cid);
    return found == m_definitionsByCid.end() ? bp::object() : found->second;
}

bp::object EntityManager::getDefinition(const std::string& key) const
{
    auto found = m_definitionsByType.find(key);
    return found == m_definitionsByType.end() ? bp::object() : found->second;
}

// Throws std::out_of_range for a kind that was never paired, unlike the lookups above, which give
// an empty result. The same holds for the reverse lookup by id.
std::uint16_t EntityManager::getComponentId(const std::string& key) const { return m_componentTypes.right.at(key); }

std::string EntityManager::getComponentType(std::uint16_t cid) const { return m_componentTypes.left.at(cid); }

// ---- script face ----

namespace {

boost::shared_ptr<Entity> scriptGet(const EntityManager& self, std::uint32_t id) { return self.get(id); }

// Overloaded methods have no single address to export, so each of these plain functions picks one
// overload by its parameter type.
bool hasDefinitionByCid(const EntityManager& self, std::uint16_t cid) { return self.hasDefinition(cid); }
bool hasDefinitionByType(const EntityManager& self, const std::string& key) { return self.hasDefinition(key); }
bp::object getDefinitionByCid(const EntityManager& self, std::uint16_t cid) { return self.getDefinition(cid); }
bp::object getDefinitionByType(const EntityManager& self, const std::string& key) { return self.getDefinition(key); }

util::Map<std::uint32_t, ContentData>& contentComponents(EntityManager& self) { return self.getContentData(); }

}  // namespace

void exportEntityManager()
{
    using bp::arg;
    // Scripts cannot construct or copy a manager; they receive the one held by the shared pointer.
    // Boost.Python tries overloads from the last registered to the first, so the variants taking a
    // cid are tried before those taking a type name, and a string falls through to the latter. The
    // reference behind contentComponents keeps its manager alive while a script holds it.
    bp::class_<EntityManager, boost::shared_ptr<EntityManager>, boost::noncopyable>("EntityManager", bp::no_init)
        .def("initialize", &EntityManager::initialize)
        .def("reset", &EntityManager::reset)
        .def("create", &EntityManager::createEntity, (arg("self"), arg("content")))
        .def("destroy", &EntityManager::destroy, (arg("self"), arg("entity")))
        .def("get", &scriptGet)
        .def("associate", &EntityManager::associate, (arg("self"), arg("contentObject")))
        .def("getContentEntity",
             static_cast<boost::shared_ptr<Entity> (EntityManager::*)(const boost::shared_ptr<Content>&)>(
                 &EntityManager::getContentEntity),
             (arg("self"), arg("content")))
        .def("getContentEntity",
             static_cast<boost::shared_ptr<Entity> (EntityManager::*)(const std::string&)>(
                 &EntityManager::getContentEntity),
             (arg("self"), arg("contentName")))
        .add_property("contentComponents", bp::make_function(&contentComponents, bp::return_internal_reference<>()))
        .def("addComponent", &EntityManager::addComponent, (arg("self"), arg("entity"), arg("definition")))
        .def("removeComponent", &EntityManager::removeComponent, (arg("self"), arg("entity"), arg("component")))
        .def("reloadContentEntities", &EntityManager::reloadContentEntities, (arg("self"), arg("content")))
        .def("hasDefinition", &hasDefinitionByType, (arg("self"), arg("type")))
        .def("hasDefinition", &hasDefinitionByCid, (arg("self"), arg("cid")))
        .def("getDefinition", &getDefinitionByType, (arg("self"), arg("type")))
        .def("getDefinition", &getDefinitionByCid, (arg("self"), arg("cid")))
        .def("requestCid", &EntityManager::requestCid, (arg("self"), arg("componentType"), arg("definition")))
        .def("__setattr__", &strictSetattr);

    // Only the name and the component list are open to scripts; the hooks and the line number stay
    // on the C++ side.
    bp::class_<ContentData>("ContentData")
        .def_readwrite("name", &ContentData::name)
        .def_readwrite("components", &ContentData::components);

    using ContentDataMap = util::Map<std::uint32_t, ContentData>;
    // The suite hands out elements by proxy, so setting a field on an indexed entry changes the
    // manager's own data and not a copy.
    bp::class_<ContentDataMap>("ContentDataMap").def(bp::map_indexing_suite<ContentDataMap>());
}

}  // namespace vd
