/*
 * Holds the one current world of the process, with its realms, players, clock and saved player
 * records, and opens it to scripts. create(), join() and load() each check the name, publish a
 * world through make(), give it its realms and then announce it; a failure while the realms are
 * made or read withdraws it again. update() moves a loaded world on by a frame, and save() writes
 * the state in the order in which loadData() reads it. Listeners are added through listen(), so
 * that withdrawListeners() can take them back when the world is replaced or reset.
 */
#include "vd/world/World.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>
#include <SFML/Graphics/RenderWindow.hpp>

#include "util/KeyError.h"
#include "vd/characters/MonsterSystem.h"
#include "vd/characters/NpcSystem.h"
#include "vd/characters/Player.h"
#include "vd/core/GameManager.h"
#include "vd/core/Registration.h"
#include "vd/core/Subsystem.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/entity/Package.h"
#include "vd/entity/PackageList.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/File.h"
#include "vd/foundation/FileManager.h"
#include "vd/foundation/Locale.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/Random.h"
#include "vd/foundation/RealmSize.h"
#include "vd/foundation/ScriptError.h"
#include "vd/foundation/ScriptPath.h"
#include "vd/foundation/SegmentList.h"
#include "vd/items/GrabbedItem.h"
#include "vd/network/Message.h"
#include "vd/network/NetworkManager.h"
#include "vd/network/Server.h"
#include "vd/render/RenderSystem.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/TilePosition.h"
#include "vd/world/BiomeTracker.h"
#include "vd/world/ItemCommunication.h"
#include "vd/world/NearbyEnemies.h"
#include "vd/world/Realm.h"
#include "vd/world/RealmLoader.h"
#include "vd/world/SaveProgress.h"
#include "vd/world/StateCommunication.h"
#include "vd/world/WorldFolder.h"
#include "vd/world/WorldNetwork.h"
#include "vd/world/WorldTime.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;

namespace vd {

namespace {

// The place of the current world, made at first use. It is handed out by reference because make(),
// discard() and reset() write to it.
boost::shared_ptr<World>& currentWorld()
{
    static boost::shared_ptr<World> world;
    return world;
}

// Bytes of one player record in "data".
constexpr std::uint32_t PLAYER_RECORD_SIZE = 20;
// The form of the records' owners, the section that ends "data" after the realms. A file
// saved before records named their owners ends with the realms; an engine of then reads
// a newer file and leaves the section unread.
constexpr std::uint32_t RECORD_OWNERS_FORM = 1;

std::string damage(const fs::path& filePath, const std::string& what)
{
    return "The world file " + filePath.string() + " is damaged: " + what;
}

// A world file that is there but cannot be read (a folder in its place, no permission)
// is refused naming the file and the reason; a missing or foreign one fails as File::load does.
void loadWorldFile(const fs::path& filePath, DataStream& stream)
{
    try {
        File::load(filePath, stream);
    } catch (const FileNotFound&) {
        // Handlers are tried in order, so this one and the next must stand before the general one,
        // which would reword any error derived from BasicException.
        throw;
    } catch (const FileReadError&) {
        throw;
    } catch (const BasicException& error) {
        // Null when the error carries no errno; the message then falls back to a general reason.
        const int* number = boost::get_error_info<boost::errinfo_errno>(error);
        const std::string reason = number ? std::strerror(*number) : "it cannot be read";
        VD_REFUSE(FileReadError() << boost::errinfo_file_name(filePath.string()),
                  "Could not read the world file " + filePath.string() + ": " + reason);
    }
}

// The name becomes the last part of the world's save path, so it has to pass before a World is
// built from it.
void requirePlainName(const std::string& name)
{
    if (!isPlainFolderName(name)) {
        const std::string reason = "A world's name must be a plain folder name: \"" + name + "\" is not";
        VD_REFUSE(InvalidWorld(reason), reason);
    }
}

// The names scripts see as globals; announce() and reset() set "world" in it.
bp::dict mainNamespace()
{
    return bp::extract<bp::dict>(bp::import("__main__").attr("__dict__"));
}

boost::shared_ptr<NpcSystem> npcSystemOf(const GameManager& game)
{
    // Null both when no "npc" subsystem is registered and when the one registered is of another
    // type.
    return boost::dynamic_pointer_cast<NpcSystem>(game.getSubsystem("npc"));
}

// Without an NPC system the table is empty; a stored one is read past.
void writeNpcPrices(const GameManager& game, DataStream& stream)
{
    if (boost::shared_ptr<NpcSystem> npcs = npcSystemOf(game)) {
        npcs->writePrices(stream);
    } else {
        // A count of zero, which the reader without an NPC system takes as a table with no
        // entries.
        stream.writeUint8(0);
    }
}

void readNpcPrices(const GameManager& game, DataStream& stream)
{
    if (boost::shared_ptr<NpcSystem> npcs = npcSystemOf(game)) {
        npcs->readPrices(stream);
        return;
    }
    // The table is a one-byte count, then a string and a 32-bit number for each entry. They are
    // read and dropped so that the stream stands at the player records, which come next.
    const std::uint8_t count = stream.readUint8();
    for (std::uint8_t entry = 0; entry < count && stream.good(); ++entry) {
        stream.readString();
        stream.readUint32();
    }
}

// A script method of a registered subsystem, or None when either is missing.
bp::object subsystemMethod(const GameManager& game, const std::string& system, const char* method)
{
    boost::shared_ptr<Subsystem> found = game.getSubsystem(system);
    if (!found) {
        return bp::object();
    }
    bp::object script(found);
    return hasattr(script, method) ? bp::object(script.attr(method)) : bp::object();
}

}  // namespace

// ---- construction ----

World::World(boost::shared_ptr<GameManager> game, std::uint32_t uid, const std::string& name)
    : game(std::move(game))
    , uid(uid)
    , name(name)
    , path(fs::path(WORLDS_FOLDER) / name)
    , m_networkManager(this->game->getNetworkManager())
    , m_stateCommunication(boost::make_shared<StateCommunication>(this->game))
{
    m_playerWriters.setDefault(bp::object());
    m_playerReaders.setDefault(bp::object());
    time = boost::make_shared<WorldTime>();
    // The sky follows the window's size.
    boost::weak_ptr<RenderSystem> render = this->game->getSubsystem<RenderSystem>();
    // The render system is held weakly, so the subscription does not keep it alive. Once it is
    // gone the function gives null and withdrawListeners() skips it.
    listen([render]() -> Event* {
        boost::shared_ptr<RenderSystem> system = render.lock();
        return system ? &system->getOnResize() : nullptr;
    }, bp::object(time).attr("handleResize"));
    // Made last, as it is handed the world itself: by now the clock and the state communication
    // are set.
    m_network = std::make_unique<WorldNetwork>(*this);
}

// Defaulted here and not in the class, since deleting the WorldNetwork behind its unique_ptr needs
// the complete type.
World::~World() = default;

// Second stage of construction. shared_from_this() works only once a shared pointer owns the
// world, so this cannot be done in the constructor; make() calls it after the world has become the
// current one.
void World::initialize()
{
    VD_DEBUG("Initializing world...");
    m_itemCommunication = boost::make_shared<ItemCommunication>(game);
    // The bound method holds the world, and m_subscriptions holds the method. Once subscribed, the
    // world therefore keeps itself alive until withdrawListeners() clears the list.
    listenNamed("exit_game", bp::object(shared_from_this()).attr("_handleGameExit"));

    bp::object networkReset = subsystemMethod(*game, "npc", "handleNetworkReset");
    if (!networkReset.is_none()) {
        std::weak_ptr<NetworkManager> network = m_networkManager;
        listen([network]() -> Event* {
            std::shared_ptr<NetworkManager> manager = network.lock();
            return manager ? &manager->getOnReset() : nullptr;
        }, networkReset);
    }
    if (auto monsters = boost::dynamic_pointer_cast<MonsterSystem>(game->getSubsystem("monster"))) {
        boost::weak_ptr<WorldTime> clock = time;
        // This is no subscription, so withdrawListeners() does not take it back. The clock is held
        // weakly for that reason: after the world is gone the check gives no answer, until the
        // next world sets its own.
        monsters->setNightCheck([clock]() -> std::optional<bool> {
            boost::shared_ptr<WorldTime> target = clock.lock();
            return target ? std::optional<bool>(target->isNight()) : std::nullopt;
        });
    }
    bp::object hourChange = subsystemMethod(*game, "monster", "_handleHourChange");
    if (!hourChange.is_none()) {
        boost::weak_ptr<WorldTime> clock = time;
        listen([clock]() -> Event* {
            boost::shared_ptr<WorldTime> target = clock.lock();
            return target ? &target->hours.onChange : nullptr;
        }, hourChange);
    }
    if (boost::shared_ptr<NpcSystem> npcs = npcSystemOf(*game)) {
        // Asks for the current world at each call and captures none, so it also serves a world
        // made later. An id that is not present makes getPlayer() throw; null comes back only when
        // there is no world.
        npcs->setPlayerFinder([](const NetworkId& id) {
            boost::shared_ptr<World> world = World::get();
            return world ? world->getPlayer(id) : boost::shared_ptr<Player>();
        });
    }
    bp::object dismiss = subsystemMethod(*game, "npc", "dismiss");
    if (!dismiss.is_none()) {
        listenNamed("player_left", dismiss);
    }
}

// Subscribes and remembers how to find the event again. A function is kept and not a pointer,
// because the event's owner may be gone when the listener is withdrawn. An event that is missing
// now is skipped and not remembered.
void World::listen(std::function<Event*()> event, const bp::object& listener)
{
    if (Event* target = event()) {
        target->listen(listener);
        m_subscriptions.push_back(Subscription{std::move(event), listener});
    }
}

void World::listenNamed(const std::string& eventName, const bp::object& listener)
{
    // Held weakly, like the other event owners: a subscription must not keep a named event alive.
    boost::weak_ptr<Event> named = game->getEvents()->getShared(eventName);
    listen([named]() -> Event* {
        boost::shared_ptr<Event> event = named.lock();
        return event.get();
    }, listener);
}

// Takes back what listen() added, here and in the realms. The list may hold the last reference to
// the world, so a caller must keep a pointer of its own during the call, as make(), discard() and
// reset() do. A second call finds the list empty but asks the realms again.
void World::withdrawListeners()
{
    for (const Subscription& subscription : m_subscriptions) {
        if (Event* event = subscription.event()) {
            event->remove(subscription.listener);
        }
    }
    m_subscriptions.clear();
    // Its handlers go with it.
    m_itemCommunication.reset();
    for (const auto& entry : m_realms) {
        if (entry.second) {
            entry.second->withdrawListeners();
        }
    }
}

// ---- the current world ----

boost::shared_ptr<World> World::get()
{
    // Null before the first world is made and after reset().
    return currentWorld();
}

// The common path of create(), join() and load(): the old world is silenced, the new one takes its
// place and then subscribes. It has no realms yet. The caller adds them, and calls discard() if
// that throws.
boost::shared_ptr<World> World::make(boost::shared_ptr<GameManager> game, std::uint32_t uid, const std::string& name)
{
    requirePlainName(name);
    registration(game);
    auto world = boost::make_shared<World>(game, uid, name);
    // A replaced world must not answer the events of the new one (it would save itself
    // into its own folder when the game exits).
    if (boost::shared_ptr<World> previous = currentWorld()) {
        previous->withdrawListeners();
    }
    currentWorld() = world;
    // What the game destroys in a world (departed players' bodies, picked-up drops) leaves
    // the host's manager each frame, whether or not a script asked for that.
    game->getEntityManager()->initialize();
    world->initialize();
    return world;
}

// Withdraws a world whose realms could not be made or read. The comparison leaves another world in
// place if one has become current meanwhile. The world that make() replaced is not brought back.
void World::discard(const boost::shared_ptr<World>& world)
{
    world->withdrawListeners();
    if (currentWorld() == world) {
        currentWorld().reset();
    }
}

// Makes a world with a single realm, which gets the uid 1 and the name of the world.
boost::shared_ptr<World> World::create(boost::shared_ptr<GameManager> game, const std::string& name,
                                       const TileVector& size)
{
    requirePlainName(name);
    game->getContentStash()->discover("mods");
    const std::uint32_t uid = makeUid(name);
    boost::shared_ptr<World> world = make(game, uid, name);
    try {
        // The size comes in tiles of 16 pixels: 100 by 50 tiles make a realm of 1600 by 800
        // pixels.
        RealmSize realmSize(PixelVector(detail::truncateTo<int>(size.x * 16.0), detail::truncateTo<int>(size.y * 16.0)));
        // With uid 1, addRealm() also sets world->realm, which the event below hands to its
        // listeners.
        world->addRealm(Realm::create(game, 1, name, realmSize, world->time, 0));
    } catch (...) {
        discard(world);
        throw;
    }
    (*game->getEvents())["create_realm"].invoke(world->realm);
    announce(game);
    // Read anew, because listeners of the events above may have replaced or reset the world; then
    // this is not the one made here.
    return currentWorld();
}

// Makes a world from a given uid and list of realms, where create() draws a uid and makes one
// realm. The realms keep the uids of the list, so the same uid means the same realm to whoever
// supplied it.
boost::shared_ptr<World> World::join(boost::shared_ptr<GameManager> game, std::uint32_t uid, const std::string& name,
                                     const RealmInfoList& realmInfos)
{
    requirePlainName(name);
    boost::shared_ptr<World> world = make(game, uid, name);
    for (const RealmInfo& info : realmInfos) {
        // Declared outside the try so that the event can be invoked after it: only a failing
        // Realm::create discards the world here, not a failing listener.
        boost::shared_ptr<Realm> made;
        try {
            made = Realm::create(game, info.uid, info.name, RealmSize(info.size), world->time, info.groundLevel);
        } catch (...) {
            discard(world);
            throw;
        }
        world->m_realms[made->uid] = made;
        (*game->getEvents())["create_realm"].invoke(made);
    }
    auto first = world->m_realms.find(1);
    // Null when the list has no realm of uid 1; the other realms can still be reached by their
    // uids.
    world->realm = first == world->m_realms.end() ? boost::shared_ptr<Realm>() : first->second;
    announce(game);
    return currentWorld();
}

// Reads three files in turn: "info" for the name and uid, "content" for the content stash and
// "data" for the state. All three are read before make(), so a file that cannot be read leaves the
// current world in place. The content stash, though, has by then taken in the new content.
boost::shared_ptr<World> World::load(boost::shared_ptr<GameManager> game, const fs::path& folder)
{
    if (!worldFolderName(folder)) {
        const std::string reason =
            "A world is loaded from a folder under \"worlds\": \"" + folder.string() + "\" is not";
        VD_REFUSE(InvalidWorld(reason), reason);
    }
    File::removeStaleTemporaries(folder);
    DataStream info;
    loadWorldFile(folder / "info", info);
    const std::string name = info.readString();
    const std::uint32_t uid = info.readUint32();
    // One check after both reads stands for the two of them.
    if (!info.good()) {
        VD_REFUSE(FileReadError() << boost::errinfo_file_name((folder / "info").string()),
                  damage(folder / "info", "it ends before the world's name and uid"));
    }
    // The folder was checked above, but the name comes from inside the file and becomes part of a
    // path below.
    requirePlainName(name);

    DataStream content;
    loadWorldFile(folder / "content", content);
    game->getContentStash()->read(content);

    std::vector<fs::path> folders;
    // The packages are listed after the stash has read the world's content. Their folders go to
    // the locale in loading order, core packages first.
    for (const auto& package : game->getContentStash()->getPackages()->getOrdered(CorePackageLoading::First)) {
        folders.push_back(package->getPath());
    }
    Locale::setLocale("en", folders);

    // Read before the world is made, so that a missing or foreign file publishes nothing.
    DataStream data;
    // Found by the name stored in "info" and not by the folder given; the new world's path is
    // built from the same name, so later saves go there too.
    loadWorldFile(fs::path(WORLDS_FOLDER) / name / "data", data);

    boost::shared_ptr<World> world = make(game, uid, name);
    try {
        world->loadData(data);
    } catch (...) {
        discard(world);
        throw;
    }
    announce(game);
    VD_INFO("Done loading world.");
    return currentWorld();
}

// Ends the current world without saving it. The local pointer keeps the world alive through all
// the steps. Its own listeners go before "world_unloaded" is invoked, while the current world and
// the scripts' "world" are cleared after it, so listeners of that event can still reach the world.
void World::reset()
{
    boost::shared_ptr<World> world = currentWorld();
    if (!world) {
        VD_WARN("There is no world to reset");
        return;
    }
    for (const char* system : {"craft", "monster", "effects", "equipment", "tile", "physics"}) {
        if (boost::shared_ptr<Subsystem> found = world->game->getSubsystem(system)) {
            found->clear();
        }
    }
    if (world->m_loaded) {
        world->game->getSubsystem<RenderSystem>()->clearRenderables();
    }
    // Only what this world added: other listeners of the same events stay.
    world->withdrawListeners();
    (*world->game->getEvents())["world_unloaded"].invoke(world);
    mainNamespace()["world"] = bp::object();
    currentWorld().reset();
}

// Mixes the name and a random number into 32 bits with the step known from boost::hash_combine, so
// two worlds of one name rarely share a uid. For the text "a0" the first round adds 0x61 to the
// constant and gives 0x9E377A1A, which the second round mixes with the "0".
std::uint32_t World::makeUid(const std::string& name)
{
    const std::string text = name + std::to_string(Random::get(0, 999999));
    std::uint32_t seed = 0;
    for (char c : text) {
        // Each byte as a signed value, sign-extended.
        const std::uint32_t value = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
        seed ^= value + 0x9E3779B9u + (seed << 6) + (seed >> 2);
    }
    return seed;
}

// The last step of create(), join() and load(), when the realms are there. The scripts' global is
// set before "world_created" is invoked, so that its listeners can use either.
void World::announce(const boost::shared_ptr<GameManager>& game)
{
    boost::shared_ptr<World> world = currentWorld();
    // A dedicated host has no local player to finish loading: its world runs, and
    // replicates, from the start.
    if (world && NetworkManager::isStandalone() && NetworkManager::isHost() && !NetworkManager::isPassthrough()) {
        world->m_loaded = true;
    }
    mainNamespace()["world"] = world ? bp::object(world) : bp::object();
    (*game->getEvents())["world_created"].invoke(world);
}

// ---- per frame ----

void World::update(std::int32_t elapsed)
{
    // Until the world is loaded nothing moves on: no realm, no clock and no exchange of states.
    if (!m_loaded) {
        return;
    }
    for (const auto& entry : m_realms) {
        // A negative time counts as none; cast to unsigned as it is, -1 would become 4294967295.
        entry.second->update(static_cast<std::uint32_t>(std::max(elapsed, 0)));
    }
    for (const boost::shared_ptr<Player>& present : players) {
        present->useTimer.update(elapsed);
        present->grabbed.elapsed += static_cast<std::uint32_t>(elapsed);
    }
    time->advance(elapsed);
    // Backgrounds and sky are only seen with a window.
    if (!NetworkManager::isStandalone()) {
        updateCurrentBiome();
    }
    // Comes last, so that a host sends the states as this frame has left them. A guest puts in
    // what it has received after its own update.
    if (m_stateCommunication) {
        if (NetworkManager::isHost()) {
            m_stateCommunication->sendStates(elapsed, shared_from_this());
        } else {
            m_stateCommunication->applyReceivedStates(elapsed, shared_from_this());
        }
    }
}

void World::updateCurrentBiome()
{
    boost::shared_ptr<Realm> shown = getRealm();
    if (boost::shared_ptr<BiomeTracker> tracker = shown ? shown->getBiomeTracker() : nullptr) {
        // player needs no check: getRealm() gives a realm only when there is a local player with
        // an entity.
        tracker->updateCurrentBiome(player->entity);
    }
}

// ---- saving and loading ----

void World::save(bool asynchronous)
{
    // Only a host writes the world. The whole of "data" is built in memory first, in a fixed
    // order: random state, entity ids, time, prices, player records, realms, owners. loadData()
    // reads by position alone, so a change of the order here needs the same change there.
    if (!NetworkManager::isHost()) {
        return;
    }
    File::removeStaleTemporaries(path);
    DataStream data;
    Random::write(data);
    game->getEntityManager()->writeIds(data);
    time->write(data);
    writeNpcPrices(*game, data);

    // The records of the players present follow their entities; players without a
    // record here yet are left alone.
    for (const boost::shared_ptr<Player>& present : players) {
        if (!present || !present->entity || present->uid >= m_playerData.size()) {
            continue;
        }
        // A player's uid is the index of its record.
        WorldPlayerData& record = m_playerData[present->uid];
        // An entity that is in no realm at the moment leaves the realm of the record as it was;
        // the position is taken all the same.
        if (boost::shared_ptr<Realm> holder = present->entity->realm()) {
            record.realmUid = holder->uid;
        }
        record.position = present->entity->getPosition();
    }
    {
        // Room for the 4 bytes of the count and 20 for each record: 4 for the realm uid and 8 for
        // each of the two vectors. Three records take 4 + 3 * 20 = 64 bytes. A new field in the
        // loop needs PLAYER_RECORD_SIZE raised with it, as loadData() checks the count by that
        // size.
        DataStream::Writer writer(data, 4 + m_playerData.size() * PLAYER_RECORD_SIZE);
        writer.writeUint32(static_cast<std::uint32_t>(m_playerData.size()));
        for (const WorldPlayerData& record : m_playerData) {
            writer.writeUint32(record.realmUid);
            writer.writeVector(record.position);
            writer.writeVector(record.homePoint);
        }
    }
    data.writeUint32(static_cast<std::uint32_t>(m_realms.size()));
    for (const auto& entry : m_realms) {
        entry.second->save(data);
    }
    data.writeUint32(RECORD_OWNERS_FORM);
    // One flag for each record, in the order used above, with the name after a set flag. No count
    // is written, since the reader knows the number of records by then.
    for (const WorldPlayerData& record : m_playerData) {
        data.writeBool(record.owner.has_value());
        if (record.owner) {
            data.writeString(*record.owner);
        }
    }

    // Every file goes to a temporary one renamed over the old, so an interrupted save
    // leaves the previous one readable.
    // Each guest is told what this save holds of it, taken now: the files may reach the
    // disk a while later, when its entity has moved on.
    auto forms = std::make_shared<const WorldNetwork::SavedForms>(m_network->takeSavedForms());
    // Held weakly because the files may be finished after the world was replaced or reset; the
    // callback then does nothing.
    boost::weak_ptr<World> self = shared_from_this();
    auto progress = boost::make_shared<SaveProgress>([self, asynchronous, forms](bool written) {
        boost::shared_ptr<World> world = self.lock();
        if (!world) {
            return;
        }
        if (!written) {
            VD_ERROR("The world " << printable(world->name) << " was not saved completely: the files that failed keep "
                                                    "their previous save");
            return;
        }
        world->announceSaved(asynchronous, *forms);
    });
    FileManager& files = *game->getFileManager();
    progress->write(files, path / "data", data, false);
    // "data" is on disk before a region is queued; a synchronous save writes it together
    // with the regions, all or nothing.
    if (asynchronous) {
        progress->commit();
    }
    if (progress->hasFailed()) {
        // Regions saved without the world file that lists their entities would not match it.
        VD_ERROR("The world " << printable(name) << " was not saved: its world file could not be written");
        return;
    }
    for (const auto& entry : m_realms) {
        // A realm without a loader has no regions to write.
        if (boost::shared_ptr<RealmLoader> loader = entry.second->getLoader()) {
            loader->saveRegions(asynchronous, progress);
        }
    }
    // No file is added to this save after this.
    progress->seal();
}

// Called by the callback of save() once the files are written. Guests are told first, then the
// listeners of "world_saved".
void World::announceSaved(bool asynchronous, const WorldNetwork::SavedForms& forms)
{
    if (NetworkManager::isHost()) {
        m_network->announceSaved(forms);
    }
    (*game->getEvents())["world_saved"].invoke(shared_from_this(), asynchronous);
}

// Reads from this world's own path. load() uses the other form, as it has to open the file before
// there is a world.
void World::loadData()
{
    DataStream data;
    loadWorldFile(path / "data", data);
    loadData(data);
}

// Reads the sections in the order save() wrote them, and adds to what the world holds: records go
// behind those already there, realms into m_realms. A refusal midway leaves the world half filled,
// so load() discards it.
void World::loadData(DataStream& data)
{
    const fs::path filePath = path / "data";
    if (!Random::read(data)) {
        VD_REFUSE(FileReadError() << boost::errinfo_file_name(filePath.string()),
                  damage(filePath, "the random state cannot be read"));
    }
    game->getEntityManager()->readIds(data);
    time->read(data);
    readNpcPrices(*game, data);

    // The check below divides the bytes left by the record size, because the product could wrap:
    // 300000000 records of 20 bytes exceed 32 bits. With 64 bytes left, 3 records pass and 4 are
    // refused.
    const std::uint32_t records = data.readUint32();
    // A damaged count must not have us append zeros for billions of rounds.
    if (!data.good() || records > (data.size() - data.readPosition()) / PLAYER_RECORD_SIZE) {
        VD_REFUSE(FileReadError() << boost::errinfo_file_name(filePath.string()),
                  damage(filePath, "it ends before its " + std::to_string(records) + " player records"));
    }
    // Where this file's records begin in the list; the owners at the end of the file belong to the
    // records from here on.
    const std::size_t firstRecord = m_playerData.size();
    m_playerData.reserve(m_playerData.size() + records);
    {
        DataStream::Reader reader(data);
        for (std::uint32_t index = 0; index < records; ++index) {
            WorldPlayerData record;
            record.realmUid = reader.readUint32();
            record.position = reader.readVector();
            record.homePoint = reader.readVector();
            m_playerData.push_back(record);
        }
    }

    const std::uint32_t realms = data.readUint32();
    for (std::uint32_t index = 0; index < realms; ++index) {
        // Asked before each realm and once more after the last, so a damaged count ends at the
        // first failed read and not after billions of rounds.
        if (!data.good()) {
            VD_REFUSE(FileReadError() << boost::errinfo_file_name(filePath.string()),
                      damage(filePath, "it ends before its " + std::to_string(realms) + " realms"));
        }
        boost::shared_ptr<Realm> loaded = Realm::load(game, path, time, data);
        // A realm of the same uid is replaced. Listeners of "create_realm" run before the member
        // realm is set below and before the owners are read.
        m_realms[loaded->uid] = loaded;
        (*game->getEvents())["create_realm"].invoke(loaded);
    }
    if (!data.good()) {
        VD_REFUSE(FileReadError() << boost::errinfo_file_name(filePath.string()),
                  damage(filePath, "it ends inside its last realm"));
    }
    if (data.readPosition() < data.size()) {
        readRecordOwners(data, filePath, firstRecord);
    }
    auto first = m_realms.find(1);
    realm = first == m_realms.end() ? boost::shared_ptr<Realm>() : first->second;
}

// Collects the owners in a list of its own and hands them out only after the last one was read. A
// section that breaks off thus leaves all of the file's records unowned, not just those behind the
// break.
void World::readRecordOwners(DataStream& data, const fs::path& filePath, std::size_t firstRecord)
{
    // A damaged list costs the owners, not the world: its records stay unowned, as in a file
    // saved before they were named, and the first character to claim each one owns it.
    const auto unowned = [&filePath](const std::string& why) {
        VD_WARN("The world file " << filePath.string() << " " << why
                                  << ": its player records are loaded without owners");
    };
    const std::uint32_t form = data.readUint32();
    if (!data.good()) {
        unowned("ends inside the owners of its player records");
        return;
    }
    if (form != RECORD_OWNERS_FORM) {
        unowned("names the owners of its player records in the unknown form " + std::to_string(form));
        return;
    }
    std::vector<std::optional<std::string>> owners;
    owners.reserve(m_playerData.size() - firstRecord);
    for (std::size_t index = firstRecord; index < m_playerData.size(); ++index) {
        const bool owned = data.readBool();
        std::string owner = owned ? data.readString() : std::string();
        if (!data.good()) {
            unowned("ends inside the owner of its player record " + std::to_string(index));
            return;
        }
        if (owner.size() > CharacterInfo::MAX_NAME_LENGTH) {
            unowned("is damaged: the owner of its player record " + std::to_string(index) +
                    " is longer than a character's name");
            return;
        }
        // A record without an owner becomes nullopt, which is not the same as one owned by an
        // empty name.
        owners.push_back(owned ? std::optional<std::string>(std::move(owner)) : std::nullopt);
    }
    for (std::size_t index = 0; index < owners.size(); ++index) {
        // Shifted by the records that were there before: with two of them, owners[0] goes to
        // record 2.
        m_playerData[firstRecord + index].owner = std::move(owners[index]);
    }
}

// ---- accessors ----

void World::addRealm(const boost::shared_ptr<Realm>& added)
{
    // A realm of the same uid is replaced. The member realm follows the realm of uid 1.
    m_realms[added->uid] = added;
    if (added->uid == 1) {
        realm = added;
    }
}

// An unknown uid gives null, while 0 throws, as it is no realm's uid to ask for. The main realm is
// compared first, which spares the lookup in the map.
boost::shared_ptr<Realm> World::getRealm(std::uint32_t realmUid) const
{
    if (realmUid == 0) {
        BOOST_THROW_EXCEPTION(util::KeyError() << util::tag_key_info<std::uint32_t>(0)
                                               << boost::errinfo_api_function("World::getRealm"));
    }
    if (realm && realm->uid == realmUid) {
        return realm;
    }
    auto found = m_realms.find(realmUid);
    return found == m_realms.end() ? boost::shared_ptr<Realm>() : found->second;
}

// The realm the local player's entity is in, which need not be the main realm. Null without a
// player, without an entity, or while the entity is in no realm.
boost::shared_ptr<Realm> World::getRealm() const
{
    return player && player->entity ? player->entity->realm() : boost::shared_ptr<Realm>();
}

// A copy of the pointers, so realms may be added or replaced while the caller walks it.
std::vector<boost::shared_ptr<Realm>> World::getRealms() const
{
    std::vector<boost::shared_ptr<Realm>> all;
    all.reserve(m_realms.size());
    for (const auto& entry : m_realms) {
        all.push_back(entry.second);
    }
    return all;
}

// The index is a hint and is checked at each use, since scripts can change the list of players
// without touching it. Say an id is noted at place 2 and the player at place 0 leaves: place 2 now
// holds another player or none, the walk finds the id at place 1 and notes that.
boost::shared_ptr<Player> World::findPlayer(const NetworkId& id) const
{
    auto hint = m_playerIndex.find(id);
    if (hint != m_playerIndex.end() && hint->second < players.size()) {
        const boost::shared_ptr<Player>& placed = players[hint->second];
        if (placed && placed->networkId == id) {
            return placed;
        }
    }
    // Not placed, or the list changed under the index: walked as it stands.
    for (std::size_t i = 0; i < players.size(); ++i) {
        const boost::shared_ptr<Player>& present = players[i];
        if (present && present->networkId == id) {
            m_playerIndex[id] = i;
            return present;
        }
    }
    // The id has no player any more. The iterator is still good: the walk writes to the index only
    // when it returns.
    if (hint != m_playerIndex.end()) {
        m_playerIndex.erase(hint);
    }
    return boost::shared_ptr<Player>();
}

// Builds the index anew in one pass over the list. findPlayer() gives right answers without it,
// but walks the list once for each id not yet placed.
void World::indexPlayers()
{
    m_playerIndex.clear();
    for (std::size_t i = 0; i < players.size(); ++i) {
        if (players[i]) {
            // The first of an id is the one found, as a walk finds it.
            m_playerIndex.try_emplace(players[i]->networkId, i);
        }
    }
}

// For callers that count on the player being there: a missing one is logged and thrown, where
// findPlayer() gives null.
boost::shared_ptr<Player> World::getPlayer(const NetworkId& id) const
{
    if (boost::shared_ptr<Player> found = findPlayer(id)) {
        return found;
    }
    VD_WARN("Player does not exist: " << id.toString());
    BOOST_THROW_EXCEPTION(BasicException() << boost::errinfo_api_function("World::getPlayer"));
}

// Gives null when no player has the entity. A null entity matches the first player that has none,
// so check it before asking.
boost::shared_ptr<Player> World::getPlayer(const boost::shared_ptr<Entity>& entity) const
{
    for (const boost::shared_ptr<Player>& present : players) {
        if (present && present->entity == entity) {
            return present;
        }
    }
    return boost::shared_ptr<Player>();
}

boost::shared_ptr<Player> World::getNewestPlayer() const
{
    return players.empty() ? boost::shared_ptr<Player>() : players.back();
}

void World::addPlayerDataHandlers(const std::string& handlerName, const bp::object& reader, const bp::object& writer)
{
    // Both are filed under the same name; the writers are passed on to Player::save when a guest
    // leaves the game.
    m_playerReaders[handlerName] = reader;
    m_playerWriters[handlerName] = writer;
}

// Turns the mouse's place in the window into a place in the realm, through the view of the realm
// shown. Without a realm there is no view, and the pixels are returned as they are.
Vector World::getMousePosition() const
{
    const PixelVector mouse = game->getMousePosition();
    boost::shared_ptr<Realm> shown = getRealm();
    if (!shown) {
        return Vector(static_cast<float>(mouse.x), static_cast<float>(mouse.y));
    }
    const sf::View& view = shown->getAutomata()->getView();
    if (boost::shared_ptr<sf::RenderWindow> window = game->getSubsystem<RenderSystem>()->getWindow()) {
        sf::Vector2f mapped = window->mapPixelToCoords(sf::Vector2i(mouse.x, mouse.y), view);
        return Vector(mapped.x, mapped.y);
    }
    // Without a window the view covers a target of its own size.
    const sf::Vector2f corner = view.getCenter() - view.getSize() * 0.5f;
    // With a view of 800 by 600 around (500, 300) the corner is (100, 0), so the mouse at (50, 20)
    // points to (150, 20).
    return Vector(corner.x + static_cast<float>(mouse.x), corner.y + static_cast<float>(mouse.y));
}

void World::_handleGameExit()
{
    // Synchronous, because the game is about to end. On a guest it returns at once, so a host
    // saves the world here and a guest saves its player below.
    save(false);
    if (!NetworkManager::isHost() && player) {
        // A guest that leaves a host playing on: what it has now is what the host keeps of
        // it, not the host's last save.
        player->save(uid, game->getContentStash(), m_playerWriters);
    }
}

void World::_handleGrabbedChange(const boost::shared_ptr<Player>& changed, const GrabbedItem&,
                                 const GrabbedItem& current)
{
    // The previous item is not needed: what is passed on depends on the current one alone.
    m_network->handleGrabbedChange(changed, current);
}

void World::requestRegion(const boost::shared_ptr<Realm>& target, const Vector& position, const bp::object& callback)
{
    m_network->requestRegion(target, position, callback);
}

// ---- moves ----

void World::move(const boost::shared_ptr<Entity>& entity, const boost::shared_ptr<Realm>& target, int layer)
{
    // The entity leaves its old realm before it enters the new one, so it is not in both at once.
    // Layer 0 means that it keeps its layer; any other is set in between, so that the new realm
    // takes the entity in on its new layer.
    if (!entity || !target) {
        VD_ERROR("Cannot move " << (entity ? "an entity into no realm" : "no entity"));
        return;
    }
    if (boost::shared_ptr<Realm> previous = entity->realm()) {
        previous->remove(entity);
    }
    if (layer != 0) {
        entity->setLayer(layer);
    }
    target->add(entity);
}

// An unknown uid is logged and the entity stays where it is, but uid 0 makes getRealm() throw.
void World::move(const boost::shared_ptr<Entity>& entity, std::uint32_t realmUid, int layer)
{
    boost::shared_ptr<Realm> target = getRealm(realmUid);
    if (!target) {
        VD_ERROR("Cannot move an entity into the realm " << realmUid << ": the world has no such realm");
        return;
    }
    move(entity, target, layer);
}

void World::move(const boost::shared_ptr<Player>& moved, const boost::shared_ptr<Realm>& target)
{
    if (!moved || !moved->entity || !target) {
        VD_ERROR("Cannot move " << (moved && moved->entity ? "a player into no realm" : "a player without entity"));
        return;
    }
    // Only the local player's move changes what is shown: its old realm is hidden before the
    // player leaves it, and the new one is shown once the player is in it. Other players move
    // without that.
    const bool local = moved == player;
    boost::shared_ptr<Realm> previous = moved->entity->realm();
    if (previous) {
        if (local) {
            previous->hide();
        }
        previous->remove(moved);
    }
    target->add(moved);
    if (local) {
        target->show(moved->entity);
    }
    // Told last, when the player is already in the new realm, and through the entity's own events.
    // The listener gets None as the previous realm if there was none.
    boost::shared_ptr<EventComponent> events = moved->entity->getComponent<EventComponent>();
    if (events && events->has("realm_change")) {
        (*events)["realm_change"].invoke(moved, previous ? bp::object(previous) : bp::object(), target);
    }
}

// ---- script face ----

namespace {

// Lets scripts catch a refused world name or folder as a ValueError with the same message.
void translateInvalidWorld(const InvalidWorld& error)
{
    PyErr_SetString(PyExc_ValueError, error.what());
}

boost::shared_ptr<World> scriptLoad(boost::shared_ptr<GameManager> game, const bp::object& folder)
{
    return World::load(std::move(game), pathFromScript(folder));
}

// Raises Python's own KeyError for 0 before getRealm() can throw the engine's.
boost::shared_ptr<Realm> scriptRealmOf(const World& world, std::uint32_t realmUid)
{
    if (realmUid == 0) {
        raiseScriptError(PyExc_KeyError, bp::object(0));
    }
    return world.getRealm(realmUid);
}

// Tests the uid first for the same reason; an unknown one is only logged by move().
void scriptMoveByUid(World& world, const boost::shared_ptr<Entity>& entity, std::uint32_t realmUid, int layer)
{
    if (realmUid == 0) {
        raiseScriptError(PyExc_KeyError, bp::object(0));
    }
    world.move(entity, realmUid, layer);
}

// This and the next three exist because getRealm and getPlayer are overloaded: a plain function
// names one overload, where def() could not choose from the bare name.
boost::shared_ptr<Realm> scriptLocalRealm(const World& world)
{
    return world.getRealm();
}

boost::shared_ptr<Player> scriptLocalPlayer(const World& world)
{
    return world.getPlayer();
}

boost::shared_ptr<Player> scriptPlayerOfClient(const World& world, const NetworkId& client)
{
    return world.getPlayer(client);
}

boost::shared_ptr<Player> scriptPlayerOfEntity(const World& world, const boost::shared_ptr<Entity>& entity)
{
    return world.getPlayer(entity);
}

// A new Python list, so a script that changes it does not change the world's realms.
bp::list scriptRealms(const World& world)
{
    bp::list all;
    for (const boost::shared_ptr<Realm>& each : world.getRealms()) {
        all.append(each);
    }
    return all;
}

bp::object getPath(const World& world)
{
    return pathToScript(world.path);
}

// Moves no files: the new folder is where the next save() writes and loadData() reads. The world's
// name stays as it is.
void setPath(World& world, const bp::object& value)
{
    fs::path folder = pathFromScript(value);
    if (!worldFolderName(folder)) {
        raiseScriptError(PyExc_ValueError,
                         "A world's path must be a folder under \"worlds\": \"" + folder.string() + "\" is not");
    }
    world.path = folder;
}

// Scripts get the list itself and not a copy, so they can add and remove players directly; this is
// why findPlayer() checks its index.
World::PlayerList& getPlayers(World& world)
{
    return world.players;
}

WorldPlayerDataList& getPlayerData(World& world)
{
    return world.getPlayerData();
}

float scriptToDegrees(float radians)
{
    return toDegrees(radians);
}

float scriptToRadians(float degrees)
{
    return toRadians(degrees);
}

}  // namespace

// Declares the world, its records and its lists to Python, along with the exports of the helpers
// at the end.
void exportWorld()
{
    using bp::arg;
    bp::register_exception_translator<InvalidWorld>(&translateInvalidWorld);

    // Scripts cannot construct or copy a World; they get one from the static methods. Properties
    // returned by value hand over the shared pointer, so a script can hold on to a realm by
    // itself. "players" and "playerData" refer into the world, and the internal reference keeps
    // the world alive as long as the script holds them. Where a name has several overloads,
    // Boost.Python tries the one registered last first.
    bp::class_<World, boost::shared_ptr<World>, boost::noncopyable>("World", bp::no_init)
        .def("get", &World::get, "Retrieves the current World instance.")
        .staticmethod("get")
        .def("create", &World::create, (arg("game"), arg("name"), arg("size")), "Creates a new World instance.")
        .staticmethod("create")
        .def("join", &World::join, (arg("game"), arg("uid"), arg("name"), arg("realmInfos")))
        .staticmethod("join")
        .def("load", &scriptLoad, (arg("game"), arg("path")))
        .staticmethod("load")
        .def("reset", &World::reset)
        .staticmethod("reset")
        .def("save", &World::save, (arg("self"), arg("asynchronous") = true))
        .def("getPlayer", &scriptLocalPlayer)
        .def("getPlayer", &scriptPlayerOfClient, (arg("self"), arg("client")))
        .def("getPlayer", &scriptPlayerOfEntity, (arg("self"), arg("entity")))
        .def("getPlayers", &World::getPlayers)
        .def("findPlayer", &World::findPlayer, (arg("self"), arg("networkId")),
             "The present player of the network id, or None: a walk in the engine, not the script's.")
        .def("getRealms", &scriptRealms)
        .def("getRealm", &scriptLocalRealm)
        .def("getRealm", &scriptRealmOf, (arg("self"), arg("uid")))
        .def("move", &scriptMoveByUid, (arg("self"), arg("entity"), arg("realmUid"), arg("layer")))
        .def("move",
             static_cast<void (World::*)(const boost::shared_ptr<Entity>&, const boost::shared_ptr<Realm>&, int)>(
                 &World::move),
             (arg("self"), arg("entity"), arg("realm"), arg("layer")))
        .def("move",
             static_cast<void (World::*)(const boost::shared_ptr<Player>&, const boost::shared_ptr<Realm>&)>(&World::move),
             (arg("self"), arg("player"), arg("realm")))
        .def("requestRegion", &World::requestRegion, (arg("self"), arg("realm"), arg("position"), arg("callback")))
        .def("_handleGrabbedChange", &World::_handleGrabbedChange,
             (arg("self"), arg("player"), arg("previous"), arg("current")))
        .def("addPlayerDataHandlers", &World::addPlayerDataHandlers,
             (arg("self"), arg("name"), arg("reader"), arg("writer")))
        .def("getMousePosition", &World::getMousePosition)
        .def("_handleGameExit", &World::_handleGameExit)
        .def("__setattr__", &strictSetattr)
        .def_readonly("name", &World::name)
        .def_readonly("uid", &World::uid)
        .add_property("path", &getPath, &setPath)
        .add_property("realm", bp::make_getter(&World::realm, bp::return_value_policy<bp::return_by_value>()))
        .add_property("time", bp::make_getter(&World::time, bp::return_value_policy<bp::return_by_value>()))
        .add_property("player", bp::make_getter(&World::player, bp::return_value_policy<bp::return_by_value>()))
        .add_property("players", bp::make_function(&getPlayers, bp::return_internal_reference<>()))
        .add_property("playerData", bp::make_function(&getPlayerData, bp::return_internal_reference<>()));

    // The realm uid and the owner are not offered to scripts. The vectors are returned as
    // references into the record, so a script can change a single coordinate in place.
    bp::class_<WorldPlayerData>("WorldPlayerData")
        .add_property("position", bp::make_getter(&WorldPlayerData::position, bp::return_internal_reference<>()),
                      bp::make_setter(&WorldPlayerData::position))
        .add_property("homePoint", bp::make_getter(&WorldPlayerData::homePoint, bp::return_internal_reference<>()),
                      bp::make_setter(&WorldPlayerData::homePoint))
        .def("__setattr__", &strictSetattr);

    // Elements are handed out as proxies tied to their place in the vector, so setting
    // playerData[0].homePoint changes the world's record and not a copy.
    bp::class_<WorldPlayerDataList>("WorldPlayerDataList").def(bp::vector_indexing_suite<WorldPlayerDataList>());

    exportSegmentList();
    exportPlayerList();
    exportNearbyEnemies();
    bp::def("toDegrees", &scriptToDegrees);
    bp::def("toRadians", &scriptToRadians);
}

}  // namespace vd
