/*
 * Reads the binary sprite data file into part images and modular animations, and writes such a
 * file from an SCML project. Both sides share one layout of two lists, folders with their files
 * and then animations, in which lists and items are nested stream partitions and an item opens
 * with flags or a kind byte. The converter writes it with diverge and converge through
 * writeAnimation and writeKey; SpriteDataFile::read walks it with begin and end through
 * forEachItem and readKeys. Fields carry no names, so a change to the order or width of a write
 * needs the same change in the matching read.
 */
#include "vd/render/SpriteDataFile.h"

#include <limits>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <boost/python.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/File.h"
#include "vd/foundation/Log.h"

namespace bp = boost::python;
namespace fs = boost::filesystem;
namespace pt = boost::property_tree;

namespace vd {

namespace {

// Calls readItem inside each item partition of the list partition at the read position.
template <class ReadItem>
void forEachItem(DataStream& stream, ReadItem readItem)
{
    stream.begin();
    const DataStream::Partition list = stream.partitions().back();
    // Added in 64 bits, as start plus length could wrap in a narrower type and end the list early.
    const std::uint64_t end = std::uint64_t(list.start) + list.length;
    // The stream's state is tested as well as the position, so a file that ends inside the list
    // stops the loop.
    while (stream.good() && stream.readPosition() < end) {
        stream.begin();
        readItem();
        stream.end();
    }
    stream.end();
}

// Whether the name stays inside the folder it is joined to.
bool staysInFolder(const std::string& name)
{
    const fs::path path(name);
    // An empty name would join to the folder itself, and a rooted one does not start from the
    // folder.
    if (name.empty() || path.has_root_path()) {
        return false;
    }
    // Compares whole path parts: "a..b.png" passes, while "a/../b.png" is refused even though it
    // would end up inside the folder.
    for (const fs::path& part : path) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

// Reads the key list that writeAnimation puts after a line's two flags. Items flagged false stand
// for children that were not keys and add nothing; a key without usable entries is still kept.
std::vector<ModularKey> readKeys(DataStream& stream, const fs::path& file)
{
    std::vector<ModularKey> keys;
    forEachItem(stream, [&] {
        if (!stream.readBool()) {
            return;
        }
        ModularKey key;
        key.id = stream.readInt32();
        key.time = stream.readInt32();
        key.spin = stream.readInt8();
        forEachItem(stream, [&] {
            const std::uint8_t kind = stream.readUint8();
            // Kind 1 refers to a timeline, kind 2 is a part with its own placement, and the 0
            // written for other elements adds nothing.
            if (kind == 1) {
                auto reference = boost::make_shared<ModularSprite>();
                // Only the low byte is kept: timelines 0 to 127 are the usable ones.
                reference->timeline = static_cast<std::int8_t>(stream.readUint32() & 0xFF);
                key.entries.push_back(reference);
            } else if (kind == 2) {
                const std::int32_t folder = stream.readInt32();
                const std::int32_t index = stream.readInt32();
                const float angle = stream.readFloat();
                const float x = stream.readFloat();
                const float y = stream.readFloat();
                const float scaleX = stream.readFloat();
                const float scaleY = stream.readFloat();
                std::int32_t spriteId = 0;
                // The part's fields have all been read by now, so leaving it out costs only this
                // entry and the key goes on with the next one.
                if (!SpriteDataFile::partKey(folder, index, spriteId)) {
                    VD_ERROR("A part of folder " << folder << " and file " << index << " in " << file.string()
                                                 << " has no valid part key; left out");
                    return;
                }
                auto part = boost::make_shared<ModularSprite>();
                part->spriteId = spriteId;
                // Angle and y are both negated, which mirrors the vertical axis: a stored angle of
                // 30 at y 12 becomes rotation -30 at y -12. Negating only one of them would turn
                // parts the wrong way.
                part->rotation = -angle;
                part->position = Vector(x, -y);
                part->scale = Vector(scaleX, scaleY);
                // A part goes into both lists as the same object, whereas a timeline reference
                // goes into entries only.
                key.entries.push_back(part);
                key.sprites.push_back(part);
            }
        });
        keys.push_back(std::move(key));
    });
    return keys;
}

}  // namespace

// Sheet 2 with index 5 gives 2 * 1000 + 5 + 1000 = 3005. Keys stay distinct between sheets while
// indexes run from 0 to 999. On false, key is left as it was.
bool SpriteDataFile::partKey(std::int64_t sheet, std::int64_t index, std::int32_t& key)
{
    // Computed in 64 bits so that the range can be tested before narrowing: sheet 2147482 with
    // index 647 gives 2147483647 and just fits, index 648 does not.
    const std::int64_t wide = sheet * 1000 + index + 1000;
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    key = static_cast<std::int32_t>(wide);
    return true;
}

SpriteDataFile SpriteDataFile::read(const fs::path& file)
{
    DataStream stream;
    File::load(file, stream);
    const fs::path folder = file.parent_path();
    SpriteDataFile result;

    // The folder list comes first in the file and has to be consumed before the animation list can
    // be read.
    forEachItem(stream, [&] {
        if (!stream.readBool()) {
            return;
        }
        const std::uint32_t sheet = stream.readUint32();
        forEachItem(stream, [&] {
            if (!stream.readBool()) {
                return;
            }
            const std::uint32_t index = stream.readUint32();
            std::string name = stream.readString();
            Image image;
            if (!partKey(sheet, index, image.key)) {
                VD_ERROR(recordText("The entry ", name, " of sheet ", sheet, " in ", file.string(),
                                    " has no valid part key; left out"));
                return;
            }
            if (!staysInFolder(name)) {
                VD_ERROR(recordText("The entry ", name, " in ", file.string(), " leaves its folder; left out"));
                return;
            }
            // Joined before the next line moves the name away.
            image.path = folder / name;
            image.name = std::move(name);
            result.images.push_back(std::move(image));
        });
    });

    forEachItem(stream, [&] {
        if (!stream.readBool()) {
            return;
        }
        std::string name = stream.readString();
        const std::uint32_t length = stream.readUint32();
        // The entry is looked up before the name is moved into it. A name that occurs twice
        // reaches the same entry, where the later length replaces the earlier one and the later
        // timelines are appended.
        ModularAnimation& animation = result.animations[name];
        animation.name = std::move(name);
        animation.length = static_cast<std::int32_t>(length);
        forEachItem(stream, [&] {
            const bool mainline = stream.readBool();
            const bool timeline = stream.readBool();
            // With both flags false the converter wrote no key list, so there is nothing more to
            // read in this item.
            if (!mainline && !timeline) {
                return;
            }
            std::vector<ModularKey> keys = readKeys(stream, file);
            if (mainline) {
                animation.mainline = std::move(keys);
            } else {
                animation.timelines.push_back(std::move(keys));
            }
        });
    });

    // One check after both lists is enough, because raising here discards the partly filled
    // result.
    if (!stream.good()) {
        VD_REFUSE(FileReadError() << boost::errinfo_file_name(file.string()),
                  "The sprite data file " + file.string() + " is cut short");
    }
    return result;
}

// ---- the converter ----

namespace {

// Compares the tag without regard to case, so "Folder" counts as "folder".
bool named(const pt::ptree::value_type& child, const char* name) { return boost::algorithm::iequals(child.first, name); }

// The fallback serves both a missing attribute and one whose text does not convert to T: an angle
// of "abc" reads as 0 just like no angle at all.
template <class T>
T optional(const pt::ptree& node, const char* path, T fallback)
{
    boost::optional<T> value = node.get_optional<T>(path);
    return value ? *value : fallback;
}

// Writes one key in the order readKeys takes it. Attributes fetched with get are required, and a
// missing or malformed one throws and ends the conversion; those fetched through optional have
// defaults.
void writeKey(DataStream& stream, const pt::ptree& key)
{
    stream.writeInt32(key.get<std::int32_t>("<xmlattr>.id"));
    stream.writeInt32(optional<std::int32_t>(key, "<xmlattr>.time", 0));
    // Read wide: an 8-bit type would be read as a character.
    const int spin = optional<int>(key, "<xmlattr>.spin", 1);
    // A spin outside the 8-bit range becomes 1 instead of wrapping: 200 would otherwise be stored
    // as -56.
    stream.writeInt8(static_cast<std::int8_t>(spin >= -128 && spin <= 127 ? spin : 1));
    stream.diverge();
    // The property tree keeps an element's attributes in a child named "<xmlattr>", so this loop
    // meets that child too; it gets kind 0 like other unmatched children.
    for (const pt::ptree::value_type& entry : key) {
        stream.diverge();
        if (named(entry, "object_ref")) {
            stream.writeUint8(1);
            stream.writeUint32(entry.second.get<std::uint32_t>("<xmlattr>.timeline"));
        } else if (named(entry, "object")) {
            const pt::ptree& object = entry.second;
            stream.writeUint8(2);
            stream.writeInt32(object.get<std::int32_t>("<xmlattr>.folder"));
            stream.writeInt32(object.get<std::int32_t>("<xmlattr>.file"));
            stream.writeFloat(optional<float>(object, "<xmlattr>.angle", 0.0f));
            stream.writeFloat(optional<float>(object, "<xmlattr>.x", 0.0f));
            stream.writeFloat(optional<float>(object, "<xmlattr>.y", 0.0f));
            // A scale left out means full size, hence 1 and not 0.
            stream.writeFloat(optional<float>(object, "<xmlattr>.scale_x", 1.0f));
            stream.writeFloat(optional<float>(object, "<xmlattr>.scale_y", 1.0f));
        } else {
            stream.writeUint8(0);
        }
        stream.converge();
    }
    stream.converge();
}

void writeAnimation(DataStream& stream, const pt::ptree& animation)
{
    stream.writeString(animation.get<std::string>("<xmlattr>.name"));
    stream.writeUint32(animation.get<std::uint32_t>("<xmlattr>.length"));
    stream.diverge();
    for (const pt::ptree::value_type& line : animation) {
        stream.diverge();
        const bool mainline = named(line, "mainline");
        const bool timeline = named(line, "timeline");
        // At most one of the flags is true, since a tag cannot match both names. The key list
        // follows only when one of them is.
        stream.writeBool(mainline);
        stream.writeBool(timeline);
        if (mainline || timeline) {
            stream.diverge();
            for (const pt::ptree::value_type& key : line.second) {
                stream.diverge();
                const bool isKey = named(key, "key");
                stream.writeBool(isKey);
                if (isKey) {
                    writeKey(stream, key.second);
                }
                stream.converge();
            }
            stream.converge();
        }
        stream.converge();
    }
    stream.converge();
}

}  // namespace

// Builds the whole stream in memory and saves it as the last step, so an exception from parsing or
// from a required attribute leaves the target file untouched.
void convertScmlToData(const fs::path& path)
{
    pt::ptree tree;
    pt::read_xml(path.string(), tree);

    DataStream stream;
    stream.diverge();
    // Children that are not folders, the entity among them, still take an item, flagged false and
    // otherwise empty. The tag names given to get_child must match exactly, unlike those compared
    // by named.
    for (const pt::ptree::value_type& child : tree.get_child("spriter_data")) {
        stream.diverge();
        const bool sheet = named(child, "folder");
        stream.writeBool(sheet);
        if (sheet) {
            stream.writeUint32(child.second.get<std::uint32_t>("<xmlattr>.id"));
            stream.diverge();
            for (const pt::ptree::value_type& file : child.second) {
                stream.diverge();
                const bool entry = named(file, "file");
                stream.writeBool(entry);
                if (entry) {
                    stream.writeUint32(file.second.get<std::uint32_t>("<xmlattr>.id"));
                    stream.writeString(file.second.get<std::string>("<xmlattr>.name"));
                }
                stream.converge();
            }
            stream.converge();
        }
        stream.converge();
    }
    stream.converge();

    stream.diverge();
    // Takes a single entity: the animations of further entities in the project are not written.
    for (const pt::ptree::value_type& child : tree.get_child("spriter_data.entity")) {
        stream.diverge();
        const bool animation = named(child, "animation");
        stream.writeBool(animation);
        if (animation) {
            writeAnimation(stream, child.second);
        }
        stream.converge();
    }
    stream.converge();

    fs::path target = path;
    // "hero.scml" becomes "hero.dat" in the same folder.
    target.replace_extension(".dat");
    File::save(target, stream);
}

void exportConvertScmlToData()
{
    bp::def("convertScmlToData", &convertScmlToData, bp::arg("path"),
            "Writes the sprite data file (.dat) of an SCML project beside it.");
}

}  // namespace vd
