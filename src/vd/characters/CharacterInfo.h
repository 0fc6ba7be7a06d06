#pragma once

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
    void write(DataStream& stream) const;
    // Throws FileReadError when the stream claims more customizations than it holds.
    void read(DataStream& stream);

    std::string name;
    std::string body;
    CustomizationInfoList customizations;
};

// CustomizationInfo, CharacterInfo and CustomizationInfoList.
void exportCharacterInfo();

}  // namespace vd
