/*
 * Builds one realm, a world of fixed size, out of its layers and handlers, and passes entities,
 * frame updates and camera moves on to them. Construction has two stages: the constructor only
 * checks the name and fills in plain fields, then create or load calls setup, which makes the
 * handlers in the order they need one another. Entities join and leave the handlers by their layer
 * and components, and players are also kept in a list that decides whether the realm is updated
 * beyond its loader. Only a host makes a loader, so it may be null. The stream written by save is
 * read back by load field for field, and the functions at the end open the class to Python.
 */
#include "vd/world/Realm.h"

#include <limits>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/characters/Player.h"
#include "vd/characters/StatsComponent.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/AssetCache.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/ScriptError.h"
#include "vd/items/DroppedHandler.h"
#include "vd/network/NetworkManager.h"
#include "vd/physics/LightHandler.h"
#include "vd/physics/PhysicsHandler.h"
#include "vd/render/ParticleSystem.h"
#include "vd/render/PixelCheck.h"
#include "vd/render/RenderSystem.h"
#include "vd/terrain/AutomataManager.h"
#include "vd/terrain/BackLayer.h"
#include "vd/terrain/EntityLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/terrain/TileLayer.h"
#include "vd/world/BiomeTracker.h"
#include "vd/world/PlacementHandler.h"
#include "vd/world/RealmLoader.h"
#include "vd/world/WorldFolder.h"
#include "vd/world/WorldTime.h"

namespace bp = boost::python;

namespace vd {

namespace {

// add and remove both test an entity against these four to choose its handlers; an entity must
// answer the same way on both occasions to leave each handler it joined.
constexpr std::uint16_t PHYSICS_CID = 4;
constexpr std::uint16_t HULL_CID = 17;
constexpr std::uint16_t LIGHT_CID = 20;
constexpr std::uint16_t PLACEMENT_CID = 22;

// The name becomes a folder under "worlds": it must stay one.
void requirePlainName(const std::string& name)
{
    // The constructor calls this, so a name read from a stream by load is held to the same rule as
    // one passed to create.
    if (!isPlainFolderName(name)) {
        std::string reason = "A realm's name must be a plain folder name: \"" + name + "\" is not";
        VD_ERROR(reason);
        BOOST_THROW_EXCEPTION(InvalidRealm(reason) << boost::errinfo_api_function("Realm::Realm")
                                                   << boost::errinfo_file_name(name));
    }
}

// Regions are what the loader saves; a width they do not cover would partly never be saved.
bool wholeRegions(const RealmSize& size)
{
    // Zero leaves no remainder, so the first test is what refuses an empty width; the second
    // refuses, for example, one and a half regions.
    return size.width >= Sizes::REGION && size.width % Sizes::REGION == 0;
}

void requireWholeRegions(const std::string& name, const RealmSize& size)
{
    // Only create insists on this. load merely warns about the same width, so a realm already
    // saved with it still opens.
    if (!wholeRegions(size)) {
        std::string reason = "A realm must be a whole number of regions (" + std::to_string(Sizes::REGION) +
                             " pixels) wide, at least one: \"" + name + "\" would be " +
                             std::to_string(size.width) + " pixels wide";
        VD_ERROR(reason);
        BOOST_THROW_EXCEPTION(InvalidRealm(reason) << boost::errinfo_api_function("Realm::create")
                                                   << boost::errinfo_file_name(name));
    }
}

}  // namespace

// The handlers cannot be made here: setup uses shared_from_this, which works only once a
// shared_ptr owns the realm. Until setup has run the handler pointers are null.
Realm::Realm(boost::shared_ptr<GameManager> game, std::uint32_t uid, const std::string& name, const RealmSize& size)
    : uid(uid)
    , name(name)
    , size(size)
    , m_game(std::move(game))
{
    // Thrown from the constructor, the exception leaves before a path is formed, and the
    // destructor does not run for the unfinished realm.
    requirePlainName(name);
    path = boost::filesystem::path("worlds") / name;
}

Realm::~Realm()
{
    // The render system's listener holds the light handler, and the handler the render
    // system: left behind, both would outlive the realm to the end of the process.
    try {
        // Does nothing for a realm that setup never reached, as the listener is then still None.
        withdrawListeners();
    } catch (const bp::error_already_set&) {
        // An exception that left a destructor would end the process, so the Python error stops
        // here and the handlers below are still released.
        logPythonError("Failed to withdraw the listeners of realm " + name);
    }
    // The handlers that refer to others go first.
    m_automata.reset();
    m_biomeTracker.reset();
    m_loader.reset();
    m_lighting.reset();
    m_layers.reset();
}

boost::shared_ptr<Realm> Realm::create(boost::shared_ptr<GameManager> game, std::uint32_t uid, const std::string& name,
                                       const RealmSize& realmSize, boost::shared_ptr<WorldTime> time,
                                       std::uint32_t groundLevel)
{
    // Checked before anything is built, so a refused width leaves no half-made realm behind.
    requireWholeRegions(name, realmSize);
    auto realm = boost::make_shared<Realm>(std::move(game), uid, name, realmSize);
    // Must come before setup, which hands the level to the layer manager and the biome tracker as
    // it makes them.
    realm->groundLevel = groundLevel;
    realm->setup(std::move(time));
    if (NetworkManager::isHost() && realm->m_loader) {
        // Every region of a new realm counts as loaded from the start, each with a fresh clock: a
        // regionWidth of 3 gives the entries 0, 1 and 2. A realm from load keeps its loader as
        // setup made it.
        for (int region = 0; region < realmSize.regionWidth; ++region) {
            realm->m_loader->loadedRegions[static_cast<std::uint32_t>(region)] = RegionClock();
        }
        // With all regions entered as loaded, none may remain listed as unloaded.
        realm->m_loader->unloadedSince.clear();
    }
    return realm;
}

boost::shared_ptr<Realm> Realm::load(boost::shared_ptr<GameManager> game, const boost::filesystem::path&,
                                     boost::shared_ptr<WorldTime> time, DataStream& stream)
{
    // Each field is read in a statement of its own, in the order save writes them. C++ does not
    // fix the order in which a call's arguments are evaluated, so reads placed inside one call
    // could take each other's bytes.
    std::string name = stream.readString();
    std::uint32_t uid = stream.readUint32();
    std::uint32_t width = stream.readUint32();
    std::uint32_t height = stream.readUint32();
    RealmSize size(PixelVector(static_cast<int>(width), static_cast<int>(height)));
    if (!wholeRegions(size)) {
        VD_WARN("The realm \"" << printable(name) << "\" is " << size.width
                               << " pixels wide, not a whole number of regions: what lies past its last whole "
                                  "region is not saved");
    }
    // Throws InvalidRealm when the name in the stream is not a plain folder name.
    auto realm = boost::make_shared<Realm>(std::move(game), uid, name, size);
    // Both levels follow the size in the stream, and the ground level has to be in place before
    // setup passes it on.
    realm->groundLevel = stream.readUint32();
    realm->surfaceLevel = stream.readUint32();
    PixelRect area = stream.readPixelRect<PixelRect>();
    realm->startArea = Rect(static_cast<float>(area.left), static_cast<float>(area.top),
                            static_cast<float>(area.width), static_cast<float>(area.height));
    // Has to stand between the last plain field and the tracker's data: it needs the ground level
    // read above, and it makes the tracker that reads next.
    realm->setup(std::move(time));
    // The tracker reads its own part from where the realm's fields end, just as save lets it write
    // last.
    realm->m_biomeTracker->load(stream);
    return realm;
}

void Realm::setGroundLevel(std::uint32_t level)
{
    groundLevel = level;
    // Before setup there are no layers to tell; the stored level is then what setup builds them
    // with.
    if (m_layers) {
        m_layers->setGroundLevel(level);
    }
}

std::vector<boost::shared_ptr<ItemUser>> Realm::getPlayers() const
{
    // A new vector of base class pointers: changing it leaves the realm's own list alone, though
    // the players in it are shared.
    return {players.begin(), players.end()};
}

// Runs once for each realm, from create or load. The order matters: the layers come first because
// the automata, biome tracker, lighting and physics are all built on them.
void Realm::setup(boost::shared_ptr<WorldTime> time)
{
    boost::shared_ptr<RenderSystem> render = m_game->getSubsystem<RenderSystem>();
    boost::shared_ptr<Realm> self = shared_from_this();

    m_layers = boost::make_shared<LayerManager>(m_game, size, groundLevel);
    // The realm owns the automata and the automata keep this callback. A shared pointer captured
    // here would close a circle, and the realm would never be destroyed.
    boost::weak_ptr<Realm> weakSelf = self;
    m_automata = boost::make_shared<AutomataManager>(m_layers, [weakSelf](std::vector<Vector>& centres) {
        // Each call collects the players' positions anew; a realm already gone adds none.
        if (boost::shared_ptr<Realm> realm = weakSelf.lock()) {
            for (const boost::shared_ptr<Player>& player : realm->players) {
                // A player may be listed without an entity, and then has no position to give.
                if (player && player->entity) {
                    centres.push_back(player->entity->getPosition());
                }
            }
        }
    });
    // Scripts register the biomes from inside this constructor, before the handlers
    // below exist.
    m_biomeTracker = boost::make_shared<BiomeTracker>(m_game, m_layers, time, size, groundLevel);
    m_dropped = boost::make_shared<DroppedHandler>(m_game, boost::weak_ptr<Realm>(self));
    m_lighting = boost::make_shared<LightHandler>(self, render, m_layers);
    m_lighting->setAutomata(m_automata);
    // The bound method holds a reference to the light handler. It is kept in a member because
    // withdrawListeners must hand the same object to remove.
    m_resizeListener = bp::object(m_lighting).attr("handleResize");
    render->getOnResize().listen(m_resizeListener);
    // Physics is built on the ground layer, and the layers are given physics only afterwards, as
    // each side refers to the other.
    m_physics = boost::make_shared<PhysicsHandler>(m_layers->getTileLayer(LayerType::Ground), size);
    m_layers->setPhysicsHandler(m_physics);
    m_placement = boost::make_shared<PlacementHandler>(m_game, self);
    // On a guest m_loader stays null, which is why create and update test it before use.
    if (NetworkManager::isHost()) {
        m_loader = boost::make_shared<RealmLoader>(m_game, self);
    }
}

void Realm::withdrawListeners()
{
    // None means never set up or already withdrawn, so a repeated call is harmless.
    if (m_resizeListener.is_none()) {
        return;
    }
    // The render system is asked for by its key and tested, as it may no longer be there when a
    // realm is destroyed; then there is no list to leave.
    if (boost::shared_ptr<Subsystem> render = m_game->getSubsystem(SubsystemKey<RenderSystem>::value)) {
        boost::static_pointer_cast<RenderSystem>(render)->getOnResize().remove(m_resizeListener);
    }
    // Lets go of the light handler held through the bound method, and marks the listener as
    // withdrawn.
    m_resizeListener = bp::object();
}

// The order and width of these fields are the format that load reads. A field added, dropped or
// moved here needs the same change there, or each later field is read from the wrong bytes.
void Realm::save(DataStream& stream) const
{
    stream.writeString(name);
    stream.writeUint32(uid);
    stream.writeUint32(static_cast<std::uint32_t>(size.width));
    stream.writeUint32(static_cast<std::uint32_t>(size.height));
    stream.writeUint32(groundLevel);
    stream.writeUint32(surfaceLevel);
    // The start area is stored in whole pixels, so a left edge of 10.75 comes back from load as
    // 10.
    stream.writePixelRect(PixelRect(detail::truncateTo<int>(startArea.left), detail::truncateTo<int>(startArea.top),
                                    detail::truncateTo<int>(startArea.width),
                                    detail::truncateTo<int>(startArea.height)));
    m_biomeTracker->save(stream);
}

void Realm::update(std::uint32_t frameTime)
{
    // A realm set up before the process hosted has no loader to step.
    if (NetworkManager::isHost() && m_loader) {
        // Stands before the test for players, so the loader goes on being stepped in a realm
        // nobody is in.
        m_loader->update(static_cast<std::int32_t>(frameTime));
    }
    // With no players the automata, layers, biomes and dropped items stand still, and the time
    // passed meanwhile is not made up by this method later.
    if (players.empty()) {
        return;
    }
    m_automata->update(frameTime);
    m_layers->update(frameTime);
    m_biomeTracker->update(frameTime);
    m_dropped->update(frameTime);
}

void Realm::add(const boost::shared_ptr<Entity>& entity)
{
    // Set first, so the entity already knows its realm when the layer and handlers receive it.
    entity->setRealm(shared_from_this());
    // An entity whose layer number is not an entity layer joins no layer but may still join the
    // handlers below.
    if (isEntityLayer(entity->layer())) {
        m_layers->getEntityLayer(static_cast<LayerType>(entity->layer()))->add(entity);
    }
    // One test for both components, so an entity with a light and a hull is added to the lighting
    // once.
    if (entity->has(LIGHT_CID) || entity->has(HULL_CID)) {
        m_lighting->add(entity);
    }
    if (entity->has(PHYSICS_CID)) {
        m_physics->add(entity);
    }
    if (entity->has(PLACEMENT_CID)) {
        m_placement->add(entity);
    }
}

// Repeats the tests of add on the entity as it is now. Its layer and components must therefore be
// those it was added with: one that lost its physics component in between would stay in the
// physics handler.
void Realm::remove(const boost::shared_ptr<Entity>& entity)
{
    if (isEntityLayer(entity->layer())) {
        m_layers->getEntityLayer(static_cast<LayerType>(entity->layer()))->remove(entity);
    }
    if (entity->has(LIGHT_CID) || entity->has(HULL_CID)) {
        m_lighting->remove(entity);
    }
    if (entity->has(PHYSICS_CID)) {
        m_physics->remove(entity);
    }
    if (entity->has(PLACEMENT_CID)) {
        m_placement->remove(entity);
    }
}

void Realm::add(const boost::shared_ptr<Player>& player)
{
    // The player's entity must exist by now, as it is dereferenced at once; it enters the layers
    // and handlers like any other entity.
    add(player->entity);
    players.push_back(player);
}

void Realm::remove(const boost::shared_ptr<Player>& player)
{
    remove(player->entity);
    for (auto entry = players.begin(); entry != players.end(); ++entry) {
        // Matched by network id, not by pointer, so another object for the same player also finds
        // the entry. When none matches the list stays as it is.
        if ((*entry)->networkId == player->networkId) {
            players.erase(entry);
            // Needed because erase makes the iterator invalid; at most one entry goes.
            break;
        }
    }
}

void Realm::removeDropped(const boost::shared_ptr<Entity>& entity)
{
    // Takes the entity from the dropped layer alone. Unlike remove, it leaves lighting, physics
    // and placement untouched.
    m_layers->getEntityLayer(LayerType::Dropped)->remove(entity);
}

const EntitySpatial* Realm::getDroppedIndex() const
{
    // Null before setup has made the layers. The returned pointer looks into the layer, so it must
    // not be kept longer than the layer lives.
    boost::shared_ptr<EntityLayer> layer = m_layers ? m_layers->getEntityLayer(LayerType::Dropped) : nullptr;
    return layer ? &layer->getSpatial() : nullptr;
}

std::pair<boost::shared_ptr<Player>, float> Realm::getClosestPlayer(const Vector& position) const
{
    boost::shared_ptr<Player> best;
    // With no players the caller gets a null player and this largest float as the distance, so the
    // pointer has to be tested first.
    float bestDistance = std::numeric_limits<float>::max();
    float loopWidth = static_cast<float>(size.width);
    for (const boost::shared_ptr<Player>& player : players) {
        float distance = player->entity->getPosition().getDistance(position, loopWidth);
        // Strictly less, so the earlier player in the list wins a tie: of the distances 50, 30 and
        // 30 the second is returned. Each listed player needs an entity here.
        if (distance < bestDistance) {
            best = player;
            bestDistance = distance;
        }
    }
    return std::make_pair(best, bestDistance);
}

boost::shared_ptr<Entity> Realm::getInteracted(const boost::shared_ptr<Player>& player, const Vector& position) const
{
    // A player not yet spawned reaches nothing.
    if (!player || !player->entity) {
        return boost::shared_ptr<Entity>();
    }
    const boost::shared_ptr<Entity>& entity = player->entity;
    boost::shared_ptr<StatsComponent> stats = entity->getComponent<StatsComponent>();
    boost::shared_ptr<Stat> reachStat = stats ? stats->find("reach") : boost::shared_ptr<Stat>();
    // Without a reach nothing is within it.
    if (!reachStat) {
        return boost::shared_ptr<Entity>();
    }
    float reach = reachStat->get();
    float loopWidth = static_cast<float>(m_layers->getRealmSize()->width);
    float distance = entity->getPosition().getDistance(position, loopWidth);
    // A distance equal to the reach still counts: a reach of 80 takes in a point exactly 80 away.
    if (reach < distance) {
        return boost::shared_ptr<Entity>();
    }
    // The position becomes a rectangle of one pixel, since both the search for nearby entities and
    // the pixel test take a rectangle.
    Rect point(position.x, position.y, 1, 1);
    const LayerManager::Layers& ordered = m_layers->getOrdered();
    // Goes through the layers from last to first and returns at the first hit, so where entities
    // overlap the one in the later layer is chosen.
    for (auto layer = ordered.rbegin(); layer != ordered.rend(); ++layer) {
        // The ordered list also holds layers of other kinds; the cast gives null for those and
        // they are passed over.
        auto entities = boost::dynamic_pointer_cast<EntityLayer>(*layer);
        if (!entities) {
            continue;
        }
        for (const boost::shared_ptr<Entity>& candidate : entities->getNearby(point)) {
            if (!candidate->has(std::string("event"))) {
                continue;
            }
            auto events = boost::dynamic_pointer_cast<EventComponent>(candidate->get(std::string("event")));
            // Being near is not enough: the entity must handle "interact" and the point must fall
            // on its picture. The pixel test stands last, so it runs only for entities that could
            // answer.
            if (events && events->has("interact") &&
                PixelCheck::contains(candidate->getRender(), point, static_cast<int>(loopWidth))) {
                return candidate;
            }
        }
    }
    return boost::shared_ptr<Entity>();
}

// Registers the realm's parts under rising numbers whose gaps leave room between them: the
// automata at 750 sit between the active entities at 700 and the ground at 800. Everything added
// here must also be taken out in hide.
void Realm::show(const boost::shared_ptr<Entity>& entity)
{
    boost::shared_ptr<RenderSystem> render = m_game->getSubsystem<RenderSystem>();
    m_layers->getBackLayer(LayerType::BG3)->addToRenderSystem(100);
    m_layers->getBackLayer(LayerType::BG2)->addToRenderSystem(200);
    m_layers->getBackLayer(LayerType::BG1)->addToRenderSystem(300);
    render->addRenderable(m_layers->getTileLayer(LayerType::Wall), 400);
    render->addRenderable(m_layers->getEntityLayer(LayerType::Back), 500);
    render->addRenderable(m_layers->getEntityLayer(LayerType::Item), 600);
    render->addRenderable(m_layers->getEntityLayer(LayerType::Active), 700);
    render->addRenderable(m_automata, 750);
    render->addRenderable(m_layers->getTileLayer(LayerType::Ground), 800);
    render->addRenderable(m_layers->getEntityLayer(LayerType::Dropped), 900);
    render->addRenderable(m_layers->getEntityLayer(LayerType::Fore), 1000);
    render->addRenderable(m_game->getParticleSystem(), 2000);
    render->addRenderable(m_lighting, 3000);
    // Comes after the registering, and gives every view the same centre to start from.
    centerCamera(entity->getPosition());
}

void Realm::hide()
{
    // Undoes show piece by piece. The particle system belongs to the game and not to the realm, so
    // it would stay registered after the realm if it were left out here.
    boost::shared_ptr<RenderSystem> render = m_game->getSubsystem<RenderSystem>();
    m_layers->getBackLayer(LayerType::BG3)->removeFromRenderSystem();
    m_layers->getBackLayer(LayerType::BG2)->removeFromRenderSystem();
    m_layers->getBackLayer(LayerType::BG1)->removeFromRenderSystem();
    render->removeRenderable(m_layers->getTileLayer(LayerType::Wall));
    render->removeRenderable(m_layers->getEntityLayer(LayerType::Back));
    render->removeRenderable(m_layers->getEntityLayer(LayerType::Item));
    render->removeRenderable(m_layers->getEntityLayer(LayerType::Active));
    render->removeRenderable(m_automata);
    render->removeRenderable(m_layers->getTileLayer(LayerType::Ground));
    render->removeRenderable(m_layers->getEntityLayer(LayerType::Dropped));
    render->removeRenderable(m_layers->getEntityLayer(LayerType::Fore));
    render->removeRenderable(m_game->getParticleSystem());
    render->removeRenderable(m_lighting);
}

void Realm::moveCamera(const Vector& offset, float zoom)
{
    // Layers, particles, automata and lighting each keep their own view, so all must get the same
    // offset and zoom or they would drift apart on screen. The event comes last, when listeners
    // find every view already moved.
    for (const boost::shared_ptr<Layer>& layer : m_layers->getOrdered()) {
        layer->updateView(offset, zoom);
    }
    m_game->getParticleSystem()->updateView(offset, zoom);
    m_automata->updateView(offset, zoom);
    m_lighting->updateView(offset, zoom);
    (*m_game->getEvents())["camera_moved"].invoke(offset, zoom);
}

void Realm::centerCamera(const Vector& center)
{
    // Reaches the same views as moveCamera, but sets an absolute centre and leaves the zoom out.
    // Something new with a view of its own has to be added to both methods.
    for (const boost::shared_ptr<Layer>& layer : m_layers->getOrdered()) {
        layer->setViewCenter(center);
    }
    m_game->getParticleSystem()->setViewCenter(center);
    m_automata->setViewCenter(center);
    m_lighting->setViewCenter(center);
    (*m_game->getEvents())["camera_centered"].invoke(center);
}

namespace {

boost::shared_ptr<Realm> scriptLoad(boost::shared_ptr<GameManager> game, const bp::object& path,
                                    boost::shared_ptr<WorldTime> time, DataStream& stream)
{
    // Scripts pass the path as a Python object, which is converted here before the call.
    return Realm::load(std::move(game), pathFromScript(path), std::move(time), stream);
}

bp::tuple scriptClosestPlayer(const Realm& realm, const Vector& position)
{
    std::pair<boost::shared_ptr<Player>, float> closest = realm.getClosestPlayer(position);
    // A null player becomes None, so a script can test the first item; the second is then the
    // largest float.
    return bp::make_tuple(closest.first ? bp::object(closest.first) : bp::object(), closest.second);
}

std::string getPath(const Realm& realm)
{
    return realm.path.string();
}

void setPath(Realm& realm, const bp::object& path)
{
    boost::filesystem::path folder = pathFromScript(path);
    // Region files are written there: it must stay a folder under "worlds".
    if (!worldFolderName(folder)) {
        raiseScriptError(PyExc_ValueError,
                         "A realm's path must be a folder under \"worlds\": \"" + folder.string() + "\" is not");
    }
    // Only the folder changes. The name stays, and it is the name that save writes and load forms
    // the folder from.
    realm.path = folder;
}

const Rect& getStartArea(const Realm& realm)
{
    return realm.startArea;
}

void setStartArea(Realm& realm, const Rect& area)
{
    realm.startArea = area;
}

const RealmSize& getSize(const Realm& realm)
{
    return realm.size;
}

std::vector<boost::shared_ptr<Player>>& getPlayers(Realm& realm)
{
    // The realm's own list, not a copy as Realm::getPlayers returns. A change made through it
    // skips add and remove, so the player's entity neither joins nor leaves the layers and
    // handlers.
    return realm.players;
}

void translateInvalidRealm(const InvalidRealm& error)
{
    // Scripts see a refused name or width as a ValueError carrying the reason.
    PyErr_SetString(PyExc_ValueError, error.what());
}

}  // namespace

void exportRealm()
{
    bp::register_exception_translator<InvalidRealm>(&translateInvalidRealm);

    // add and remove are overloaded, so their addresses are ambiguous until a pointer type picks
    // one.
    void (Realm::*addEntity)(const boost::shared_ptr<Entity>&) = &Realm::add;
    void (Realm::*addPlayer)(const boost::shared_ptr<Player>&) = &Realm::add;
    void (Realm::*removeEntity)(const boost::shared_ptr<Entity>&) = &Realm::remove;
    void (Realm::*removePlayer)(const boost::shared_ptr<Player>&) = &Realm::remove;

    // Without a constructor in Python, scripts get new realms only from create and load, both of
    // which run setup. The size, start area and players are exposed as internal references: they
    // point into the realm and keep it alive while a script holds them.
    bp::class_<Realm, boost::shared_ptr<Realm>, boost::noncopyable>("Realm", bp::no_init)
        .def("create", &Realm::create,
             (bp::arg("game"), bp::arg("uid"), bp::arg("name"), bp::arg("realmSize"), bp::arg("time"),
              bp::arg("groundLevel")))
        .staticmethod("create")
        .def("load", &scriptLoad, (bp::arg("game"), bp::arg("path"), bp::arg("time"), bp::arg("stream")))
        .staticmethod("load")
        .def("add", addEntity, (bp::arg("entity")))
        .def("add", addPlayer, (bp::arg("player")))
        .def("remove", removeEntity, (bp::arg("entity")))
        .def("remove", removePlayer, (bp::arg("player")))
        .def("update", &Realm::update, (bp::arg("frameTime")))
        .def("save", &Realm::save, (bp::arg("stream")))
        .def("getClosestPlayer", &scriptClosestPlayer, (bp::arg("self"), bp::arg("position")))
        .def("getInteracted", &Realm::getInteracted, (bp::arg("position")))
        .def_readonly("uid", &Realm::uid)
        .def_readonly("name", &Realm::name)
        .add_property("path", &getPath, &setPath)
        .add_property("size", bp::make_function(&getSize, bp::return_internal_reference<>()))
        .add_property("groundLevel", &Realm::getGroundLevel, &Realm::setGroundLevel,
                      "(int) The tile row above which the sky lights the realm.")
        .def_readwrite("surfaceLevel", &Realm::surfaceLevel)
        .add_property("startArea", bp::make_function(&getStartArea, bp::return_internal_reference<>()),
                      &setStartArea)
        .add_property("automata", &Realm::getAutomata)
        .add_property("dropped", &Realm::getDropped)
        .add_property("layers", &Realm::getLayers)
        .add_property("biomeTracker", &Realm::getBiomeTracker)
        .add_property("lighting", &Realm::getLighting)
        .add_property("placement", &Realm::getPlacement)
        .add_property("physics", &Realm::getPhysics)
        .add_property("loader", &Realm::getLoader)
        .add_property("players", bp::make_function(&getPlayers, bp::return_internal_reference<>()))
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
