/*
 * Holds a realm's biome kinds and placed records and carries them between the scripts, a data
 * stream and the set of changed uids. Construction gathers the kinds from the event's handlers, so
 * they are in place when load looks up each saved biome by name. Loaded records pass through add
 * like new ones, which resolves clashing uids and marks each as changed. In the stream, the
 * records come before the underground thresholds.
 */
#include "vd/generation/BiomeTracker.h"

#include <algorithm>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "vd/core/GameManager.h"
#include "vd/entity/EventComponent.h"
#include "vd/foundation/DataStream.h"
#include "vd/foundation/Log.h"
#include "vd/foundation/RealmSize.h"
#include "vd/foundation/ScriptError.h"
#include "vd/terrain/BackLayer.h"
#include "vd/terrain/LayerManager.h"
#include "vd/world/WorldTime.h"

namespace bp = boost::python;

namespace vd {

BiomeTracker::BiomeTracker(boost::shared_ptr<GameManager> game, const boost::shared_ptr<LayerManager>& layers,
                           boost::shared_ptr<WorldTime> time, const RealmSize& realmSize, std::uint32_t groundLevel)
    : m_game(std::move(game))
    , m_realmSize(&realmSize)
    , m_worldTime(std::move(time))
    , m_groundLevel(groundLevel * 16)
    , m_back1(layers->getBackLayer(LayerType::BG1))
    , m_back2(layers->getBackLayer(LayerType::BG2))
    , m_back3(layers->getBackLayer(LayerType::BG3))
{
    bp::list loaded;
    (*m_game->getEvents())["load_biomes"].invoke(loaded);
    // One bad entry ends the loop: the TypeError raised below is caught and logged here. Kinds
    // stored before it stay, later ones are left out, and the tracker is still built.
    try {
        bp::ssize_t count = bp::len(loaded);
        for (bp::ssize_t i = 0; i < count; ++i) {
            bp::object item = loaded[i];
            bp::extract<boost::shared_ptr<Biome>> biome(item);
            if (!biome.check()) {
                PyErr_SetString(PyExc_TypeError, "load_biomes: not a Biome");
                bp::throw_error_already_set();
            }
            boost::shared_ptr<Biome> kind = biome();
            // None converts to an empty pointer and passes the check above, so it is skipped here.
            // Of two kinds with the same name, the later one wins.
            if (kind) {
                biomes[kind->name] = kind;
            }
        }
    } catch (const bp::error_already_set&) {
        VD_WARN("Error exec_file" << getPythonError());
    }
}

BiomeTracker::~BiomeTracker() = default;

// Finds a free uid without reserving it: two calls with no add between them return the same
// number. With 0 and 1 taken, a search from 0 gives 2. The step after 0xFFFFFFFE goes to 0, so
// 0xFFFFFFFF is not reached.
std::uint32_t BiomeTracker::getUid()
{
    while (data.count(m_nextUid) > 0) {
        m_nextUid = m_nextUid + 1 == 0xFFFFFFFFu ? 0 : m_nextUid + 1;
    }
    return m_nextUid;
}

void BiomeTracker::add(const boost::shared_ptr<BiomeData>& biome)
{
    // The fresh uid is written into the caller's record, which keeps the record's uid equal to its
    // key.
    if (data.count(biome->uid) > 0) {
        biome->uid = getUid();
    }
    data[biome->uid] = biome;
    changed.insert(biome->uid);
}

void BiomeTracker::remove(std::uint32_t uid)
{
    if (data.erase(uid) > 0) {
        changed.insert(uid);
    }
}

void BiomeTracker::update(std::uint32_t frameTime)
{
    // Signed 64-bit arithmetic lets the difference go below zero before the clamp: 10 minus a
    // frame of 16 gives -6 and is stored as 0, where unsigned 32-bit arithmetic would wrap.
    m_biomeCheckCountdown = static_cast<std::int32_t>(
        std::max<std::int64_t>(static_cast<std::int64_t>(m_biomeCheckCountdown) - frameTime, 0));
}

// Each count precedes its entries, and load depends on this exact field order. The ratio is not
// written, so a loaded record has the default of 1 by 1.
void BiomeTracker::save(DataStream& stream) const
{
    stream.writeUint32(static_cast<std::uint32_t>(data.size()));
    for (const auto& [uid, record] : data) {
        stream.writeUint32(record->uid);
        stream.writeString(record->biome ? record->biome->name : std::string());
        stream.writePixelRect(record->area);
    }
    bp::ssize_t count = bp::len(undergroundThreshold);
    stream.writeUint32(static_cast<std::uint32_t>(count));
    for (bp::ssize_t i = 0; i < count; ++i) {
        stream.writeUint32(bp::extract<std::uint32_t>(undergroundThreshold[i]));
    }
}

void BiomeTracker::load(DataStream& stream)
{
    std::uint32_t count = stream.readUint32();
    for (std::uint32_t i = 0; i < count && stream.good(); ++i) {
        std::uint32_t uid = stream.readUint32();
        std::string name = stream.readString();
        TileRect area = stream.readPixelRect<TileRect>();
        // Checked before the record is built, so a stream that fails midway adds no half-read
        // biome; those added earlier stay.
        if (!stream.good()) {
            break;
        }
        auto record = boost::make_shared<BiomeData>(biomes[name]);
        record->uid = uid;
        record->area = area;
        add(record);
    }
    std::uint32_t thresholds = stream.readUint32();
    for (std::uint32_t i = 0; i < thresholds && stream.good(); ++i) {
        std::uint32_t value = stream.readUint32();
        if (stream.good()) {
            undergroundThreshold.append(value);
        }
    }
}

void exportBiomeTracker()
{
    bp::class_<BiomeTracker, boost::shared_ptr<BiomeTracker>, boost::noncopyable>("BiomeTracker", bp::no_init)
        .def_readwrite("undergroundThreshold", &BiomeTracker::undergroundThreshold)
        .add_property("thresholdWrg",
                      bp::make_getter(&BiomeTracker::thresholdWrg, bp::return_internal_reference<>()),
                      bp::make_setter(&BiomeTracker::thresholdWrg))
        .def_readwrite("undergroundVolume", &BiomeTracker::undergroundVolume)
        .def("hasBiome", &BiomeTracker::hasBiome, (bp::arg("uid")))
        .def("getUid", &BiomeTracker::getUid)
        .def("__setattr__", &strictSetattr);
}

}  // namespace vd
