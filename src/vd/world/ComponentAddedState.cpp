/*
 * Carries components added to entities over a stream, each as its script definition followed by
 * the component's own state. split() cuts up a record too large for the counts on the wire,
 * write() lays the record out, and read() takes the same layout apart and rebuilds the components.
 * Each component sits in a block of its own, so read() can skip one it cannot build and go on with
 * the next. read() expects the fields in the order write() puts them, so the two must change
 * together.
 */
#include "vd/world/ComponentAddedState.h"

#include <algorithm>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/Component.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

ComponentAddedState::ComponentAddedState(const Definitions& definitions)
    : GameStateData(COMPONENT_ADDED), definitions(definitions)
{
}

// An empty result says that the record can be written as it stands. The limits keep the number of
// entities within the 16 bits, and each list within the 8 bits, that write() has for them.
std::vector<GameStateData::Ptr> ComponentAddedState::split() const
{
    bool fits = definitions.size() <= MAX_ENTRIES;
    for (const auto& entry : definitions) {
        fits = fits && bp::len(entry.second) <= static_cast<bp::ssize_t>(MAX_SMALL);
    }
    if (fits) {
        return {};
    }
    // The n-th slice of an entity's list lies in a later record than its slice n - 1.
    std::vector<boost::shared_ptr<ComponentAddedState>> parts;
    for (const auto& [id, list] : definitions) {
        const bp::ssize_t length = bp::len(list);
        std::size_t part = 0;
        // The second condition gives an entity with an empty list one pass, so that its entry is
        // kept. With MAX_SMALL at 255, a list of 600 is cut at 0, 255 and 510, the last slice
        // holding 90.
        for (bp::ssize_t from = 0; from < length || (length == 0 && from == 0); from += MAX_SMALL) {
            // The search for room begins at the first record for each entity, so short lists fill
            // up earlier records before a new one is opened.
            while (part < parts.size() && parts[part]->definitions.size() >= MAX_ENTRIES) {
                ++part;
            }
            if (part == parts.size()) {
                parts.push_back(boost::make_shared<ComponentAddedState>());
            }
            parts[part]->definitions[id] = bp::list(list.slice(from, std::min<bp::ssize_t>(from + MAX_SMALL, length)));
            // A record holds one list per entity id: a second slice put into the same record would
            // replace the first.
            ++part;
            if (length == 0) {
                break;
            }
        }
    }
    return {parts.begin(), parts.end()};
}

void ComponentAddedState::write(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>&,
                                DataStream& stream) const
{
    boost::shared_ptr<EntityManager> entities = game->getEntityManager();
    // This cast and the one on the list's length drop the high bits: a list of 256 would be
    // announced as 0. An oversized record has to go through split() first.
    stream.writeUint16(static_cast<std::uint16_t>(definitions.size()));
    for (const auto& [id, list] : definitions) {
        stream.writeUint32(id);
        const std::uint8_t count = static_cast<std::uint8_t>(bp::len(list));
        stream.writeUint8(count);
        boost::shared_ptr<Entity> entity = entities->get(id);
        for (std::uint8_t index = 0; index < count; ++index) {
            // The flag is written for each definition, not once per entity, since read() asks for
            // it at each index and expects no block after a false one.
            stream.writeBool(static_cast<bool>(entity));
            if (!entity) {
                continue;
            }
            stream.diverge();
            try {
                bp::object definition = list[index];
                const std::string key = bp::extract<std::string>(definition.attr("getType")());
                const std::uint16_t cid = entities->getComponentId(key);
                stream.writeUint16(cid);
                // The definition goes ahead of the state because read() has to make the component
                // from it before that component can read anything.
                definition.attr("write")(boost::ref(stream));
                if (boost::shared_ptr<Component> component = entity->has(cid) ? entity->get(cid) : nullptr) {
                    component->write(stream);
                }
            } catch (const bp::error_already_set&) {
                logPythonError("Error while writing component");
            } catch (const std::out_of_range&) {
                VD_ERROR("Error while writing component: its kind is not registered");
            }
            // Reached after a caught error too, so the block opened by diverge() is closed however
            // much was written into it.
            stream.converge();
        }
    }
}

void ComponentAddedState::read(const boost::shared_ptr<GameManager>& game, const boost::shared_ptr<World>&,
                               DataStream& stream)
{
    boost::shared_ptr<EntityManager> entities = game->getEntityManager();
    const std::uint16_t count = stream.readUint16();
    // Both loops also stop once the stream has failed, whatever number of entries the counts read
    // from it still promise.
    for (std::uint16_t entry = 0; entry < count && stream.good(); ++entry) {
        const std::uint32_t id = stream.readUint32();
        const std::uint8_t added = stream.readUint8();
        for (std::uint8_t index = 0; index < added && stream.good(); ++index) {
            if (!stream.readBool()) {
                continue;
            }
            // From here on, each way out of the iteration passes through skip() or end(); a new
            // early exit must do the same, or the next component is read from the wrong place.
            stream.begin();
            const std::uint16_t cid = stream.readUint16();
            bp::object kind = entities->getDefinition(cid);
            boost::shared_ptr<Entity> entity = entities->get(id);
            if (!entity) {
                VD_INFO("Component added to an unknown entity: " << id);
                stream.skip();
                continue;
            }
            if (kind.is_none()) {
                VD_ERROR("Component of the unknown kind " << cid << " added to " << printable(entity->repr()));
                stream.skip();
                continue;
            }
            bp::object definition;
            try {
                definition = kind();
                definition.attr("read")(boost::ref(stream));
            } catch (const bp::error_already_set&) {
                logPythonError("Error while reading component");
            }
            // Still None when calling the kind's class raised, which leaves nothing to add.
            if (definition.is_none()) {
                stream.skip();
                continue;
            }
            entities->addComponent(entity, definition);
            // The entity itself is asked whether the component arrived, since get() and the read
            // below depend on it.
            if (!entity->has(cid)) {
                stream.skip();
                continue;
            }
            boost::shared_ptr<Component> component = entity->get(cid);
            component->read(stream, component->getVersion());
            stream.end();
        }
    }
}

}  // namespace vd
