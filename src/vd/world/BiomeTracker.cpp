/*
 * Keeps the biomes placed in a realm, finds them by position and switches backgrounds and sky as
 * an entity moves. add files a record twice, by uid and in the set of each region column its area
 * touches; remove undoes both, and position lookups read only the column sets. load matches saved
 * names against the kinds the constructor collected from the scripts. Random underground positions
 * need a filled threshold list and then initializeUndergroundThreshold. update runs down the
 * countdown that holds updateCurrentBiome back between checks.
 */
#include "vd/world/BiomeTracker.h"

#include <algorithm>
#include <cmath>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>
#include <boost/python/suite/indexing/map_indexing_suite.hpp>

#include "util/SetIndexingSuite.h"
#include "vd/core/GameManager.h"
#include "vd/entity/Entity.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/AssetCache.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/RealmSize.h"
#include "vd/foundation/ScriptError.h"
#include "vd/physics/PhysicsComponent.h"
#include "vd/render/TextureCache.h"
#include "vd/terrain/BackLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/world/WorldTime.h"

namespace bp = boost::python;

namespace vd {

namespace {

// A region column is 4096 pixels, 256 tiles.
constexpr int REGION_TILES = 256;
// Must stay REGION_TILES times the 16 pixels of a tile: add indexes by tiles and getBiome looks up
// by pixels, and both have to arrive at the same column.
constexpr float REGION_PIXELS = 4096.0f;

// Non-negative remainder.
std::int64_t wrapInto(std::int64_t value, std::int64_t size)
{
    // The remainder in C++ takes the sign of the dividend: -1 % 4 is -1, which becomes column 3
    // after adding the size. The size must not be 0.
    const std::int64_t rest = value % size;
    return rest < 0 ? rest + size : rest;
}

}  // namespace

// The ground level comes in as tiles and is kept in pixels, so 200 becomes 3200.
BiomeTracker::BiomeTracker(boost::shared_ptr<GameManager> game, const boost::shared_ptr<LayerManager>& layers,
                           boost::shared_ptr<WorldTime> time, const RealmSize& realmSize, std::uint32_t groundLevel)
    : m_game(std::move(game))
    , m_realmSize(realmSize)
    , m_worldTime(std::move(time))
    , m_groundLevel(groundLevel * 16)
    , m_back1(layers->getBackLayer(LayerType::BG1))
    , m_back2(layers->getBackLayer(LayerType::BG2))
    , m_back3(layers->getBackLayer(LayerType::BG3))
{
    // The event's handlers answer by filling this list, which is why it is passed in empty and
    // read afterwards.
    bp::list loaded;
    (*m_game->getEvents())["load_biomes"].invoke(loaded);
    // A bad entry ends the loop but not the constructor. If the second of three entries is no
    // Biome, the first stays registered, the third is never reached and the error is logged.
    try {
        bp::ssize_t count = bp::len(loaded);
        for (bp::ssize_t i = 0; i < count; ++i) {
            bp::object item = loaded[i];
            bp::extract<boost::shared_ptr<Biome>> biome(item);
            if (!biome.check()) {
                raiseScriptError(PyExc_TypeError, "load_biomes: not a Biome");
            }
            boost::shared_ptr<Biome> kind = biome();
            // None passes the check above, because Boost.Python converts it to an empty pointer,
            // so it is skipped here. Of two kinds with the same name the later one wins.
            if (kind) {
                biomes[kind->name] = kind;
            }
        }
    } catch (const bp::error_already_set&) {
        VD_WARN("Error exec_file" << getPythonError());
    }
}

BiomeTracker::~BiomeTracker() = default;

// The search starts at the last number returned and does not reserve what it finds, so two calls
// without an add in between give the same uid. With 0, 1 and 2 taken it returns 3, and it still
// returns 3 after 1 is removed. The value 0xFFFFFFFF is never reached, since the step before it
// wraps to 0.
std::uint32_t BiomeTracker::getUid()
{
    while (data.count(m_nextUid) > 0) {
        m_nextUid = m_nextUid + 1 == 0xFFFFFFFFu ? 0 : m_nextUid + 1;
    }
    return m_nextUid;
}

std::vector<std::uint32_t> BiomeTracker::getRegionColumns(const TileRect& area) const
{
    std::vector<std::uint32_t> columns;
    const std::int64_t regions = m_realmSize.regionWidth;
    if (regions <= 0) {
        return columns;
    }
    const std::int64_t left = area.left;
    // Division rounds toward zero, so a negative left edge needs its own formula to round down:
    // tile -1 gives column -1 and tile -257 gives column -2.
    const std::int64_t first = left >= 0 ? left / REGION_TILES : -((-left + REGION_TILES - 1) / REGION_TILES);
    // Left 300 and width 100 give first 1 and last 2. Left -10 and width 20 give -1, 0 and 1,
    // which in a realm of 8 columns become 7, 0 and 1.
    const std::int64_t last =
        static_cast<std::int64_t>(std::ceil(static_cast<float>(left + area.width) / static_cast<float>(REGION_TILES)));
    // Reached only with a negative width, for example left 300 and width -300, where first is 1
    // and last is 0.
    if (last < first) {
        return columns;
    }
    // An area as wide as the realm lies in every column; listing each once bounds the work.
    const std::int64_t count = std::min(last - first + 1, regions);
    columns.reserve(static_cast<std::size_t>(count));
    for (std::int64_t c = first; c < first + count; ++c) {
        columns.push_back(static_cast<std::uint32_t>(wrapInto(c, regions)));
    }
    return columns;
}

bool BiomeTracker::add(const boost::shared_ptr<BiomeData>& biome)
{
    if (!biome || !biome->biome) {
        VD_ERROR("BiomeTracker::add: a placed biome needs a biome kind; the record is not added");
        return false;
    }
    // The uid is settled before the record is filed, because the key in data and the record's own
    // field must agree: remove erases by the field and save writes it.
    if (data.count(biome->uid) > 0) {
        biome->uid = getUid();
    }
    // The columns come from the area as it is now. Changing the area later does not refile the
    // record.
    for (std::uint32_t column : getRegionColumns(biome->area)) {
        regionIndex[column].insert(biome);
    }
    data[biome->uid] = biome;
    changedUids.insert(biome->uid);
    return true;
}

// The area must still be the one add saw, since the columns are computed anew and a changed area
// would leave the record behind in its old ones. To move a record, remove it, change the area and
// add it again; its uid is free by then, so it keeps the number.
void BiomeTracker::remove(const boost::shared_ptr<BiomeData>& biome)
{
    if (!biome) {
        return;
    }
    for (std::uint32_t column : getRegionColumns(biome->area)) {
        regionIndex[column].erase(biome);
    }
    data.erase(biome->uid);
    // The set holds only the number. Whether it stands for an addition or a removal shows in
    // whether data still has that uid.
    changedUids.insert(biome->uid);
}

boost::shared_ptr<BiomeData> BiomeTracker::getBiome(const Vector& position) const
{
    const float width = static_cast<float>(m_realmSize.width);
    // NaN or infinity must not reach the integer cast below, where the conversion would be
    // undefined, and fmod by a zero width would itself give NaN. The negated comparison also
    // catches a NaN width.
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !(width > 0.0f)) {
        return nullptr;
    }
    // Brings x into the realm, which is closed in a ring. In a realm 16384 pixels wide, -100
    // becomes 16284 and so falls into column 3.
    float x = std::fmod(position.x, width);
    if (x < 0.0f) {
        x += width;
    }
    // A tiny negative x can round up to exactly the width when the width is added; the wrap then
    // turns column 4 of 4 into column 0. The max keeps the divisor from being 0.
    const auto column = static_cast<std::uint32_t>(
        wrapInto(static_cast<std::int64_t>(x / REGION_PIXELS), std::max(m_realmSize.regionWidth, 1)));
    auto found = regionIndex.find(column);
    if (found == regionIndex.end()) {
        return nullptr;
    }
    // One column is enough, because add files a record under each column it touches. Where placed
    // biomes overlap, the iteration order of the set decides which one is returned.
    for (const boost::shared_ptr<BiomeData>& record : found->second) {
        const TileRect& area = record->area;
        const Rect pixels(static_cast<float>(area.left) * 16.0f, static_cast<float>(area.top) * 16.0f,
                          static_cast<float>(area.width) * 16.0f, static_cast<float>(area.height) * 16.0f);
        if (pixels.contains(x, position.y, width)) {
            return record;
        }
    }
    return nullptr;
}

BiomeDataSet BiomeTracker::getBiomes(const Rect& area) const
{
    const TileRect tiles(detail::truncateTo<int>(area.left / 16.0), detail::truncateTo<int>(area.top / 16.0),
                         detail::truncateTo<int>(area.width / 16.0), detail::truncateTo<int>(area.height / 16.0));
    BiomeDataSet result;
    // A record that spans several columns turns up in each of them; the result set keeps it once.
    for (std::uint32_t column : getRegionColumns(tiles)) {
        auto found = regionIndex.find(column);
        if (found == regionIndex.end()) {
            continue;
        }
        for (const boost::shared_ptr<BiomeData>& record : found->second) {
            // Sharing a column is only a coarse match: tiles 0 to 9 and tiles 200 to 209 both lie
            // in column 0 without meeting.
            if (record->area.intersects(tiles, m_realmSize.tileWidth)) {
                result.insert(record);
            }
        }
    }
    return result;
}

boost::shared_ptr<Biome> BiomeTracker::getBiomeInfo(const std::string& name) const
{
    auto found = biomes.find(name);
    return found == biomes.end() ? nullptr : found->second;
}

boost::shared_ptr<BiomeData> BiomeTracker::getBiomeData(std::uint32_t uid) const
{
    auto found = data.find(uid);
    return found == data.end() ? nullptr : found->second;
}

// ---- underground threshold ----

void BiomeTracker::initializeUndergroundThreshold()
{
    // Each column is weighted by its number of underground tiles. In a realm 100 tiles high,
    // thresholds of 30 and 100 give weights 70 and 0 and a volume of 70, so the second column is
    // never drawn. The list needs exactly one entry per tile column, because a drawn index is used
    // as the x coordinate.
    const bp::ssize_t count = bp::len(undergroundThreshold);
    if (count != m_realmSize.tileWidth) {
        raiseScriptError(PyExc_ValueError, "Underground threshold is not the size of the world during its "
                                           "initialization: " + std::to_string(count) + " entries for " +
                                               std::to_string(m_realmSize.tileWidth) + " tile columns");
    }
    const auto height = static_cast<std::uint32_t>(std::max(m_realmSize.tileHeight, 0));
    std::vector<std::uint32_t> weights(static_cast<std::size_t>(count));
    std::uint32_t volume = 0;
    for (bp::ssize_t x = 0; x < count; ++x) {
        // A value that is no unsigned 32-bit integer raises from here.
        const std::uint32_t value = bp::extract<std::uint32_t>(undergroundThreshold[x]);
        // Without this test the unsigned subtraction below would wrap: a threshold of 101 in 100
        // rows would give a weight of 4294967295. A threshold equal to the height is allowed and
        // means no underground in that column.
        if (value > height) {
            raiseScriptError(PyExc_ValueError, "Underground threshold " + std::to_string(value) + " of column " +
                                                   std::to_string(x) + " lies below the realm's " +
                                                   std::to_string(height) + " tile rows");
        }
        weights[static_cast<std::size_t>(x)] = height - value;
        volume += height - value;
    }
    // The members are assigned only after the whole list has passed, so an error in any entry
    // leaves the earlier volume and weights in place.
    undergroundVolume = volume;
    thresholdWrg.setWeights(weights);
}

TileVector BiomeTracker::getRandomUndergroundPosition(float depthStart, float depthEnd) const
{
    // Drawing needs at least one column with a weight above 0; a realm whose thresholds all equal
    // its height is turned away here as well.
    if (!thresholdWrg.hasWeights() || thresholdWrg.totals.back() == 0) {
        raiseScriptError(PyExc_RuntimeError, "getRandomUndergroundPosition: the realm has no underground; call "
                                             "initializeUndergroundThreshold first");
    }
    const std::size_t x = thresholdWrg();
    // Scripts can replace or shorten the list after the weights were built, so the drawn index is
    // checked against the list as it is now.
    if (static_cast<bp::ssize_t>(x) >= bp::len(undergroundThreshold)) {
        raiseScriptError(PyExc_IndexError, "getRandomUndergroundPosition: the threshold list is shorter than when "
                                           "it was initialized");
    }
    const std::uint32_t threshold = bp::extract<std::uint32_t>(undergroundThreshold[x]);
    // The distance from the threshold row to the bottom row. With 100 rows and a threshold of 30
    // it is 69; fractions 0.5 and 1 then give 34 and 69, which are rows 64 and 99. The subtraction
    // is done in signed 64 bits, because mixing int and an unsigned threshold in 32 bits would
    // wrap below 0.
    const auto depth = static_cast<float>(std::int64_t{m_realmSize.tileHeight} - threshold - 1);
    const int low = detail::truncateTo<int>(static_cast<double>(depth * depthStart));
    const int high = detail::truncateTo<int>(static_cast<double>(depth * depthEnd));
    const auto row = static_cast<std::int64_t>(threshold) + Random::get(low, high);
    return TileVector(static_cast<int>(x), detail::truncateTo<int>(static_cast<double>(row)));
}

// ---- switching ----

void BiomeTracker::update(std::uint32_t frameTime)
{
    // Subtracting in 64 bits avoids unsigned wrap-around: 16 left and a frame of 33 give -17,
    // which is raised to 0. The checks compare with exactly 0, so the countdown must never go
    // below it.
    m_biomeCheckCountdown = static_cast<std::int32_t>(
        std::max<std::int64_t>(static_cast<std::int64_t>(m_biomeCheckCountdown) - frameTime, 0));
}

void BiomeTracker::updateCurrentBiome(const boost::shared_ptr<Entity>& entity)
{
    // Tested before the component lookup, so that frames within the interval cost almost nothing.
    if (m_biomeCheckCountdown != 0) {
        return;
    }
    boost::shared_ptr<PhysicsComponent> physics = entity ? entity->getComponent<PhysicsComponent>() : nullptr;
    if (!physics) {
        // Without a body there is no place to check; try again after the interval.
        m_biomeCheckCountdown = CHECK_INTERVAL;
        return;
    }
    // The countdown is still 0 at this point. Restarting it before this call would make the
    // overload return at once.
    updateCurrentBiome(physics->getCenter());
}

void BiomeTracker::updateCurrentBiome(const Vector& position)
{
    if (m_biomeCheckCountdown != 0) {
        return;
    }
    // Restarted before the lookup, so a position without a biome also waits the full interval
    // before the next check.
    m_biomeCheckCountdown = CHECK_INTERVAL;
    boost::shared_ptr<BiomeData> found = getBiome(position);
    // Kinds are compared, not records: walking from one placed biome into another of the same kind
    // starts no transition. Outside all placed biomes the last backgrounds stay.
    if (!found || (m_currentBiome && found->biome == m_currentBiome->biome)) {
        return;
    }
    // The first biome appears at once, as there is nothing to fade from.
    const std::uint32_t time = m_currentBiome ? TRANSITION_TIME : 0;
    const Biome& kind = *found->biome;
    if (!kind.back1.images.empty() || !kind.back2.images.empty() || !kind.back3.images.empty()) {
        transitionBackgrounds(*found, position, time);
        m_currentBiome = found;
    }
    if (!kind.sky.empty() && m_worldTime) {
        try {
            // The path is checked before it is used. If the check throws, setSkyImage is not
            // reached, the present sky stays and the frame goes on.
            AssetCache::requireInsideMods(kind.sky, "BiomeTracker::updateCurrentBiome");
            m_worldTime->setSkyImage(kind.sky, time);
        } catch (const std::exception& e) {
            VD_ERROR("The sky of the biome \"" << printable(kind.name) << "\" is refused: " << e.what());
        }
    }
}

void BiomeTracker::transitionBackgrounds(const BiomeData& found, const Vector& position, std::uint32_t time)
{
    const TileRect& area = found.area;
    // The centre in tile units and the move from it in pixels, as plain numbers: the
    // layers were made for these values.
    const Vector center(static_cast<float>(area.left) + static_cast<float>(area.width) * 0.5f,
                        static_cast<float>(area.top) + static_cast<float>(area.height) * 0.5f);
    const Vector move(position.x - center.x, position.y - center.y);
    const Biome& kind = *found.biome;
    // Pairs each layer with the background it shows. The raw pointers are valid throughout the
    // loop because the members own the layers.
    const std::pair<BackLayer*, const BiomeBackground*> layers[] = {
        {m_back1.get(), &kind.back1}, {m_back2.get(), &kind.back2}, {m_back3.get(), &kind.back3}};
    for (const auto& [layer, background] : layers) {
        if (!layer) {
            continue;
        }
        // The ground level shifts the image by its vertical scroll factor: an offset of -50, a
        // factor of 0.5 and a ground level of 3200 pixels give 1550.
        const float offset =
            static_cast<float>(background->offset) + background->scroll.y * static_cast<float>(m_groundLevel);
        try {
            // All paths are checked before the transition starts, so one refused image leaves the
            // whole layer as it was. A background without images passes straight through, and its
            // layer gets a transition with an empty list.
            for (const std::string& path : background->images) {
                AssetCache::requireInsideMods(TextureCache::instance()->redirect(path),
                                              "BiomeTracker::updateCurrentBiome");
            }
            layer->transition(time, background->images, offset, background->scroll, center, move);
        } catch (const std::exception& e) {
            // One unreadable background must not stop the others nor the world's frame.
            VD_ERROR("A background of the biome \"" << printable(kind.name) << "\" is refused: " << e.what());
        }
    }
}

// ---- persistence ----

void BiomeTracker::save(DataStream& stream) const
{
    // load reads the same fields in the same order: the count, then uid, name and area of each
    // record, then the thresholds. A change here needs the same change there.
    stream.writeUint32(static_cast<std::uint32_t>(data.size()));
    for (const auto& [uid, record] : data) {
        stream.writeUint32(record->uid);
        stream.writeString(record->biome ? record->biome->name : std::string());
        stream.writePixelRect(record->area);
    }
    const bp::ssize_t count = bp::len(undergroundThreshold);
    stream.writeUint32(static_cast<std::uint32_t>(count));
    for (bp::ssize_t i = 0; i < count; ++i) {
        // The count is already in the stream, so each entry must yield exactly one number.
        // Skipping a bad entry would shift everything that is read after it.
        std::uint32_t value = 0;
        try {
            value = bp::extract<std::uint32_t>(undergroundThreshold[i]);
        } catch (const bp::error_already_set&) {
            // The world's save must go on: the entry is written as 0.
            VD_ERROR("Underground threshold entry " << i << " is no unsigned 32-bit integer (" << getPythonError()
                                                     << "); saved as 0");
        }
        stream.writeUint32(value);
    }
}

void BiomeTracker::load(DataStream& stream)
{
    std::uint32_t count = stream.readUint32();
    // The stream is tested in each round, so a count larger than the data ends the loop when
    // reading fails instead of running to the end of the count.
    for (std::uint32_t i = 0; i < count && stream.good(); ++i) {
        std::uint32_t uid = stream.readUint32();
        std::string name = stream.readString();
        TileRect area = stream.readPixelRect<TileRect>();
        // Tested after all three reads, so a record cut off in the middle is not added.
        if (!stream.good()) {
            break;
        }
        boost::shared_ptr<Biome> kind = getBiomeInfo(name);
        if (!kind) {
            boost::shared_ptr<Biome>& standIn = m_standIns[name];
            if (!standIn) {
                VD_WARN("The saved biome \"" << printable(name)
                                              << "\" is not registered; its placed records keep the name only");
                // A plain Biome has no images and no sky, so walking into such a record changes
                // neither.
                standIn = boost::make_shared<Biome>();
                standIn->name = name;
            }
            kind = standIn;
        }
        auto record = boost::make_shared<BiomeData>(kind);
        record->uid = uid;
        record->area = area;
        // add may replace a saved uid that is already taken in this tracker, and it marks each
        // loaded record as changed.
        add(record);
    }
    std::uint32_t thresholds = stream.readUint32();
    for (std::uint32_t i = 0; i < thresholds && stream.good(); ++i) {
        std::uint32_t value = stream.readUint32();
        if (stream.good()) {
            // Only the list grows here. The weights and the volume stay as they were until
            // initializeUndergroundThreshold is called.
            undergroundThreshold.append(value);
        }
    }
}

// ---- script face ----

namespace {

// Raises where add would only log and return false, so the script sees the mistake at its own
// call.
bool scriptAdd(BiomeTracker& tracker, const boost::shared_ptr<BiomeData>& biome)
{
    if (!biome || !biome->biome) {
        raiseScriptError(PyExc_ValueError, "BiomeTracker.add: the placed biome has no biome kind");
    }
    return tracker.add(biome);
}

// None arrives as an empty pointer, which remove would silently ignore.
void scriptRemove(BiomeTracker& tracker, const boost::shared_ptr<BiomeData>& biome)
{
    if (!biome) {
        raiseScriptError(PyExc_TypeError, "BiomeTracker.remove takes a BiomeData");
    }
    tracker.remove(biome);
}

void scriptInitializeThreshold(BiomeTracker& tracker)
{
    tracker.initializeUndergroundThreshold();
}

TileVector scriptRandomUndergroundPosition(const BiomeTracker& tracker, float depthStart, float depthEnd)
{
    return tracker.getRandomUndergroundPosition(depthStart, depthEnd);
}

// Takes anything Python can iterate over. The entries are not examined until
// initializeUndergroundThreshold reads them.
void setThreshold(BiomeTracker& tracker, const bp::object& values)
{
    // A copy, so that the caller's list and the tracker's stay apart.
    tracker.undergroundThreshold = bp::list(values);
}

// Copying a bp::list copies only the handle, so the script receives the tracker's own list.
// Appending to it changes the tracker but does not rebuild the weights.
bp::list getThreshold(const BiomeTracker& tracker)
{
    return tracker.undergroundThreshold;
}

boost::shared_ptr<BiomeData> makeBiomeData(const boost::shared_ptr<Biome>& biome)
{
    return boost::make_shared<BiomeData>(biome);
}

void setRecordBiome(BiomeData& record, const boost::shared_ptr<Biome>& biome)
{
    // updateCurrentBiome dereferences the kind of a placed record without a test, so a record must
    // not lose its kind once it is in the tracker.
    if (!biome) {
        raiseScriptError(PyExc_TypeError, "BiomeData.biome needs a Biome");
    }
    record.biome = biome;
}

boost::shared_ptr<Biome> getRecordBiome(const BiomeData& record)
{
    return record.biome;
}

std::string biomeDataRepr(const BiomeData& record)
{
    const TileRect& area = record.area;
    return "<BiomeData(name='" + (record.biome ? record.biome->name : std::string()) +
           "', left=" + std::to_string(area.left) + ", top=" + std::to_string(area.top) +
           ", width=" + std::to_string(area.width) + ", height=" + std::to_string(area.height) + ")>";
}

// Reading such a property gives the object inside its owner, not a copy, and keeps the owner alive
// while the script holds it. Setting it copies the new value in.
template <class Class, class Member>
void addReference(Class& cls, const char* name, Member member, const char* doc = nullptr)
{
    cls.add_property(name, bp::make_getter(member, bp::return_internal_reference<>()), bp::make_setter(member), doc);
}

}  // namespace

void exportBiomeTracker()
{
    bp::class_<BiomeDataSet>("BiomeDataSet", "Placed biomes, each once.")
        .def(util::SetIndexingSuite<BiomeDataSet>());
    // The true switches off the suite's element proxies. The values are shared pointers, so a
    // fetched element already refers to the same object.
    bp::class_<BiomeMap>("BiomeMap", "Biome kinds by name.").def(bp::map_indexing_suite<BiomeMap, true>());
    using BiomeDataMap = util::Map<std::uint32_t, boost::shared_ptr<BiomeData>>;
    bp::class_<BiomeDataMap>("BiomeDataMap", "Placed biomes by uid.").def(bp::map_indexing_suite<BiomeDataMap, true>());

    // Held by shared pointer, so the script's object and the record in the tracker are one and the
    // same: a uid replaced by add shows up on the script's side.
    bp::class_<BiomeData, boost::shared_ptr<BiomeData>, boost::noncopyable> record(
        "BiomeData", "One placed biome: a biome kind on a rectangle of tiles.", bp::no_init);
    record.def("__init__", bp::make_constructor(&makeBiomeData, bp::default_call_policies(), (bp::arg("biome"))))
        .def_readwrite("uid", &BiomeData::uid, "The record's number, unique in its tracker.");
    addReference(record, "area", &BiomeData::area, "(TileRect) Changing it does not move the record in the index.");
    record.add_property("biome", &getRecordBiome, &setRecordBiome, "The biome kind placed here; never None.");
    addReference(record, "ratio", &BiomeData::ratio, "(Vector) Kept for the scripts.");
    record.def("__repr__", &biomeDataRepr).def("__setattr__", &strictSetattr);

    using Tracker = BiomeTracker;
    // no_init leaves scripts without a constructor; they work with trackers that the engine hands
    // them.
    bp::class_<Tracker, boost::shared_ptr<Tracker>, boost::noncopyable> tracker(
        "BiomeTracker", "The biomes of a realm and its underground threshold.", bp::no_init);
    addReference(tracker, "biomes", &Tracker::biomes, "(BiomeMap) The biome kinds by name.");
    // Entries written straight into this map reach neither regionIndex nor changedUids; only add
    // and remove keep all three together.
    addReference(tracker, "data", &Tracker::data, "The placed biomes by uid.");
    tracker.add_property("undergroundThreshold", &getThreshold, &setThreshold,
                         "The tile row where the underground begins, per tile column.");
    addReference(tracker, "thresholdWrg", &Tracker::thresholdWrg,
                 "Draws columns by their underground depth.");
    tracker.def_readwrite("undergroundVolume", &Tracker::undergroundVolume, "The number of underground tiles.")
        .def("add", &scriptAdd, (bp::arg("biome")),
             "Places the record; a taken uid is replaced by a fresh one.")
        .def("remove", &scriptRemove, (bp::arg("biome")), "Takes the record out of the realm.")
        .def("hasBiome", &Tracker::hasBiome, (bp::arg("uid")), "Whether a record has the uid.")
        .def("getBiome", &Tracker::getBiome, (bp::arg("position")), "The placed biome at a pixel point, or None.")
        .def("getBiomes", &Tracker::getBiomes, (bp::arg("area")), "The placed biomes over a pixel area.")
        .def("getBiomeInfo", &Tracker::getBiomeInfo, (bp::arg("name")), "The biome kind of the name, or None.")
        .def("getUid", &Tracker::getUid, "A uid no record has.")
        .def("initializeUndergroundThreshold", &scriptInitializeThreshold,
             "Rebuilds thresholdWrg and undergroundVolume from undergroundThreshold.")
        .def("getRandomUndergroundPosition", &scriptRandomUndergroundPosition,
             (bp::arg("self"), bp::arg("depthStart"), bp::arg("depthEnd")),
             "A random underground tile between the two depth fractions.")
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
