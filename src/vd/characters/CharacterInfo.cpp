/*
 * Writes and reads a character record: name, body and a counted list of customizations, each with
 * a colour shift that is stored only when it differs from neutral. Reading follows the order of
 * writing, but compares each claimed length and count with a limit, and the count also with the
 * bytes left, before making room for it. A refused record throws FileReadError. The bindings at
 * the end give scripts references into the same structures.
 */
#include "vd/characters/CharacterInfo.h"

#include <cstring>
#include <string>

#include <boost/python.hpp>
#include <boost/python/suite/indexing/vector_indexing_suite.hpp>

#include "vd/foundation/DataStream.h"
#include "vd/foundation/Exception.h"
#include "vd/foundation/ScriptError.h"

namespace bp = boost::python;

namespace vd {

namespace {

// Two empty strings and the colour flag.
constexpr std::uint32_t SMALLEST_CUSTOMIZATION = 9;

// A component that is not a number counts as a shift.
bool isShifted(const Vector3& hsv)
{
    // (0, 1, 1) is neutral. Negative zero compares equal to 0, so it counts as no shift.
    return !(hsv.x == 0.0f && hsv.y == 1.0f && hsv.z == 1.0f);
}

// The function named in the error is CharacterInfo::read even when a customization's string was
// refused.
[[noreturn]] void refuseRecord(const std::string& reason)
{
    BOOST_THROW_EXCEPTION(FileReadError() << tag_content_info(reason)
                                          << boost::errinfo_api_function("vd::CharacterInfo::read"));
}

// The length is looked at before the text is copied: a peer may claim megabytes.
void readBoundedString(DataStream& stream, std::string& text, std::uint32_t maximum, const char* what)
{
    // With fewer than four bytes left there is no length to look at, and readString meets the
    // short stream itself.
    if (stream.good() && stream.size() - stream.readPosition() >= 4) {
        std::uint32_t length = 0;
        // Copied bytewise because the position may be unaligned. The read position does not move,
        // so readString reads the length again.
        std::memcpy(&length, stream.data() + stream.readPosition(), sizeof(length));
        // The stream holds the length with its high byte first: on a little-endian machine the
        // bytes 00 00 00 05 load as 0x05000000 and swap to 5.
        length = __builtin_bswap32(length);
        if (length > maximum) {
            refuseRecord("Refused a " + std::string(what) + " of " + std::to_string(length) + " bytes: at most " +
                         std::to_string(maximum) + " are allowed");
        }
    }
    stream.readString(text);
}

}  // namespace

bool CustomizationInfo::operator==(const CustomizationInfo& other) const
{
    // Floats are compared exactly, so a record with a NaN component is not equal even to itself.
    return content == other.content && group == other.group && hsv.x == other.hsv.x && hsv.y == other.hsv.y &&
           hsv.z == other.hsv.z;
}

void CustomizationInfo::write(DataStream& stream) const
{
    stream.writeString(content);
    stream.writeString(group);
    const bool shifted = isShifted(hsv);
    // The flag tells read whether a vector follows; a neutral shift takes up the flag alone.
    stream.writeBool(shifted);
    if (shifted) {
        stream.writeVector3(hsv);
    }
}

void CustomizationInfo::read(DataStream& stream)
{
    readBoundedString(stream, content, CharacterInfo::MAX_CONTENT_NAME_LENGTH, "customization content");
    readBoundedString(stream, group, CharacterInfo::MAX_CONTENT_NAME_LENGTH, "customization group");
    if (stream.readBool()) {
        hsv = stream.readVector3<Vector3>();
    } else {
        // Needed when reading into a used object, which would otherwise keep its earlier shift.
        hsv = noShift();
    }
}

// Limits are enforced by read alone, so callers must keep within them for the record to be
// readable.
void CharacterInfo::write(DataStream& stream) const
{
    stream.writeString(name);
    stream.writeString(body);
    stream.writeUint32(static_cast<std::uint32_t>(customizations.size()));
    for (const CustomizationInfo& customization : customizations) {
        customization.write(stream);
    }
}

void CharacterInfo::read(DataStream& stream, std::uint32_t maxCustomizations)
{
    // Fields are filled as they are read, so a throw further on leaves the earlier ones changed.
    // Read into a fresh object if the old values matter.
    readBoundedString(stream, name, MAX_NAME_LENGTH, "character name");
    readBoundedString(stream, body, MAX_CONTENT_NAME_LENGTH, "body name");
    const std::uint32_t count = stream.readUint32();
    if (count > maxCustomizations) {
        refuseRecord("Refused a character of " + std::to_string(count) + " customizations: at most " +
                     std::to_string(maxCustomizations) + " are allowed");
    }
    // The count comes from a file or a peer: never make room for more than the bytes hold.
    const std::uint32_t left = stream.size() - stream.readPosition();
    // An entry takes at least 9 bytes, two 4-byte lengths and the flag, so 100 bytes left allow at
    // most 11. Dividing avoids the overflow that count * 9 could cause.
    if (count > left / SMALLEST_CUSTOMIZATION) {
        refuseRecord("Refused a character of " + std::to_string(count) + " customizations: the record ends early");
    }
    // Entries already present are reused, which works because their read sets each field anew.
    customizations.resize(count);
    for (CustomizationInfo& customization : customizations) {
        customization.read(stream);
    }
}

namespace {

// A member pointer carries no default arguments; this wrapper gives scripts read with the default
// limit on customizations.
void scriptRead(CharacterInfo& info, DataStream& stream) { info.read(stream); }
// A reference, so that setting info.hsv.x in a script changes the record itself.
Vector3& getHsv(CustomizationInfo& info) { return info.hsv; }
void setHsv(CustomizationInfo& info, const Vector3& hsv) { info.hsv = hsv; }
CustomizationInfoList& getCustomizations(CharacterInfo& info) { return info.customizations; }
void setCustomizations(CharacterInfo& info, const CustomizationInfoList& list) { info.customizations = list; }

}  // namespace

void exportCharacterInfo()
{
    // Scripts get write but no read here; they read customizations as part of a CharacterInfo.
    bp::class_<CustomizationInfo>("CustomizationInfo", bp::init<>())
        .def_readwrite("content", &CustomizationInfo::content)
        .def_readwrite("group", &CustomizationInfo::group)
        .add_property("hsv", bp::make_function(&getHsv, bp::return_internal_reference<>()), &setHsv)
        .def("write", &CustomizationInfo::write, (bp::arg("self"), bp::arg("stream")))
        .def("__setattr__", &strictSetattr);

    bp::class_<CharacterInfo>("CharacterInfo", bp::init<>())
        .def_readwrite("name", &CharacterInfo::name)
        .def_readwrite("body", &CharacterInfo::body)
        .add_property("customizations", bp::make_function(&getCustomizations, bp::return_internal_reference<>()),
                      &setCustomizations)
        .def("write", &CharacterInfo::write, (bp::arg("self"), bp::arg("stream")))
        .def("read", &scriptRead, (bp::arg("self"), bp::arg("stream")))
        .def("__setattr__", &strictSetattr);

    // May be registered after the class that returns it, as Boost.Python looks the type up when
    // the property is read.
    bp::class_<CustomizationInfoList>("CustomizationInfoList")
        .def(bp::vector_indexing_suite<CustomizationInfoList>());
}

}  // namespace vd
