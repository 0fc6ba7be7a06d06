/*
 * Brings players into and out of a networked world: a host reads arriving characters, places them
 * in a realm and sends them out, while a guest builds its copies from the host's messages. On the
 * host an arrival enters through handleCharacterInfo, waits in m_arriving until the regions around
 * its body are loaded, and ends in admitPlayer for a guest or finishLoading for the host's own
 * player. Script requests for regions wait in m_regionRequests in a similar way. The player list
 * and the records belong to the World, and a change to the list is followed by indexPlayers. A
 * guest saves the form the host last confirmed, kept in m_confirmed, rather than its live
 * character.
 */
#include "vd/world/WorldNetwork.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include <boost/make_shared.hpp>
#include <boost/mpl/vector.hpp>
#include <boost/python.hpp>

#include "vd/characters/Player.h"
#include "vd/characters/ReservesComponent.h"
#include "vd/core/GameManager.h"
#include "vd/core/SceneManager.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/Sizes.h"
#include "vd/items/GrabbedItem.h"
#include "vd/network/Chat.h"
#include "vd/network/Client.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/render/RenderComponent.h"
#include "vd/render/RenderSystem.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/ComponentAddedState.h"
#include "vd/world/ItemCommunication.h"
#include "vd/world/Realm.h"
#include "vd/world/RealmInfo.h"
#include "vd/world/RealmLoader.h"
#include "vd/world/StateCommunication.h"
#include "vd/world/StateManager.h"
#include "vd/world/World.h"
#include "vd/world/WorldTime.h"

namespace bp = boost::python;

namespace vd {

namespace {

constexpr int ACTIVE_LAYER = static_cast<int>(LayerType::Active);
// Segments around a requested position that a client waits for.
constexpr std::uint32_t SEGMENT_RADIUS = 7;

// The region checks start from the physics body's centre, which can differ from the entity's
// position. An entity without physics falls back to its position.
Vector bodyCenter(const Entity& entity)
{
    boost::shared_ptr<PhysicsComponent> physics = entity.getComponent<PhysicsComponent>();
    return physics ? physics->getCenter() : entity.getPosition();
}

// Columns wrap around the realm; rows end at its top and bottom.
bool isInside(const Realm& realm, const Vector& position)
{
    // The finite test is what bounds x, since columns have no range of their own. For a height of
    // 100, y = 0 is inside and y = 100 is already outside.
    return std::isfinite(position.x) && std::isfinite(position.y) && position.y >= 0.0f &&
           position.y < static_cast<float>(realm.size.height);
}

// Whether the body lies clear of solid ground: a tile it touches only at an edge does not count.
bool isClear(const TileLayer& ground, const Rect& body)
{
    const float tile = static_cast<float>(Sizes::TILE);
    // The first tile is the floor of the edge and the last is the ceiling less one, so an edge
    // exactly on a tile border does not reach the next tile. If a tile were 16 wide, a body from
    // 32 to 48 would give first 2 and last 3 - 1 = 2, a single tile.
    const auto first = [tile](float edge) { return static_cast<std::int64_t>(std::floor(edge / tile)); };
    const auto last = [tile](float edge) { return static_cast<std::int64_t>(std::ceil(edge / tile)) - 1; };
    for (std::int64_t x = first(body.left); x <= last(body.left + body.width); ++x) {
        // Rows start at 0 at the earliest, so the part of a body above the realm's top meets no
        // ground. Columns are left unclamped because they wrap.
        for (std::int64_t y = std::max<std::int64_t>(first(body.top), 0); y <= last(body.top + body.height); ++y) {
            if (ground.isSolid(ground.getTilePosition(TileVector(static_cast<int>(x), static_cast<int>(y))))) {
                return false;
            }
        }
    }
    return true;
}

std::string describe(const Vector& position)
{
    return "(" + std::to_string(position.x) + ", " + std::to_string(position.y) + ")";
}

void callScript(const bp::object& callback, const char* context)
{
    // A Python error ends here in the log, so one failing callback does not keep
    // checkRegionRequests from running the callbacks after it. A C++ exception of another kind
    // still passes through.
    try {
        callback();
    } catch (const bp::error_already_set&) {
        logPythonError(context);
    }
}

Event& namedEvent(GameManager& game, const std::string& name)
{
    return (*game.getEvents())[name];
}

// A script callable of three arguments that runs a C++ function; it holds nothing but what
// the function holds.
bp::object scriptCallable(std::function<void(bp::object, bp::object, bp::object)> function)
{
    // Boost.Python cannot deduce a signature from a std::function, so it is spelled out: the
    // return type first, then the three arguments. A callable with another number of arguments
    // needs a different vector here.
    return bp::make_function(std::move(function), bp::default_call_policies(),
                             boost::mpl::vector4<void, bp::object, bp::object, bp::object>());
}

}  // namespace

// ---- registration ----

WorldNetwork::WorldNetwork(World& world)
    : m_world(world)
{
    registerHandlers();
}

// m_handlerTarget goes with the object, which empties the weak pointers inside the registered
// handlers. A message that arrives afterwards finds no target and does nothing.
WorldNetwork::~WorldNetwork() = default;

void WorldNetwork::registerHandlers()
{
    // This shared pointer owns a pointer to the object, not the object itself. It serves as a sign
    // of life that handlers test through a weak pointer, since the server and client may hold them
    // for longer than this object exists.
    m_handlerTarget = std::make_shared<WorldNetwork*>(this);
    std::weak_ptr<WorldNetwork*> target = m_handlerTarget;
    auto handler = [target](void (WorldNetwork::*method)(const NetworkId&, DataStream&)) -> MessageHandler {
        return [target, method](const NetworkId& sender, DataStream& stream) {
            if (std::shared_ptr<WorldNetwork*> network = target.lock()) {
                // A handler may reset the world; it lives until the handler returns.
                boost::shared_ptr<World> keep = (*network)->m_world.shared_from_this();
                ((*network)->*method)(sender, stream);
            }
        };
    };

    // The handlers depend on the role: a host listens for what peers send to its server, and the
    // block for non-hosts listens for what a host sends to its guests. A message type handled on
    // the wrong side would let a peer change state that the other side owns.
    if (NetworkManager::isHost()) {
        if (std::shared_ptr<Server> server = m_world.m_networkManager->getServer()) {
            server->registerHandler(ID_DISCONNECTION_NOTIFICATION, handler(&WorldNetwork::handleDisconnection));
            // A peer that timed out is as gone as one that said goodbye.
            server->registerHandler(ID_CONNECTION_LOST, handler(&WorldNetwork::handleDisconnection));
            server->registerHandler(ID_NEW_INCOMING_CONNECTION, handler(&WorldNetwork::handleConnectionRequest));
            server->registerHandler(CHARACTER_INFO, handler(&WorldNetwork::handleCharacterInfo));
            server->registerHandler(RESOLUTION_CHANGED, handler(&WorldNetwork::handleResolutionChanged));
        }
    }
    std::shared_ptr<Client> client = m_world.m_networkManager->getClient();
    if (!client) {
        return;
    }
    // This one is registered on a host's own client too, because the host's player saves itself
    // when the broadcast from announceSaved comes round.
    if (!NetworkManager::isStandalone()) {
        client->registerHandler(WORLD_SAVED, handler(&WorldNetwork::handleWorldSaved));
    }
    if (!NetworkManager::isHost()) {
        client->registerHandler(ID_DISCONNECTION_NOTIFICATION, handler(&WorldNetwork::handleServerDisconnection));
        client->registerHandler(ID_CONNECTION_LOST, handler(&WorldNetwork::handleServerLost));
        client->registerHandler(CHARACTER_INFO_LIST, handler(&WorldNetwork::handleCharacterInfoList));
        client->registerHandler(CHARACTER_CREATE, handler(&WorldNetwork::handleCharacterCreate));
        client->registerHandler(CHARACTER_DESTROY, handler(&WorldNetwork::handleCharacterDestroy));
        client->registerHandler(CHARACTER_GRABBED, handler(&WorldNetwork::handleCharacterGrabbed));
        client->registerHandler(PLAYER_POSITION, handler(&WorldNetwork::handlePlayerPosition));
    }
}

// ---- hosting ----

void WorldNetwork::handleConnectionRequest(const NetworkId& sender, DataStream&)
{
    VD_INFO("Received connection request. Sending world information.");
    DataStream info(static_cast<std::uint8_t>(WORLD_INFO));
    // The fields carry no tags, so their order is the format: content stash, world name, world
    // uid, number of realms, then one packed RealmInfo per realm. A change here needs the same
    // change in the reader.
    m_world.game->getContentStash()->pack(info);
    info.writeString(m_world.name);
    info.writeUint32(m_world.uid);
    info.writeUint32(static_cast<std::uint32_t>(m_world.m_realms.size()));
    for (const auto& entry : m_world.m_realms) {
        RealmInfo::pack(entry.second, info);
    }
    m_world.m_networkManager->getServer()->send(sender, info, 0, RELIABLE, MEDIUM_PRIORITY);
}

// Takes a snapshot of the guests' characters, each in its own stream beside the peer it belongs
// to. announceSaved can send them later, and what the players do in between does not alter the
// forms.
WorldNetwork::SavedForms WorldNetwork::takeSavedForms() const
{
    SavedForms forms;
    for (const boost::shared_ptr<Player>& present : m_world.players) {
        // The host's own player saves itself; one still arriving has nothing saved here, and
        // one of no peer has nobody to tell.
        if (!present || present == m_world.player || !present->entity || present->uid >= m_world.m_playerData.size() ||
            present->networkId == NetworkId::unassigned()) {
            continue;
        }
        DataStream form;
        present->writeEntity(form);
        forms.emplace_back(present->networkId, std::move(form));
    }
    return forms;
}

// Sends each guest its own form and then tells all peers that the world is saved. Both use the
// same message type, and handleWorldSaved tells them apart by whether bytes follow.
void WorldNetwork::announceSaved(const SavedForms& forms)
{
    std::shared_ptr<Server> server = m_world.m_networkManager->getServer();
    if (!server) {
        return;
    }
    // Each form goes ahead of the notice to all, on the same ordered channel: a guest saves
    // the form, and the notice finds it kept.
    for (const auto& [peer, form] : forms) {
        // A guest may have left since takeSavedForms ran; its form is then dropped.
        if (!m_world.findPlayer(peer)) {
            continue;
        }
        DataStream notice(static_cast<std::uint8_t>(WORLD_SAVED));
        // The form goes in as a delimited block: handleWorldSaved reads it back as a 32-bit length
        // followed by that many bytes, and refuses the message if anything comes after them.
        notice.diverge();
        notice.append(form);
        notice.converge();
        server->send(peer, notice, 0, RELIABLE, MEDIUM_PRIORITY);
    }
    DataStream notice(static_cast<std::uint8_t>(WORLD_SAVED));
    server->broadcast(notice, 0, RELIABLE, MEDIUM_PRIORITY);
}

// On a guest a message with a form is checked, kept in m_confirmed and written to the character
// file; a bare notice writes whatever is kept already. On a host any payload is ignored and the
// live player is saved.
void WorldNetwork::handleWorldSaved(const NetworkId&, DataStream& stream)
{
    if (!m_world.player) {
        return;
    }
    if (!NetworkManager::isHost() && stream.readPosition() < stream.size()) {
        const std::uint32_t length = stream.readUint32();
        std::vector<char> bytes;
        // The length is compared with the limit and with the bytes that are left before the buffer
        // is sized, so a wrong length cannot cause a large allocation. A length that fails leaves
        // the buffer empty, which the first fault below reports.
        if (stream.good() && length > 0 && length <= Player::MAX_CHARACTER_BYTES &&
            length <= stream.size() - stream.readPosition()) {
            bytes.resize(length);
            stream.readBytes(bytes.data(), length);
        }
        DataStream form;
        form.append(bytes.data(), bytes.size());
        std::string fault;
        if (bytes.empty() || !stream.good()) {
            fault = "it runs past the message or is empty";
        } else if (stream.readPosition() != stream.size()) {
            fault = std::to_string(stream.size() - stream.readPosition()) + " bytes follow it in the message";
        } else {
            // The contents are examined only once the message is known to hold the form and
            // nothing else.
            fault = savedFormFault(form);
        }
        if (!fault.empty()) {
            // The character file keeps the host's previous save: a file the host cannot read
            // back would cost the character everything it holds.
            VD_ERROR("Refused a saved character form of " << length << " bytes from the host: " << fault);
            return;
        }
        // The earlier form is replaced only after the new one has passed, so a refused message
        // leaves both m_confirmed and the character file as they were.
        m_confirmed = std::make_unique<DataStream>(std::move(form));
    }
    saveLocalPlayer();
}

// Returns an empty string for a form that can be read to its end, otherwise the reason, worded to
// follow the log line in handleWorldSaved.
std::string WorldNetwork::savedFormFault(const DataStream& form)
{
    // A guest makes no entities, so it cannot build the character the form describes; it
    // reads the form as a host reads it from the character file, component by component,
    // each to its end. In the file the script blocks' count follows the form.
    DataStream file;
    file.append(form);
    file.writeUint8(0);
    // The name's length is read on its own first, so an overlong name is refused before readString
    // takes it in. The rewind below then lets readString start from the length again.
    const std::uint32_t nameLength = file.readUint32();
    if (file.good() && nameLength > CharacterInfo::MAX_NAME_LENGTH) {
        return "its entity name of " + std::to_string(nameLength) + " bytes is over " +
               std::to_string(CharacterInfo::MAX_NAME_LENGTH);
    }
    file.rewind();
    file.readString();
    const std::uint8_t components = file.readUint8();
    for (std::uint8_t index = 0; index < components && file.good(); ++index) {
        // A component is a name followed by a delimited block. Skipping to the block's end checks
        // that its extent fits without interpreting what is inside.
        file.begin();
        file.readString();
        file.skip();
    }
    // The loop also stops on a failed stream, so a component count larger than what the form holds
    // is caught here.
    if (!file.good()) {
        return "it ends early";
    }
    // Exactly the added count byte must remain. A form of 40 bytes makes a file of 41, so reading
    // has to stop at 40; stopping at 35 would report 41 - 1 - 35 = 5 bytes.
    if (file.readPosition() + 1 != file.size()) {
        return std::to_string(file.size() - 1 - file.readPosition()) + " bytes follow its last component";
    }
    return std::string();
}

// Without a local player there is nothing to save and the call does nothing.
void WorldNetwork::saveLocalPlayer()
{
    if (!m_world.player) {
        return;
    }
    // Once the host has confirmed a form, that form is written and not the live character, which
    // may hold changes the host's own save lacks. A player with no confirmed form is written as it
    // stands now.
    if (m_confirmed) {
        m_world.player->save(m_world.m_playerWriters, *m_confirmed);
    } else {
        m_world.player->save(m_world.uid, m_world.game->getContentStash(), m_world.m_playerWriters);
    }
}

void WorldNetwork::handleCharacterGrabbed(const NetworkId&, DataStream& stream)
{
    // On a guest the local player is set by handleCharacterCreate, and a grabbed item that comes
    // before then has nobody to go to.
    if (!m_world.player) {
        VD_WARN("Got a grabbed item before the local player exists. Ignore it.");
        return;
    }
    m_world.player->grabbed.read(stream, m_world.game->getContentStash(), m_world.game->getEntityManager(),
                                 m_world.player);
}

// Reads a step number and a position, optionally followed by a velocity and a contact byte, and
// hands them to the state manager as a correction for that step. The length of the message decides
// which of the two forms it is.
void WorldNetwork::handlePlayerPosition(const NetworkId&, DataStream& stream)
{
    const std::uint32_t step = stream.readUint32();
    const Vector position = stream.readVector();
    // good() catches a message that is too short, but NaN and infinity read without an error, so
    // they need their own test before they can reach the body.
    if (!stream.good() || !std::isfinite(position.x) || !std::isfinite(position.y)) {
        VD_WARN("Refused a player position that ends early or is not finite");
        return;
    }
    boost::shared_ptr<StateManager> state = m_world.game->getStateManager();
    if (!state) {
        return;
    }
    // The body's speed and contact follow when the host sent its whole state.
    if (stream.readPosition() < stream.size()) {
        BodyState whole;
        whole.position = position;
        whole.velocity = stream.readVector();
        whole.touching = stream.readUint8();
        if (!stream.good() || !std::isfinite(whole.velocity.x) || !std::isfinite(whole.velocity.y)) {
            VD_WARN("Refused a player state that ends early or is not finite");
            return;
        }
        state->correctState(step, whole);
        return;
    }
    state->correctPosition(step, position);
}

// Sends what a player now holds to that player alone; handleCharacterGrabbed reads it into its
// local player. A guest that ends up here only logs, since it has no server to send through.
void WorldNetwork::handleGrabbedChange(const boost::shared_ptr<Player>& changed, const GrabbedItem& current)
{
    if (!NetworkManager::isHost() || !changed) {
        VD_ERROR("Only the host mirrors grabbed items to their players");
        return;
    }
    DataStream message(static_cast<std::uint8_t>(CHARACTER_GRABBED));
    current.write(message, m_world.game->getContentStash());
    m_world.m_networkManager->getServer()->send(changed->networkId, message, 1, RELIABLE, MEDIUM_PRIORITY);
}

// ---- arrival ----

boost::shared_ptr<Player> WorldNetwork::addPlayer(const NetworkId& id)
{
    // The player is listed before it has an entity or a record, so code that walks the list must
    // expect either to be absent. Callers undo this step with discardPlayer when the rest of the
    // arrival fails.
    auto added = boost::make_shared<Player>();
    added->networkId = id;
    m_world.players.push_back(added);
    m_world.indexPlayers();
    return added;
}

// Null means the player has no record yet. The pointer goes into a vector, so it must not be kept
// across spawnPlayer, which may append to that vector.
WorldPlayerData* WorldNetwork::findRecord(const Player& owner)
{
    return owner.uid < m_world.m_playerData.size() ? &m_world.m_playerData[owner.uid] : nullptr;
}

// The asking player is left out by object identity; otherwise a uid it already carries would make
// the record look taken by somebody else.
bool WorldNetwork::isRecordTaken(std::uint32_t record, const Player& asking) const
{
    return std::any_of(m_world.players.begin(), m_world.players.end(), [&](const boost::shared_ptr<Player>& present) {
        return present.get() != &asking && present->uid == record;
    });
}

// The index must lie within m_playerData, which handleCharacterInfo checks before it calls. A
// record with no owner matches any character, and one with an owner matches by character name.
bool WorldNetwork::isOwnRecord(std::uint32_t record, const Player& asking) const
{
    const std::optional<std::string>& owner = m_world.m_playerData[record].owner;
    return !owner || *owner == asking.info.name;
}

// Undoes an arrival at whatever stage it failed, so each place the player may have reached is
// checked before it is cleared. It is harmless for a player that has no entity yet.
void WorldNetwork::discardPlayer(const boost::shared_ptr<Player>& discarded)
{
    m_arriving.erase(discarded);
    auto listed = std::find(m_world.players.begin(), m_world.players.end(), discarded);
    if (listed != m_world.players.end()) {
        m_world.players.erase(listed);
        m_world.indexPlayers();
    }
    if (m_world.player == discarded) {
        m_world.player.reset();
    }
    boost::shared_ptr<Entity> entity = discarded->entity;
    if (!entity) {
        return;
    }
    if (boost::shared_ptr<Realm> holder = entity->realm()) {
        // An arrival calls setRealm before the realm's add. A failure between the two leaves an
        // entity that names a realm which does not list its player, and then just the entity is
        // removed.
        if (std::find(holder->players.begin(), holder->players.end(), discarded) != holder->players.end()) {
            holder->remove(discarded);
        } else {
            holder->remove(entity);
        }
    }
    if (NetworkManager::isHost()) {
        // With the items it holds: nothing of a character that is gone stays on the host.
        discarded->destroyEntities();
    } else {
        // Only the host's entity manager sweeps destroyed entities away.
        entity->destroy(false);
        m_world.game->getEntityManager()->destroy(entity);
    }
}

// Runs on the host for guests and for its own player alike: it reads the character, settles which
// record and realm it gets, places it, and then starts the wait for its regions. After addPlayer,
// a refusal goes through discardPlayer so that no half-made player stays listed.
void WorldNetwork::handleCharacterInfo(const NetworkId& sender, DataStream& stream)
{
    VD_INFO("Received character information");
    if (m_world.findPlayer(sender)) {
        VD_INFO("Got character information for a player that already exists. Ignore it.");
        return;
    }
    // The size is checked before addPlayer, while there is nothing to undo.
    if (stream.size() > Player::MAX_CHARACTER_BYTES) {
        VD_WARN("Refused the character information of " << sender.toText() << ": " << stream.size()
                                                        << " bytes, at most " << Player::MAX_CHARACTER_BYTES
                                                        << " are allowed");
        return;
    }

    boost::shared_ptr<Player> arriving = addPlayer(sender);
    boost::shared_ptr<Entity> entity;
    try {
        {
            ContentNameScope names;
            try {
                arriving->read(stream, m_world.game->getContentStash(), m_world.game->getEntityManager());
            } catch (const FileReadError& error) {
                const std::string* reason = boost::get_error_info<tag_content_info>(error);
                VD_WARN("Refused the character information of " << sender.toText() << ": "
                                                                << (reason ? *reason : std::string("it is damaged")));
                discardPlayer(arriving);
                return;
            }
            const std::uint8_t blocks = stream.readUint8();
            // A script block is a reader's name and a delimited body. That lets an unknown reader
            // be passed over without losing the start of the next block.
            for (std::uint8_t block = 0; block < blocks && stream.good(); ++block) {
                const std::string readerName = stream.readString();
                stream.begin();
                bp::object reader = m_world.m_playerReaders.get(readerName);
                if (reader.is_none()) {
                    VD_WARN("Skipping player reader because it could not be found.");
                    stream.skip();
                    continue;
                }
                try {
                    reader(arriving, boost::ref(stream));
                } catch (const bp::error_already_set&) {
                    logPythonError("Failed reading player");
                    // A reader that threw may have stopped anywhere in its block, so the stream is
                    // moved to the block's end before the next one is read.
                    stream.skip();
                    continue;
                }
                stream.end();
            }
            arriving->viewportSize = stream.readPixelVector<PixelVector>();
        }
        // Reading past the end marks the stream instead of stopping the code, so this one test
        // covers the script blocks and the viewport size together.
        if (!stream.good()) {
            VD_ERROR("Refused the character information of " << sender.toText() << ": it ends early");
            discardPlayer(arriving);
            return;
        }
        VD_INFO("Finished loading character: " << printable(arriving->info.name));

        entity = arriving->entity;
        // A character brings what it keeps, not how its body moves: that is the host's, as
        // for a body it makes itself.
        if (boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>()) {
            physics->restart();
        }
        boost::shared_ptr<Realm> target;
        auto entry = arriving->worldUids.find(m_world.uid);
        // The uid comes from the character's own data and is merely a claim, so it is checked
        // against the record count before it is used as an index.
        const bool hasRecord = entry != arriving->worldUids.end() && entry->second < m_world.m_playerData.size();
        // A claim is refused first when a present player holds the record, then when it belongs to
        // another character. A refused character keeps no uid and no target here, so it goes to
        // the start area, and spawnPlayer gives it a record once its regions are loaded.
        if (hasRecord && isRecordTaken(entry->second, *arriving)) {
            VD_WARN("Refused the record " << entry->second << " claimed by " << sender.toText()
                                          << ": a player present holds it");
        } else if (hasRecord && !isOwnRecord(entry->second, *arriving)) {
            // Its place is another character's; this one starts as a new character does.
            VD_WARN("Refused the record " << entry->second << " claimed by " << sender.toText() << " for "
                                          << printable(arriving->info.name) << ": it is another character's");
        } else if (hasRecord) {
            arriving->uid = entry->second;
            WorldPlayerData& record = m_world.m_playerData[arriving->uid];
            // A record saved before records named their owners is the first claimer's.
            record.owner = arriving->info.name;
            // A realm uid of 0 stands for no realm, as spawnPlayer leaves it when the entity is in
            // none.
            target = record.realmUid != 0 ? m_world.getRealm(record.realmUid) : nullptr;
            if (target && isInside(*target, record.position)) {
                entity->setPosition(record.position);
            } else {
                VD_WARN("The record " << arriving->uid << " of " << printable(arriving->info.name)
                                      << " lies in no realm of the world; it starts in the start area");
                // Only the place is given up. The uid stays set, so the character keeps its record
                // and is not spawned as a new one.
                target = nullptr;
            }
        }
        if (!target) {
            target = m_world.realm;
            if (!target) {
                VD_ERROR("Refused the character " << printable(arriving->info.name) << ": the world has no realm to place it in");
                discardPlayer(arriving);
                return;
            }
            const Rect& start = target->getStartArea();
            // The position is the area's right edge at its top: with left 100, width 40 and top 20
            // the character starts at (140, 20).
            entity->setPosition(Vector(start.left + start.width, start.top));
        }
        // A character that comes back to its record is announced to scripts here; a new one gets
        // this event from spawnPlayer, after player_spawn. It is raised before setRealm and add,
        // so listeners see the position but cannot yet find the player in the realm's list.
        if (arriving->uid != Player::NO_UID) {
            namedEvent(*m_world.game, "player_joined").invoke(arriving);
        }
        entity->setRealm(target);

        if (boost::shared_ptr<RenderComponent> render = entity->getRender()) {
            render->update(0);
            // Where the character said it stood is not even its place before the host's.
            render->resetPreviousPosition();
        }
        entity->setLayer(ACTIVE_LAYER);
        target->add(arriving);
    } catch (...) {
        // Script listeners and components can throw at several points above. The player is taken
        // out again before the exception travels on.
        discardPlayer(arriving);
        throw;
    }

    // The host's own character comes in through the same message but takes a shorter way: no
    // grabbed item listener and no announcement. Its entry in m_arriving is true, which sends it
    // to checkHostStartupRegions and not to admitPlayer.
    if (!NetworkManager::isStandalone() && sender == m_world.m_networkManager->getId()) {
        m_arriving[arriving] = true;
        // With the regions already present no load completes, so nothing would call the check
        // later; it has to run at once.
        if (loadStartupRegions(arriving, true)) {
            checkHostStartupRegions(arriving);
        }
        return;
    }

    // The world holds the player and the player holds this listener. A shared pointer to the world
    // inside it would close the circle and keep the world alive.
    boost::weak_ptr<World> self = m_world.shared_from_this();
    arriving->onGrabbedChange.listen(scriptCallable(
        [self](const bp::object& changed, const bp::object& previous, const bp::object& current) {
            if (boost::shared_ptr<World> world = self.lock()) {
                world->_handleGrabbedChange(bp::extract<boost::shared_ptr<Player>>(changed),
                                            bp::extract<const GrabbedItem&>(previous),
                                            bp::extract<const GrabbedItem&>(current));
            }
        }));

    // The newcomer is announced as a list of one entry, so guests read it with the same handler as
    // the full list that admitPlayer sends.
    DataStream announcement(static_cast<std::uint8_t>(CHARACTER_INFO_LIST));
    announcement.writeUint32(1);
    sendCharacterInfo(arriving, announcement);
    std::shared_ptr<Server> server = m_world.m_networkManager->getServer();
    // The loop walks a copy of the list, so a change made to the list during a send does not
    // disturb it. The newcomer gets its own data from admitPlayer, and the host's player already
    // shares this world.
    for (const boost::shared_ptr<Player>& present : World::PlayerList(m_world.players)) {
        if (present == arriving || present == m_world.player) {
            continue;
        }
        DataStream copy(announcement);
        server->send(present->networkId, copy, 0, RELIABLE, MEDIUM_PRIORITY);
    }

    // The entry is made before the loads are asked for, because checkClientStartupRegions ignores
    // a player that is not in m_arriving. When loadStartupRegions returns false, a load's
    // completion admits the player; when it returns true no load was started, so it is admitted
    // here and not twice.
    m_arriving[arriving] = false;
    if (loadStartupRegions(arriving, false)) {
        m_arriving.erase(arriving);
        admitPlayer(arriving);
    }
}

void WorldNetwork::handleResolutionChanged(const NetworkId& sender, DataStream& stream)
{
    boost::shared_ptr<Player> resized = m_world.getPlayer(sender);
    resized->viewportSize = stream.readPixelVector<PixelVector>();
}

// Until the limit is reached the answer is the current size, an index one past the end, which
// tells spawnPlayer to append. After that, existing records are handed out again in turn.
std::uint32_t WorldNetwork::newRecord(const Player& spawned)
{
    const auto count = static_cast<std::uint32_t>(m_world.m_playerData.size());
    if (count < World::MAX_PLAYER_RECORDS) {
        return count;
    }
    // Far fewer players are present than there are records: the turn finds one. Its old
    // owner, should it come back, is refused it and starts anew.
    for (std::uint32_t tried = 0; tried < count; ++tried) {
        // The turn goes on from where the last call stopped and wraps round. With 4 records and
        // m_nextReused at 3, record 3 is tried and the next turn begins at 0.
        const std::uint32_t record = m_nextReused++ % count;
        m_nextReused %= count;
        if (!isRecordTaken(record, spawned)) {
            VD_WARN("The world holds " << count << " player records, the most it makes: "
                                       << printable(spawned.info.name) << " takes over the record " << record);
            return record;
        }
    }
    return count;
}

// Gives a character its first record in this world and raises the spawn and join events. It
// returns false when the regions around its final position still have to load, in which case the
// caller must wait for them.
bool WorldNetwork::spawnPlayer(const boost::shared_ptr<Player>& spawned, bool host)
{
    spawned->uid = newRecord(*spawned);
    spawned->worldUids[m_world.uid] = spawned->uid;
    // The uid is set before the event so that listeners can read it. The record itself is filled
    // in only afterwards, so an appended one does not exist yet while they run.
    namedEvent(*m_world.game, "player_spawn").invoke(spawned);
    m_world.updateCurrentBiome();

    WorldPlayerData record;
    if (boost::shared_ptr<Realm> holder = spawned->entity->realm()) {
        record.realmUid = holder->uid;
    }
    // The position is read after player_spawn because its listeners may have moved the entity. The
    // same place becomes the home point.
    record.position = spawned->entity->getPosition();
    record.homePoint = record.position;
    record.owner = spawned->info.name;
    // A uid below the count is a reused record, overwritten whole so that nothing of its old owner
    // remains. Otherwise newRecord returned the size, and the appended record gets that index.
    if (spawned->uid < m_world.m_playerData.size()) {
        m_world.m_playerData[spawned->uid] = record;
    } else {
        m_world.m_playerData.push_back(record);
    }

    namedEvent(*m_world.game, "player_joined").invoke(spawned);
    // Listeners may have moved the character away from the regions that were loaded for it, so the
    // check is made again for where it stands now.
    return loadStartupRegions(spawned, host);
}

// Lifts a body that overlaps solid tiles up to the first place where it fits. The ground must be
// loaded around it, so both callers run this after the startup regions are there.
void WorldNetwork::keepOutOfGround(const Player& arriving)
{
    Entity& entity = *arriving.entity;
    boost::shared_ptr<Realm> holder = entity.realm();
    boost::shared_ptr<PhysicsComponent> physics = entity.getComponent<PhysicsComponent>();
    if (!holder || !physics) {
        return;
    }
    const TileLayer& ground = *holder->getLayers()->getTileLayer(LayerType::Ground);
    const Rect body = physics->getWorldBody();
    if (isClear(ground, body)) {
        return;
    }
    // Up a tile at a time, the body's feet on a tile's top, as far as the realm's top.
    const float tile = static_cast<float>(Sizes::TILE);
    const float bottom = body.top + body.height;
    // Rows count downwards, so a smaller y is higher. If a tile were 16 and the bottom 100, the
    // first rise would be 100 - 96 = 4, which puts the feet at 96. A bottom of exactly 96 gives 0,
    // and then a whole tile is used, as the place itself was found blocked.
    float rise = bottom - std::floor(bottom / tile) * tile;
    if (rise <= 0.0f) {
        rise = tile;
    }
    const Vector start = entity.getPosition();
    // The loop ends when the body's top would leave the realm. With its top at 40, a first rise of
    // 4 and tiles of 16, the rises tried are 4, 20 and 36.
    for (; body.top - rise >= 0.0f; rise += tile) {
        if (isClear(ground, Rect(body.left, body.top - rise, body.width, body.height))) {
            // The entity moves by the same rise as the body rectangle, because its position need
            // not be a corner of that rectangle.
            entity.setPosition(Vector(start.x, start.y - rise));
            VD_INFO(printable(arriving.info.name) << " arrived inside the ground at " << describe(start)
                                                  << "; it stands on it at " << describe(entity.getPosition()));
            return;
        }
    }
    const Rect& area = holder->getStartArea();
    entity.setPosition(Vector(area.left + area.width, area.top));
    VD_WARN(printable(arriving.info.name) << " arrived inside the ground at " << describe(start)
                                          << " with no room above; it starts in the start area");
}

// Completes a guest's arrival once its regions are there: a record if it has none, then the full
// state, the other players and last its own character.
void WorldNetwork::admitPlayer(const boost::shared_ptr<Player>& admitted)
{
    // This comes before spawnPlayer so that a new record and its home point start from a place
    // that is not inside the ground.
    keepOutOfGround(*admitted);
    if (!findRecord(*admitted)) {
        if (!spawnPlayer(admitted, false)) {
            // The regions around its spawn point load first.
            m_arriving[admitted] = false;
            return;
        }
    }
    boost::shared_ptr<ReservesComponent> reserves = admitted->entity->getComponent<ReservesComponent>();
    boost::shared_ptr<Realm> home = admitted->entity->realm();
    if (reserves && home) {
        reserves->restoreAll(home->getDropped());
    }
    std::shared_ptr<Server> server = m_world.m_networkManager->getServer();
    m_world.m_stateCommunication->sendFullState(m_world.shared_from_this(), admitted);

    DataStream list(static_cast<std::uint8_t>(CHARACTER_INFO_LIST));
    // The admitted player is in the list itself, hence the one less, and the loop skips it. Count
    // and entries must agree, as entries carry no length that a reader could use to recover.
    list.writeUint32(static_cast<std::uint32_t>(m_world.players.size() - 1));
    for (const boost::shared_ptr<Player>& present : m_world.players) {
        if (present != admitted) {
            sendCharacterInfo(present, list);
        }
    }
    // The list and the character below share an ordered channel, so the guest knows the other
    // players before its own character makes it finish loading.
    server->send(admitted->networkId, list, 1, RELIABLE_ORDERED, MEDIUM_PRIORITY);

    // The index is valid here: either findRecord found the record above or spawnPlayer has just
    // made it.
    const WorldPlayerData& record = m_world.m_playerData[admitted->uid];
    boost::shared_ptr<Realm> holder = admitted->entity->realm();
    DataStream create(static_cast<std::uint8_t>(CHARACTER_CREATE));
    // handleCharacterCreate reads these in the same order: player uid, entity id, realm uid, home
    // point, character info and then the packed entity. A realm uid of 0 makes the guest refuse
    // the character.
    create.writeUint32(admitted->uid);
    create.writeUint32(admitted->entity->getId());
    create.writeUint32(holder ? holder->uid : 0);
    create.writeVector(record.homePoint);
    admitted->info.write(create);
    admitted->entity->pack(create);
    server->send(admitted->networkId, create, 1, RELIABLE_ORDERED, MEDIUM_PRIORITY);
}

// Writes one entry in the layout readCharacterEntry expects. It is used both for announcing one
// newcomer and for the full list, so the two cannot drift apart.
void WorldNetwork::sendCharacterInfo(const boost::shared_ptr<Player>& listed, DataStream& stream)
{
    const boost::shared_ptr<Entity>& entity = listed->entity;
    boost::shared_ptr<Realm> holder = entity->realm();
    stream.writeString(listed->networkId.toText());
    listed->info.write(stream);
    stream.writeUint32(entity->getId());
    stream.writeUint32(holder ? holder->uid : 0);
    // Component definitions go ahead of the packed entity because the receiver applies them before
    // it unpacks the entity's state. The flag tells it whether they are there at all.
    const bool hasDefinitions = bp::len(entity->getDefinitions()) > 0;
    stream.writeBool(hasDefinitions);
    if (hasDefinitions) {
        ComponentAddedState added;
        added.definitions[entity->getId()] = entity->getDefinitions();
        added.write(m_world.game, m_world.shared_from_this(), stream);
    }
    entity->pack(stream);
}

// The last step shared by the host's own player and a guest's local player. It needs
// m_world.player with an entity already placed in its realm.
void WorldNetwork::finishLoading()
{
    if (!m_world.player || !m_world.player->entity) {
        VD_ERROR("The world cannot finish loading without a local player");
        return;
    }
    const boost::shared_ptr<Entity>& entity = m_world.player->entity;
    if (boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>()) {
        // handleCharacterCreate switches a guest's body off while the world is being set up; this
        // switches it on.
        physics->setActive(true);
    }
    if (boost::shared_ptr<RenderSystem> render = m_world.game->getSubsystem<RenderSystem>()) {
        render->addRenderable(m_world.time, 30);
    }
    if (boost::shared_ptr<Realm> shown = entity->realm()) {
        shown->show(entity);
    }
    m_world.time->updateSky(m_world.time->getHours());
    // The flag is set before the event, so listeners of world_loaded see a world that counts as
    // loaded.
    m_world.m_loaded = true;
    namedEvent(*m_world.game, "world_loaded").invoke(m_world.shared_from_this());

    // These updates pass no elapsed time. The state manager is reset after them, so it begins from
    // the state they leave.
    m_world.update(0);
    m_world.game->getSceneManager()->update(0);
    m_world.game->getStateManager()->reset(m_world.game);
}

// Returns false when the stream cannot be placed at the start of the next entry, which makes
// handleCharacterInfoList give up. A true result means reading can go on, whether or not this
// player was taken.
bool WorldNetwork::readCharacterEntry(DataStream& stream)
{
    const NetworkId id = NetworkId::fromText(stream.readString());
    CharacterInfo info;
    info.read(stream);
    const std::uint32_t entityId = stream.readUint32();
    const std::uint32_t realmUid = stream.readUint32();
    const bool hasDefinitions = stream.readBool();
    if (!stream.good()) {
        VD_ERROR("Refused a player entry that ends early");
        return false;
    }

    if (boost::shared_ptr<Player> known = m_world.findPlayer(id)) {
        // Listed again (announced while it waited, then in the full list): refresh it.
        boost::shared_ptr<Entity> entity = known->entity;
        // The stream may be read into the known entity only if the entry speaks of the same one;
        // another id would put one entity's state into another.
        if (!entity || entity->getId() != entityId) {
            VD_ERROR("Refused a second entry for the player " << id.toText() << " with another entity");
            return false;
        }
        if (hasDefinitions) {
            ComponentAddedState().read(m_world.game, m_world.shared_from_this(), stream);
        }
        entity->unpack(stream);
        return stream.good();
    }
    // The local entity is made with the host's id, so the id must be usable and free here before
    // anything is created.
    if (entityId == 0 || m_world.game->getEntityManager()->get(entityId)) {
        VD_ERROR("Refused the player " << id.toText() << ": its entity id " << entityId << " is taken");
        return false;
    }

    boost::shared_ptr<Player> listed = addPlayer(id);
    try {
        listed->info = info;
        listed->setup(m_world.game->getContentStash(), m_world.game->getEntityManager(), entityId);
        if (!listed->entity) {
            VD_ERROR("Refused the player " << id.toText() << ": its body " << printable(info.body) << " makes no entity");
            discardPlayer(listed);
            // With no entity there is nothing to unpack into, and so no way past the remaining
            // bytes of this entry.
            return false;
        }
        if (hasDefinitions) {
            ComponentAddedState().read(m_world.game, m_world.shared_from_this(), stream);
        }
        boost::shared_ptr<Entity> entity = listed->entity;
        entity->unpack(stream);
        // The realm is looked up only after the entity has been unpacked, so the stream is already
        // past the entry when the realm turns out to be unknown. The player is dropped, yet the
        // entries after it can still be read.
        boost::shared_ptr<Realm> target = realmUid != 0 ? m_world.getRealm(realmUid) : nullptr;
        if (!target) {
            VD_ERROR("Refused the player " << id.toText() << ": the world has no realm " << realmUid);
            discardPlayer(listed);
            return stream.good();
        }
        if (boost::shared_ptr<RenderComponent> render = entity->getRender()) {
            render->update(0);
        }
        entity->setLayer(ACTIVE_LAYER);
        entity->setRealm(target);
        target->add(listed);
    } catch (...) {
        discardPlayer(listed);
        throw;
    }
    return stream.good();
}

void WorldNetwork::handleCharacterInfoList(const NetworkId&, DataStream& stream)
{
    const std::uint32_t count = stream.readUint32();
    for (std::uint32_t entry = 0; entry < count && stream.good(); ++entry) {
        if (!readCharacterEntry(stream)) {
            // Entries have no length: after a refused one the rest cannot be found.
            return;
        }
    }
}

// Builds the guest's own player from the message admitPlayer sends and then finishes loading. A
// refusal leaves m_world.player unset.
void WorldNetwork::handleCharacterCreate(const NetworkId&, DataStream& stream)
{
    if (m_world.player) {
        VD_WARN("Got the local player's character again. Ignore it.");
        return;
    }
    const std::uint32_t playerUid = stream.readUint32();
    const std::uint32_t entityId = stream.readUint32();
    const std::uint32_t realmUid = stream.readUint32();
    const Vector homePoint = stream.readVector<Vector>();
    CharacterInfo info;
    info.read(stream);
    if (!stream.good()) {
        VD_ERROR("Refused the local player's character: the message ends early");
        return;
    }
    // The uid decides how many records are made below, so it is bounded before it can size the
    // vector.
    if (playerUid >= World::MAX_PLAYER_RECORDS) {
        VD_ERROR("Refused the local player's character: its uid " << playerUid << " is out of range");
        return;
    }
    if (entityId == 0 || m_world.game->getEntityManager()->get(entityId)) {
        VD_ERROR("Refused the local player's character: its entity id " << entityId << " is taken");
        return;
    }

    boost::shared_ptr<Player> local = addPlayer(m_world.m_networkManager->getId());
    try {
        local->uid = playerUid;
        local->info = info;
        local->setup(m_world.game->getContentStash(), m_world.game->getEntityManager(), entityId);
        if (!local->entity) {
            VD_ERROR("Refused the local player's character: its body " << printable(info.body) << " makes no entity");
            discardPlayer(local);
            return;
        }
        boost::shared_ptr<Entity> entity = local->entity;
        entity->unpack(stream);
        boost::shared_ptr<Realm> target = realmUid != 0 ? m_world.getRealm(realmUid) : nullptr;
        // Unpacking is the last read, so this is where a message cut short inside the entity's
        // state shows. It is tested before the player is entered in the realm.
        if (!stream.good() || !target) {
            VD_ERROR("Refused the local player's character: "
                     << (target ? std::string("the message ends early") : "the world has no realm " + std::to_string(realmUid)));
            discardPlayer(local);
            return;
        }
        // A guest fills in just its own record but keeps it at the host's index: a uid of 5 makes
        // six records, of which 0 to 4 stay empty. findRecord then works as on the host.
        m_world.m_playerData.assign(playerUid + 1, WorldPlayerData());
        m_world.m_playerData[playerUid].homePoint = homePoint;
        local->worldUids[m_world.uid] = playerUid;

        if (boost::shared_ptr<RenderComponent> render = entity->getRender()) {
            render->update(0);
        }
        if (boost::shared_ptr<PhysicsComponent> physics = entity->getComponent<PhysicsComponent>()) {
            // The body stays still until finishLoading makes it active, so it does not move while
            // the spawn listeners run.
            physics->setActive(false);
        }
        entity->setLayer(ACTIVE_LAYER);
        entity->setRealm(target);
        target->add(local);
        m_world.player = local;
    } catch (...) {
        discardPlayer(local);
        throw;
    }
    // From here on the player is complete. It lies outside the try block, so an exception from a
    // listener no longer discards it.
    namedEvent(*m_world.game, "player_spawn").invoke(m_world.player);
    m_world.updateCurrentBiome();
    finishLoading();
}

// ---- startup regions ----

bool WorldNetwork::loadStartupRegions(const boost::shared_ptr<Player>& arriving, bool host)
{
    // Returns true when there is nothing to wait for: no realm, no loader, a position outside the
    // realm, or regions that are all present. False means at least one load was asked for, and its
    // completion runs the matching check.
    boost::shared_ptr<Realm> holder = arriving->entity ? arriving->entity->realm() : nullptr;
    boost::shared_ptr<RealmLoader> loader = holder ? holder->getLoader() : nullptr;
    if (!loader) {
        return true;
    }
    const Vector center = bodyCenter(*arriving->entity);
    if (!isInside(*holder, center)) {
        VD_ERROR("No startup regions for " << printable(arriving->info.name) << " at " << describe(center)
                                           << ": outside the realm " << holder->name);
        return true;
    }
    // The watch is set up before any load is asked for, so a load that finishes early is not
    // missed.
    watchRegionLoads(holder);

    boost::weak_ptr<World> self = m_world.shared_from_this();
    boost::weak_ptr<Player> waiting = arriving;
    // The callback may outlive the player or the world, so it holds both weakly and does nothing
    // if either is gone.
    RealmLoader::Handler check = [self, waiting, host](const boost::filesystem::path&, DataStream&) {
        boost::shared_ptr<World> world = self.lock();
        boost::shared_ptr<Player> target = waiting.lock();
        if (!world || !target) {
            return;
        }
        if (host) {
            world->m_network->checkHostStartupRegions(target);
        } else {
            world->m_network->checkClientStartupRegions(target);
        }
    };
    bool missing = false;
    // The loop asks for each missing region instead of stopping at the first. With three missing,
    // the check runs on each completion and lets the player through once the third is present.
    for (std::uint32_t region : loader->getNearbyRegions(center, holder->getLayers()->getTileLayer(LayerType::Ground))) {
        if (!isRegionPresent(*holder, *loader, region)) {
            loader->updateRegion(region, check);
            missing = true;
        }
    }
    return !missing;
}

void WorldNetwork::checkHostStartupRegions(const boost::shared_ptr<Player>& arriving)
{
    // Several loads can complete for one arrival, and each one leads here. Once the player has
    // left m_arriving, the later calls do nothing.
    if (m_arriving.count(arriving) == 0 || !arriving->entity) {
        return;
    }
    if (!areStartupRegionsLoaded(*arriving)) {
        return;
    }
    VD_INFO("Finished loading needed startup regions for host.");
    keepOutOfGround(*arriving);
    if (!findRecord(*arriving)) {
        // If the spawn moved the character to unloaded ground, it stays in m_arriving and a later
        // completion comes back here. Its record exists by then, so it is not spawned twice.
        if (!spawnPlayer(arriving, true)) {
            return;
        }
    }
    m_arriving.erase(arriving);
    m_world.player = arriving;
    m_world.updateCurrentBiome();
    finishLoading();
}

void WorldNetwork::checkClientStartupRegions(const boost::shared_ptr<Player>& arriving)
{
    if (m_arriving.count(arriving) == 0 || !arriving->entity) {
        return;
    }
    if (!areStartupRegionsLoaded(*arriving)) {
        return;
    }
    VD_INFO("Finished loading needed startup regions for client.");
    // The entry is removed before admitPlayer runs, because admitPlayer may put it back to wait
    // for the regions around a new spawn point.
    m_arriving.erase(arriving);
    admitPlayer(arriving);
}

void WorldNetwork::watchRegionLoads(const boost::shared_ptr<Realm>& holder)
{
    // A region already being loaded for someone else calls only that one's completion:
    // every load also looks after whatever waits here.
    if (!m_watchedRealms.insert(holder->uid).second) {
        return;
    }
    boost::weak_ptr<World> self = m_world.shared_from_this();
    boost::weak_ptr<RealmLoader> loader = holder->getLoader();
    const std::uint32_t realmUid = holder->uid;
    m_world.listen(
        [loader]() -> Event* {
            boost::shared_ptr<RealmLoader> target = loader.lock();
            return target ? &target->onRegionLoad : nullptr;
        },
        scriptCallable([self, realmUid](const bp::object& region, const bp::object&, const bp::object&) {
            if (boost::shared_ptr<World> world = self.lock()) {
                world->m_network->checkWaiting(realmUid, bp::extract<std::uint32_t>(region));
            }
        }));
}

bool WorldNetwork::areRegionsPresent(const Realm& holder, const Vector& position) const
{
    boost::shared_ptr<RealmLoader> loader = holder.getLoader();
    if (!loader) {
        return true;
    }
    std::set<std::uint32_t> regions =
        loader->getNearbyRegions(position, holder.getLayers()->getTileLayer(LayerType::Ground));
    // An empty set counts as not present; without this test the loop below would have nothing to
    // object to and would report success.
    if (regions.empty()) {
        return false;
    }
    for (std::uint32_t region : regions) {
        if (!isRegionPresent(holder, *loader, region)) {
            return false;
        }
    }
    return true;
}

bool WorldNetwork::isRegionPresent(const Realm& holder, const RealmLoader& loader, std::uint32_t region) const
{
    // While a load is being reported, the loader may not count that region as loaded yet.
    // checkWaiting marks it in m_finishing so that the last missing region does not hold up those
    // who wait for it.
    const bool finishing = m_finishing.active && m_finishing.realm == holder.uid && m_finishing.region == region;
    return finishing || loader.isLoaded(region);
}

bool WorldNetwork::areStartupRegionsLoaded(const Player& arriving) const
{
    // Outside the realm there is nothing to wait for: the position was logged when its
    // regions were asked for.
    boost::shared_ptr<Realm> holder = arriving.entity->realm();
    const Vector center = bodyCenter(*arriving.entity);
    return !holder || !isInside(*holder, center) || areRegionsPresent(*holder, center);
}

void WorldNetwork::checkWaiting(std::uint32_t realmUid, std::uint32_t region)
{
    m_finishing = FinishingRegion{realmUid, region, true};
    // The destructor clears the mark however the function is left, also through an exception from
    // a check. A mark left behind would make the region seem present later on.
    struct Done {
        FinishingRegion& finishing;
        ~Done() { finishing.active = false; }
    } done{m_finishing};
    // The checks remove players from m_arriving and may add them back, which would invalidate the
    // iterators, so the loop walks a copy. A player removed in the meantime is ignored by the
    // check itself.
    for (const auto& [waiting, host] : std::map<boost::shared_ptr<Player>, bool>(m_arriving)) {
        if (host) {
            checkHostStartupRegions(waiting);
        } else {
            checkClientStartupRegions(waiting);
        }
    }
    // This runs while the mark is still set, so script requests also see the region being finished
    // as present.
    checkRegionRequests();
}

// ---- region requests ----

void WorldNetwork::requestRegion(const boost::shared_ptr<Realm>& target, const Vector& position, const bp::object& callback)
{
    // Runs the callback at once if the surroundings of the position are there, otherwise later
    // from checkRegionRequests. A host waits for its loader's regions, while a guest asks the host
    // and waits for terrain segments to arrive.
    if (!target) {
        VD_ERROR("Refused a region request without a realm");
        return;
    }
    if (!isInside(*target, position)) {
        VD_ERROR("Refused a region request at " << describe(position) << ": outside the realm " << printable(target->name));
        return;
    }
    if (NetworkManager::isHost()) {
        boost::shared_ptr<RealmLoader> loader = target->getLoader();
        if (!loader || loader->areNearbyRegionsLoaded(position)) {
            callScript(callback, "Error during requestRegion callback");
            return;
        }
        // The request is queued before the loads are asked for, so a completion finds it. It
        // carries a realm and no layer, which is how checkRegionRequests knows to ask the loader
        // about it.
        m_regionRequests.push_back(RegionRequest{target, boost::shared_ptr<TileLayer>(), position, callback});
        watchRegionLoads(target);
        boost::weak_ptr<World> self = m_world.shared_from_this();
        RealmLoader::Handler check = [self](const boost::filesystem::path&, DataStream&) {
            if (boost::shared_ptr<World> world = self.lock()) {
                world->m_network->checkRegionRequests();
            }
        };
        for (std::uint32_t region :
             loader->getNearbyRegions(position, target->getLayers()->getTileLayer(LayerType::Ground))) {
            if (!isRegionPresent(*target, *loader, region)) {
                loader->updateRegion(region, check);
            }
        }
        return;
    }

    boost::shared_ptr<TileLayer> ground = target->getLayers()->getTileLayer(LayerType::Ground);
    if (ground->hasSegmentsAround(ground->getTilePosition(position).segment, SEGMENT_RADIUS)) {
        callScript(callback, "Error during requestRegion callback");
        return;
    }
    DataStream request(static_cast<std::uint8_t>(REGION_REQUEST));
    request.writeVector(position);
    if (std::shared_ptr<Client> client = m_world.m_networkManager->getClient()) {
        client->send(request, 0, RELIABLE, MEDIUM_PRIORITY);
    }
    // A guest's request carries the ground layer and no realm, so it is tested by the segments
    // that have arrived.
    m_regionRequests.push_back(RegionRequest{boost::shared_ptr<Realm>(), ground, position, callback});
    if (!m_world.m_stateCommunication) {
        return;
    }
    boost::weak_ptr<World> self = m_world.shared_from_this();
    // The state communication runs this check for a guest while requests are open;
    // checkRegionRequests takes it away once the list is empty.
    m_world.m_stateCommunication->setPendingCheck([self]() {
        if (boost::shared_ptr<World> world = self.lock()) {
            world->m_network->checkRegionRequests();
        }
    });
}

void WorldNetwork::checkRegionRequests()
{
    // Answered requests leave the list before their callback runs, so a callback may ask again.
    std::vector<RegionRequest> waiting;
    // The list is emptied first and the requests that are not ready are pushed back in their old
    // order. Requests made by callbacks join the same list and are kept for the next check.
    waiting.swap(m_regionRequests);
    std::vector<RegionRequest> answered;
    for (RegionRequest& request : waiting) {
        bool ready = false;
        if (boost::shared_ptr<Realm> target = request.realm.lock()) {
            ready = areRegionsPresent(*target, request.position);
        } else if (boost::shared_ptr<TileLayer> layer = request.layer.lock()) {
            ready = layer->hasSegmentsAround(layer->getTilePosition(request.position).segment, SEGMENT_RADIUS);
        } else {
            continue;  // its realm is gone
        }
        (ready ? answered : m_regionRequests).push_back(request);
    }
    for (const RegionRequest& request : answered) {
        callScript(request.callback,
                   request.realm.expired() ? "Error during requestRegion callback" : "Error during handleLoadRegion callback");
    }
    // The list is tested after the callbacks because one of them may have made a new request that
    // still needs the pending check.
    if (m_regionRequests.empty() && m_world.m_stateCommunication) {
        m_world.m_stateCommunication->clearPendingCheck();
    }
}

// ---- departure ----

void WorldNetwork::removePlayer(const NetworkId& id)
{
    // Shared by the host, when a peer goes, and by a guest told of it through
    // handleCharacterDestroy. An id that matches no player is ignored. The local pointer keeps the
    // player alive until its entity is gone.
    boost::shared_ptr<Player> leaving = m_world.findPlayer(id);
    if (!leaving) {
        return;
    }
    m_arriving.erase(leaving);
    if (WorldPlayerData* record = findRecord(*leaving)) {
        if (leaving->entity) {
            // The last position goes into the record, and handleCharacterInfo places the character
            // there when it comes back.
            record->position = leaving->entity->getPosition();
        }
    }
    if (m_world.m_stateCommunication) {
        m_world.m_stateCommunication->removePlayer(leaving);
    }
    if (boost::shared_ptr<StateManager> inputs = m_world.game->getStateManager()) {
        inputs->removePlayer(id);
    }
    // Listeners run while the player is still listed and has its entity, so they can look at both.
    namedEvent(*m_world.game, "player_left").invoke(leaving);
    if (m_world.player && m_world.player->networkId == id) {
        m_world.player.reset();
    }
    // Listeners may have changed the list.
    auto listed = std::find(m_world.players.begin(), m_world.players.end(), leaving);
    if (listed != m_world.players.end()) {
        m_world.players.erase(listed);
        m_world.indexPlayers();
    }
    boost::shared_ptr<Entity> entity = leaving->entity;
    if (!entity) {
        return;
    }
    if (boost::shared_ptr<Realm> holder = entity->realm()) {
        holder->remove(leaving);
    }
    if (NetworkManager::isHost()) {
        leaving->destroyEntities();
    } else {
        entity->destroy(false);
        m_world.game->getEntityManager()->destroy(entity);
    }
}

void WorldNetwork::handleDisconnection(const NetworkId& sender, DataStream&)
{
    // This comes before the player is looked up, so a peer that left before it sent a character is
    // forgotten too.
    if (m_world.m_itemCommunication) {
        m_world.m_itemCommunication->forget(sender);
    }
    DataStream notice(static_cast<std::uint8_t>(CHARACTER_DESTROY));
    notice.writeString(sender.toText());
    boost::shared_ptr<Player> departing = m_world.findPlayer(sender);
    if (!departing) {
        return;
    }
    const std::string departed = departing->info.name;
    std::shared_ptr<Server> server = m_world.m_networkManager->getServer();
    // Those who remain are told first, from a copy of the list, and the player itself is removed
    // last. The peer that has gone is left out of the sends.
    for (const boost::shared_ptr<Player>& present : World::PlayerList(m_world.players)) {
        if (present->networkId != sender) {
            // Each send gets its own copy: an in-process delivery reads the stream it is given.
            DataStream copy(notice);
            server->send(present->networkId, copy, 0, RELIABLE, MEDIUM_PRIORITY);
        }
    }
    broadcastChat(*m_world.game->getNetworkManager(), departed + " is suddenly no where to be found.");
    removePlayer(sender);
}

void WorldNetwork::handleServerDisconnection(const NetworkId&, DataStream& stream)
{
    // The transport's notice has one byte: whether the host said it was closing. A notice
    // without it is an orderly one.
    const std::uint8_t closing = stream.readUint8();
    // An empty notice makes the read fail and so counts as closed; a byte of 0 gives false, the
    // same as a lost connection.
    leaveHost(!stream.good() || closing != 0);
}

void WorldNetwork::handleServerLost(const NetworkId&, DataStream&) { leaveHost(false); }

// Saves what the host confirmed, tells scripts, drops the world and returns to the menu. The save
// comes first because it needs the player and m_confirmed, both part of the world being reset.
void WorldNetwork::leaveHost(bool closed)
{
    // Only what the host saved is kept: the changes since then are gone from its world too.
    if (m_confirmed) {
        saveLocalPlayer();
    }
    // Scripts tell the player why (the menu's status) before the menu comes back.
    namedEvent(*m_world.game, "host_left").invoke(closed);
    // m_world is still used after the reset. That works because the handler made in
    // registerHandlers holds the world until it returns, so this must run from within such a
    // handler.
    World::reset();
    boost::shared_ptr<SceneManager> scenes = m_world.game->getSceneManager();
    if (scenes && scenes->hasScene("Menu")) {
        scenes->transition("Menu");
    }
}

void WorldNetwork::handleCharacterDestroy(const NetworkId&, DataStream& stream)
{
    // The id travels as text, written with toText in handleDisconnection. A player this guest does
    // not know is passed over by removePlayer.
    removePlayer(NetworkId::fromText(stream.readString()));
}

}  // namespace vd
