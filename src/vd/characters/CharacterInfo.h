#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vd/foundation/Vec3.h"

namespace vd {

class DataStream;

// One chosen customization of a character: a content in a group, with a colour shift.
struct CustomizationInfo {
    void write(DataStream& stream) const;
    void read(DataStream& stream);

    // The shift that leaves colours as they are.
    static Vector3 noShift() { return Vector3(0.0f, 1.0f, 1.0f); }

    std::string content;
    std::string group;
    Vector3 hsv = noShift();

    bool operator==(const CustomizationInfo& other) const;
    bool operator!=(const CustomizationInfo& other) const { return !(*this == other); }
};

typedef std::vector<CustomizationInfo> CustomizationInfoList;

// The character record: its name, its body content and its customizations, as the
// character file and the character messages hold it.
struct CharacterInfo {
    // Bytes of a name read from a peer or a file; a longer one is refused unread.
    static constexpr std::uint32_t MAX_NAME_LENGTH = 64;
    // Bytes of a body, customization content or group name: the longest file name.
    static constexpr std::uint32_t MAX_CONTENT_NAME_LENGTH = 255;
    // Customizations any record may hold; a host allows fewer when it registers fewer kinds.
    static constexpr std::uint32_t MAX_CUSTOMIZATIONS = 64;

    void write(DataStream& stream) const;
    // Throws FileReadError, whose content info tells why, for a name longer than its cap,
    // or more customizations than `maxCustomizations` or than the stream holds. Logs nothing:
    // the caller knows whose record it was.
    void read(DataStream& stream, std::uint32_t maxCustomizations = MAX_CUSTOMIZATIONS);

    std::string name;
    std::string body;
    CustomizationInfoList customizations;
};

// CustomizationInfo, CharacterInfo and CustomizationInfoList.
void exportCharacterInfo();

}  // namespace vd
